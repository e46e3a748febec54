// Matching a line of a log against a pattern with wildcards.
#pragma once

#include <string>

namespace testsupport {

// '*' matches any text (also none); every other character matches itself.
bool globMatch(const std::string& pattern, const std::string& text);

}  // namespace testsupport

// A file of the instrument root that the target keeps while it is off (the
// clock, the password guards), replaced whole: the text goes to PATH.new,
// which then takes PATH's place, so that a stop halfway leaves the old file
// or the new one, never a part.
#pragma once

#include <string>

namespace sim {

// False with why in *error.
bool replaceFile(const std::string& path, const std::string& text, std::string* error = nullptr);

}  // namespace sim

/*
 * Matches text against '*' patterns, backtracking only to the latest star.
 */
#include "tests/support/Glob.h"

namespace testsupport {

bool globMatch(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // The star takes one more character: "a*bc" on "abbc" fails at the second b, mark goes
            // from 1 to 2, and "bc" fits.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace testsupport

// Names of parameterised cases (the fourth argument of
// INSTANTIATE_TEST_SUITE_P), so that gtest and ctest show what a case is and
// the name stays the same from build to build. Without one, gtest numbers the
// cases and prints the parameter's bytes, pointers included.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

// A text as a gtest name: letters and digits kept, every other run of
// characters one underscore ("caps lock, then Y" gives "caps_lock_then_Y").
inline std::string caseName(const std::string& text) {
    std::string name;
    for (unsigned char c : text) {
        if (std::isalnum(c))
            name += static_cast<char>(c);
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// For a case that carries its own `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return caseName(info.param.name);
    }
};

}  // namespace testsupport

// Names of the instrument's keys and their place in the 8 x 8 matrix
// (sense line s, drive line d), for `moxsim key NAME` and the front panel.
// The arrow codes 606, 607 and 609 are named left, right and down.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct KeyPosition {
    const char* name;
    int sense;  // -1: the TEST key, not in the matrix
    int drive;
};

class KeyMap {
public:
    static const std::vector<KeyPosition>& keys();
    // 0 and the position, or 22 for an unknown name.
    static int find(const std::string& name, KeyPosition* out);
};

}  // namespace sim

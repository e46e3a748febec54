/*
 * Ties key names to matrix positions in one fixed table, which find searches by name.
 */
#include "sim/board/KeyMap.h"

namespace sim {

const std::vector<KeyPosition>& KeyMap::keys() {
    // Each row is name, sense line, drive line. The table is built on the first call and lives
    // until the program ends, so references to it stay valid. Some positions, such as (6, 3) and
    // (7, 0), have no name.
    static const std::vector<KeyPosition> table = {
        {"test", -1, -1},    {"power", 0, 0},     {"home", 0, 1},  {"esc", 0, 2},    {"f1", 0, 3},   {"f2", 0, 4},
        {"f3", 0, 5},        {"f4", 0, 6},        {"f5", 0, 7},    {"1", 1, 0},      {"2", 1, 1},    {"3", 1, 2},
        {"4", 1, 3},         {"5", 1, 4},         {"6", 1, 5},     {"7", 1, 6},      {"8", 1, 7},    {"9", 2, 0},
        {"0", 2, 1},         {"backspace", 2, 2}, {"tab", 2, 3},   {"q", 2, 4},      {"w", 2, 5},    {"e", 2, 6},
        {"r", 2, 7},         {"t", 3, 0},         {"y", 3, 1},     {"u", 3, 2},      {"i", 3, 3},    {"o", 3, 4},
        {"p", 3, 5},         {"capslock", 3, 6},  {"a", 3, 7},     {"s", 4, 0},      {"d", 4, 1},    {"f", 4, 2},
        {"g", 4, 3},         {"h", 4, 4},         {"j", 4, 5},     {"k", 4, 6},      {"l", 4, 7},    {"enter", 5, 0},
        {"shift", 5, 1},     {"z", 5, 2},         {"x", 5, 3},     {"c", 5, 4},      {"v", 5, 5},    {"b", 5, 6},
        {"n", 5, 7},         {"m", 6, 0},         {"comma", 6, 1}, {"period", 6, 2}, {"alt", 6, 5},  {"space", 6, 6},
        {"quicktest", 7, 1}, {"left", 7, 3},      {"up", 7, 4},    {"right", 7, 5},  {"down", 7, 6},
    };
    return table;
}

int KeyMap::find(const std::string& name, KeyPosition* out) {
    // Names match exactly, in lower case. A null out just checks the name, and an unknown one
    // leaves *out alone. For "test" the position is -1, -1, which KeyMatrixWindow::setKey ignores,
    // so callers must handle that key themselves.
    for (const auto& k : keys()) {
        if (name == k.name) {
            if (out != nullptr) *out = k;
            return 0;
        }
    }
    return 22;
}

}  // namespace sim

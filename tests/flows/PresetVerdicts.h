// The table of the board's appliance presets and the verdict each gives on
// each family's test groups, read from docs/moxsim.md (the rows after the
// line "<!-- preset verdicts -->"), so that a test holds the docs true. A
// failing verdict names the test the group stopped at ("fails at the bond
// test (...)"): a group ends at its first failed test.
//
//   | `kettle` | class I | passes | passes |
//   | `open-earth` | class I | fails at the bond test (no earth) | fails at the bond test |
#pragma once

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/TreePaths.h"

namespace presetverdicts {

struct Row {
    std::string preset;
    std::string group;  // "class I", "class II" or "IEC lead"
    bool smallerPasses = false;
    bool largerPasses = false;
    // The test a failing group stops at ("bond", "insulation", "load",
    // "leakage", "polarity"); empty when it passes or the cell names none.
    std::string smallerFailsAt;
    std::string largerFailsAt;
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.preset << " on the " << row.group << " group";
}

inline std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" `");
    const size_t e = s.find_last_not_of(" `");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "bond" of "fails at the bond test (...)", else empty.
inline std::string failsAt(const std::string& verdict) {
    const std::string lead = "fails at the ";
    if (verdict.rfind(lead, 0) != 0) return "";
    const size_t end = verdict.find(" test", lead.size());
    return end == std::string::npos ? "" : verdict.substr(lead.size(), end - lead.size());
}

// The place of a test in the groups the table is about (the smaller family's
// factory groups, the larger family's made alike): -1 when the group has no such test.
inline int placeInGroup(const std::string& group, const std::string& test) {
    const std::vector<std::string> order = group == "class II" ? std::vector<std::string>{"insulation", "load"}
                                           : group == "IEC lead"
                                               ? std::vector<std::string>{"polarity", "bond", "insulation"}
                                               : std::vector<std::string>{"bond", "insulation", "load", "leakage"};
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == test) return static_cast<int>(i);
    return -1;
}

// The table's rows; empty when the docs or the table are not found.
inline std::vector<Row> read() {
    std::ifstream in(testsupport::sourcePath("docs/moxsim.md"));
    std::vector<Row> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (!inTable) {
            inTable = line.find("<!-- preset verdicts -->") != std::string::npos;
            continue;
        }
        if (line.empty() || line[0] != '|') {
            if (!rows.empty()) break;
            continue;
        }
        std::vector<std::string> cells;
        size_t at = 1;
        for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            cells.push_back(trimmed(line.substr(at, bar - at)));
        if (cells.size() != 4 || cells[0] == "preset" || cells[0].find("---") != std::string::npos) continue;
        rows.push_back({cells[0], cells[1], cells[2].rfind("passes", 0) == 0, cells[3].rfind("passes", 0) == 0,
                        failsAt(cells[2]), failsAt(cells[3])});
    }
    return rows;
}

// A test case's name of a row: its preset, letters and digits only.
inline std::string caseName(const Row& row) {
    std::string name;
    for (char c : row.preset)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    return name.empty() ? "Unnamed" : name;
}

}  // namespace presetverdicts

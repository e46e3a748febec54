// The table of the board's appliance presets and the verdict each gives on
// each family's test groups, read from docs/moxsim.md (the rows after the
// line "<!-- preset verdicts -->"), so that a test holds the docs true.
//
//   | `kettle` | class I | passes | passes |
#pragma once

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace presetverdicts {

struct Row {
    std::string preset;
    std::string group;  // "class I", "class II" or "IEC lead"
    bool smallerPasses = false;
    bool largerPasses = false;
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.preset << " on the " << row.group << " group";
}

inline std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" `");
    const size_t e = s.find_last_not_of(" `");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The table's rows; empty when the docs or the table are not found.
inline std::vector<Row> read() {
    std::ifstream in(MOX_SOURCE_DIR "/docs/moxsim.md");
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
        rows.push_back({cells[0], cells[1], cells[2].rfind("passes", 0) == 0, cells[3].rfind("passes", 0) == 0});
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

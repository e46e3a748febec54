/*
 * Turns the guards into lines of text and back. Loading starts from an emptied map and adds the
 * lines that parse; saving writes the map anew through replaceFile, or removes the file when the
 * map is empty.
 */
#include "sim/target/PasswordGuardFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/target/FileReplace.h"

namespace sim {

bool PasswordGuardFile::load(PasswordGuards* guards, std::string* error) const {
    guards->clear();
    std::ifstream in(path_);
    if (!in) {
        // A missing file is the normal state without guards, since save removes it then.
        if (errno == ENOENT) return true;
        if (error != nullptr) *error = "cannot read " + path_ + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        PasswordGuard g;
        std::string name;
        // The name is the rest of the line, so it may hold spaces: "3 500 My Name" gives 3, 500
        // and "My Name". A count below 1 or a negative wait is refused, and a name given twice
        // keeps its last line.
        if (fields >> g.wrong >> g.waitNs && std::getline(fields >> std::ws, name) && !name.empty() && g.wrong > 0 &&
            g.waitNs >= 0) {
            (*guards)[name] = g;
        } else if (ok) {
            // Only the first bad line is reported; good lines after it are still loaded.
            ok = false;
            if (error != nullptr) *error = path_ + ":" + std::to_string(number) + ": not a count, a wait and a name";
        }
    }
    return ok;
}

bool PasswordGuardFile::save(const PasswordGuards& guards, std::string* error) const {
    if (guards.empty()) {
        if (std::remove(path_.c_str()) != 0 && errno != ENOENT) {
            if (error != nullptr) *error = "cannot remove " + path_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::string text =
        "# Wrong passwords in a row per resource name, kept while the target is off (moxsim boot):\n"
        "# the count, what remained of the wait before the next request is checked (ns), the name.\n";
    for (const auto& [name, g] : guards) {
        // A name that would break its line is not kept (no resource of the firmware has one).
        if (name.empty() || name.find_first_of("\n\r") != std::string::npos) continue;
        text += std::to_string(g.wrong) + " " + std::to_string(g.waitNs) + " " + name + "\n";
    }
    return replaceFile(path_, text, error);
}

}  // namespace sim

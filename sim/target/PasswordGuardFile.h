// The resource names' password guards while the target is off: the file
// <root>/password-guards holds, for each name that wrong passwords were
// given for, how many in a row and what remained of the wait before its
// next request is checked, as the target left them.
//
//   # Wrong passwords in a row per resource name, kept while the target is off.
//   ShellTestInterface 13 240000000000
//
// Each line is the count, the wait in ns of target time, and the name (the
// rest of the line). No file: no guard. A power-up so gives a guesser no
// fresh tries, and the time the instrument was off does not count as waited.
#pragma once

#include <string>

#include "sim/target/TargetServer.h"

namespace sim {

class PasswordGuardFile {
public:
    explicit PasswordGuardFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // The guards kept (none without a file). False for a file that cannot be
    // read or holds something else, with why in *error (*guards then holds
    // the lines that could be read).
    bool load(PasswordGuards* guards, std::string* error = nullptr) const;
    // Keeps `guards`; the file is replaced whole, and goes when there are
    // none. False with why in *error.
    bool save(const PasswordGuards& guards, std::string* error = nullptr) const;

private:
    std::string path_;
};

}  // namespace sim

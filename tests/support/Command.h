// Running a command line of the host from a test: its exit status and what
// it wrote (standard output and error together).
#pragma once

#include <string>

namespace testsupport {

// The exit status (-1 when it could not run or did not exit), the output in `out`.
int runCommand(const std::string& cmd, std::string* out);

// The whole of a host file ("" when it cannot be read).
std::string readAll(const std::string& path);

// The sqlite3 tool on a host file; rows as "a|b" lines, or its error text.
std::string sqliteQuery(const std::string& hostPath, const std::string& sql);

// `moxsim ARGS` of the build run through the shell (ARGS may quote): its exit
// status and its standard output and error apart, kept in SCRATCH.out/.err.
struct MoxsimResult {
    int status = -1;
    std::string out, err;
};
MoxsimResult runMoxsim(const std::string& args, const std::string& scratch);

}  // namespace testsupport

// Running a command line of the host from a test: its exit status and what
// it wrote (standard output and error together).
#pragma once

#include <string>

namespace testsupport {

// The exit status (-1 when it could not run or did not exit), the output in `out`.
int runCommand(const std::string& cmd, std::string* out);

// The whole of a host file ("" when it cannot be read).
std::string readAll(const std::string& path);

// What the sqlite3 tool answers on a host file, without running it: rows as
// "a|b" lines, or its error text.
std::string sqliteQuery(const std::string& hostPath, const std::string& sql);

// The first column of the first row of `sql` on a host database file, read
// in this process (no tool started): for a test that needs a number, not
// the file as another program sees it. NULL or no row: 0. A file or query
// SQLite refuses fails the test and gives -1.
long long sqliteInteger(const std::string& hostPath, const std::string& sql);

// The host's Python 3, found once: /usr/bin/python3 where there is one (a
// version manager's shim on the PATH costs most of a second per start), else
// "python3" from the PATH.
const std::string& python3();

// `moxsim ARGS` of the build run through the shell (ARGS may quote): its exit
// status and its standard output and error apart, kept in SCRATCH.out/.err.
struct MoxsimResult {
    int status = -1;
    std::string out, err;
};
MoxsimResult runMoxsim(const std::string& args, const std::string& scratch);

}  // namespace testsupport

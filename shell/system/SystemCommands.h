// The service shell's system and information commands, each
// `int name(int argc, char** argv)` writing to standard output, and the
// lowest access level the command table should give each.
#pragma once

namespace systemcmd {

constexpr const char* kShellVersion = "1.70";

int sutoroot(int argc, char** argv);
int fixchmod(int argc, char** argv);
int system_status(int argc, char** argv);
int scrawl(int argc, char** argv);
int info(int argc, char** argv);
int version(int argc, char** argv);
int config(int argc, char** argv);
int moxshell_version(int argc, char** argv);

}  // namespace systemcmd

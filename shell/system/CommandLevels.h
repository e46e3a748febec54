// The commands of shell/identity and shell/system for the shell's command
// table: name, handler and the lowest access level each has on the
// instrument. `safeLevel` is the level these commands should have where the
// table raises them: logging in as the file system's root and starting
// programs are for the engineering level only.
#pragma once

#include "shell/identity/IdentityCommand.h"
#include "shell/system/SystemCommands.h"

namespace shellcmd {

struct CommandLevel {
    const char* name;
    int (*handler)(int argc, char** argv);
    int level;
    int safeLevel;
};

inline constexpr CommandLevel kIdentityAndSystemCommands[] = {
    {"identity", identity::identityCommand, 1, 1},
    {"sutoroot", systemcmd::sutoroot, 0, 4},
    {"fixchmod", systemcmd::fixchmod, 0, 4},
    {"system_status", systemcmd::system_status, 0, 4},
    {"scrawl", systemcmd::scrawl, 0, 4},
    {"info", systemcmd::info, 0, 0},
    {"version", systemcmd::version, 1, 1},
    {"config", systemcmd::config, 1, 1},
    {"moxshell_version", systemcmd::moxshell_version, 1, 1},
};

}  // namespace shellcmd

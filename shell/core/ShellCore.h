// The service shell's own part: the program's options, the access levels and
// the service password that guards the higher ones, the prompt, the help
// listing, the command table and the dispatcher with its notice to the main
// application after every command.
//
// Everything here writes to standard output through C stdio (the console
// routes it to the serial port) and reads typed input from descriptor 0
// through posixfd.
#pragma once

#include <string>

#include "platform/shellfw/Shell.h"

namespace moxshell {

enum AccessLevel {
    ACCESS_LEVEL_NONE = 0,
    ACCESS_LEVEL_TEST_GEAR_DEPT = 1,
    ACCESS_LEVEL_AUTHORISED_SERVICER = 2,
    ACCESS_LEVEL_SERVICE_DEPT = 3,
    ACCESS_LEVEL_ENGINEERING_DEPT = 4,
};

inline constexpr const char* kShellVersion = "1.70";

struct ShellOptions {
    int helpRequested = 0;
    const char* serialDevice = nullptr;  // the -iodev word
    const char* shellName = nullptr;     // argv[0]
    int levelAccepted = 0;
    int deviceAccepted = 0;
};

// The vector used when the program is started without arguments (argc 0, or
// only an empty program name as a host start gives it).
inline constexpr int kDefaultArgumentCount = 5;
extern char* const kDefaultArguments[kDefaultArgumentCount + 1];

// 0 when the options parsed, 1 on an error (its line printed). A negative
// level is refused as a level of 5 or more is. The level parsed is the one
// asked for (requestedAccessLevel); the shell's own level becomes it only
// up to level 1: above, grantAccessLevel decides.
int parseShellArguments(int argc, char** argv);
int requestedAccessLevel();
// What main does with its arguments: parses them and, on an error, on
// --help or when -iodev or -level is missing, prints the usage and returns
// 1 (the program's exit status); 0 when the shell may start.
int checkShellArguments(int argc, char** argv);
const ShellOptions& shellOptions();
void printShellUsage(const char* shellName);
const char* getSerialPortName();  // "UnknownSerialPort" when none
const char* getShellName();       // "UnknownShellName" when none
int getAccessLevel();
int setAccessLevel(int level);
const char* accessLevelName(int level);

// Levels above 1 are granted only to whoever types the service password (the
// setting shell_password) on the console; otherwise the shell runs at level 1.
// An empty line is not a try: the password is asked for again.
// Sets the level and returns it.
// Wrong passwords are counted for the instrument, not for the session: the
// count lives in kPasswordGuardFile, so a reconnect or a restart of the shell
// or of the target gives no fresh tries. Beyond the first kPasswordTries in a
// row every wrong password makes the next try wait, kFirstPasswordDelaySeconds
// doubled by each further one up to kMaxPasswordDelaySeconds; the right
// password ends the count. The wait runs on the time since power-up, which
// setting the clock does not move; the file keeps what remains of it (as set,
// and as it is sat out), so a restart neither ends nor shortens it.
int grantAccessLevel(int requested);
inline constexpr int kPasswordTries = 3;
inline constexpr int kFirstPasswordDelaySeconds = 5;
inline constexpr int kMaxPasswordDelaySeconds = 300;
extern const char* const kPasswordGuardFile;
inline constexpr int kPasswordMaxLength = 64;  // longer input never matches
extern const char* const kPasswordPrompt;      // "Service password: "

// Below level 2 the file commands and the transfers leave alone the files
// that hold what the service password and the users' PINs guard (the count
// of wrong passwords, kPasswordGuardFile, and the user database with its
// journal) and every folder that holds one, under whatever name they are
// reached: "" when the target path `path` may be changed, else why not.
// The shell's refuseChange hook (installShellHooks).
std::string refuseProtectedChange(const std::string& path);
// Nor do they read those files (cat, cp from, md5, xmodem -s, ymodem -s):
// "" when `path` may be read, else why not. A folder that holds one may be
// listed. The shell's refuseRead hook.
std::string refuseProtectedRead(const std::string& path);

int buildShellPrompt(void* unused);
int printShellPrompt();
void printCommandHelp();
int dispatchCommand(int argc, char** argv);

// The providers consulted at level 4, a table ended by a null pointer; null
// gives back the one the shell has, the platform's debug command set.
void setCommandProviders(const shellfw::ShellCommandProvider* const* providers);

// The command table, ended by a null pointer (80 entries).
const shellfw::ShellCommand* const* commandTable();

// Registers prompt, help, dispatcher, reboot and the guard of protected
// files with the shell framework (the console registers the line input).
void installShellHooks();

// The shell framework's "reboot" (and the table's entry): restarts the
// target at the table's level for reboot (1) and above; below, the refusal
// "reboot: Command not found.". The result of the reset, or -1.
int rebootShell();

// The table's "run": "run -filtered <command> [arguments]" runs a command
// of the table (as the dispatcher would, at this level) with descriptors 0,
// 1 and 2 on the I/O filter's pair, the filter copying between it and the
// console, and stops the filter when the command returns ("run -filtered
// shell": a nested loop, which the filter's "quit" ends when the console's
// input ends). Any other program: "run: not available on this target".
// The command's result, or 1.
int runCommand(int argc, char** argv);

// The notice to the main application after every table command: an
// 80-byte message "ResetDatabase" (then zeros) over the remote test
// connection, the reply ignored; only a failed connection is reported.
// 0 or the kernel's error code of the failed step.
int sendResetDatabaseNotice();

// The interactive part, for runSerialShell: the password for a level above
// 1, the hooks, then "shell echo" through the dispatcher. Returns 0.
int runShellSession();

}  // namespace moxshell

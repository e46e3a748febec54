// The service shell's own part: the program's options, the access levels and
// the service password that guards the higher ones, the prompt, the help
// listing, the command table and the dispatcher with its notice to the main
// application after every command.
//
// Everything here writes to standard output through C stdio (the console
// routes it to the serial port) and reads typed input from descriptor 0
// through posixfd.
#pragma once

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

// 0 when the options parsed, 1 on an error (its line printed).
int parseShellArguments(int argc, char** argv);
const ShellOptions& shellOptions();
void printShellUsage(const char* shellName);
const char* getSerialPortName();  // "UnknownSerialPort" when none
const char* getShellName();       // "UnknownShellName" when none
int getAccessLevel();
int setAccessLevel(int level);
const char* accessLevelName(int level);

// Levels above 1 are granted only to whoever types the service password (the
// setting shell_password) on the console; otherwise the shell runs at level 1.
// Sets the level and returns it.
int grantAccessLevel(int requested);

int buildShellPrompt(void* unused);
int printShellPrompt();
void printCommandHelp();
int dispatchCommand(int argc, char** argv);

// The command table, ended by a null pointer (80 entries).
const shellfw::ShellCommand* const* commandTable();

// Registers prompt, help, dispatcher and reboot with the shell framework
// (the console registers the line input).
void installShellHooks();

}  // namespace moxshell

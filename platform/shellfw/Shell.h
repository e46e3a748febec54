// The shell framework: the command-table types, the interactive loop (the
// stock command "shell") and the stock commands.
//
// The loop knows nothing of the program that runs it: the program registers
// its hooks (prompt, help, dispatcher) and the console's line reader with
// setShellHooks, and the loop calls them. The line reader is an interface
// so that the framework stays below the program's own libraries; the
// service shell gives it the VT100 line editor.
#pragma once

#include <memory>
#include <string>

namespace shellfw {

typedef int (*ShellCommandHandler)(int argc, char** argv);

// One entry of a command table: a name beginning with '.' is hidden (left
// out of help, matched without its dot). A table is an array of pointers
// ended by a null pointer.
struct ShellCommand {
    const char* name;
    ShellCommandHandler handler;
    int minimumLevel;
};

// A set of commands outside the table: help prints its listing; dispatch
// returns 0 when it handled the words, with the command's result in *result.
struct ShellCommandProvider {
    void (*help)();
    int (*dispatch)(int argc, char** argv, int* result);
};

// Result codes of the console routines.
constexpr int ShellEndOfFile = 48;
constexpr int ShellNullArgument = 142;
constexpr int ShellAllocationFailed = 161;

// The loop's sizes.
constexpr int ShellHistoryLines = 100;
constexpr int ShellLineCapacity = 276;
constexpr int ShellMaximumWords = 128;

// The console's line reader, one per run of the loop.
class LineInput {
public:
    virtual ~LineInput() = default;
    // Reads one edited line; 0 with the line, ShellEndOfFile at the end of
    // the input.
    virtual int readLine(bool echo) = 0;
    // Splits the line just read into at most maxWords words: 0 with
    // *argc/*argv set (valid until the next read), 1 when a quote is left
    // open or the line ends in a backslash, 2 when it has more words.
    virtual int split(int maxWords, int* argc, char*** argv) = 0;
    // Lists the history ("history").
    virtual void printHistory() = 0;
};

struct ShellHooks {
    int (*buildShellPrompt)(void* unused) = nullptr;
    int (*printShellPrompt)() = nullptr;
    void (*printCommandHelp)() = nullptr;
    int (*dispatchCommand)(int argc, char** argv) = nullptr;
    // A new line reader over standard input and output.
    std::unique_ptr<LineInput> (*openLineInput)() = nullptr;
    // What "reboot" does; null: the target cannot be rebooted from here.
    int (*reboot)() = nullptr;
    // Whether a file command may change a target path (create, write,
    // truncate, remove, rename or change the mode of it): "" when it may,
    // else why not. Null: every path may be changed.
    std::string (*refuseChange)(const std::string& path) = nullptr;
    // Whether a command may read the contents of a target path (copy it,
    // print it, send it): "" when it may, else why not. Null: every path.
    std::string (*refuseRead)(const std::string& path) = nullptr;
};

// Registers the hooks the loop calls (copied).
void setShellHooks(const ShellHooks& hooks);
const ShellHooks& shellHooks();

// Asks the program's refuseChange hook before `command` changes the target
// path `path`: true when it may; otherwise "<command>: <path>: <why>" is
// printed and false returned, and the command must leave the path alone.
bool mayChange(const char* command, const std::string& path);
// The same for reading `path` (the refuseRead hook).
bool mayRead(const char* command, const std::string& path);

// Texts of the loop.
extern const char* const ShellParseFailureLine;
extern const char* const ShellTooManyWordsLine;

// The stock command "shell": the interactive loop. Its one accepted
// argument is "echo" (echo typed characters). Returns 0 when it ends on
// "quit", "exit" or the end of the input, 1 without hooks.
int runShellLoop(int argc, char** argv);

// ---- Stock commands -------------------------------------------------------

struct StockCommand {
    const char* name;
    ShellCommandHandler handler;
};
// The 51 stock commands in the order of the command table, ended by
// {nullptr, nullptr}.
const StockCommand* stockCommands();
// The handler of a stock command by name (as in the table, with its dot),
// or null.
ShellCommandHandler stockCommand(const char* name);
// The debug provider (nothing to offer on this target).
const ShellCommandProvider* debugCommandProvider();

// The shell's current directory (a target path, "/" at start) and a typed
// name made absolute against it and normalised; "" when the name climbs
// above the root with "..".
std::string currentDirectory();
void setCurrentDirectory(const std::string& path);
std::string resolvePath(const char* name);

}  // namespace shellfw

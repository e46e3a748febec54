/*
 * Holds the service shell's state (options, current and requested access level, prompt text,
 * command table) and the functions that work on it. parseShellArguments stores the options and the
 * level asked for; runShellSession then has grantAccessLevel settle the level, installs the hooks
 * and dispatches "shell echo", which stays inside dispatchCommand until that command returns. The
 * current level decides what the help lists, what the dispatcher finds and which name the prompt
 * shows. The command table is built once, on first use, from the shell's own commands followed by
 * the framework's stock ones. The state is plain file-level data without a lock.
 */
#include "shell/core/ShellCore.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/Kernel.h"
#include "shell/commands/HardwareCommands.h"
#include "shell/core/RemoteTestClient.h"
#include "shell/lineedit/LineEditor.h"
#include "shell/system/CommandLevels.h"
#include "shell/transfer/FileTransfer.h"

namespace moxshell {

namespace {

// Writable arrays, because an argument vector is made of char* and a string literal does not
// convert to that.
char defaultName[] = "moxshell";
char defaultIodevWord[] = "-iodev";
char defaultDevice[] = "SerialDev3";
char defaultLevelWord[] = "-level";
char defaultLevel[] = "4";

// Its strings are pointers into the argument vector, not copies, so that vector has to outlive
// every use of the options.
ShellOptions options;
int accessLevel = ACCESS_LEVEL_NONE;
// What -level asked for, kept apart from the level in force: after "-level 4" this is 4 while
// accessLevel is 1, until grantAccessLevel has run.
int requestedLevel = ACCESS_LEVEL_NONE;

constexpr size_t kPromptCapacity = 255;
char promptBuffer[kPromptCapacity];
// Stays 0 until the first buildShellPrompt, so printShellPrompt prints nothing before then.
int promptLength = 0;

}  // namespace

char* const kDefaultArguments[kDefaultArgumentCount + 1] = {defaultName,      defaultIodevWord, defaultDevice,
                                                            defaultLevelWord, defaultLevel,     nullptr};

// ---- Options ------------------------------------------------------------------

int parseShellArguments(int argc, char** argv) {
    // A second parse starts from empty options. accessLevel is not reset with them: it changes
    // only when a -level word is accepted.
    options = ShellOptions{};
    requestedLevel = ACCESS_LEVEL_NONE;
    // Started by the boot image: no arguments at all. A host start with an
    // empty argument vector still passes one empty program name.
    if (argc <= 0 || argv == nullptr || (argc == 1 && (argv[0] == nullptr || argv[0][0] == '\0'))) {
        argc = kDefaultArgumentCount;
        argv = const_cast<char**>(kDefaultArguments);
    }
    options.shellName = argv[0];
    // A program name alone counts as a request for help, so checkShellArguments prints the usage
    // and the shell does not start.
    if (argc < 2) options.helpRequested = 1;
    for (int i = 1; i < argc; i++) {
        // A null word is read as an empty one, which matches no option and ends in the "not
        // recognised" error.
        const char* word = argv[i] != nullptr ? argv[i] : "";
        if (std::strcmp(word, "--help") == 0) {
            options.helpRequested = 1;
        } else if (std::strcmp(word, "-iodev") == 0) {
            const char* device = i + 1 < argc ? argv[i + 1] : nullptr;
            // The device has to begin with a letter, so in "-iodev -level 1" the word "-level" is
            // refused and not taken as the device. The cast is needed because isalpha is undefined
            // for negative char values.
            if (device == nullptr || !std::isalpha(static_cast<unsigned char>(device[0]))) {
                std::printf("-iodev parse error\n");
                return 1;
            }
            options.serialDevice = device;
            options.deviceAccepted = 1;
            i++;
        } else if (std::strcmp(word, "-level") == 0) {
            const char* text = i + 1 < argc ? argv[i + 1] : nullptr;
            // -1 stands for a missing or overflowing number; the range check below refuses both.
            long level = -1;
            if (text != nullptr) {
                errno = 0;
                // Base 0 also takes hexadecimal and octal: "0x3" is level 3, while "010" is 8 and
                // refused.
                level = std::strtol(text, nullptr, 0);
                if (errno == ERANGE) level = -1;
            }
            // Levels 0 to 4; a negative level would give a shell that permits
            // nothing, not even its own loop.
            if (level < 0 || level >= 5) {
                options.levelAccepted = 0;
                std::printf("-level parse error\n");
                return 1;
            }
            requestedLevel = static_cast<int>(level);
            // Above level 1 only the service password raises the level.
            setAccessLevel(requestedLevel <= ACCESS_LEVEL_TEST_GEAR_DEPT ? requestedLevel
                                                                         : ACCESS_LEVEL_TEST_GEAR_DEPT);
            options.levelAccepted = 1;
            i++;
        } else {
            std::printf("%s: arg %s not recognised\n", getShellName(), word);
            return 1;
        }
    }
    return 0;
}

int requestedAccessLevel() {
    return requestedLevel;
}

int checkShellArguments(int argc, char** argv) {
    int failed = parseShellArguments(argc, argv);
    // Parsing does not stop at --help, so a bad word after it still prints its own error line
    // before the usage.
    if (failed != 0 || options.helpRequested != 0 || options.levelAccepted == 0 || options.deviceAccepted == 0) {
        printShellUsage(getShellName());
        std::fflush(stdout);
        return 1;
    }
    return 0;
}

const ShellOptions& shellOptions() {
    return options;
}

void printShellUsage(const char* shellName) {
    std::printf(
        "%s: Usage: [--help] -iodev <SerialDev0|SerialDev1 .. SerialDevN> -level "
        "<ACCESS_LEVEL_NONE|ACCESS_LEVEL_TEST_GEAR_DEPT|ACCESS_LEVEL_AUTHORISED_SERVICER|ACCESS_LEVEL_SERVICE_DEPT|"
        "ACCESS_LEVEL_ENGINEERING_DEPT>\r\n",
        shellName != nullptr ? shellName : "UnknownShellName");
}

const char* getSerialPortName() {
    return options.serialDevice != nullptr ? options.serialDevice : "UnknownSerialPort";
}

const char* getShellName() {
    return options.shellName != nullptr ? options.shellName : "UnknownShellName";
}

// ---- Levels -------------------------------------------------------------------

int getAccessLevel() {
    return accessLevel;
}

int setAccessLevel(int level) {
    // Stored without a range check: callers pass a level they have already limited, as the parser
    // does with 0 to 4.
    accessLevel = level;
    return 0;
}

const char* accessLevelName(int level) {
    switch (level) {
        case ACCESS_LEVEL_NONE:
            return "NOT APPLICABLE";
        case ACCESS_LEVEL_TEST_GEAR_DEPT:
            return "testgear";
        case ACCESS_LEVEL_AUTHORISED_SERVICER:
            return "authservice";
        case ACCESS_LEVEL_SERVICE_DEPT:
            return "servicing";
        case ACCESS_LEVEL_ENGINEERING_DEPT:
            return "engineer";
        default:
            return "UnknownLevel";
    }
}

// ---- Prompt and help ----------------------------------------------------------

int buildShellPrompt(void*) {
    std::memset(promptBuffer, 0, sizeof promptBuffer);
    const char* device = getSerialPortName();
    size_t n = std::strlen(device);
    char last = n > 0 ? device[n - 1] : '?';
    std::snprintf(promptBuffer, sizeof promptBuffer, "%s@%s.%c> ", accessLevelName(accessLevel), getShellName(), last);
    // Measured from the buffer, because snprintf returns the length the text would have had, which
    // is too large when a long shell name was cut off at 254 characters.
    promptLength = static_cast<int>(std::strlen(promptBuffer));
    setEditorPrompt(promptBuffer);
    return 1;
}

int printShellPrompt() {
    if (promptLength > 0) std::printf("%s", promptBuffer);
    return 0;
}

namespace {

const shellfw::ShellCommandProvider* const defaultProviders[] = {shellfw::debugCommandProvider(), nullptr};
const shellfw::ShellCommandProvider* const* providers = defaultProviders;

}  // namespace

void setCommandProviders(const shellfw::ShellCommandProvider* const* table) {
    // Only the pointer is kept, so the caller's table must stay alive and end with a null pointer.
    providers = table != nullptr ? table : defaultProviders;
}

void printCommandHelp() {
    std::printf("\nCommands:\n");
    for (const shellfw::ShellCommand* const* c = commandTable(); *c != nullptr; ++c) {
        // Names with a leading dot are left out of the listing but can still be run, typed without
        // the dot.
        if ((*c)->minimumLevel <= accessLevel && (*c)->name[0] != '.') std::printf("\t%s\n", (*c)->name);
    }
    // The same condition as in dispatchCommand, so the providers' help appears only where their
    // commands can be reached.
    if (accessLevel == ACCESS_LEVEL_ENGINEERING_DEPT) {
        for (const shellfw::ShellCommandProvider* const* p = providers; *p != nullptr; ++p) {
            if ((*p)->help != nullptr) (*p)->help();
        }
    }
    std::printf("\n");
}

// ---- Command table --------------------------------------------------------------

namespace {

// The level of a command of shell/system and shell/identity: logging in as
// the file system's root and starting programs are for the engineering
// level only.
int systemLevel(const char* name) {
    for (const shellcmd::CommandLevel& c : shellcmd::kIdentityAndSystemCommands) {
        if (std::strcmp(c.name, name) == 0) return c.safeLevel;
    }
    // A name missing from the list gets the highest level, so an omission there restricts a
    // command and does not open it.
    return ACCESS_LEVEL_ENGINEERING_DEPT;
}

shellfw::ShellCommandHandler systemHandler(const char* name) {
    for (const shellcmd::CommandLevel& c : shellcmd::kIdentityAndSystemCommands) {
        if (std::strcmp(c.name, name) == 0) return c.handler;
    }
    // The table entry stays even without a handler; dispatchCommand then gives -1 and calls
    // nothing.
    return nullptr;
}

int rebootCommand(int, char**) {
    return rebootShell();
}

// The transfers take relative names in the shell's current directory (cd).
template <int (*Command)(int, char**)>
int inShellDirectory(int argc, char** argv) {
    // Set before every transfer, so a cd made since the last one counts. The command is a template
    // argument, which gives each transfer a wrapper with the plain handler signature.
    transfer::setWorkingDirectory(shellfw::currentDirectory());
    return Command(argc, argv);
}

// Stock commands the table gives level 0; every other one has level 1.
const char* const stockLevelZero[] = {"ftp",  "host",       "shell", "error", ".errno",  "ping",
                                      "tftp", ".nichefile", "infs",  "audio", "compact", "pci"};

// Has to equal the number of entries in buildTable's list: a larger value would leave records
// there that no entry fills.
constexpr int kOwnCommands = 29;
// With 29 own commands, 51 places remain for stock ones; whatever goes beyond that is dropped
// without a message.
constexpr int kTableEntries = 80;

struct Table {
    shellfw::ShellCommand records[kTableEntries];
    // One place more than the records, for the null pointer at which every walk over the table
    // stops.
    const shellfw::ShellCommand* pointers[kTableEntries + 1];
    int count = 0;
};

Table buildTable() {
    Table t{};
    const shellfw::ShellCommand own[kOwnCommands] = {
        {"mancal", mancal, 1},
        {"screendump", screendump, 1},
        {"sutoroot", systemHandler("sutoroot"), systemLevel("sutoroot")},
        {"fixchmod", systemHandler("fixchmod"), systemLevel("fixchmod")},
        {"system_status", systemHandler("system_status"), systemLevel("system_status")},
        {"scrawl", systemHandler("scrawl"), systemLevel("scrawl")},
        {"info", systemHandler("info"), 0},
        {"version", systemHandler("version"), 1},
        {"config", systemHandler("config"), 1},
        {"ioport", shellcmd::ioport, 1},
        {"relay", shellcmd::relay, 1},
        {"moxtest", shellcmd::moxtest, 1},
        {"xmodem", inShellDirectory<transfer::xmodem>, 1},
        {"ymodem", inShellDirectory<transfer::ymodem>, 1},
        {"md5", inShellDirectory<transfer::md5>, 1},
        {"rtc", shellcmd::rtc, 1},
        {"adc_sample", shellcmd::adc_sample, 1},
        {"adc_rms", shellcmd::adc_rms, 1},
        {"dac_ramp", shellcmd::dac_ramp, 0},
        {"dac_sin", shellcmd::dac_sin, 0},
        {"dac_val", shellcmd::dac_val, 0},
        {"dac_stop", shellcmd::dac_stop, 0},
        {"get_frequency", shellcmd::get_frequency, 0},
        {"buzzer", shellcmd::buzzer, 0},
        {"stop_buzzer", shellcmd::stop_buzzer, 0},
        {"rcd", shellcmd::rcd, 0},
        {"identity", systemHandler("identity"), 1},
        {"moxshell_version", systemHandler("moxshell_version"), 1},
        {"test", test, 0},
    };
    // Own commands go in first: the dispatcher takes the first match the level permits, so an own
    // command is found before a stock one of the same name and level.
    for (const shellfw::ShellCommand& c : own) {
        if (t.count < kTableEntries) t.records[t.count++] = c;
    }
    for (const shellfw::StockCommand* s = shellfw::stockCommands(); s->name != nullptr; ++s) {
        int level = ACCESS_LEVEL_TEST_GEAR_DEPT;
        for (const char* zero : stockLevelZero) {
            // Compared with the dot included, which is why ".errno" and ".nichefile" are written
            // with it in the list.
            if (std::strcmp(zero, s->name) == 0) level = ACCESS_LEVEL_NONE;
        }
        // The table's reboot is the shell's own: it restarts the target; and
        // so is its run, which runs the shell's commands through the I/O filter.
        shellfw::ShellCommandHandler handler = s->handler;
        // Only the handler is replaced. The level stays 1, and rebootShell looks it up in the
        // table again.
        if (std::strcmp(s->name, "reboot") == 0) handler = rebootCommand;
        if (std::strcmp(s->name, "run") == 0) handler = runCommand;
        if (t.count < kTableEntries) t.records[t.count++] = {s->name, handler, level};
    }
    for (int i = 0; i < t.count; i++) t.pointers[i] = &t.records[i];
    t.pointers[t.count] = nullptr;
    return t;
}

const Table& table() {
    static const Table t = buildTable();
    return t;
}

const char* matchName(const char* name) {
    return name[0] == '.' ? name + 1 : name;
}

}  // namespace

const shellfw::ShellCommand* const* commandTable() {
    return table().pointers;
}

// ---- Dispatch -------------------------------------------------------------------

int dispatchCommand(int argc, char** argv) {
    if (argc <= 0 || argv == nullptr || argv[0] == nullptr) return 0;
    for (const shellfw::ShellCommand* const* c = commandTable(); *c != nullptr; ++c) {
        // An entry above the current level is passed over as if absent, so the user gets the same
        // "Command not found" as for an unknown name.
        if ((*c)->minimumLevel > accessLevel) continue;
        // The dot is taken off the table's name only: "errno" finds ".errno", but typing ".errno"
        // does not.
        if (std::strcmp(argv[0], matchName((*c)->name)) != 0) continue;
        int result = (*c)->handler != nullptr ? (*c)->handler(argc, argv) : -1;
        // Flushed before the notice, so the command's output comes ahead of any line the notice
        // prints; the second flush sends those. The notice's own result is dropped and the
        // command's returned.
        std::fflush(stdout);
        sendResetDatabaseNotice();
        std::fflush(stdout);
        return result;
    }
    if (accessLevel == ACCESS_LEVEL_ENGINEERING_DEPT) {
        for (const shellfw::ShellCommandProvider* const* p = providers; *p != nullptr; ++p) {
            int result = -1;
            // A provider returns 0 when it took the command, whose result arrives through the last
            // argument; otherwise the next one is asked. No notice follows these commands.
            if ((*p)->dispatch != nullptr && (*p)->dispatch(argc, argv, &result) == 0) return result;
        }
    }
    std::printf("%s: Command not found.\n", argv[0]);
    return -1;
}

// ---- Reboot, hooks, session ---------------------------------------------------------

int rebootShell() {
    // The dispatcher has checked the level already, but the reboot hook comes here directly, so it
    // is checked again. 1 applies if the table has no "reboot".
    int needed = ACCESS_LEVEL_TEST_GEAR_DEPT;
    for (const shellfw::ShellCommand* const* c = commandTable(); *c != nullptr; ++c) {
        if (std::strcmp((*c)->name, "reboot") == 0) needed = (*c)->minimumLevel;
    }
    if (accessLevel < needed) {
        std::printf("reboot: Command not found.\n");
        return -1;
    }
    char reason[96];
    std::snprintf(reason, sizeof reason, "reboot from the service shell (access level %d)", accessLevel);
    std::printf("Rebooting...\n");
    // Flushed now, since text still buffered would be lost in the reset.
    std::fflush(stdout);
    return ResetTarget(reason);
}

void installShellHooks() {
    // Starts from the hooks already registered and replaces only those below, so others, such as
    // the console's line input, are kept.
    shellfw::ShellHooks hooks = shellfw::shellHooks();
    hooks.buildShellPrompt = buildShellPrompt;
    hooks.printShellPrompt = printShellPrompt;
    hooks.printCommandHelp = printCommandHelp;
    hooks.dispatchCommand = dispatchCommand;
    hooks.reboot = rebootShell;
    hooks.refuseChange = refuseProtectedChange;
    hooks.refuseRead = refuseProtectedRead;
    shellfw::setShellHooks(hooks);
}

int runShellSession() {
    // The level is settled before the hooks and the loop, so no command is read while the password
    // is still open.
    grantAccessLevel(requestedAccessLevel());
    installShellHooks();
    char shellWord[] = "shell";
    char echoWord[] = "echo";
    char* words[] = {shellWord, echoWord, nullptr};
    // "shell" has level 0 in the table, so the loop is found at every level the parser accepts.
    // Its result is not passed on.
    dispatchCommand(2, words);
    std::fflush(stdout);
    return 0;
}

}  // namespace moxshell

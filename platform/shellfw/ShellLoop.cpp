// The interactive loop of the shell framework (the stock command "shell").
#include <cstdio>
#include <cstring>

#include "platform/shellfw/Shell.h"

namespace shellfw {

namespace {

// Holds the one registered set of hooks, created on first use with each pointer null. Until
// setShellHooks runs, the loop therefore refuses to start, while mayChange and mayRead let every
// path through.
ShellHooks& hooksStore() {
    static ShellHooks hooks;
    return hooks;
}

}  // namespace

const char* const ShellParseFailureLine = "Parse error: unterminated quote or trailing backslash\n";
// Serves as a printf format with one int argument, so it must keep exactly one %d.
const char* const ShellTooManyWordsLine = "Parse error: too many words (at most %d)\n";

void setShellHooks(const ShellHooks& hooks) {
    hooksStore() = hooks;
}

const ShellHooks& shellHooks() {
    return hooksStore();
}

namespace {

// The hook sees `path` exactly as passed, so callers hand in the resolved absolute path, not the
// typed name.
bool mayDo(std::string (*refuse)(const std::string&), const char* command, const std::string& path) {
    if (refuse == nullptr) return true;
    const std::string why = refuse(path);
    if (why.empty()) return true;
    std::printf("%s: %s: %s\n", command, path.c_str(), why.c_str());
    return false;
}

}  // namespace

bool mayChange(const char* command, const std::string& path) {
    return mayDo(hooksStore().refuseChange, command, path);
}

bool mayRead(const char* command, const std::string& path) {
    return mayDo(hooksStore().refuseRead, command, path);
}

int runShellLoop(int argc, char** argv) {
    bool echo = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "echo") == 0) {
            echo = true;
        } else {
            std::printf("Unrecognized argument: %s\n", argv[i]);
        }
    }
    std::fflush(stdout);
    // A copy: hooks registered while a loop runs reach only the next loop, whereas mayChange and
    // mayRead look in the store at each call.
    const ShellHooks hooks = hooksStore();
    // These two hooks are required, which is why dispatchCommand is called below without a test;
    // the optional ones are tested at each use.
    if (hooks.openLineInput == nullptr || hooks.dispatchCommand == nullptr) {
        std::printf("shell: no console\n");
        std::fflush(stdout);
        return 1;
    }
    std::unique_ptr<LineInput> input = hooks.openLineInput();
    if (!input) {
        std::printf("shell: no console\n");
        std::fflush(stdout);
        return 1;
    }
    if (hooks.buildShellPrompt != nullptr) hooks.buildShellPrompt(nullptr);
    for (;;) {
        if (hooks.printShellPrompt != nullptr) hooks.printShellPrompt();
        std::fflush(stdout);
        if (input->readLine(echo) != 0) break;  // end of the input
        int words = 0;
        char** word = nullptr;
        int parsed = input->split(ShellMaximumWords, &words, &word);
        if (parsed == 1) {
            // Skipping the flush at the bottom of the loop is harmless, as the next pass flushes
            // before it reads.
            std::printf("%s", ShellParseFailureLine);
            continue;
        }
        if (parsed != 0) {
            std::printf(ShellTooManyWordsLine, ShellMaximumWords);
            continue;
        }
        // An empty line has no word[0] to compare.
        if (words <= 0) continue;
        const char* first = word[0];
        // Words matched from here on are taken by the loop and do not reach dispatchCommand, so
        // the stock table's own "reboot" entry is not what runs here.
        if (std::strcmp(first, "quit") == 0 || std::strcmp(first, "exit") == 0) break;
        if (std::strcmp(first, "reboot") == 0) {
            if (hooks.reboot != nullptr) {
                hooks.reboot();
            } else {
                std::printf("reboot: not available on this target\n");
            }
        } else if (std::strcmp(first, "help") == 0) {
            if (hooks.printCommandHelp != nullptr) hooks.printCommandHelp();
        } else if (std::strcmp(first, "history") == 0) {
            // Pending stdio text goes out first, so that it stays ahead of the listing even if the
            // reader writes past stdio.
            std::fflush(stdout);
            input->printHistory();
        } else if (std::strcmp(first, "echoon") == 0) {
            echo = true;
        } else if (std::strcmp(first, "echooff") == 0) {
            echo = false;
        } else {
            hooks.dispatchCommand(words, word);
        }
        std::fflush(stdout);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace shellfw

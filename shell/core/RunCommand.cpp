// The table's "run": this target loads no programs, so "run" of a program
// is not available; "run -filtered" runs one of the shell's own commands
// with its console through the I/O filter (its standard descriptors on the
// filter's pair for as long as it runs), which is what the filter is for.
#include <cstdio>
#include <cstring>

#include "shell/core/ShellCore.h"
#include "shell/lineedit/IoFilter.h"
#include "shell/serialfd/PosixFd.h"

namespace moxshell {

namespace {

// Byte by byte, flushed at once: the program's line editor reads keys, and
// what it echoes is to be seen as typed.
int copyBytes(FILE* from, FILE* to) {
    for (int c = std::fgetc(from); c != EOF; c = std::fgetc(from)) {
        if (std::fputc(c, to) == EOF || std::fflush(to) != 0) return -1;
    }
    return 0;
}

// The shell's command `name`, as the dispatcher would find it at this level.
bool isShellCommand(const char* name) {
    for (const shellfw::ShellCommand* const* c = commandTable(); *c != nullptr; ++c) {
        const char* own = (*c)->name[0] == '.' ? (*c)->name + 1 : (*c)->name;
        if ((*c)->minimumLevel <= getAccessLevel() && std::strcmp(own, name) == 0) return true;
    }
    return false;
}

// Descriptors 0, 1 and 2 as they were, kept while the program has its own.
struct SavedStandard {
    int fds[3] = {-1, -1, -1};
    bool save() {
        for (int i = 0; i < 3; i++) {
            fds[i] = posixfd::dup(i);
            if (fds[i] < 0) return false;
        }
        return true;
    }
    void restore() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 3; i++) {
            if (fds[i] < 0) continue;
            posixfd::dup2(fds[i], i);
            posixfd::close(fds[i]);
            fds[i] = -1;
        }
    }
};

int runFiltered(int argc, char** argv) {
    if (!isShellCommand(argv[0])) {
        std::printf("run: %s: not available on this target\n", argv[0]);
        return 1;
    }
    // The console to filter: the shell's own standard descriptors, input 0 and output 1.
    if (!posixfd::isOurs(0) || !posixfd::isOurs(1)) {
        std::printf("run: -filtered: no console to filter\n");
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const int console = posixfd::join(0, 1);
    if (console < 0) {
        std::printf("run: -filtered: console not available\n");
        return 1;
    }
    IoFilter* filter = nullptr;
    int program = -1;
    int e = startIoFilter(&filter, &program, console, copyBytes, copyBytes);
    posixfd::close(console);  // the filter holds its own
    if (e != 0) {
        std::printf("run: -filtered: the I/O filter could not be started (%d)\n", e);
        return 1;
    }
    SavedStandard saved;
    int result = 1;
    if (saved.save() && posixfd::dup2(program, 0) == 0 && posixfd::dup2(program, 1) == 1 &&
        posixfd::dup2(program, 2) == 2) {
        result = dispatchCommand(argc, argv);
    }
    saved.restore();
    // The filter's input task waits for the console: it is halted here, not
    // left to take what is typed to the shell from now on.
    stopIoFilter(filter);
    return result;
}

}  // namespace

int runCommand(int argc, char** argv) {
    if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "-filtered") == 0) {
        if (argc < 3) {
            std::printf("Usage: run -filtered <command> [arguments]\n");
            return 1;
        }
        return runFiltered(argc - 2, argv + 2);
    }
    // No program is loaded on this target.
    std::printf("run: not available on this target\n");
    return 1;
}

}  // namespace moxshell

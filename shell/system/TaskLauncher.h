// The task launcher: starts a program stored in the instrument's file system
// as a process of its own, hands it arguments and descriptors, and waits for
// it when asked. Both ways of starting (the POSIX spawning interface on a
// launcher thread, or directly from the calling task) end in posix_spawn of
// the program file's host path here; a program that is not there, or that
// cannot be started, is an error the caller gets back.
#pragma once

#include <cstddef>

namespace launcher {

struct ModuleDescriptor {
    const char* path;              // program file, a path of the instrument
    const char* taskName;          // argv[0] of the program when no vector is given
    const char* addressSpaceName;  // name of the address space (kernel way)
    int* argc;                     // number of words in argv
    char** argv;                   // the program's arguments (argv[0] included)
    int stdinFd;                   // -1: the launcher's own
    int stdoutFd;
    int stderrFd;
    unsigned char usePosix;  // start through the POSIX spawning interface
    unsigned options;
    unsigned flags;
    unsigned char verbose;  // progress and errors as "Launcher [%i]: " lines
};

struct LaunchRequest;
using LaunchEntry = void* (*)(void*);
using PreLaunchHook = LaunchRequest* (*)(LaunchRequest*);
using VetoHook = int (*)(LaunchRequest*);

struct LaunchRequest {
    size_t stackSize;         // launcher thread's stack, 0: 4096 bytes (or the host's least)
    LaunchEntry entry;        // 0: the library's own
    unsigned char wait;       // wait until the program has ended
    PreLaunchHook preLaunch;  // may replace the request
    VetoHook veto;            // 0 = go on, anything else stops the launch
    ModuleDescriptor* module;
};

void initModuleDescriptor(ModuleDescriptor* descriptor);
void initLaunchRequest(LaunchRequest* request);

// Results of launchTasks.
constexpr int LaunchOk = 0;
constexpr int LaunchVetoed = 1;
constexpr int LaunchBadRequest = 2;  // no request, descriptor or path
constexpr int LaunchNotFound = 3;    // no such program file
constexpr int LaunchFailed = 4;      // could not be started

// Starts the request's program. With the wait flag set, `exitStatus` (when
// given) receives the program's exit status (-1 when it did not exit).
int launchTasks(LaunchRequest* request, int allowPosix, int ownerTask, int* exitStatus = nullptr);

// Reads at most size - 1 bytes of a text file of the instrument into
// `buffer`, NUL-ended: 0 when at least one byte was read, else 1.
int readSmallTextFile(const char* path, char* buffer, size_t size);

}  // namespace launcher

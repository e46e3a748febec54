#include "shell/system/SystemCommands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/Settings.h"
#include "platform/vfs/Vfs.h"
#include "shell/system/TaskLauncher.h"

namespace systemcmd {

namespace {

constexpr size_t kIdRoom = 255;
constexpr const char* kUnknown = "Unknown";

// One buffer per /var/id file.
enum IdFile { IdInstrument, IdCpu, IdModule, IdBootRelease, IdApplication, IdCount };
char g_idText[IdCount][kIdRoom];

const char* const kIdPaths[IdCount] = {"/var/id/inst.txt", "/var/id/cpu.txt", "/var/id/module.txt",
                                       "/var/id/brelease.txt", "/var/id/application.txt"};

// Refills one buffer: 0 when the file was read, else 1 with "Unknown".
int loadId(IdFile which) {
    if (launcher::readSmallTextFile(kIdPaths[which], g_idText[which], kIdRoom) == 0) return 0;
    std::snprintf(g_idText[which], kIdRoom, "%s", kUnknown);
    return 1;
}

// A text that brings no line end of its own gets one, so that the next
// line does not run on.
void printLine(const char* label, const char* text) {
    size_t n = std::strlen(text);
    bool ended = n > 0 && text[n - 1] == '\n';
    std::printf("%s%s%s", label, text, ended ? "" : "\n");
}

int loginRoot() {
    std::string password = settings::get("fs_root_password");
    return vfs::login("root", password.c_str());
}

int printInfo(bool label) {
    int rc = loadId(IdInstrument);
    printLine(label ? "Instrument: " : "", g_idText[IdInstrument]);
    return rc;
}

void printVersion() {
    printInfo(true);
    loadId(IdCpu);
    loadId(IdModule);
    loadId(IdBootRelease);
    loadId(IdApplication);
    printLine("CPU: ", g_idText[IdCpu]);
    printLine("CPU module: ", g_idText[IdModule]);
    printLine("CPU module s/w ver: ", g_idText[IdBootRelease]);
    std::printf("Application s/w ver: %s\r\n", g_idText[IdApplication]);
}

// Starts an outside program of the instrument and waits for it; one that is
// not on this instrument, or cannot be started, is said and gives 1.
int runProgram(const char* command, const char* path, const char* task, const char* space, bool posix, int argc,
               char** argv) {
    std::string host = vfs::hostPath(path);
    if (host.empty() || vfs::access(path, X_OK) != 0) {
        std::printf("%s: %s is not available on this instrument\n", command, path);
        std::fflush(stdout);
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The program's words: its task name, then the command's remaining words.
    std::vector<char*> words;
    words.push_back(const_cast<char*>(task));
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) words.push_back(argv[i]);
    int count = static_cast<int>(words.size());
    words.push_back(nullptr);
    launcher::ModuleDescriptor module;
    launcher::initModuleDescriptor(&module);
    module.path = path;
    module.taskName = task;
    module.addressSpaceName = space;
    module.argc = &count;
    module.argv = words.data();
    module.usePosix = posix ? 1 : 0;
    launcher::LaunchRequest request;
    launcher::initLaunchRequest(&request);
    request.wait = 1;
    request.module = &module;
    int status = -1;
    int rc = launcher::launchTasks(&request, 1, 0, &status);
    if (rc != launcher::LaunchOk) {
        std::printf("%s: could not start %s\n", command, path);
        std::fflush(stdout);
        return 1;
    }
    return 0;
}

}  // namespace

int sutoroot(int, char**) {
    if (loginRoot() != 0) {
        std::fprintf(stderr, "Failed to change login to root!\n");
        return 1;
    }
    return 0;
}

int fixchmod(int, char**) {
    if (loginRoot() != 0) {
        std::fprintf(stderr, "Failed to change login to root!\n");
        return 1;
    }
    // The root gets back the owner's full rights and read and search for
    // everyone; it is never made writable for all.
    if (vfs::chmod("/", 0755) != 0) {
        std::fprintf(stderr, "Failed to chmod root!\n");
        return 1;
    }
    std::printf("Su'ed to root and chmodded /\n");
    std::fflush(stdout);
    return 0;
}

int system_status(int argc, char** argv) {
    return runProgram("system_status", "/bin/system_status", "system_status", "system_status_as", false, argc, argv);
}

int scrawl(int argc, char** argv) {
    return runProgram("scrawl", "/bin/scrawl", "scrawl", nullptr, true, argc, argv);
}

int info(int argc, char** argv) {
    bool label = !(argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], "-nolabel") == 0);
    int rc = printInfo(label);
    std::fflush(stdout);
    return rc;
}

int version(int, char**) {
    printVersion();
    std::fflush(stdout);
    return 0;
}

int config(int, char**) {
    printVersion();
    std::printf("Measurement Board max. Voltage: %s\r\n", kUnknown);
    std::printf("Default Mains Voltage: %s\r\n", kUnknown);
    std::fflush(stdout);
    return 0;
}

int moxshell_version(int, char**) {
    std::printf("Moxshell Version: %s\n", kShellVersion);
    std::fflush(stdout);
    return 0;
}

}  // namespace systemcmd

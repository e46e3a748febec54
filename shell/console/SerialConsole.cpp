// The service shell's console.
#include "shell/console/SerialConsole.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"
#include "platform/shellfw/Shell.h"
#include "shell/lineedit/LineEditor.h"
#include "shell/serialfd/PosixFd.h"
#include "shell/serialfd/SerialFd.h"

namespace moxshell {
namespace {

constexpr Value OutputTaskPriority = 200;
constexpr Value OutputTaskStack = 8192;
// How long the take-down waits for the output task to send what is left.
constexpr int DrainLimitMs = 30000;

// The console's state. The CRLF flag is written by the shell's task and read
// by the output task for every LF; the buffers belong to the output task.
int serialFd = -1;
int pipeFds[2] = {-1, -1};
std::atomic<int> crlf{1};
Semaphore outputDone = NullObject;
char inputBuffer[512];
char outputBuffer[1024];

void closeIfOurs(int fd) {
    if (fd >= 0 && posixfd::isOurs(fd)) posixfd::close(fd);
}

// Closes every descriptor the set-up opened (the standard ones only while
// they are ours: the host's own are never touched) and gives the program
// its original C streams back.
void closeConsole(IODevice device) {
    closeIfOurs(1);
    closeIfOurs(2);
    closeIfOurs(pipeFds[1]);
    closeIfOurs(serialFd);
    closeIfOurs(0);
    closeIfOurs(pipeFds[0]);
    posixfd::restoreStandardStreams();
    serialFd = pipeFds[0] = pipeFds[1] = -1;
    if (outputDone != NullObject) CloseSemaphore(outputDone);
    outputDone = NullObject;
    if (device != NullObject) CloseIODevice(device);
}

int setMode(bool cooked) {
    posixfd::Attributes a;
    if (posixfd::getAttributes(serialFd, &a) != 0) return -1;
    crlf.store(cooked ? 1 : 0);
    if (cooked) {
        a.inputFlags |= serialfd::InputCrToLf;
    } else {
        a.inputFlags &= ~serialfd::InputCrToLf;
    }
    return posixfd::setAttributes(serialFd, 0, a);
}

bool writeAll(int to, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = posixfd::write(to, data + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int copyPipeToSerial(int from, int to) {
    for (;;) {
        ssize_t got = posixfd::read(from, inputBuffer, sizeof inputBuffer);
        if (got <= 0) return 0;
        size_t out = 0;
        for (ssize_t i = 0; i < got; ++i) {
            if (inputBuffer[i] == '\n' && crlf.load() != 0) outputBuffer[out++] = '\r';
            outputBuffer[out++] = inputBuffer[i];
        }
        if (!writeAll(to, outputBuffer, out)) return -1;
    }
}

void serialShellOutputTask() {
    copyPipeToSerial(pipeFds[0], serialFd);
    if (outputDone != NullObject) ReleaseSemaphore(outputDone);
}

int setSerialRawMode() {
    return setMode(false);
}

int setSerialCookedMode() {
    return setMode(true);
}

int runSerialShell(const char* deviceName, int (*session)()) {
    const char* failed = "Failed to initialize serial shell.\n";
    // The port's enable register, written before the port is opened.
    IODevice device = NullObject;
    std::string password = settings::get("rm_password");
    if (deviceName == nullptr || RequestResource(&device, deviceName, password.c_str()) != Success) {
        DebugConsoleWrite(failed);
        return 1;
    }
    if (WriteIODeviceRegister(device, serialfd::RegEnable, 1) != Success) {
        DebugConsoleWrite(failed);
        CloseIODevice(device);
        return 1;
    }
    crlf.store(1);
    serialFd = openSerialFd(deviceName);
    if (serialFd < 0) {
        DebugConsoleWrite(failed);
        closeConsole(device);
        return 1;
    }
    posixfd::Attributes a;
    if (posixfd::getAttributes(serialFd, &a) == 0) {
        a.inputFlags |= serialfd::InputCrToLf;
        posixfd::setAttributes(serialFd, 0, a);
    }
    posixfd::dup2(serialFd, 0);
    if (posixfd::pipe(pipeFds) != 0) {
        std::fprintf(stderr, "pipe() failed, errno: %d\n", errno);
        std::fflush(stderr);
        pipeFds[0] = pipeFds[1] = -1;
        closeConsole(device);
        return 1;
    }
    if (CreateSemaphore(0, &outputDone) != Success) outputDone = NullObject;
    if (!posixfd::useStandardStreams() || posixfd::dup2(pipeFds[1], 1) != 1 || posixfd::dup2(pipeFds[1], 2) != 2 ||
        outputDone == NullObject) {
        DebugConsoleWrite(failed);
        closeConsole(device);
        return 1;
    }

    Task output = NullObject;
    if (CreateANSICTask("SerialShellOutput", serialShellOutputTask, OutputTaskPriority, OutputTaskStack, &output) !=
        Success) {
        DebugConsoleWrite("Couldn't create serialShellOutput task\n");
        closeConsole(device);
        return 1;
    }
    if (RunTask(output) != Success) {
        DebugConsoleWrite("Couldn't run serialShellOutput task\n");
        CloseTask(output);
        closeConsole(device);
        return 1;
    }

    int result = session != nullptr ? session() : 0;

    // What the session printed last still goes out: every write end closes,
    // the output task sends what the pipe holds, sees its end and stops.
    std::fflush(stdout);
    std::fflush(stderr);
    closeIfOurs(1);
    closeIfOurs(2);
    closeIfOurs(pipeFds[1]);
    pipeFds[1] = -1;
    Time limit = TimeFromMilliseconds(DrainLimitMs);
    TimedWaitForSemaphore(outputDone, &limit);
    if (HaltTask(output) != Success) DebugConsoleWrite("Couldn't stop serialShellOutput task\n");
    CloseTask(output);
    closeConsole(device);
    return result;
}

void installConsoleLineInput() {
    shellfw::ShellHooks hooks = shellfw::shellHooks();
    hooks.openLineInput = [] { return openConsoleLineInput(0, 1); };
    shellfw::setShellHooks(hooks);
}

}  // namespace moxshell

// The service shell: a command shell on one serial port for service and
// factory staff. Started by the boot image without arguments it takes the
// engineering console on SerialDev3; the levels above test-gear still need
// the service password (see grantAccessLevel).
#include <cstdio>

#include "platform/kernel/Kernel.h"
#include "platform/shellfw/Shell.h"
#include "shell/console/SerialConsole.h"
#include "shell/core/ShellCore.h"
#include "shell/transfer/FileTransfer.h"

namespace {

int requestedLevel = 0;

int interactiveSession() {
    moxshell::grantAccessLevel(requestedLevel);
    char shellWord[] = "shell";
    char echoWord[] = "echo";
    char* words[] = {shellWord, echoWord, nullptr};
    moxshell::dispatchCommand(2, words);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The boot image starts the program with no arguments at all (a host
    // start with an empty list still passes one empty word).
    static char defaults[][12] = {"moxshell", "-iodev", "SerialDev3", "-level", "4"};
    static char* defaultVector[] = {defaults[0], defaults[1], defaults[2], defaults[3], defaults[4], nullptr};
    if (argc == 0 || (argc == 1 && (argv[0] == nullptr || argv[0][0] == '\0'))) {
        argc = 5;
        argv = defaultVector;
    }
    const moxshell::ShellOptions& options = moxshell::shellOptions();
    if (moxshell::parseShellArguments(argc, argv) != 0 || options.helpRequested != 0 || options.levelAccepted == 0 ||
        options.deviceAccepted == 0) {
        moxshell::printShellUsage(moxshell::getShellName());
        std::fflush(stdout);
        return 1;
    }
    requestedLevel = moxshell::getAccessLevel();
    // Nothing above test-gear until the password has been typed.
    moxshell::setAccessLevel(requestedLevel < moxshell::ACCESS_LEVEL_TEST_GEAR_DEPT
                                 ? requestedLevel
                                 : moxshell::ACCESS_LEVEL_TEST_GEAR_DEPT);
    moxshell::installShellHooks();
    moxshell::installConsoleLineInput();

    transfer::Console& console = transfer::console();
    console.rawMode = [] { return moxshell::setSerialRawMode(); };
    console.cookedMode = [] { return moxshell::setSerialCookedMode(); };
    console.sleep = [](unsigned long seconds) { SleepSeconds(static_cast<Value>(seconds)); };

    int status = moxshell::runSerialShell(moxshell::getSerialPortName(), interactiveSession);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

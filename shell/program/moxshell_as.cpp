// The service shell: a command shell on one serial port for service and
// factory staff. Started by the boot image without arguments it takes the
// engineering console on SerialDev3; the levels above test-gear still need
// the service password (see grantAccessLevel).
#include <cstdio>

#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "shell/console/SerialConsole.h"
#include "shell/core/ShellCore.h"
#include "shell/transfer/FileTransfer.h"

int main(int argc, char** argv) {
    if (moxshell::checkShellArguments(argc, argv) != 0) return 1;
    vfs::useBootMounts();
    moxshell::installConsoleLineInput();
    transfer::Console& console = transfer::console();
    console.rawMode = [] { return moxshell::setSerialRawMode(); };
    console.cookedMode = [] { return moxshell::setSerialCookedMode(); };
    console.sleep = [](unsigned long seconds) { SleepSeconds(static_cast<Value>(seconds)); };
    int status = moxshell::runSerialShell(moxshell::getSerialPortName(), moxshell::runShellSession);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// A program for the boot tests that idles as the firmware does: it waits for
// keypad interrupts, as the keypad task does, and says so for each. Its
// battery switch is on, as the main application's is once started, so that
// the mains taken away leaves it running on battery.
//   key_waiter [COUNT]   end after COUNT keys (default: wait until stopped)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

namespace {
constexpr Value kKeypadEnable = 1;  // "KeyPadIODevice"
// "PortAIODevice": a line made an output, driven high; pin 1 the battery switch.
constexpr Value kPortOutput = 3, kPortSet = 16;
constexpr Value kBatterySwitch = 1u << 1;
}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int count = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string password = settings::get("rm_password");
    IODevice port = 0, keypad = 0;
    Error e = RequestResource(&port, "PortAIODevice", password.c_str());
    if (e == Success) e = WriteIODeviceRegister(port, kPortOutput, kBatterySwitch);
    if (e == Success) e = WriteIODeviceRegister(port, kPortSet, kBatterySwitch);
    if (e == Success) e = RequestResource(&keypad, "KeyPadIODevice", password.c_str());
    if (e == Success) e = WriteIODeviceRegister(keypad, kKeypadEnable, 1);
    for (int n = 1; e == Success && (count == 0 || n <= count); ++n) {
        e = SynchronousReceive(keypad, nullptr);
        if (e == Success) std::printf("key_waiter: key %d\n", n);
    }
    if (e != Success) {
        std::printf("key_waiter: %s\n", ErrorString(e));
        return 1;
    }
    return 0;
}

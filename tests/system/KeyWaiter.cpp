// A program for the boot tests that idles as the firmware does: it waits for
// keypad interrupts, as the keypad task does, and says so for each.
//   key_waiter [COUNT]   end after COUNT keys (default: wait until stopped)
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

namespace {
constexpr Value kKeypadEnable = 1;  // "KeyPadIODevice"
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int count = argc > 1 ? std::atoi(argv[1]) : 0;
    IODevice keypad = 0;
    Error e = RequestResource(&keypad, "KeyPadIODevice", settings::get("rm_password").c_str());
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

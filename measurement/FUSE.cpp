#include "measurement/FUSE.h"

#include <atomic>
#include <iostream>

namespace {
std::atomic<IODevice> fuseDevice{0};
}

void FUSE::setDevice(IODevice device) { fuseDevice = device; }
IODevice FUSE::getDevice() { return fuseDevice; }

int FUSE::disable() {
    IODevice dev = fuseDevice;
    Error e = dev != 0 ? WriteIODeviceRegister(dev, FUSE_IOD_REG_DISABLE_INTERRUPT, 0) : IllegalObjectNumber;
    if (e != Success) {
        std::cout << "FUSE::disable: Error, WriteIODeviceRegister FUSE_IOD_REG_DISABLE_INTERRUPT Failed (" << e << ")"
                  << std::endl;
        return 22;
    }
    // The tone of a blown fuse stops with the buzzer driver, once it is there.
    return 0;
}

int FUSE::enable() {
    IODevice dev = fuseDevice;
    Error e = dev != 0 ? WriteIODeviceRegister(dev, FUSE_IOD_REG_ENABLE_INTERRUPT, 0) : IllegalObjectNumber;
    if (e != Success) {
        std::cout << "FUSE::enable:  Error, WriteIODeviceRegister FUSE_IOD_REG_ENABLE_INTERRUPT Failed" << std::endl;
        return 22;
    }
    return 0;
}

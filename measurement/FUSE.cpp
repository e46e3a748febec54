#include "measurement/FUSE.h"

#include <atomic>
#include <iostream>

#include "core/ErrorNumbers.h"
#include "measurement/FuseTest.h"

namespace {
std::atomic<IODevice> fuseDevice{0};
std::atomic<bool> interruptOn{false};
}  // namespace

void FUSE::setDevice(IODevice device) {
    fuseDevice = device;
}
IODevice FUSE::getDevice() {
    return fuseDevice;
}
bool FUSE::isEnabled() {
    return interruptOn;
}

// The fuse monitor requests the device when it is built; whoever switches
// the monitoring first builds it.
static IODevice device() {
    if (fuseDevice == 0) FuseTest::getInstance();
    return fuseDevice;
}

int FUSE::disable() {
    IODevice dev = device();
    if (dev == 0) {
        std::cout << "FUSE::disable: Error, WriteIODeviceRegister FUSE_IOD_REG_DISABLE_INTERRUPT Failed ("
                  << IllegalObjectNumber << ")" << std::endl;
        return err::TestFailed;
    }
    // Under the monitor's lock: a tone it is about to start cannot outlive this.
    FuseTest::lockTone();
    Error e = WriteIODeviceRegister(dev, FUSE_IOD_REG_DISABLE_INTERRUPT, 0);
    if (e == Success) {
        interruptOn = false;
        FuseTest::silence();
    }
    FuseTest::unlockTone();
    if (e != Success) {
        std::cout << "FUSE::disable: Error, WriteIODeviceRegister FUSE_IOD_REG_DISABLE_INTERRUPT Failed (" << e << ")"
                  << std::endl;
        return err::TestFailed;
    }
    return 0;
}

int FUSE::enable() {
    IODevice dev = device();
    Error e = dev != 0 ? WriteIODeviceRegister(dev, FUSE_IOD_REG_ENABLE_INTERRUPT, 0) : IllegalObjectNumber;
    if (e != Success) {
        std::cout << "FUSE::enable:  Error, WriteIODeviceRegister FUSE_IOD_REG_ENABLE_INTERRUPT Failed" << std::endl;
        return err::TestFailed;
    }
    interruptOn = true;
    // The device only tells of changes: a fuse that blew before a disable and
    // is still blown would otherwise stay silent from now on.
    FuseTest::recheck();
    return 0;
}

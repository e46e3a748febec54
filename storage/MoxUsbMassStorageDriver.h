// The main application's side of the USB key: the USB monitor serves a
// plugged-in key as the block device "UsbKeyDevice", whose register 9 holds
// the medium's block size (0: no key), and the key's file system is mounted
// at /usbkey for each operation and left read-only after it.
//
// So far the operations the production-test window uses: the key's presence
// and the port's production test. The backups, restore, listing and CSV
// export, the key-change handling and the driver's start event come with the
// USB monitor and the key's file system.
//
// Results: 1 done (present, passed), 2 no key, 4 failure (also: the device
// cannot be asked).
#pragma once

#include <atomic>

#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMProtected.h"

class MoxUsbMassStorageDriver {
public:
    enum Result { Done = 1, NoKey = 2, Failure = 4 };

    static MoxUsbMassStorageDriver& getInstance();
    // Forgets the instance and its device handle (tests, for a new target).
    static void resetInstance();
    ~MoxUsbMassStorageDriver();

    // 1 a key is present, 2 none, 4 the device cannot be asked. Takes no
    // lock beyond the first request of the device, so a running operation
    // does not hold it up.
    int getKeyPresence();
    // Writes a test file to the key, reads it back and removes it: 1 when
    // everything succeeded, 2 without a key, 4 on any failure. The key is
    // left read-only (or unmounted when it was pulled).
    int runProductionTest();

private:
    MoxUsbMassStorageDriver() = default;
    // The device handle, requested on first use (0 while it cannot be had).
    IODevice device();
    // 1 present and (with `mount`) mounted read-write, 2 no key, 4 failure.
    int mountKey(bool mount);
    // 0, the mounter's result, or 2 when /usbkey cannot be asked.
    int remountKeyReadOnly();
    // The test file written, read back and removed: 1 or 4.
    static int writeReadBack();

    OMProtected lock_;        // every operation but getKeyPresence
    OMProtected deviceLock_;  // the device request
    std::atomic<IODevice> device_{0};
};

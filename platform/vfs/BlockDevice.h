// Block devices that a file system of the file-system client runs on: whole
// blocks read and written by number, at most `maxBlocksPerRequest` a request,
// failures as kernel errors. Two kinds are built here: an image file of the
// host (ImageBlockDevice.h: tests and tools) and an IODevice of the target
// (IODeviceBlockDevice.h: the USB key the USB monitor serves).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel/KernelErrors.h"

namespace vfs {

// What guards a volume on a device against the calls of several tasks. A
// device reached through kernel calls needs a kernel object here, so that the
// target sees a task waiting for the volume as blocked (a host mutex may only
// guard sections that make no kernel call).
class VolumeLock {
public:
    virtual ~VolumeLock() = default;
    // False when the lock cannot be had (its kernel object has gone).
    virtual bool lock() = 0;
    virtual void unlock() = 0;
    // Forgets a kernel object without a kernel call (the target has gone).
    virtual void forget() {}
};

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    // Bytes a block (0: no medium) and blocks on the medium.
    virtual uint32_t blockSize() const = 0;
    virtual uint64_t blockCount() const = 0;
    virtual uint32_t maxBlocksPerRequest() const { return 128; }
    // `count` whole blocks from block `first`; `count` is at most
    // maxBlocksPerRequest and the blocks lie on the medium.
    virtual Error read(uint64_t first, uint32_t count, void* data) = 0;
    virtual Error write(uint64_t first, uint32_t count, const void* data) = 0;
    // Asks the medium's geometry again (a key may have been changed).
    virtual Error refresh() { return Success; }
    // The lock for a volume on this device: a host mutex unless the device
    // makes kernel calls.
    virtual std::unique_ptr<VolumeLock> makeLock();
    // Forgets the kernel objects the device holds, without a kernel call: the
    // target they belong to has gone (vfs::reset).
    virtual void forget() {}
};

}  // namespace vfs

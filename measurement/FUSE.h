// The fuse detector's interrupt, switched on and off around work during which
// the fuse tone must not sound. Callable from any thread.
#pragma once

#include "platform/kernel/Kernel.h"

class FUSE {
public:
    // Registers of "FuseIODevice" (the value written is 0).
    static constexpr Value FUSE_IOD_REG_DISABLE_INTERRUPT = 1;
    static constexpr Value FUSE_IOD_REG_ENABLE_INTERRUPT = 2;

    // 0, or 22 when the device cannot be written (or was never obtained).
    static int disable();
    static int enable();

    // The device handle, obtained once by the fuse test object.
    static void setDevice(IODevice device);
    static IODevice getDevice();
};

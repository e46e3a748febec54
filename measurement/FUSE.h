// The fuse detector's interrupt, switched on and off around work during which
// the fuse tone must not sound. Callable from any thread.
#pragma once

#include "platform/kernel/Kernel.h"

class FUSE {
public:
    // Registers of "FuseIODevice" (the value written is 0).
    static constexpr Value FUSE_IOD_REG_DISABLE_INTERRUPT = 1;
    static constexpr Value FUSE_IOD_REG_ENABLE_INTERRUPT = 2;

    // Off: also silences a fuse tone (and any other tone). 0, or 22 when the
    // device cannot be written (or was never obtained).
    static int disable();
    // On: a line that is high already sounds at once while the fuse is being
    // watched. 0 or 22.
    static int enable();
    // Whether the interrupt was last switched on.
    static bool isEnabled();

    // The device handle, obtained once by the fuse test object.
    static void setDevice(IODevice device);
    static IODevice getDevice();
};

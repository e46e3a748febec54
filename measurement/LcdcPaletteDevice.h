// The LCD controller's palette registers, reached through the hardware
// configuration record. A use-counted holder: the first user builds the
// ConfigDevice, the last one to let go destroys it.
//
// Not locked: its only user is the screen's palette setting, which runs
// under the GUI kit's drawing lock.
#pragma once

#include <cstdint>

class ConfigDevice;

class LcdcPaletteDevice {
public:
    // Counts a user in; builds the device on first use. 0, or 1 when the
    // configuration record cannot be had (the user is not counted then).
    static int acquire();
    // Palette entry `index` <- 15-bit colour `word`: the kernel's error
    // code, or 1 when there is no device.
    static int write(int index, uint32_t word);
    // Counts a user out; the last one destroys the device.
    static void release();

    static int useCount();
};

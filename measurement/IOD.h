// Single IO pins of the three parallel ports: pin = port x 32 + bit.
// Every call returns 0 or an error number (22, or 72 for claim/release).
#pragma once

#include "platform/kernel/Kernel.h"

class IOD {
public:
    // The pins the firmware names.
    enum Pin {
        BATTERY_SWITCH = 1,  // high: battery supply on
        FLASH_RESET = 2,     // low pulse resets the breakdown detector
        EXTENSION_LEAD_TEST = 4,
        OPTO_SWITCH = 5,  // the power switch: low switches it on
        CT_GAIN = 6,
        BOND_CT_GAIN = 12,
        CIRCUIT_LOAD_TEST = 14,
        FUSE_SENSE = 16,
        FLASH_BREAKDOWN_A = 66,  // breakdown detector: high on a breakdown
        FLASH_BREAKDOWN_B = 67,  // breakdown detector: low on a breakdown
        MAINS_PRESENT = 71,
        STARTUP_STRAP = 74,
        TRIAC_HOT = 76,  // low: the power switch is too hot
    };
    enum { PinCount = 96, PortCount = 3 };

    static IOD* getInstance();
    // For a fresh target: the next getInstance requests the ports again.
    static void resetInstance();

    int makeInput(const int& pin);
    int makeOutput(const int& pin);
    int claimPin(const int& pin);
    int releasePin(const int& pin);
    int writePin(const int& pin, bool high);
    // While the board holds the outputs off (CleanUp::holdOutputsOff), or
    // another program owns them, no line can be driven to a level that energises (the power switch on, the circuit-load
    // and extension-lead lines high): 22. The relay self-check drives pin 14
    // here directly, so the hold is kept at this level, not only above it.
    static bool energising(int pin, bool high);
    // writePin high / low; the opto switch line first waits 100 ms.
    int setPin(const int& pin);
    int resetPin(const int& pin);
    // Pin 5 high (power switch off), then 500 ms for it to settle.
    bool setOptoSwitch();
    // 100 ms, then pin 5 low (power switch on).
    bool resetOptoSwitch();
    int readPin(const int& pin, bool& high);
    // The line levels and the output lines of one port in one read: 0 or 22.
    int readPort(int port, Value* levels, Value* outputs);

    bool isOk() const { return ok; }

private:
    IOD();
    ~IOD();
    int writeRegister(const int& pin, Value reg, int failure);

    IODevice ports[PortCount] = {};
    bool ok = false;
};

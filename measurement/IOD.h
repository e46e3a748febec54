// Single IO pins of the three parallel ports: pin = port x 32 + bit.
// Every call returns 0 or an error number (22, or 72 for claim/release).
#pragma once

#include "platform/kernel/Kernel.h"

class IOD {
public:
    // The pins the measurement code names.
    enum Pin {
        EXTENSION_LEAD_TEST = 4,
        OPTO_SWITCH = 5,
        CT_GAIN = 6,
        BOND_CT_GAIN = 12,
        CIRCUIT_LOAD_TEST = 14,
        TRIAC_HOT = 76,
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
    // writePin high / low; the opto switch line first waits 100 ms.
    int setPin(const int& pin);
    int resetPin(const int& pin);
    // Pin 5 high (power switch off), then 500 ms for it to settle.
    bool setOptoSwitch();
    // 100 ms, then pin 5 low (power switch on).
    bool resetOptoSwitch();
    int readPin(const int& pin, bool& high);

    bool isOk() const { return ok; }

private:
    IOD();
    ~IOD();
    int writeRegister(const int& pin, Value reg, int failure);

    IODevice ports[PortCount] = {};
    bool ok = false;
};

/*
 * Writes one line mask to a port C register, then four timing values from a table to the
 * chip-select controller. Both devices are opened for the job and closed again whether it succeeds
 * or fails, with failures passing through one helper that prints and cleans up. A flag set at the
 * very end makes later calls return at once; a failed run leaves it clear, so the next call starts
 * over.
 */
#include "drivers/ChipSelect.h"

#include <cstdio>

#include "drivers/DriverCommon.h"

namespace {

struct CsRegister {
    Value reg;
    const char* name;
    Value value;
};

constexpr CsRegister kCs5Timing[] = {
    {4, "CS_SMC_SETUP5", 0x08000800},
    {5, "CS_SMC_PULSE5", 0x13011301},
    {6, "CS_SMC_CYCLE5", 0x00240024},
    {7, "CS_SMC_CTRL5", 0},
};
constexpr Value kPortCPeripheral = 5;
constexpr Value kCs5Line = 0x20;

IODevice cs_device = 0;
IODevice portc_device = 0;
bool cs_done = false;

// Zeroing each handle means a repeated call closes nothing twice, and a failure before port C was
// opened skips it.
void cs_close_all() {
    if (cs_device != 0) CloseIODevice(cs_device);
    cs_device = 0;
    if (portc_device != 0) CloseIODevice(portc_device);
    portc_device = 0;
}

Error cs_fail(Error e, const char* message, const char* name = nullptr) {
    if (name != nullptr)
        std::printf("initMoxCs5: Error - %s %s\r\n", message, name);
    else
        std::printf("initMoxCs5: Error - %s\r\n", message);
    std::fflush(stdout);
    cs_close_all();
    return e;
}

}  // namespace

int initMoxCs5() {
    if (cs_done) return Success;
    std::string pw = drv_password();
    Error e = RequestResource(&cs_device, "ChipSelectIODevice", pw.c_str());
    if (e != Success) {
        cs_device = 0;
        return cs_fail(e, "Couldn't open ChipSelectIODevice");
    }
    e = RequestResource(&portc_device, "PortCIODevice", pw.c_str());
    if (e != Success) {
        portc_device = 0;
        return cs_fail(e, "Couldn't open PortCIODevice");
    }
    e = WriteIODeviceRegister(portc_device, kPortCPeripheral, kCs5Line);
    if (e != Success) return cs_fail(e, "Couldn't write to PortCIODevice");
    // The first refusal ends the run; values already written are not undone, and a retry writes
    // all four again.
    for (const CsRegister& r : kCs5Timing) {
        e = WriteIODeviceRegister(cs_device, r.reg, r.value);
        if (e != Success) return cs_fail(e, "Couldn't write to ChipSelectIODevice", r.name);
    }
    // The timing stays in the controller; the handles are not needed any more.
    cs_close_all();
    cs_done = true;
    return Success;
}

void cs_forget_state() {
    cs_device = portc_device = 0;
    cs_done = false;
}

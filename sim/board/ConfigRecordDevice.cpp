/*
 * Answers identity queries with fixed values and passes palette writes on to the board. A reader
 * finds in register 42 where the palette registers begin, and writes colours from there on. The
 * sole state here is the family code, which register 8 and extended register 3 both report; the
 * palette itself is kept through the board. Register numbers without a case are refused with
 * IllegalRegisterNumber.
 */
#include "sim/board/ConfigRecordDevice.h"

#include <cstring>

#include "sim/board/Board.h"

namespace sim {

namespace {
// Status block k is entry k - 1, so the order is part of what a reader sees.
const char* const kTexts[7] = {"MOX-BOARD",        "REV C",         "FW-PLD 3", "CS5 IO", "SIMULATED MEASUREMENT BOARD",
                               "320x240 LCD 8BPP", "8x8 KEY MATRIX"};
}

Error ConfigRecordDevice::readRegister(Value reg, Value& out) {
    switch (reg) {
        case 2:
            out = 1;
            return Success;  // configured
        case 3:
            out = 0x10;
            return Success;
        case 4:
            out = 0x01;
            return Success;
        case 5:
            out = 0;
            return Success;  // no extended registers in use
        case 6:
            out = 0;
            return Success;
        case 7:
            out = 0;
            return Success;
        case 8:
            out = static_cast<Value>(family_);
            return Success;
        case 9:
            out = 0;
            return Success;
        // This must stay the base that writeRegister subtracts, or colours would land in the wrong
        // palette entries.
        case 42:
            out = kExtensionBase;
            return Success;
        default:
            return IllegalRegisterNumber;
    }
}

Error ConfigRecordDevice::readExtendedRegister(Value reg, Value index, Value& out) {
    if (index != 0) return IllegalRegisterNumber;
    switch (reg) {
        case 1:
            out = 0;
            return Success;
        case 2:
            out = 0;
            return Success;
        case 3:
            out = static_cast<Value>(family_);
            return Success;
        default:
            return IllegalRegisterNumber;
    }
}

Error ConfigRecordDevice::writeRegister(Value reg, Value v) {
    // The accepted range is 0x100 to 0x1FF: register 0x105 sets palette entry 5, and the small
    // registers can be read but not written.
    if (reg < kExtensionBase || reg >= kExtensionBase + kPaletteEntries) return IllegalRegisterNumber;
    board_.paletteWrite(static_cast<int>(reg - kExtensionBase), v);
    return Success;
}

Error ConfigRecordDevice::readStatus(Value kind, std::vector<uint8_t>& out, Value length) {
    if (kind < 1 || kind > 7) return IllegalStatusBuffer;
    // The block always has the requested length. Kind 1 with length 12 gives the 9 characters of
    // MOX-BOARD and 3 zero bytes; with length 4 it gives MOX- and no terminating zero.
    out.assign(length, 0);
    const char* t = kTexts[kind - 1];
    std::memcpy(out.data(), t, std::min<size_t>(length, std::strlen(t)));
    return Success;
}

}  // namespace sim

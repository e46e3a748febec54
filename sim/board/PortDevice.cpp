#include "sim/board/PortDevice.h"

#include <cstring>

#include "sim/board/Board.h"

namespace sim {

Error PortDevice::readRegister(Value reg, Value& out) {
    BoardState& s = board_.liveState();
    switch (reg) {
        case kClaim:
            out = s.claimed[port_];
            return Success;
        case kOutput:
            out = s.output[port_];
            return Success;
        case kPeripheral:
            out = s.portReg5[port_];
            return Success;
        case kSet:
            out = s.driven[port_];
            return Success;
        case kStatus:
            out = s.levels(port_);
            return Success;
        default:
            return IllegalRegisterNumber;
    }
}

Error PortDevice::writeRegister(Value reg, Value v) {
    BoardState& s = board_.liveState();
    bool line20Before = port_ == 0 && (s.levels(0) & (1u << 20)) != 0;
    switch (reg) {
        case kRelease:
            s.claimed[port_] &= ~v;
            break;
        case kClaim:
            s.claimed[port_] |= v;
            break;
        case kOutput:
            s.output[port_] |= v;
            break;
        case kInput:
            s.output[port_] &= ~v;
            break;
        case kPeripheral:
            s.portReg5[port_] = v;
            break;
        case kSet:
            s.driven[port_] |= v;
            break;
        case kClear:
            s.driven[port_] &= ~v;
            break;
        default:
            return IllegalRegisterNumber;
    }
    if (port_ == 0) {
        bool line20 = (s.levels(0) & (1u << 20)) != 0;
        if (line20 != line20Before) board_.portLine20Changed(line20);
    }
    board_.changed();
    return Success;
}

Error PortDevice::readStatus(Value kind, std::vector<uint8_t>& out, Value length) {
    if (kind != kStatus) return IllegalStatusBuffer;
    const BoardState& s = board_.liveState();
    uint32_t words[kStatusWords] = {s.claimed[port_], s.output[port_], s.driven[port_], 0, s.levels(port_)};
    out.assign(length, 0);
    std::memcpy(out.data(), words, std::min<size_t>(length, sizeof words));
    return Success;
}

}  // namespace sim

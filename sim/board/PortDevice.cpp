/*
 * Carries register reads and writes of one IO port into the board's shared state, and runs batches
 * of writes across several ports. submit is the entry: it sends a sequence to runSequence and
 * leaves other requests to BoardDevice. runSequence ends in the same writeRegister that single
 * writes use, so both ways change the state and notify the board alike. The port's bits live in
 * BoardState, not here, so the board and its ports see one set of values.
 */
#include "sim/board/PortDevice.h"

#include <cstring>

#include "sim/board/Board.h"

namespace sim {

namespace {
constexpr uint64_t kLatchWindowBytes = 0x100;

uint32_t word(const std::vector<uint8_t>& data, size_t at) {
    uint32_t w = 0;
    // memcpy reads the word at any byte offset, without needing alignment.
    std::memcpy(&w, data.data() + at, sizeof w);
    return w;
}
}  // namespace

// This list must match the cases of writeRegister: runSequence relies on it and does not look at
// that method's result.
bool PortDevice::writable(Value reg) {
    switch (reg) {
        case kRelease:
        case kClaim:
        case kOutput:
        case kInput:
        case kPeripheral:
        case kSet:
        case kClear:
            return true;
        default:
            return false;
    }
}

void PortDevice::submit(DeviceRequest request, DeviceDone done) {
    // Comes before every request, reads and sequences included, so the board can act before the
    // state is looked at or changed.
    board_.beforeChange();
    if (request.kind == DeviceRequest::WriteStatus && request.reg == kSequence) {
        DeviceReply reply;
        reply.status = runSequence(request.data);
        done(std::move(reply));
        return;
    }
    BoardDevice::submit(std::move(request), std::move(done));
}

Error PortDevice::runSequence(const std::vector<uint8_t>& data) {
    size_t n = data.size() / kSequenceEntryBytes;
    if (n == 0 || n > kMaxSequence || data.size() % kSequenceEntryBytes != 0) return IllegalLength;
    if (failureArmed()) return kSequenceRefused;
    // The first pass checks every entry and changes nothing, so a sequence refused for a bad entry
    // is not left half done. The second pass applies the entries in order.
    for (size_t i = 0; i < n; ++i) {
        uint32_t target = word(data, i * kSequenceEntryBytes);
        uint32_t reg = word(data, i * kSequenceEntryBytes + 4);
        if (target == kLatchStrobe) {
            // Any offset inside the window is accepted, but the second pass strobes a latch for 5
            // to 7 alone; others do nothing.
            if (reg >= kLatchWindowBytes) return IllegalAddress;
            continue;
        }
        PortDevice* port = board_.port(static_cast<int>(target));
        if (port == nullptr) return IllegalObjectNumber;
        if (!writable(reg)) return IllegalRegisterNumber;
        if (port->failureArmed()) return kSequenceRefused;
    }
    for (size_t i = 0; i < n; ++i) {
        uint32_t target = word(data, i * kSequenceEntryBytes);
        uint32_t reg = word(data, i * kSequenceEntryBytes + 4);
        // An entry is three words: target at byte 0, register at 4, value at 8. A latch strobe
        // does not use its value.
        uint32_t value = word(data, i * kSequenceEntryBytes + 8);
        if (target == kLatchStrobe) {
            if (reg >= 5 && reg <= 7) board_.strobeLatch(static_cast<int>(reg));
        } else {
            board_.port(static_cast<int>(target))->writeRegister(reg, value);
        }
    }
    return Success;
}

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
    // Taken before the write, as the levels come from the state that the switch below changes.
    bool line20Before = port_ == 0 && (s.levels(0) & (1u << 20)) != 0;
    // Apart from kPeripheral, which replaces the whole word, a 1 bit acts and a 0 bit leaves its
    // line alone. From 0, writing 0x5 to kSet and then 0x1 to kClear leaves driven at 0x4, so
    // callers need no read first.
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
    // Words beyond the requested length are cut and a longer buffer is filled up with zeros:
    // length 8 gives just the claimed and output words.
    out.assign(length, 0);
    std::memcpy(out.data(), words, std::min<size_t>(length, sizeof words));
    return Success;
}

}  // namespace sim

// A parallel IO port: claim/release, direction, set/clear by mask and the
// 11-word status block whose word 4 holds the line levels.
//
// A write of status kind kSequence is a buffered write sequence: 12-byte
// entries {target, register, value} (32-bit words, little-endian) applied in
// order at one instant, as the same writes made one by one would be. A
// target 0..2 writes a register of port A..C, kLatchStrobe writes a byte at
// offset `register` of the relay latch window (the strobe of a relay write).
// The sequence is checked whole before anything is written, and refused
// whole (kSequenceRefused, nothing written, no injected failure taken) while
// a failure is armed on this port or on a port it names, so that a caller
// that then writes one by one meets the failure on the very write it would
// have met it on.
#pragma once

#include <cstdint>

#include "sim/board/BoardDevice.h"

namespace sim {

class PortDevice : public BoardDevice {
public:
    PortDevice(Board& board, int port) : BoardDevice(board), port_(port) {}
    void submit(DeviceRequest request, DeviceDone done) override;
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    Error readStatus(Value kind, std::vector<uint8_t>& out, Value length) override;

    static constexpr Value kRelease = 1, kClaim = 2, kOutput = 3, kInput = 4, kPeripheral = 5, kSet = 16, kClear = 17,
                           kStatus = 19, kSequence = 32;
    static constexpr int kStatusWords = 11;
    static constexpr uint32_t kLatchStrobe = 8;
    static constexpr size_t kSequenceEntryBytes = 12, kMaxSequence = 256;
    static constexpr Error kSequenceRefused = ResourceNotAvailable;
    static bool writable(Value reg);

private:
    Error runSequence(const std::vector<uint8_t>& data);
    int port_;
};

}  // namespace sim

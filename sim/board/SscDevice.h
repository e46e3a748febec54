// The synchronous serial controller feeding the four-channel DAC. It plays
// buffers of 32-bit DAC words (value bits 0-7, range bit 8, channel bits
// 9-10), one word per (register 1) ticks of its 12.416 MHz clock, repeated
// (register 5) times, optionally from the next mains zero crossing of the
// chosen edge (registers 13, 14). Register 987 reads the mains period.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/board/BoardDevice.h"

namespace sim {

class SscDevice : public BoardDevice {
public:
    using BoardDevice::BoardDevice;
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    Error writeBuffers(const std::vector<std::vector<uint8_t>>& buffers) override;
    bool busy() const { return completion_ != 0 || waitingForCrossing_; }
    // The output stopped from outside the programs (the supervisor, a power
    // cut): as the emergency stop, and the zero-cross synchronisation off.
    void stopOutput();
    int transfers() const { return transfers_; }

    static constexpr double kClockHz = 12416000.0;
    static constexpr Value kDivider = 1, kBaud = 4, kRepeats = 5, kConfigure = 7, kEmergencyStop = 8,
                           kZeroCrossSync = 13, kZeroCrossPolarity = 14, kMainsPeriod = 987;

private:
    void start(std::vector<uint32_t> words, Value repeats);
    void finish(const std::vector<uint32_t>& words);

    std::array<Value, 16> regs_{};
    uint64_t completion_ = 0;
    bool waitingForCrossing_ = false;
    int transfers_ = 0;
};

}  // namespace sim

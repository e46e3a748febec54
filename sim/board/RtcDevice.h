// The real-time clock on SPI bus 1, device 1: 64 byte-wide registers reached
// through the receive region (slot 0 = address, bit 7 = write; slots 1..n =
// data, one per 16-bit slot). Time registers run on the target's clock; the
// watchdog (register 9) fires when it is not rewritten in time. A clock can
// be made to hold time registers that are no date (its battery ran down, or
// it was left on 30 February): they read back as they are, standing still,
// until the time is written again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "sim/board/BoardDevice.h"

namespace sim {

// 2000-01-01 00:00, where the clock's calendar seconds count from, in seconds since 1970.
constexpr int64_t kRtcEpoch = 946684800;

class RtcDevice : public BoardDevice {
public:
    RtcDevice(Board& board, int64_t calendarSecondsAtBoot);
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;

    void setBatteryLow(bool low) { batteryLow_ = low; }
    bool batteryLow() const { return batteryLow_; }
    // The supply failed while the instrument was off: register 12 bit 6.
    void markSupplyFailure() { regs_[12] |= 0x40; }
    // Time registers 0..7 read exactly these bytes (BCD as the chip keeps
    // them) until the firmware writes the time.
    void holdDate(const std::array<uint8_t, 8>& regs);
    bool dateHeld() const { return held_; }
    // Register value as the clock would answer now.
    uint8_t reg(int n);
    // Calendar seconds since 2000-01-01 00:00 now.
    int64_t calendarSeconds();
    bool watchdogArmed() const { return watchdogTimer_ != 0; }

protected:
    void submitHere(DeviceRequest request, DeviceDone done) override;

private:
    void setReg(int n, uint8_t v);
    void setCalendar(const uint8_t regs[8]);
    void armWatchdog(uint8_t value);

    std::array<Value, 6> attrs_{};
    std::array<uint8_t, 64> regs_{};
    int64_t baseCalendar_ = 0;  // calendar seconds at baseNs_
    int64_t baseNs_ = 0;
    int baseWeekday_ = 1;
    bool batteryLow_ = false;
    bool held_ = false;
    std::array<uint8_t, 8> heldRegs_{};
    uint64_t watchdogTimer_ = 0;
};

}  // namespace sim

/*
 * Answers the time registers from a base instead of ticking: baseCalendar_ is the calendar time at
 * host time baseNs_, and a read adds what has elapsed since. A block transfer enters at
 * submitHere, which schedules the register work for the end of the transfer time and posts an
 * event then. Time registers written in one transfer go together through setCalendar, which moves
 * the base; the others go through setReg, where register 9 also rearms the watchdog. A held date
 * covers registers 0 to 7 until setCalendar drops it.
 */
#include "sim/board/RtcDevice.h"

#include <cstring>

#include "sim/board/Board.h"

namespace sim {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// Watchdog resolutions in tenths of a millisecond.
constexpr int kWatchdogResolution[4] = {625, 2500, 10000, 40000};

// Tens go in the high nibble and units in the low one, so 59 becomes 0x59; v must be 0 to 99.
uint8_t bcd(int v) {
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}
int unbcd(uint8_t v) {
    return (v >> 4) * 10 + (v & 0x0F);
}

// Days since 2000-01-01 of a civil date, and back.
int64_t daysFromCivil(int y, int m, int d) {
    // Years are counted from March, so that the leap day falls at the end. 2000-01-01 becomes year
    // 1999, day 306 of it, and the sum comes out as 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 - 10957;
}

void civilFromDays(int64_t z, int* y, int* m, int* d) {
    // Undoes the shift of daysFromCivil first, so both must use the same two constants. Day 0
    // comes back as 2000-01-01.
    z += 719468 + 10957;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

}  // namespace

RtcDevice::RtcDevice(Board& board, int64_t calendarSecondsAtBoot) : BoardDevice(board) {
    baseCalendar_ = calendarSecondsAtBoot;
    // 2000-01-01 was a Saturday; weekday 1 is Monday.
    baseWeekday_ = static_cast<int>(((calendarSecondsAtBoot / 86400) + 5) % 7) + 1;
    regs_[8] = 0x80;
}

// Runs on from the base even while a date is held; only the registers stand still.
int64_t RtcDevice::calendarSeconds() {
    int64_t now = host() != nullptr ? host()->now() : 0;
    return baseCalendar_ + (now - baseNs_) / kNsPerSecond;
}

void RtcDevice::holdDate(const std::array<uint8_t, 8>& regs) {
    heldRegs_ = regs;
    held_ = true;
}

uint8_t RtcDevice::reg(int n) {
    if (n < 0 || n >= 64) return 0;
    if (n < 8 && held_) return heldRegs_[static_cast<size_t>(n)];
    if (n < 8) {
        int64_t now = host() != nullptr ? host()->now() : 0;
        int64_t elapsedNs = now - baseNs_;
        int64_t secs = baseCalendar_ + elapsedNs / kNsPerSecond;
        // A hundredth of a second is 10,000,000 ns.
        int hundredths = static_cast<int>((elapsedNs % kNsPerSecond) / 10000000);
        int64_t days = secs / 86400;
        int sod = static_cast<int>(secs % 86400);
        int y, m, d;
        civilFromDays(days, &y, &m, &d);
        int64_t baseDays = baseCalendar_ / 86400;
        // Counts on from the weekday that was set, not from the date. From weekday 6, three days
        // later gives (5 + 3 + 7) % 7 + 1 = 2.
        int weekday = static_cast<int>((baseWeekday_ - 1 + (days - baseDays) % 7 + 7) % 7) + 1;
        switch (n) {
            case 0:
                return bcd(hundredths);
            case 1:
                return bcd(sod % 60);
            case 2:
                return bcd((sod / 60) % 60);
            case 3:
                return bcd(sod / 3600);
            case 4:
                return static_cast<uint8_t>(weekday);
            case 5:
                return bcd(d);
            case 6:
                return bcd(m);
            default:
                return bcd(y % 100);
        }
    }
    // Bit 4 follows batteryLow_ whatever was last written to the register.
    if (n == 15) return static_cast<uint8_t>((regs_[15] & ~0x10) | (batteryLow_ ? 0x10 : 0));
    return regs_[n];
}

// The masks drop the bits above the BCD digits. A month or day out of range becomes 1, but the day
// is not checked against the month: 30 February 2024 passes and comes out as 1 March.
void RtcDevice::setCalendar(const uint8_t r[8]) {
    int y = 2000 + unbcd(r[7]);
    int m = unbcd(r[6] & 0x1F), d = unbcd(r[5] & 0x3F);
    if (m < 1 || m > 12) m = 1;
    if (d < 1 || d > 31) d = 1;
    int64_t days = daysFromCivil(y, m, d);
    int64_t secs = days * 86400 + unbcd(r[3] & 0x3F) * 3600 + unbcd(r[2] & 0x7F) * 60 + unbcd(r[1] & 0x7F);
    // The base is put back by the hundredths written, so register 0 reads on from them: 25
    // hundredths set it 250 ms before now.
    baseNs_ = (host() != nullptr ? host()->now() : 0) - unbcd(r[0]) * 10000000LL;
    baseCalendar_ = secs;
    baseWeekday_ = (r[4] & 7) == 0 ? 1 : (r[4] & 7);
    // A time written makes the clock run again from it.
    held_ = false;
}

void RtcDevice::armWatchdog(uint8_t v) {
    // The running timer must go first, or it would still fire after the register was rewritten.
    if (watchdogTimer_ != 0) host()->cancel(watchdogTimer_);
    watchdogTimer_ = 0;
    if ((v & 0x80) == 0) return;
    int m = (v >> 2) & 31;
    // Bits 0 and 1 pick the resolution, bits 2 to 6 the multiplier, and a multiplier of 0 counts
    // as 1. 0x95 gives 2500 * 5 * 100000 ns, which is 1.25 s.
    int64_t ns = static_cast<int64_t>(kWatchdogResolution[v & 3]) * (m == 0 ? 1 : m) * 100000;
    watchdogTimer_ = host()->schedule(host()->now() + ns, [this] {
        // Cleared first, so that the watchdog no longer counts as armed and a later rearm does not
        // cancel a timer that has already fired.
        watchdogTimer_ = 0;
        board_.beforeChange();
        board_.watchdogFired();
    });
}

void RtcDevice::setReg(int n, uint8_t v) {
    if (n == 9) armWatchdog(v);
    regs_[n] = v;
}

Error RtcDevice::readRegister(Value reg, Value& out) {
    if (reg >= attrs_.size()) return IllegalRegisterNumber;
    // These attributes are separate from the 64 clock registers, which are reached by block
    // transfer.
    out = attrs_[reg];
    return Success;
}

Error RtcDevice::writeRegister(Value reg, Value v) {
    if (reg >= attrs_.size()) return IllegalRegisterNumber;
    attrs_[reg] = v;
    return Success;
}

void RtcDevice::submitHere(DeviceRequest r, DeviceDone done) {
    if (r.kind != DeviceRequest::ReadBlock) {
        BoardDevice::submitHere(std::move(r), std::move(done));
        return;
    }
    DeviceReply reply;
    size_t slots = r.memory.size / 2;
    if (slots < 1 || r.memory.data == nullptr) {
        reply.status = IllegalLength;
        done(std::move(reply));
        return;
    }
    MemorySpan mem = r.memory;
    // The scheduled work uses the caller's buffer after this call has returned; holding keepAlive
    // until then keeps its owner alive.
    std::shared_ptr<void> keep = r.keepAlive;
    // 8 bits per slot at 2 MHz plus the chip-select delays.
    int64_t ns = static_cast<int64_t>(slots) * 4500 + 500;
    host()->schedule(host()->now() + ns, [this, mem, keep, slots] {
        uint8_t address = mem.data[0];
        int first = address & 0x3F;
        bool write = (address & 0x80) != 0;
        size_t n = slots - 1;
        if (write) {
            uint8_t time[8];
            bool timeWritten = false;
            // Starts from the current time registers, so that a transfer writing only some of them
            // leaves the rest as they read now. They are applied once, after the loop, as one new
            // time.
            for (int i = 0; i < 8; ++i) time[i] = reg(i);
            for (size_t k = 0; k < n && first + static_cast<int>(k) < 64; ++k) {
                int at = first + static_cast<int>(k);
                uint8_t v = mem.data[2 * (k + 1)];
                if (at < 8) {
                    time[at] = v;
                    timeWritten = true;
                } else {
                    setReg(at, v);
                }
            }
            if (timeWritten) {
                setCalendar(time);
                board_.clockWritten(baseCalendar_);
            }
        } else {
            for (size_t k = 0; k < n; ++k) {
                int at = first + static_cast<int>(k);
                // Data goes in the low byte of each 16-bit slot and the high byte is cleared. Past
                // register 63 a read gives 0, while a write stops there.
                mem.data[2 * (k + 1)] = at < 64 ? reg(at) : 0;
                mem.data[2 * (k + 1) + 1] = 0;
            }
        }
        host()->post(this, DeviceEvent{});
    });
    // Runs before any byte has moved; the event posted by the scheduled work marks the end of the
    // transfer.
    done(std::move(reply));
}

}  // namespace sim

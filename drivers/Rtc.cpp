/*
 * Drives a real-time clock through register transfers over SPI, all of which go through rtc_xchng.
 * One static context holds the kernel handles, the transfer buffer and the watchdog byte. RTC_Init
 * must succeed first, since it obtains the device and the memory region the transfers use. A write
 * places its data in the buffer before the exchange, and a read takes its data from the buffer
 * afterwards. Because every call reuses that buffer, two overlapping calls would corrupt each
 * other's data. The public functions check arguments and convert between plain values and register
 * bits.
 */
#include "drivers/Rtc.h"

#include <cstdio>
#include <cstring>

#include "drivers/DriverCommon.h"
#include "drivers/DriverLog.h"
#include "drivers/SpiAttributes.h"

namespace {

constexpr int kBus = 1, kDevice = 1;
// Indexed by SpiAttribute: RTC_Init writes entry i to attribute register i, so the order here must
// follow that enum.
constexpr Value kAttributes[SPI_ATTRIBUTES] = {0, 0, 8, 2000000, 250, 250};
// One slot for the register address plus 64 for data, enough to move the whole register range in
// one exchange.
constexpr int kSlots = 65;
constexpr int kBufferBytes = kSlots * 2;
constexpr int kRegisters = 64;
constexpr int kReplyWaitMs = 1000;

enum RtcRegister {
    REG_HUNDREDTHS = 0,
    REG_CONTROL = 8,
    REG_WATCHDOG = 9,
    REG_ALARM_FIRST = 10,
    REG_ALARM_HALT = 12,
    REG_ALARM_COUNT = 5,
    REG_FLAGS = 15,
};
constexpr uint8_t kControlAlways = 0x80, kControlFrequencyTest = 0x40, kCalibrationPositive = 0x20;
constexpr uint8_t kCalibrationMagnitude = 0x1F;
constexpr uint8_t kWatchdogEnabled = 0x80;
constexpr uint8_t kHaltedBySupplyFailure = 0x40;
constexpr uint8_t kBatteryLow = 0x10;
constexpr int kCalibrationLimit = 31;

// Watchdog resolutions in tenths of a millisecond.
constexpr uint32_t kWatchdogResolution[4] = {625, 2500, 10000, 40000};
// The multiplier has five bits in the watchdog register, so 31 is the largest that fits.
constexpr uint32_t kWatchdogMaxMultiplier = 31;

// Date fields in register order: the mask of the tens digit, the largest
// value RTC_SetDate takes and the smallest, and whether it is BCD.
struct DateField {
    uint8_t tensMask;
    uint8_t min, max;
    bool bcd;
};
constexpr DateField kDateFields[RTC_DATE_BYTES] = {
    {0xF0, 0, 99, true},  // hundredths
    {0x70, 0, 59, true},  // seconds
    {0x70, 0, 59, true},  // minutes
    {0x30, 0, 23, true},  // hours
    {0x00, 1, 7, false},  // weekday (bits 0-2)
    {0x30, 1, 31, true},  // day
    {0x10, 1, 12, true},  // month
    {0xF0, 0, 99, true},  // year
};
// RTC_SetDate checks the fields in this order.
constexpr int kSetDateCheckOrder[RTC_DATE_BYTES] = {7, 6, 5, 4, 3, 2, 1, 0};

// Everything the driver remembers between calls. All zero means not initialised, and a zero handle
// means not held.
struct RtcContext {
    char deviceName[64];
    char regionName[66];
    IODevice spi;
    MemoryRegion region;
    Address first;
    Value size;
    bool hasPowerDownDate;
    uint8_t powerDownDate[RTC_DATE_BYTES];
    // The complete register byte built by RTC_EnableWatchdog, kept so that RTC_KickWatchdog can
    // send the same byte again.
    uint8_t watchdog;
    bool frequencyTest;  // never set in this build: setting the calibration ends the test
    // Slot 0 carries the register address and direction, slots 1 to n the data. Each 8-bit word
    // takes a 16-bit slot, so readers keep only the low byte.
    uint16_t buffer[kSlots];
    bool initialised;
};

RtcContext rtc;

// Packs two decimal digits into one byte, for example 59 to 0x59. The value must be 0 to 99, which
// RTC_SetDate checks beforehand.
uint8_t to_bcd(uint8_t v) {
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

int rtc_setreg(IODevice dev, Value reg, Value value) {
    Error e = WriteIODeviceRegister(dev, reg, value);
    if (e != Success) {
        DRV_ERROR("RTC", "WriteIODeviceRegister(%s, 0x%08lX) failed: %s\n", spi_attribute_name(reg),
                  static_cast<unsigned long>(value), ErrorString(e));
    }
    return e;
}

int rtc_write_byte(int reg, uint8_t value) {
    rtc.buffer[1] = value;
    return rtc_xchng(1, reg, 1);
}

// On failure *value is left as it was, so callers must test the result before using it.
int rtc_read_byte(int reg, uint8_t* value) {
    int e = rtc_xchng(0, reg, 1);
    if (e == Success) *value = static_cast<uint8_t>(rtc.buffer[1] & 0xFF);
    return e;
}

// Reads all eight date registers in one exchange. The tens mask drops bits that are not part of
// the digit: a seconds byte of 0xD9 gives 9 + 10 * (0x50 >> 4) = 59. Values are not range-checked
// here.
int rtc_read_date(uint8_t date[RTC_DATE_BYTES]) {
    int e = rtc_xchng(0, REG_HUNDREDTHS, RTC_DATE_BYTES);
    if (e != Success) return e;
    for (int i = 0; i < RTC_DATE_BYTES; ++i) {
        auto raw = static_cast<uint8_t>(rtc.buffer[1 + i] & 0xFF);
        const DateField& f = kDateFields[i];
        date[i] =
            f.bcd ? static_cast<uint8_t>((raw & 0x0F) + 10 * ((raw & f.tensMask) >> 4)) : static_cast<uint8_t>(raw & 7);
    }
    return Success;
}

}  // namespace

// Performs one exchange and waits for its completion. For a write the caller must already have
// filled slots 1 to n; after a successful read the data is in those same slots.
int rtc_xchng(int dir, int reg, int n) {
    if (n <= 0 || n > kSlots - 1) return IllegalLength;
    if (reg < 0 || reg >= kRegisters) return IllegalAddress;
    // Length in bytes, counting the address slot: the eight date registers take (8 + 1) * 2 = 18.
    Value length = static_cast<Value>((n + 1) * 2);
    // Clears old data before a read, so nothing from an earlier exchange is sent after the
    // address. A write must skip this, as the buffer already holds its data.
    if (dir == 0) std::memset(rtc.buffer, 0, sizeof rtc.buffer);
    // Bit 7 of the address marks a write: register 8 is sent as 0x08 to read and 0x88 to write.
    rtc.buffer[0] = static_cast<uint16_t>(dir == 0 ? reg : (reg | 0x80));
    Error e = CopyToMemoryRegion(rtc.region, 0, rtc.buffer, kBufferBytes);
    if (e != Success) {
        DRV_ERROR("RTC", "Failed to write into IODevice memory region: %s\n", ErrorString(e));
        return e;
    }
    // Used for both directions, since SPI sends and receives at the same time. The call only
    // starts the transfer, and the receive below waits for it to end.
    e = ReadSubBlockFromIODevice(rtc.spi, 0, rtc.region, rtc.first, length);
    if (e != Success) {
        DRV_ERROR("RTC", "ReadSubBlockFromIODevice(address=0x%08lX, length=%lu) failed: %s\n",
                  static_cast<unsigned long>(rtc.first), static_cast<unsigned long>(length), ErrorString(e));
        return e;
    }
    Time limit = drv_ms_time(kReplyWaitMs);
    e = TimedSynchronousReceive(rtc.spi, nullptr, &limit);
    if (e != Success) {
        DRV_ERROR("RTC", "Failed to wait for IODevice reply: %s\n", ErrorString(e));
        return e;
    }
    // Only a read needs the region copied back; after a write the buffer still holds what was
    // sent.
    if (dir == 0) {
        e = CopyFromMemoryRegion(rtc.region, 0, rtc.buffer, kBufferBytes);
        if (e != Success) {
            DRV_ERROR("RTC", "Failed to read IODevice physical memory region: %s\n", ErrorString(e));
            return e;
        }
    }
    return Success;
}

// Returns at once when already initialised. The order matters after the device is obtained:
// attributes are set before the first transfer, and the region's address and size are known before
// rtc_xchng uses them. Any failure leaves initialised false, so the call can be repeated.
int RTC_Init() {
    if (rtc.initialised) return Success;
    std::memset(&rtc, 0, sizeof rtc);
    std::snprintf(rtc.deviceName, sizeof rtc.deviceName, "Spi%dDev%d", kBus, kDevice);
    std::snprintf(rtc.regionName, sizeof rtc.regionName,
                  "Mr"
                  "Spi%dDev%d",
                  kBus, kDevice);  // "Mr" + device name
    std::string pw = drv_password();
    Error e = RequestResource(&rtc.spi, rtc.deviceName, pw.c_str());
    if (e != Success) {
        rtc.spi = 0;
        DRV_ERROR("RTC", "RequestResource(%s) failed: %s\n", rtc.deviceName, ErrorString(e));
        return e;
    }
    int rc = Success;
    for (Value reg = 0; rc == Success && reg < SPI_ATTRIBUTES; ++reg) rc = rtc_setreg(rtc.spi, reg, kAttributes[reg]);
    if (rc == Success) {
        rc = RequestResource(&rtc.region, rtc.regionName, pw.c_str());
        if (rc != Success) {
            rtc.region = 0;
            DRV_ERROR("RTC", "RequestResource(%s) failed: %s\n", rtc.regionName, ErrorString(rc));
        }
    }
    if (rc == Success) {
        Address last = 0;
        rc = GetMemoryRegionAddresses(rtc.region, &rtc.first, &last);
        if (rc != Success) {
            DRV_ERROR("RTC", "Failed to get boundaries of IODevice physical memory region: %s\n", ErrorString(rc));
        } else {
            // The last address is inclusive, hence the + 1. The region must hold the full 130
            // bytes, because rtc_xchng copies the whole buffer whatever the transfer length.
            rtc.size = static_cast<Value>(last - rtc.first + 1);
            if (rtc.size < kBufferBytes) {
                DRV_ERROR("RTC",
                          "SPI physical memory region of the RTC clock is too small: %lu bytes (expected at least %d "
                          "bytes)\n",
                          static_cast<unsigned long>(rtc.size), kBufferBytes);
                rc = 1;
            }
        }
    }
    // Stops a watchdog left running from before, in line with the context's watchdog byte, which
    // is 0 at this point.
    if (rc == Success) rc = rtc_write_byte(REG_WATCHDOG, 0);
    uint8_t halt = 0;
    if (rc == Success) rc = rtc_read_byte(REG_ALARM_HALT, &halt);
    // The date must be read before the alarm registers are cleared below: while the clock is
    // halted it still shows the time of the failure, and clearing lets it run on.
    if (rc == Success && (halt & kHaltedBySupplyFailure) != 0) {
        rc = rtc_read_date(rtc.powerDownDate);
        rtc.hasPowerDownDate = rc == Success;
    }
    if (rc == Success) {
        // Clearing the alarm registers also lets a halted clock count again.
        for (int i = 1; i <= REG_ALARM_COUNT; ++i) rtc.buffer[i] = 0;
        rc = rtc_xchng(1, REG_ALARM_FIRST, REG_ALARM_COUNT);
    }
    // Gives back whatever was obtained. The region may not have been, so its handle is tested,
    // while the device is certainly held here.
    if (rc != Success) {
        if (rtc.region != 0) CloseMemoryRegion(rtc.region);
        CloseIODevice(rtc.spi);
        rtc.region = 0;
        rtc.spi = 0;
        rtc.hasPowerDownDate = false;
        return rc;
    }
    rtc.initialised = true;
    return Success;
}

// The caller's array is written only after a complete read, so a failure leaves it unchanged.
int RTC_GetDate(uint8_t date[RTC_DATE_BYTES]) {
    if (date == nullptr) return NullArgument;
    uint8_t read[RTC_DATE_BYTES];
    int e = rtc_read_date(read);
    if (e == Success) std::memcpy(date, read, sizeof read);
    return e;
}

int RTC_SetDate(const uint8_t date[RTC_DATE_BYTES]) {
    if (date == nullptr) return NullArgument;
    // All fields are checked before the buffer is touched, so a refused date changes nothing in
    // the clock.
    for (int i : kSetDateCheckOrder) {
        if (date[i] < kDateFields[i].min || date[i] > kDateFields[i].max) return ArgumentError;
    }
    for (int i = 0; i < RTC_DATE_BYTES; ++i) rtc.buffer[1 + i] = kDateFields[i].bcd ? to_bcd(date[i]) : date[i];
    return rtc_xchng(1, REG_HUNDREDTHS, RTC_DATE_BYTES);
}

int RTC_HasPowerDownDate() {
    return rtc.hasPowerDownDate ? 1 : 0;
}

// Returns 1 for a null pointer too, unlike the other getters, which return NullArgument.
int RTC_GetPowerDownDate(uint8_t date[RTC_DATE_BYTES]) {
    if (!rtc.hasPowerDownDate || date == nullptr) return 1;
    std::memcpy(date, rtc.powerDownDate, RTC_DATE_BYTES);
    return Success;
}

// Picks the finest resolution whose range covers the timeout, then rounds the multiplier up so the
// watchdog never fires earlier than asked. For 100 ms the resolution is 62.5 ms; 1000 / 625 gives
// 1, which is too short, so 2 is used, making 125 ms.
int RTC_EnableWatchdog(uint32_t ms) {
    int r = 0;
    while (r < 4 && !(ms < kWatchdogResolution[r] * kWatchdogMaxMultiplier / 10)) ++r;
    if (r == 4) {
        DRV_ERROR("RTC", "watchdog timeout %lu ms is not supported by the RTC (max: %d)\n",
                  static_cast<unsigned long>(ms), RTC_WATCHDOG_MAX_MS);
        return ArgumentError;
    }
    // The search above has already bounded ms, so the multiplication by 10 cannot overflow.
    uint32_t m = ms * 10 / kWatchdogResolution[r];
    // A timeout of 0 is also raised to one step, giving the shortest period of 62.5 ms.
    if (m * kWatchdogResolution[r] / 10 < ms || ms == 0) {
        if (m >= kWatchdogMaxMultiplier) {
            DRV_ERROR("RTC", "watchdog timeout %lu ms is not supported by the RTC (max: %d)\n",
                      static_cast<unsigned long>(ms), RTC_WATCHDOG_MAX_MS);
            return ArgumentError;
        }
        ++m;
    }
    // Multiplier in bits 2 to 6, resolution index in bits 0 and 1: the 100 ms example becomes 0x80
    // | (2 << 2) | 0 = 0x88.
    rtc.watchdog = static_cast<uint8_t>(kWatchdogEnabled | (m << 2) | static_cast<uint32_t>(r));
    return RTC_KickWatchdog();
}

int RTC_KickWatchdog() {
    if (rtc.watchdog == 0)
        drv_log(3, "WW [%s:%d] Try to kick the watchdog, but it is disabled...\n", __func__, __LINE__);
    return rtc_write_byte(REG_WATCHDOG, rtc.watchdog);
}

int RTC_DisableWatchdog() {
    return rtc_write_byte(REG_WATCHDOG, 0);
}

int RTC_GetWatchdogTimeout(uint32_t* ms) {
    if (ms == nullptr) return NullArgument;
    uint8_t v = 0;
    int e = rtc_read_byte(REG_WATCHDOG, &v);
    // Reports the rounded period, not the one requested: 0x88 gives 625 * 2 / 10 = 125. Fractions
    // are cut off, so one 62.5 ms step reads as 62.
    if (e == Success) *ms = kWatchdogResolution[v & 3] * ((v >> 2) & 0x1F) / 10;
    return e;
}

// The trim is stored as sign and magnitude, not two's complement, and a set sign bit means
// positive: 0xA5 reads as 5 and 0x85 as -5.
int RTC_GetCalibration(int* value) {
    if (value == nullptr) return NullArgument;
    uint8_t v = 0;
    int e = rtc_read_byte(REG_CONTROL, &v);
    if (e == Success)
        *value = (v & kCalibrationPositive) != 0 ? (v & kCalibrationMagnitude) : -(v & kCalibrationMagnitude);
    return e;
}

int RTC_SetCalibration(int value) {
    if (value < -kCalibrationLimit || value > kCalibrationLimit) {
        drv_log(4, "EE [%s:%d] Out of range calibration value: %d (min=-31, max=31)\n", __func__, __LINE__, value);
        return ArgumentError;
    }
    // Zero takes the positive branch and is written as 0xA0 once the top bit is added.
    uint8_t v = value < 0 ? static_cast<uint8_t>(-value & kCalibrationMagnitude)
                          : static_cast<uint8_t>((value & kCalibrationMagnitude) | kCalibrationPositive);
    v |= kControlAlways;
    if (rtc.frequencyTest) v |= kControlFrequencyTest;
    return rtc_write_byte(REG_CONTROL, v);
}

// Reads the register first so that the calibration in its low bits survives: 0xA5 becomes 0xE5,
// and RTC_DisableFrequencyTest turns it back into 0xA5.
int RTC_EnableFrequencyTest() {
    uint8_t v = 0;
    int e = rtc_read_byte(REG_CONTROL, &v);
    return e != Success ? e
                        : rtc_write_byte(REG_CONTROL, static_cast<uint8_t>(v | kControlAlways | kControlFrequencyTest));
}

int RTC_DisableFrequencyTest() {
    uint8_t v = 0;
    int e = rtc_read_byte(REG_CONTROL, &v);
    return e != Success
               ? e
               : rtc_write_byte(REG_CONTROL, static_cast<uint8_t>((v | kControlAlways) & ~kControlFrequencyTest));
}

int RTC_IsFrequencyTestEnabled(int* enabled) {
    if (enabled == nullptr) return NullArgument;
    uint8_t v = 0;
    int e = rtc_read_byte(REG_CONTROL, &v);
    if (e == Success) *enabled = (v & kControlFrequencyTest) != 0 ? 1 : 0;
    return e;
}

int RTC_IsBatteryLow(int* low) {
    if (low == nullptr) return NullArgument;
    uint8_t v = 0;
    int e = rtc_read_byte(REG_FLAGS, &v);
    if (e == Success) *low = (v & kBatteryLow) != 0 ? 1 : 0;
    return e;
}

// Drops the handles without closing them; the next RTC_Init then runs the full set-up again.
void rtc_forget_state() {
    std::memset(&rtc, 0, sizeof rtc);
}

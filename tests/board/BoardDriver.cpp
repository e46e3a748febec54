/*
 * Raises and drops port lines, strobes relay latches and runs SPI and serial transfers, so that
 * tests can switch the simulated board and measure it. The constructor acquires the devices and
 * maps the regions the later calls use. A calibrated reading goes from gain and mux selection
 * through timed single conversions to an RMS voltage, which a factory constant then scales. Port
 * register 16 raises the lines in its mask and 17 drops them, so gain and mux selection first drop
 * their old lines.
 */
#include "tests/board/BoardDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/board/FactoryCalibration.h"

namespace boardtest {

namespace {
constexpr int kRelayTable[26] = {0x00, 0x51, 0x53, 0x55, 0x00, 0x57, 0x59, 0x5B, 0x5D, 0x5F, 0x61, 0x63, 0x65,
                                 0x67, 0x69, 0x6B, 0x6D, 0x6F, 0x71, 0x73, 0x75, 0x77, 0x79, 0x7B, 0x7D, 0x7F};
struct MuxLines {
    bool bankHigh;
    uint32_t lines;
};
constexpr uint32_t b(int n) {
    return 1u << n;
}
constexpr MuxLines kMux[22] = {{false, 0},
                               {false, b(21)},
                               {false, b(22)},
                               {false, b(23)},
                               {false, b(21) | b(22)},
                               {false, b(21) | b(23)},
                               {false, b(22) | b(23)},
                               {false, b(21) | b(22) | b(23)},
                               {false, b(27)},
                               {false, b(28)},
                               {false, b(29)},
                               {false, b(27) | b(28)},
                               {false, b(27) | b(29)},
                               {false, b(28) | b(29)},
                               {false, b(27) | b(28) | b(29)},
                               {true, 0},
                               {true, b(27)},
                               {true, b(27) | b(28)},
                               {true, b(27) | b(29)},
                               {true, b(28) | b(29)},
                               {true, b(29)},
                               {true, b(27) | b(28) | b(29)}};
constexpr int kPairs[4][2] = {{1, 8}, {2, 9}, {7, 21}, {6, 19}};
constexpr uint32_t kGainLine[4] = {0, b(21), b(6), b(13)};
}  // namespace

BoardDriver::BoardDriver(const std::string& pw) : password(pw) {
    const char* names[3] = {"PortAIODevice", "PortBIODevice", "PortCIODevice"};
    for (int p = 0; p < 3; ++p) ports[p] = device(names[p]);
    adc = device("Spi1Dev2");
    ssc = device("SSC1IODevice");
    rtcDev = device("Spi1Dev1");
    latches = map("_ncs5_uncached_0");
    matrix = map("_ncs5_uncached_1");
    adcRegion = map("MrSpi1Dev2");
    rtcRegion = map("MrSpi1Dev1");
    // The two masks cover the lines that relay, select and gain drive later: 3, 7, 8, 11, 21 to 23
    // and 27 to 29 here, then 4, 6, 13 and 21 on Port B.
    WriteIODeviceRegister(ports[0], 3, 0x988 | 0x38E00000);
    WriteIODeviceRegister(ports[1], 3, 0x202050);
    for (int p : {4, 5, 6, 12, 14}) {
        WriteIODeviceRegister(ports[0], 3, 1u << p);
    }
    pin(5, true);  // power switch off
}

BoardDriver::~BoardDriver() = default;

IODevice BoardDriver::device(const std::string& name) {
    IODevice d = 0;
    EXPECT_EQ(RequestResource(&d, name.c_str(), password.c_str()), Success) << name;
    return d;
}

// Keeps both views of the region: phys is what device transfers are given, while first and last
// are the virtual addresses the test reads and writes through.
MappedRegion BoardDriver::map(const std::string& name) {
    MappedRegion m;
    EXPECT_EQ(RequestResource(&m.phys, name.c_str(), password.c_str()), Success) << name;
    Address pf = 0, pl = 0;
    GetMemoryRegionAddresses(m.phys, &pf, &pl);
    Value log2 = 12;
    Log2PageSize(m.phys, &log2);
    EXPECT_EQ(AllocateAlignedMemoryRegion(AddressSpacePool, static_cast<Value>(pl - pf + 1), 1u << log2, &m.virt),
              Success);
    CopyAttributes(m.phys, m.virt);
    EXPECT_EQ(MapMemoryRegion(m.virt, m.phys), Success);
    GetMemoryRegionAddresses(m.virt, &m.first, &m.last);
    return m;
}

// n indexes the table unchecked, so it must lie in 0 to 25.
Error BoardDriver::relay(int n, bool on) {
    int t = kRelayTable[n];
    uint32_t set = 0, clear = 0;
    const int lines[3] = {3, 7, 8};
    for (int i = 0; i < 3; ++i) ((t >> (1 + i)) & 1 ? set : clear) |= 1u << lines[i];
    (on ? set : clear) |= 1u << 11;
    Error e = WriteIODeviceRegister(ports[0], 16, set);
    if (e == Success) e = WriteIODeviceRegister(ports[0], 17, clear);
    // The address picks the latch and the byte written is always 0. The strobe comes last because
    // the port lines must already carry the output number and the on or off level.
    if (e == Success) e = WriteMappedByte(latches.first + ((t >> 4) & 7), 0);
    return e;
}

Error BoardDriver::select(int ch) {
    // Lines are only ever raised below, so the previous channel's must go first or the two
    // selections would merge. Channel 0 or less stops here with the mux lines low.
    Error e = WriteIODeviceRegister(ports[1], 17, 0x10);
    if (e == Success) e = WriteIODeviceRegister(ports[0], 17, 0x38E00000);
    if (ch <= 0) return e;
    auto one = [&](int c) {
        Error r = WriteIODeviceRegister(ports[1], kMux[c].bankHigh ? 16 : 17, 0x10);
        if (r == Success) r = WriteIODeviceRegister(ports[0], 16, kMux[c].lines);
        return r;
    };
    if (ch < 22) return one(ch);
    e = one(kPairs[ch - 22][0]);
    return e == Success ? one(kPairs[ch - 22][1]) : e;
}

Error BoardDriver::gain(int code) {
    // Drops the three gain lines together so that at most one is up afterwards; code 0 leaves them
    // low.
    Error e = WriteIODeviceRegister(ports[1], 17, 0x202040);
    if (e == Success && code > 0) e = WriteIODeviceRegister(ports[1], 16, kGainLine[code]);
    return e;
}

Error BoardDriver::pin(int p, bool high) {
    IODevice d = ports[p / 32];
    WriteIODeviceRegister(d, 3, 1u << (p % 32));
    return WriteIODeviceRegister(d, high ? 16 : 17, 1u << (p % 32));
}

bool BoardDriver::readPin(int p) {
    uint32_t words[11] = {};
    EXPECT_EQ(ReadIODeviceStatus(ports[p / 32], 19, words, sizeof words), Success);
    return (words[4] >> (p % 32)) & 1u;
}

std::vector<uint16_t> BoardDriver::sample(uint32_t count) {
    Address pf = 0, pl = 0;
    GetMemoryRegionAddresses(adcRegion.phys, &pf, &pl);
    EXPECT_EQ(ReadSubBlockFromIODevice(adc, 0, adcRegion.phys, pf, 2 * count), Success);
    // The samples are read through the virtual mapping only after the transfer has completed.
    EXPECT_EQ(SynchronousReceive(adc, nullptr), Success);
    std::vector<uint16_t> out(count);
    std::memcpy(out.data(), reinterpret_cast<void*>(adcRegion.first), 2 * count);
    for (auto& s : out) s &= 0x0FFF;
    return out;
}

// Deadlines are counted from the start time, so the time a conversion takes does not add up over
// the run. At 2500 Hz they lie 400 µs apart; a late sample is taken at once. rate must not be 0.
std::vector<uint16_t> BoardDriver::timedSample(uint32_t count, uint32_t rate) {
    std::vector<uint16_t> out;
    Time start{};
    GetClockTime(AddressSpaceClock, &start);
    int64_t t0 = TimeToNanoseconds(start);
    for (uint32_t i = 0; i < count; ++i) {
        // Wait for the i-th alarm of a clock ticking at `rate`.
        int64_t at = t0 + static_cast<int64_t>((i + 1) * (1e9 / rate));
        Time now{};
        GetClockTime(AddressSpaceClock, &now);
        int64_t wait = at - TimeToNanoseconds(now);
        if (wait > 0) {
            Time d = TimeFromNanoseconds(wait);
            SleepFor(&d);
        }
        out.push_back(sample(1)[0]);
    }
    return out;
}

int BoardDriver::rms(double* volts, uint32_t count, uint32_t rate) {
    auto s = timedSample(count, rate);
    int clipped = 0;
    uint64_t sum = 0;
    for (auto v : s) {
        // The limit is about 4053.6, so codes from 4054 up count as clipped.
        if (static_cast<float>(v) >= 4095.0f - 4095.0f / 99.0f) ++clipped;
        sum += static_cast<uint64_t>(v) * v;
    }
    *volts = std::sqrt(static_cast<double>(sum) / count) * 5.0 / 4095.0;
    // In the standard burst of 50, a single clipped sample is already 2 % and returns 32.
    return clipped * 100.0 / count >= 0.5 ? 32 : 0;
}

int BoardDriver::read(int channel, int gainCode, int constantId, double* value, uint32_t count, uint32_t rate) {
    gain(gainCode);
    select(channel);
    SleepMilliseconds(30);
    // k stays 1.0 when constantId is 0 or less, which leaves the reading in volts at the
    // converter.
    double v = 0, k = 1.0;
    int rc = rms(&v, count, rate);
    if (constantId > 0) sim::FactoryCalibration::value(constantId, &k);
    *value = v * k;
    return rc;
}

Error BoardDriver::dac(const std::vector<uint32_t>& words, uint32_t divider, uint32_t repeats, bool wait) {
    WriteIODeviceRegister(ssc, 4, 350000);
    WriteIODeviceRegister(ssc, 7, 0);
    WriteIODeviceRegister(ssc, 1, divider);
    WriteIODeviceRegister(ssc, 5, repeats);
    Buffer buf{DataBuffer | LastBuffer, reinterpret_cast<Address>(words.data()), static_cast<Value>(words.size() * 4),
               0};
    Error e = WriteBuffersToIODevice(ssc, &buf, 1);
    if (e != Success || !wait) return e;
    return waitDac(2000);
}

Error BoardDriver::waitDac(int64_t ms) {
    Time limit = TimeFromMilliseconds(ms);
    return TimedSynchronousReceive(ssc, nullptr, &limit);
}

Error BoardDriver::rtc(bool write, int reg, std::vector<uint8_t>* data) {
    size_t n = data->size();
    std::vector<uint16_t> slots(n + 1, 0);
    // The first 16-bit slot carries the register number, with bit 7 marking a write; each data
    // byte follows in a slot of its own. Three bytes therefore take four slots, or 8 bytes.
    slots[0] = static_cast<uint16_t>(reg | (write ? 0x80 : 0));
    if (write) {
        for (size_t i = 0; i < n; ++i) slots[i + 1] = (*data)[i];
    }
    CopyToMemoryRegion(rtcRegion.phys, 0, slots.data(), static_cast<Value>(slots.size() * 2));
    Address pf = 0, pl = 0;
    GetMemoryRegionAddresses(rtcRegion.phys, &pf, &pl);
    Error e = ReadSubBlockFromIODevice(rtcDev, 0, rtcRegion.phys, pf, static_cast<Value>(slots.size() * 2));
    if (e != Success) return e;
    Time limit = TimeFromMilliseconds(1000);
    e = TimedSynchronousReceive(rtcDev, nullptr, &limit);
    if (e != Success) return e;
    CopyFromMemoryRegion(rtcRegion.phys, 0, slots.data(), static_cast<Value>(slots.size() * 2));
    if (!write) {
        // The reply overwrites the request in the same region, and slot 0 lines up with the
        // register number, so data starts at slot 1. On an error the caller's bytes are left
        // untouched.
        for (size_t i = 0; i < n; ++i) (*data)[i] = static_cast<uint8_t>(slots[i + 1] & 0xFF);
    }
    return Success;
}

}  // namespace boardtest

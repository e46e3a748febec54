// The monitor's pure parts in-process (kernel time, the key's geometry, the
// modifier fold and the sense that allows a retry), and a monitor that cannot
// start: a target without a USB host.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/CaseName.h"
#include "tests/support/SimTarget.h"
#include "tests/usb_monitor/MonitorFixture.h"
#include "usb_monitor/UsbKeyboard.h"
#include "usb_monitor/UsbMassStorage.h"

namespace montest {
namespace {

struct TimeCase {
    std::string name;
    uint32_t ms;
    int64_t seconds;
    // In units of 2^-32 second, so half a second is 0x80000000.
    uint32_t fraction;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

class KernelTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(KernelTime, FromMilliseconds) {
    const Time t = ghsTimeFromMilliseconds(GetParam().ms);
    EXPECT_EQ(t.Seconds, GetParam().seconds);
    EXPECT_EQ(t.Fraction, GetParam().fraction);
}

// The fraction is ((ms mod 1000) * 2^20 / 1000) << 12: a little below the exact value.
const TimeCase kTimeCases[] = {
    {"0 ms", 0, 0, 0},
    {"1 ms", 1, 0, 1048u << 12},
    {"half a second", 500, 0, 0x80000000u},
    {"1.5 s", 1500, 1, 0x80000000u},
    {"999 ms", 999, 0, 1047527u << 12},
    {"10 s", 10000, 10, 0},
};

INSTANTIATE_TEST_SUITE_P(Monitor, KernelTime, ::testing::ValuesIn(kTimeCases), testsupport::CaseName());

struct GeometryCase {
    std::string name;
    // The block count, its expected factor a, and b, the quotient blocks / a.
    uint32_t blocks, a, b;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(KeyGeometry, FactorsOfTheBlockCount) {
    const GeometryCase& c = GetParam();
    const uint32_t a = geometryFactorA(c.blocks);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(c.blocks / a, c.b);
}

// In these cases a is the largest power of two, up to 32, that divides the count. 2000 is 16 *
// 125, so a is 16; 1000000 could also be divided by 64, but a stops at 32 and b is 31250. An odd
// count gives 1.
const GeometryCase kGeometryCases[] = {
    {"1000000 blocks", 1000000, 32, 31250},    {"7 blocks", 7, 1, 7}, {"2000 blocks", 2000, 16, 125},
    {"4096 blocks stop at 32", 4096, 32, 128}, {"6 blocks", 6, 2, 3},
};

INSTANTIATE_TEST_SUITE_P(Monitor, KeyGeometry, ::testing::ValuesIn(kGeometryCases), testsupport::CaseName());

// The modifier byte has the left keys in bits 0 to 3 and the right keys in bits 4 to 7, both in
// the order Ctrl, Shift, Alt, GUI. For 0x84, left Alt (0x04) moves up to 0x40 and joins right GUI
// (0x80), which gives 0xC0.
TEST(MonitorParts, ModifiersFoldLeftAndRightIntoTheUpperNibble) {
    EXPECT_EQ(foldModifiers(0x00), 0x00);
    EXPECT_EQ(foldModifiers(0x02), 0x20);  // left Shift
    EXPECT_EQ(foldModifiers(0x20), 0x20);  // right Shift
    EXPECT_EQ(foldModifiers(0x11), 0x10);  // both Ctrl
    EXPECT_EQ(foldModifiers(0x0F), 0xF0);
    EXPECT_EQ(foldModifiers(0x84), 0xC0);  // left Alt, right GUI
}

TEST(MonitorParts, SenseThatAllowsARetry) {
    auto sense = [](uint8_t code, uint8_t key) {
        // Fixed-format sense data: the response code is in byte 0 and the sense key in byte 2. The
        // other bytes are zero.
        uint8_t s[18] = {code, 0, key};
        return UsbMassStorageDriver::retryableSense(s);
    };
    // No sense, recovered error, unit attention and aborted command.
    for (uint8_t key : {0, 1, 6, 11}) {
        EXPECT_TRUE(sense(0x70, key)) << int(key);
        EXPECT_TRUE(sense(0x71, key)) << "deferred, " << int(key);
        EXPECT_TRUE(sense(0xF0, key)) << "with the valid bit, " << int(key);
    }
    // Not ready, medium error, hardware error, illegal request and data protect.
    for (uint8_t key : {2, 3, 4, 5, 7}) EXPECT_FALSE(sense(0x70, key)) << int(key);
    // Descriptor-format sense keeps its key in byte 1, so byte 2 must not be taken for one.
    EXPECT_FALSE(sense(0x72, 0)) << "descriptor format";
    // A buffer left all zero has key 0, which would allow a retry, so the response code has to be
    // checked as well.
    EXPECT_FALSE(sense(0x00, 0));
}

// Builds its own target instead of using MonitorTest, whose SetUp installs a USB host and waits
// for the monitor's registrations.
TEST(MonitorStart, WithoutAUsbHostTheStartingTaskHaltsSilently) {
    testsupport::SimTarget target;
    ASSERT_GT(target.spawn(kMonitorName, "MoxUsbMonitor"), 0);
    auto lines = [&] { return target.server().programOutput(); };
    auto halted = [&] {
        bool any = false;
        for (const auto& t : target.server().tasks()) any = any || (t.program == kMonitorName && t.state == "halted");
        return any;
    };
    ASSERT_TRUE(runUntil(halted, 2000)) << lines();
    // Gives any other task of the monitor time to register something or print before the checks
    // below.
    SleepMilliseconds(100);
    Object keyData = NullObject;
    EXPECT_NE(RequestResource(&keyData, "KeyData", target.password().c_str()), Success) << "nothing was registered";
    EXPECT_EQ(lines().find("failed"), std::string::npos) << lines();
}

}  // namespace
}  // namespace montest

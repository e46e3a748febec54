// A keyboard whose endpoint stalls or whose transfer fails on the bus goes on
// typing: the monitor clears a stalled endpoint's halt and asks for the next
// report; one that keeps failing is given up with a line, not polled for ever.
// The faults are given as `moxsim usb stall|error PORT N` gives them.
#include <string>
#include <vector>

#include "sim/usb/Scanner.h"
#include "tests/support/CaseName.h"
#include "tests/usb_monitor/MonitorFixture.h"
#include "usb_monitor/UsbKeyboard.h"

namespace montest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace keyboardrecoverytest {
namespace {

constexpr uint32_t kPress = 0x10000;

struct FaultCase {
    std::string name;
    bool scanner;
    std::vector<std::string> fault;  // `moxsim usb VERB PORT N` as {VERB, N}
    int clearedHalts;                // CLEAR_FEATURE(ENDPOINT_HALT) the keyboard got
    std::string line;                // the monitor's line for each fault
    int lines;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyboardFault : public MonitorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(KeyboardFault, TheNextKeyPressStillArrives) {
    const FaultCase& c = GetParam();
    std::shared_ptr<sim::usb::HidKeyboard> keyboard = c.scanner
                                                          ? std::make_shared<sim::usb::BarcodeScanner>()
                                                          : std::make_shared<sim::usb::HidKeyboard>("keyboard", 0x7a01);
    std::string error;
    const int port = usb->plug(keyboard, &error);
    ASSERT_GT(port, 0) << error;
    queueReports(keyboard, {{0, 0, 4}, {}});
    ASSERT_EQ(words(2), (std::vector<uint32_t>{kPress | 4, 4})) << logText();
    // The monitor waits on a poll; the fault meets it now.
    const auto answer = usb->command({c.fault[0], std::to_string(port), c.fault[1]});
    ASSERT_EQ(answer.status, 0) << answer.text;
    ASSERT_TRUE(waitForLog(c.line, c.lines)) << logText();
    queueReports(keyboard, {{0, 0, 5}, {}});
    EXPECT_EQ(words(2), (std::vector<uint32_t>{kPress | 5, 5})) << logText();
    bool halted = true;
    int cleared = -1;
    onTarget([&] {
        halted = keyboard->halted();
        cleared = keyboard->clearedHalts();
    });
    EXPECT_FALSE(halted);
    EXPECT_EQ(cleared, c.clearedHalts);
    EXPECT_EQ(countLog(c.line), c.lines) << logText();
    EXPECT_EQ(countLog("*plug it in again*"), 0);
    // Pulled while it waits on a poll: nothing to recover from.
    ASSERT_EQ(usb->unplug(port), 0);
    ASSERT_TRUE(waitForLog("Disconnected"));
    SleepMilliseconds(100);
    EXPECT_EQ(countLog("UsbKeyboard:*"), c.lines) << logText();
    EXPECT_NE(taskState("UsbMonitor"), "halted");
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, KeyboardFault,
    ::testing::Values(
        FaultCase{"keyboard stall", false, {"stall", "1"}, 1, "UsbKeyboard: USBStall on endpoint 129; reading on", 1},
        FaultCase{"keyboard stalls three times in a row",
                  false,
                  {"stall", "3"},
                  3,
                  "UsbKeyboard: USBStall on endpoint 129; reading on",
                  3},
        FaultCase{"keyboard transfer error",
                  false,
                  {"error", "1"},
                  0,
                  "UsbKeyboard: USBCRCError on endpoint 129; reading on",
                  1},
        FaultCase{"scanner stall", true, {"stall", "1"}, 1, "UsbKeyboard: USBStall on endpoint 129; reading on", 1},
        FaultCase{"scanner transfer errors",
                  true,
                  {"error", "4"},
                  0,
                  "UsbKeyboard: USBCRCError on endpoint 129; reading on",
                  4}),
    testsupport::CaseName());

TEST_F(MonitorTest, AKeyboardThatKeepsFailingIsGivenUpWithALine) {
    int port = 0;
    auto broken = plugKeyboard(&port);
    onTarget([&] { broken->injectFaults(1000, 0); });
    const std::string gaveUp = "UsbKeyboard: 10 transfers in a row failed; unplug the keyboard and plug it in again";
    ASSERT_TRUE(waitForLog(gaveUp)) << logText();
    // Nothing more is asked of it.
    int cleared = -1;
    onTarget([&] { cleared = broken->clearedHalts(); });
    SleepMilliseconds(500);
    int later = -1;
    onTarget([&] { later = broken->clearedHalts(); });
    EXPECT_EQ(cleared, UsbKeyboardDriver::MaxFailuresInARow);
    EXPECT_EQ(later, cleared);
    EXPECT_EQ(countLog(gaveUp), 1);
    EXPECT_EQ(countLog("UsbKeyboard: USBStall on endpoint 129; reading on"), 10);
    // Another keyboard in its place is read.
    ASSERT_EQ(usb->unplug(port), 0);
    auto good = plugKeyboard();
    queueReports(good, {{0, 0, 4}, {}});
    EXPECT_EQ(words(2), (std::vector<uint32_t>{kPress | 4, 4})) << logText();
}

}  // namespace
}  // namespace keyboardrecoverytest
}  // namespace montest

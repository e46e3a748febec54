// A boot keyboard and a barcode scanner on the monitor: the key words on
// "KeyData" for presses and releases with modifiers and lock keys, the lock
// LEDs, and no word lost while the reader is slow.
#include <cstdio>

#include "sim/usb/Scanner.h"
#include "tests/support/CaseName.h"
#include "tests/usb_monitor/MonitorFixture.h"

namespace montest {
namespace {

using sim::usb::KeyReport;

constexpr uint32_t kPress = 0x10000;

std::string hexWords(const std::vector<uint32_t>& words) {
    std::string s;
    for (uint32_t w : words) {
        char b[16];
        std::snprintf(b, sizeof b, " 0x%05x", w);
        s += b;
    }
    return s;
}

struct KeyCase {
    std::string name;
    std::vector<KeyReport> reports;
    std::vector<uint32_t> words;
    uint8_t leds;  // the keyboard's LEDs at the end
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyWords : public MonitorTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyWords, EachPressAndReleaseIsOneWord) {
    const KeyCase& c = GetParam();
    auto keyboard = plugKeyboard();
    queueReports(keyboard, c.reports);
    // The reader is not waiting while the reports come: the words wait for it.
    SleepMilliseconds(200);
    std::vector<uint32_t> got = words(c.words.size());
    EXPECT_EQ(hexWords(got), hexWords(c.words)) << logText();
    EXPECT_FALSE(nextWord(100).has_value()) << "a word too many";
    uint8_t leds = 0xff;
    onTarget([&] { leds = keyboard->leds(); });
    EXPECT_EQ(leds, c.leds);
}

const KeyCase kKeyCases[] = {
    {"A pressed and released", {{0, 0, 4}, {}}, {kPress | 0x0004, 0x0004}, 0},
    {"Shift and A",
     {{0x02}, {0x02, 0, 4}, {0x02}, {}},
     // Left Shift (its modifier byte), A with the Shift bit, A released, Left Shift released.
     {kPress | 0x02E1, kPress | 0x2004, 0x2004, 0x00E1},
     0},
    {"A held while Shift goes down",
     {{0, 0, 4}, {0x02, 0, 4}, {}},
     {kPress | 0x0004, kPress | 0x02E1, 0x0004, kPress | 0x2004, 0x00E1, 0x2004},
     0},
    {"Right Shift merges with the left", {{0x20, 0, 4}, {}}, {kPress | 0x20E5, kPress | 0x2004, 0x00E5, 0x2004}, 0},
    {"Ctrl Alt GUI",
     {{0x01 | 0x40 | 0x08, 0, 6}, {}},
     {kPress | 0x49E0, kPress | 0x49E3, kPress | 0x49E6, kPress | 0xD006, 0x00E0, 0x00E3, 0x00E6, 0xD006},
     0},
    {"Caps Lock alone", {{0, 0, 57}, {}}, {kPress | 0x0239, 0x0239}, 0x02},
    {"Caps Lock then a letter",
     {{0, 0, 57}, {}, {0, 0, 4}, {}},
     {kPress | 0x0239, 0x0239, kPress | 0x0204, 0x0204},
     0x02},
    {"Num Lock and Scroll Lock",
     {{0, 0, 83}, {}, {0, 0, 71}, {}},
     {kPress | 0x0153, 0x0153, kPress | 0x0547, 0x0547},
     0x05},
    {"Caps Lock with Ctrl held does not toggle",
     {{0x01, 0, 57}, {}},
     {kPress | 0x01E0, kPress | 0x1039, 0x00E0, 0x1039},
     0},
    {"A lock key held in the first slot toggles on every report",
     {{0, 0, 57}, {0, 0, 57, 4}, {0, 0, 57}, {}},
     {kPress | 0x0239, kPress | 0x0004, 0x0204, 0x0239},
     0x02},
    {"A key after an empty slot is not read", {{0, 0, 0, 4}, {}, {0, 0, 5}, {}}, {kPress | 0x0005, 0x0005}, 0},
    {"A roll-over report posts its usage once per slot",
     {{0, 0, 4, 4, 4, 4, 4, 4}, {}},
     {kPress | 4, kPress | 4, kPress | 4, kPress | 4, kPress | 4, kPress | 4, 4, 4, 4, 4, 4, 4},
     0},
    {"One report: modifiers, then releases, then presses",
     {{0, 0, 4, 5}, {0x02, 0, 5, 6}, {}},
     {kPress | 4, kPress | 5, kPress | 0x02E1, 0x0004, 0x0005, kPress | 0x2005, kPress | 0x2006, 0x00E1, 0x2005,
      0x2006},
     0},
};

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyWords, ::testing::ValuesIn(kKeyCases), testsupport::CaseName());

}  // namespace
}  // namespace montest

namespace montest {
namespace {

// The text of the press words of ordinary keys, on a US layout.
std::string typed(const std::vector<uint32_t>& words) {
    std::string text;
    for (uint32_t w : words) {
        const uint32_t usage = w & 0xFF;
        if ((w & kPress) == 0 || usage >= 224) continue;
        const bool shift = (w & 0x2000) != 0;
        if (usage >= 4 && usage <= 29)
            text += static_cast<char>((shift ? 'A' : 'a') + usage - 4);
        else if (usage >= 30 && usage <= 38)
            text += static_cast<char>('1' + usage - 30);
        else if (usage == 39)
            text += '0';
        else if (usage == 0x2d)
            text += shift ? '_' : '-';
        else if (usage == 0x2c)
            text += ' ';
        else if (usage == 0x28)
            text += '\n';
        else
            text += '?';
    }
    return text;
}

TEST_F(MonitorTest, AScannerTypesItsCodeAsKeyWords) {
    auto scanner = std::make_shared<sim::usb::BarcodeScanner>("Mox-42 AB");
    std::string error;
    ASSERT_GT(usb->plug(scanner, &error), 0) << error;
    // Each character a press and a release, Shift around the capitals.
    std::vector<uint32_t> got = words(2 * 10 + 2 * 3, 2000);
    EXPECT_EQ(typed(got), "Mox-42 AB\n") << hexWords(got);
    EXPECT_FALSE(nextWord(100).has_value());
}

TEST_F(MonitorTest, WordsWaitForASlowReaderUpToTheQueuesLength) {
    auto keyboard = plugKeyboard();
    auto reports = sim::usb::reportsForText(std::string(600, 'a'));
    ASSERT_TRUE(reports.has_value());
    queueReports(keyboard, *reports);
    SleepMilliseconds(1000);
    // One word in flight and 1024 waiting; the newest 175 were dropped.
    std::vector<uint32_t> got = words(1025, 100);
    ASSERT_EQ(got.size(), 1025u);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % 2 == 0 ? (kPress | 4) : 4u) << i;
    EXPECT_FALSE(nextWord(100).has_value());
    EXPECT_EQ(countLog("KeyData: the queue is full, new key words are dropped"), 1) << logText();
    EXPECT_EQ(countLog("KeyData: 175 key words dropped"), 1) << logText();
    // Typing goes on afterwards.
    queueReports(keyboard, {{0, 0, 5}, {}});
    EXPECT_EQ(hexWords(words(2)), hexWords({kPress | 5, 5}));
}

TEST_F(MonitorTest, ANewKeyboardGetsTheLocksButNoLedReport) {
    int port = 0;
    auto first = plugKeyboard(&port);
    queueReports(first, {{0, 0, 57}, {}});
    EXPECT_EQ(hexWords(words(2)), hexWords({kPress | 0x0239, 0x0239}));
    ASSERT_EQ(usb->unplug(port), 0);
    auto second = plugKeyboard();
    queueReports(second, {{0, 0, 4}, {}});
    EXPECT_EQ(hexWords(words(2)), hexWords({kPress | 0x0204, 0x0204})) << "Caps Lock is still on";
    uint8_t leds = 0xff;
    onTarget([&] { leds = second->leds(); });
    EXPECT_EQ(leds, 0) << "the LED report is sent only when a lock key toggles";
    EXPECT_EQ(countLog("Connected"), 2);
    EXPECT_EQ(countLog("Disconnected"), 1);
}

TEST_F(MonitorTest, ASecondKeyboardIsNotReadWhileTheFirstIsHeld) {
    auto first = plugKeyboard();
    auto second = plugKeyboard();
    queueReports(second, {{0, 0, 27}, {}});
    EXPECT_FALSE(nextWord(200).has_value());
    queueReports(first, {{0, 0, 4}, {}});
    EXPECT_EQ(hexWords(words(2)), hexWords({kPress | 4, 4}));
}

TEST_F(MonitorTest, AFailedGuardedCallHaltsTheWorkerWithoutAWord) {
    // No endpoint records left: the keyboard's endpoint cannot be opened, so
    // its first report read is refused.
    usb->setFreeRecords(0);
    plugKeyboard();
    ASSERT_TRUE(runUntil([&] { return taskState("UsbMonitor") == "halted"; }, 5000)) << logText();
    EXPECT_EQ(countLog("*failed*"), 0) << logText();
    // The program's initial task goes on sleeping.
    bool others = false;
    for (const auto& t : target->server().tasks()) {
        if (t.program == kMonitorName && t.name != "UsbMonitor") others = others || t.state != "halted";
    }
    EXPECT_TRUE(others);
    SleepMilliseconds(30000);
    EXPECT_EQ(taskState("UsbMonitor"), "halted") << "nothing of the worker ran on";
    EXPECT_EQ(countLog("*failed*"), 0) << logText();
}

}  // namespace
}  // namespace montest

// A boot keyboard and a barcode scanner on the monitor: the key words on
// "KeyData" for presses and releases with modifiers and lock keys, the lock
// LEDs, and no word lost while the reader is slow.
#include <cstdio>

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
    {"Ctrl Alt GUI", {{0x01 | 0x40 | 0x08, 0, 6}, {}},
     {kPress | 0x49E0, kPress | 0x49E3, kPress | 0x49E6, kPress | 0xD006, 0x00E0, 0x00E3, 0x00E6, 0xD006},
     0},
    {"Caps Lock alone", {{0, 0, 57}, {}}, {kPress | 0x0239, 0x0239}, 0x02},
    {"Caps Lock then a letter", {{0, 0, 57}, {}, {0, 0, 4}, {}}, {kPress | 0x0239, 0x0239, kPress | 0x0204, 0x0204},
     0x02},
    {"Num Lock and Scroll Lock", {{0, 0, 83}, {}, {0, 0, 71}, {}},
     {kPress | 0x0153, 0x0153, kPress | 0x0547, 0x0547},
     0x05},
    {"Caps Lock with Ctrl held does not toggle", {{0x01, 0, 57}, {}}, {kPress | 0x01E0, kPress | 0x1039, 0x00E0, 0x1039},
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

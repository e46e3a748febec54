// The boot keyboard and the barcode scanner: reports in order, one per
// transfer, the host told when one is queued; the class requests.
#include <gtest/gtest.h>

#include "sim/usb/Devices.h"
#include "sim/usb/Keyboard.h"
#include "sim/usb/Scanner.h"
#include "tests/support/CaseName.h"
#include "tests/usbdev/UsbDevSupport.h"

namespace {

using sim::usb::Answer;
using sim::usb::HidKeyboard;
using sim::usb::KeyReport;

// A boot keyboard report has the modifier bits in byte 0, a reserved byte, then up to six key
// usages. These tests hold one key at a time, so only the first key slot is filled: press(0x02,
// 0x04) is left Shift with A.
KeyReport press(uint8_t modifiers, uint8_t usage) {
    return {modifiers, 0, usage, 0, 0, 0, 0, 0};
}
// All eight bytes are zero: no modifier and no key is down, so this one report releases the key
// and its Shift together.
const KeyReport kReleased{};

// Every report the keyboard hands out until it has none.
std::vector<KeyReport> drain(sim::usb::Function& k) {
    // Takes reports from the IN endpoint one transfer at a time, which empties the device's queue.
    // An answer other than Ack ends the loop, and one other than Pending also fails the test, so a
    // stall is not mistaken for an empty queue.
    std::vector<KeyReport> out;
    for (;;) {
        std::vector<uint8_t> data;
        const Answer a = k.transferIn(0x81, 8, data);
        if (a != Answer::Ack) {
            EXPECT_EQ(a, Answer::Pending);
            return out;
        }
        EXPECT_EQ(data.size(), 8u);
        KeyReport r{};
        // The size check above does not stop the test, so the copy is bounded. A short transfer
        // leaves the rest of the report zero, and a long one cannot write past it.
        std::copy(data.begin(), data.begin() + std::min<size_t>(8, data.size()), r.begin());
        out.push_back(r);
    }
}

TEST(Keyboard, TypedTextGivesPressAndReleaseReportsInOrder) {
    HidKeyboard k("keyboard", 1);
    std::string answer;
    ASSERT_EQ(k.command({"type", "Ab1!"}, answer), 0) << answer;
    // Shift arrives in the same report as its key, not in one of its own. The keys 1 and ! share
    // usage 0x1e and differ only in the modifier byte.
    EXPECT_EQ(drain(k), (std::vector<KeyReport>{press(0x02, 0x04), kReleased, press(0, 0x05), kReleased, press(0, 0x1e),
                                                kReleased, press(0x02, 0x1e), kReleased}));
    // The count is of reports, not characters: 4 characters give 4 * 2 = 8.
    EXPECT_EQ(k.sent(), 8u);
}

struct TypeCase {
    std::string name;
    std::string text;
    std::vector<std::pair<uint8_t, uint8_t>> keys;  // modifiers, usage of each press
};

class KeyboardTyping : public ::testing::TestWithParam<TypeCase> {};

TEST_P(KeyboardTyping, UsesTheUsLayout) {
    const TypeCase& c = GetParam();
    HidKeyboard k("keyboard", 1);
    std::string answer;
    // The text's words as the command line splits them.
    std::vector<std::string> words{"type"};
    size_t at = 0;
    // For "a b" the first pass finds the space at 1 and adds "a", then the second starts at 2,
    // finds none and adds "b". The comparison is <= so that text ending in a space would still
    // give a final empty word, keeping that space when the words are joined.
    while (at <= c.text.size()) {
        const size_t space = c.text.find(' ', at);
        words.push_back(c.text.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    ASSERT_EQ(k.command(words, answer), 0) << answer;
    std::vector<KeyReport> expected;
    for (auto [m, u] : c.keys) {
        expected.push_back(press(m, u));
        expected.push_back(kReleased);
    }
    EXPECT_EQ(drain(k), expected);
}

// Usages run from 0x04 for a to 0x1d for z, and from 0x1e for 1 to 0x26 for 9, with 0 last at
// 0x27. The space row expects 0x2c between the letters, which shows that the command joins its
// words again. Punctuation goes in pairs, plain then shifted, on one usage.
INSTANTIATE_TEST_SUITE_P(Usb, KeyboardTyping,
                         ::testing::Values(TypeCase{"letters", "azAZ", {{0, 0x04}, {0, 0x1d}, {2, 0x04}, {2, 0x1d}}},
                                           TypeCase{"digits", "0129", {{0, 0x27}, {0, 0x1e}, {0, 0x1f}, {0, 0x26}}},
                                           TypeCase{"shifted digits", "@#)", {{2, 0x1f}, {2, 0x20}, {2, 0x27}}},
                                           TypeCase{"words with a space", "a b", {{0, 0x04}, {0, 0x2c}, {0, 0x05}}},
                                           TypeCase{"punctuation",
                                                    "-_=+[{]}\\|;:'\"`~,<.>/?",
                                                    {{0, 0x2d}, {2, 0x2d}, {0, 0x2e}, {2, 0x2e}, {0, 0x2f}, {2, 0x2f},
                                                     {0, 0x30}, {2, 0x30}, {0, 0x31}, {2, 0x31}, {0, 0x33}, {2, 0x33},
                                                     {0, 0x34}, {2, 0x34}, {0, 0x35}, {2, 0x35}, {0, 0x36}, {2, 0x36},
                                                     {0, 0x37}, {2, 0x37}, {0, 0x38}, {2, 0x38}}}),
                         testsupport::CaseName());

struct KeyCase {
    std::string name;
    std::vector<std::string> words;
    std::optional<KeyReport> pressed;  // none: refused
};

class KeyboardKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyboardKeys, PressAndReleaseOneKey) {
    const KeyCase& c = GetParam();
    HidKeyboard k("keyboard", 1);
    std::string answer;
    const int rc = k.command(c.words, answer);
    if (!c.pressed) {
        // A refusal returns 22, leaves a message and queues nothing. For the untypable text this
        // means that even its leading "ok" must not be typed, so the whole text has to be checked
        // before the first report is queued.
        EXPECT_EQ(rc, 22);
        EXPECT_FALSE(answer.empty());
        EXPECT_TRUE(drain(k).empty());
        // Leaving here keeps the code below from dereferencing an empty optional.
        return;
    }
    ASSERT_EQ(rc, 0) << answer;
    EXPECT_EQ(drain(k), (std::vector<KeyReport>{*c.pressed, kReleased}));
}

// Names are matched without regard to case. Function keys count up from 0x3a, so F12 is 0x3a + 11
// = 0x45, and f0 and f13 fall outside. A bare "4" is the digit's key, 0x1e + 3 = 0x21, whereas a
// usage is written in hex and must fit a byte. Modifiers add up as bits: ctrl 0x01 and shift 0x02
// give 0x03.
INSTANTIATE_TEST_SUITE_P(
    Usb, KeyboardKeys,
    ::testing::Values(
        KeyCase{"enter", {"key", "enter"}, press(0, 0x28)}, KeyCase{"esc", {"key", "ESC"}, press(0, 0x29)},
        KeyCase{"tab", {"key", "tab"}, press(0, 0x2b)}, KeyCase{"backspace", {"key", "backspace"}, press(0, 0x2a)},
        KeyCase{"capslock", {"key", "capslock"}, press(0, 0x39)}, KeyCase{"f1", {"key", "f1"}, press(0, 0x3a)},
        KeyCase{"f12", {"key", "F12"}, press(0, 0x45)}, KeyCase{"arrows up", {"key", "up"}, press(0, 0x52)},
        KeyCase{"arrows left", {"key", "left"}, press(0, 0x50)}, KeyCase{"a character", {"key", "a"}, press(0, 0x04)},
        KeyCase{"a digit is its key", {"key", "4"}, press(0, 0x21)},
        KeyCase{"a usage number", {"key", "0x28"}, press(0, 0x28)},
        KeyCase{"modifier byte", {"key", "a", "0x02"}, press(0x02, 0x04)},
        KeyCase{"modifier names", {"key", "x", "ctrl+shift"}, press(0x03, 0x1b)},
        KeyCase{"right alt", {"key", "f4", "ralt"}, press(0x40, 0x3d)},
        KeyCase{"unknown name", {"key", "nosuch"}, std::nullopt}, KeyCase{"f13", {"key", "f13"}, std::nullopt},
        KeyCase{"f0", {"key", "f0"}, std::nullopt}, KeyCase{"usage too big", {"key", "0x1ff"}, std::nullopt},
        KeyCase{"bad modifier", {"key", "a", "hyper"}, std::nullopt}, KeyCase{"no key", {"key"}, std::nullopt},
        KeyCase{"untypable text", {"type", "ok\xc3\xa9"}, std::nullopt},
        KeyCase{"nothing to type", {"type"}, std::nullopt}, KeyCase{"unknown verb", {"scan", "x"}, std::nullopt}),
    testsupport::CaseName());

TEST(Keyboard, PendingUntilAReportIsQueuedThenReady) {
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    HidKeyboard k("keyboard", 1);
    k.attached(&port);
    std::vector<uint8_t> data;
    // This unanswered poll is what makes the host a waiting party. The keyboard remembers it and
    // calls the port when a report is queued.
    EXPECT_EQ(k.transferIn(0x81, 8, data), Answer::Pending);
    EXPECT_TRUE(port.readies.empty());
    std::string answer;
    ASSERT_EQ(k.command({"key", "enter"}, answer), 0);
    // The key queued two reports, a press and a release, yet the waiting host is told once.
    EXPECT_EQ(port.readies, std::vector<uint8_t>{0x81});
    // Reports queued while the host has not asked again tell it nothing more.
    ASSERT_EQ(k.command({"key", "tab"}, answer), 0);
    EXPECT_EQ(port.readies.size(), 1u);
    // Two keys with two reports each: nothing was lost although the second command gave no notice.
    EXPECT_EQ(drain(k).size(), 4u);
    // 0x81 is the only data endpoint. Another IN address or any OUT transfer gets a stall, not
    // Pending, which would leave a host waiting for good.
    EXPECT_EQ(k.transferIn(0x82, 8, data), Answer::Stall);
    size_t taken = 0;
    EXPECT_EQ(k.transferOut(0x01, data.data(), 0, taken), Answer::Stall);
}

TEST(Keyboard, ClassRequestsKeepLedsIdleAndProtocol) {
    HidKeyboard k("keyboard", 1);
    // The braces make a vector of one byte holding both LED bits, not a vector of that size.
    std::vector<uint8_t> data{sim::usb::kCapsLockLed | sim::usb::kNumLockLed};
    // The fields are request type, request, value, index and length. The high byte of the value
    // selects the report: 0x02 is the output report with the LEDs, 0x01 the input report with the
    // keys.
    ASSERT_EQ(k.control({0x21, 0x09, 0x0200, 0, 1}, data), Answer::Ack);
    EXPECT_EQ(k.leds(), 0x03);
    EXPECT_NE(k.describe().find("leds num caps"), std::string::npos) << k.describe();
    ASSERT_EQ(k.control({0xa1, 0x01, 0x0200, 0, 1}, data), Answer::Ack);
    EXPECT_EQ(data, std::vector<uint8_t>{0x03});
    std::vector<uint8_t> empty;
    EXPECT_EQ(k.control({0x21, 0x09, 0x0200, 0, 0}, empty), Answer::Stall);  // no LED byte
    EXPECT_EQ(k.leds(), 0x03);

    ASSERT_EQ(k.control({0x21, 0x0a, 0x0000, 0, 0}, empty), Answer::Ack);  // SET_IDLE 0: only on change
    ASSERT_EQ(k.control({0xa1, 0x02, 0, 0, 1}, data), Answer::Ack);
    EXPECT_EQ(data, std::vector<uint8_t>{0});
    ASSERT_EQ(k.control({0x21, 0x0b, 0, 0, 0}, empty), Answer::Ack);  // boot protocol
    EXPECT_EQ(k.protocol(), 0);
    ASSERT_EQ(k.control({0xa1, 0x03, 0, 0, 1}, data), Answer::Ack);
    EXPECT_EQ(data, std::vector<uint8_t>{0});
    // Only 0 (boot) and 1 (report) are protocols, so 2 is refused.
    EXPECT_EQ(k.control({0x21, 0x0b, 2, 0, 0}, empty), Answer::Stall);

    // GET_REPORT(input): the last report handed out.
    std::string answer;
    ASSERT_EQ(k.command({"key", "a", "shift"}, answer), 0);
    std::vector<uint8_t> in;
    // This takes the press and leaves the release queued. The control request that follows must
    // repeat the press, so it may neither read ahead in the queue nor consume from it.
    ASSERT_EQ(k.transferIn(0x81, 8, in), Answer::Ack);
    ASSERT_EQ(k.control({0xa1, 0x01, 0x0100, 0, 8}, data), Answer::Ack);
    EXPECT_EQ(data, in);

    // The report descriptor, cut to what is asked.
    ASSERT_EQ(k.control({0x81, 0x06, 0x2200, 0, 512}, data), Answer::Ack);
    // 512 is more than the descriptor's length. The length in a request is an upper limit, so the
    // reply is the whole descriptor and is not padded. Its last byte, 0xc0, closes the outermost
    // collection.
    EXPECT_EQ(data, HidKeyboard::reportDescriptor());
    EXPECT_EQ(data.back(), 0xc0);
    ASSERT_EQ(k.control({0x81, 0x06, 0x2200, 0, 4}, data), Answer::Ack);
    EXPECT_EQ(data.size(), 4u);
    // The configuration's HID descriptor gives the report descriptor's length.
    std::vector<usbdev::WalkedInterface> walked;
    ASSERT_EQ(usbdev::walkConfiguration(k.configurationDescriptor(), walked), "");
    ASSERT_EQ(walked[0].classDescriptors.size(), 1u);
    const auto& hid = walked[0].classDescriptors[0];
    ASSERT_EQ(hid.size(), 9u);
    EXPECT_EQ(hid[1], 0x21);
    // The length sits in bytes 7 and 8, low byte first. A host uses it to size its request for the
    // report descriptor, so it must follow any change to that descriptor.
    EXPECT_EQ(static_cast<size_t>(hid[7] | hid[8] << 8), HidKeyboard::reportDescriptor().size());

    // An unknown class request and a vendor request both stall.
    EXPECT_EQ(k.control({0xa1, 0x07, 0, 0, 1}, data), Answer::Stall);
    EXPECT_EQ(k.control({0x40, 0x01, 0, 0, 0}, data), Answer::Stall);
}

TEST(Scanner, ScanTypesTheCodeAndEnter) {
    sim::usb::BarcodeScanner s;
    std::string answer;
    ASSERT_EQ(s.command({"scan", "A-1"}, answer), 0) << answer;
    // Three characters and Enter, 0x28, give 4 * 2 = 8 reports. Enter is what marks the end of a
    // code for the reader.
    EXPECT_EQ(drain(s), (std::vector<KeyReport>{press(2, 0x04), kReleased, press(0, 0x2d), kReleased, press(0, 0x1e),
                                                kReleased, press(0, 0x28), kReleased}));
    EXPECT_EQ(s.scans(), 1);
    EXPECT_NE(s.describe().find("scanner"), std::string::npos);
    EXPECT_NE(s.describe().find("last \"A-1\""), std::string::npos) << s.describe();
    // Neither a missing code nor an untypable one counts as a scan, so the counter stays at 1.
    EXPECT_EQ(s.command({"scan"}, answer), 22);
    EXPECT_EQ(s.command({"scan", "caf\xc3\xa9"}, answer), 22);
    EXPECT_EQ(s.scans(), 1);
    ASSERT_EQ(s.command({"key", "enter"}, answer), 0);  // it is a keyboard too
    EXPECT_EQ(drain(s).size(), 2u);
    EXPECT_EQ(s.productId(), sim::usb::kScannerProduct);
    EXPECT_NE(sim::usb::kScannerProduct, sim::usb::kKeyboardProduct);
}

TEST(Scanner, PlugWordsAreScannedShortlyAfterPlugging) {
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    std::string error;
    auto s = sim::usb::makeFunction({"scanner", "ABC123"}, folder.path(), folder.path(), error);
    ASSERT_NE(s, nullptr) << error;
    // The delay runs from attaching, not from creation: the device needs the port's clock to
    // schedule its first scan.
    s->attached(&port);
    std::vector<uint8_t> data;
    // The host polls before the scan is due, so the port must be notified once the reports are
    // queued.
    EXPECT_EQ(s->transferIn(0x81, 8, data), Answer::Pending);
    // Time stops one nanosecond short of the delay, then moves by that one, which pins the scan to
    // the exact moment.
    port.advance(sim::usb::BarcodeScanner::kScanDelayNs - 1);
    EXPECT_TRUE(port.readies.empty());
    port.advance(1);
    EXPECT_EQ(port.readies, std::vector<uint8_t>{0x81});
    const auto reports = drain(*s);
    // Six characters and Enter give 7 * 2 = 14 reports. Presses sit at even indexes: 0 is A, 10 is
    // the sixth character, 3, and 12 is Enter.
    ASSERT_EQ(reports.size(), 14u);
    EXPECT_EQ(reports[0], press(2, 0x04));
    EXPECT_EQ(reports[10], press(0, 0x20));
    EXPECT_EQ(reports[12], press(0, 0x28));

    // Unplugged before the delay: nothing is typed and nothing stays scheduled.
    auto t = sim::usb::makeFunction({"scanner", "X"}, folder.path(), folder.path(), error);
    usbdev::FakePort other(folder.path(), 2);
    t->attached(&other);
    EXPECT_EQ(other.scheduled(), 1u);
    // Detaching has to cancel the timer, or it would later fire for a device that has left its
    // port.
    t->detached();
    EXPECT_EQ(other.scheduled(), 0u);
}

}  // namespace

// A HID boot-protocol keyboard (interface class 3, subclass 1, protocol 1,
// interrupt IN endpoint 0x81, 8-byte reports: modifiers, reserved, six key
// slots). Typed keys are queued as reports, each key a press report and a
// release report; the host takes one report per transfer and is told with
// FunctionPort::ready when one is queued after it found none.
//
// Commands: {"type", TEXT...} types the text (the words joined by spaces) on a
// US layout; {"key", KEY, [MODIFIERS]} presses and releases one key, KEY a
// single character, a name (enter, esc, tab, backspace, space, capslock,
// f1..f12, up, down, left, right, insert, delete, home, end, pageup,
// pagedown) or a usage number (0x28); MODIFIERS a byte (0x02) or names joined
// by '+' (ctrl+shift; left and right: lctrl, rshift, ...).
//
// Faults, on the next polls of the endpoint (reports waiting stay queued):
// {"stall", [N]} the next N polls stall, each halting the endpoint, which
// then stalls every poll until the host clears the halt
// (CLEAR_FEATURE(ENDPOINT_HALT)); {"error", [N]} the next N polls fail on the
// bus (USBCRCError). N is 1 when not given.
#pragma once

#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb/UsbFunction.h"

namespace sim::usb {

using KeyReport = std::array<uint8_t, 8>;

// The modifier bits of a boot report.
constexpr uint8_t kLeftCtrl = 0x01, kLeftShift = 0x02, kLeftAlt = 0x04, kLeftGui = 0x08, kRightCtrl = 0x10,
                  kRightShift = 0x20, kRightAlt = 0x40, kRightGui = 0x80;
// LED bits of the output report.
constexpr uint8_t kNumLockLed = 0x01, kCapsLockLed = 0x02, kScrollLockLed = 0x04;

// The key and modifiers of a character on a US layout (none for characters
// the layout does not have).
struct KeyStroke {
    uint8_t usage = 0;
    uint8_t modifiers = 0;
};
std::optional<KeyStroke> usKeyFor(char c);
// A key by name, character or usage number (see above).
std::optional<uint8_t> keyUsage(const std::string& name);
// A modifier byte by number or names joined by '+'.
std::optional<uint8_t> modifierBits(const std::string& text);
// The press and release reports of a text; none (and the character in `bad`)
// when a character cannot be typed.
std::optional<std::vector<KeyReport>> reportsForText(const std::string& text, char* bad = nullptr);

class HidKeyboard : public Function {
public:
    static constexpr uint8_t kEndpoint = 0x81;
    static constexpr size_t kMaxQueued = 200000;  // reports waiting for the host

    HidKeyboard(std::string kind, uint16_t product);

    std::string kind() const override { return kind_; }
    std::string describe() const override;
    std::vector<uint8_t> deviceDescriptor() const override;
    std::vector<uint8_t> configurationDescriptor() const override;
    uint16_t vendorId() const override;
    uint16_t productId() const override { return product_; }
    std::vector<InterfaceInfo> interfaces() const override;

    Answer control(const Setup& setup, std::vector<uint8_t>& data) override;
    Answer transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) override;
    Answer transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) override;
    void clearHalt(uint8_t endpoint) override;
    int command(const std::vector<std::string>& words, std::string& answer) override;

    // The HID report descriptor of a boot keyboard.
    static std::vector<uint8_t> reportDescriptor();

    // Queues reports (false when the queue would grow beyond kMaxQueued).
    bool queueReports(const std::vector<KeyReport>& reports);
    uint8_t leds() const;
    uint8_t protocol() const;  // 0 boot, 1 report
    uint8_t idleRate() const;  // in 4 ms units, 0 = only on change
    size_t queued() const;
    size_t sent() const;
    // Faults on the next polls (see above); a poll the host waits on meets them at once.
    void injectFaults(int stalls, int errors);
    bool halted() const;
    int clearedHalts() const;

protected:
    // What describe() adds after the kind.
    virtual std::string moreDescription() const { return ""; }

    mutable std::mutex mutex_;

private:
    std::string kind_;
    uint16_t product_;
    std::deque<KeyReport> reports_;
    KeyReport last_{};
    bool waiting_ = false;  // the host found no report and waits for ready()
    uint8_t leds_ = 0;
    uint8_t protocol_ = 1;  // report protocol after reset, as the class defines
    uint8_t idle_ = 125;    // 500 ms, the class's default for keyboards
    size_t sent_ = 0;
    int stalls_ = 0;  // polls still to stall
    int errors_ = 0;  // polls still to fail on the bus
    bool halted_ = false;
    int clearedHalts_ = 0;
};

std::string ledNames(uint8_t leds);

}  // namespace sim::usb

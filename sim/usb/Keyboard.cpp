/*
 * Simulates a USB keyboard with one interrupt IN endpoint that delivers queued key reports.
 * command turns text or key names into KeyReports through usKeyFor, keyUsage and modifierBits,
 * queueReports appends them, and transferIn hands out one per poll. A poll that finds the queue
 * empty sets waiting_ and answers Pending; queueReports or injectFaults then clears the flag and
 * calls port_->ready, so that the host asks again. mutex_ guards the queue, the counters and the
 * HID state; it is released before ready, because the host may call back into the keyboard from
 * there.
 */
#include "sim/usb/Keyboard.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/usb/Devices.h"

namespace sim::usb {

namespace {

// HID class requests.
constexpr uint8_t kGetReport = 0x01, kGetIdle = 0x02, kGetProtocol = 0x03, kSetReport = 0x09, kSetIdle = 0x0a,
                  kSetProtocol = 0x0b;
constexpr uint8_t kHidDescriptorType = 0x21, kReportDescriptorType = 0x22;
constexpr uint8_t kEnter = 0x28;

struct NamedKey {
    const char* name;
    uint8_t usage;
};
constexpr NamedKey kNamedKeys[] = {
    {"enter", 0x28}, {"return", 0x28},   {"esc", 0x29},      {"escape", 0x29},      {"backspace", 0x2a},
    {"tab", 0x2b},   {"space", 0x2c},    {"capslock", 0x39}, {"printscreen", 0x46}, {"scrolllock", 0x47},
    {"pause", 0x48}, {"insert", 0x49},   {"home", 0x4a},     {"pageup", 0x4b},      {"delete", 0x4c},
    {"end", 0x4d},   {"pagedown", 0x4e}, {"right", 0x4f},    {"left", 0x50},        {"down", 0x51},
    {"up", 0x52},    {"numlock", 0x53},
};

struct NamedModifier {
    const char* name;
    uint8_t bits;
};
constexpr NamedModifier kNamedModifiers[] = {
    {"ctrl", kLeftCtrl},   {"shift", kLeftShift},   {"alt", kLeftAlt},   {"gui", kLeftGui},
    {"lctrl", kLeftCtrl},  {"lshift", kLeftShift},  {"lalt", kLeftAlt},  {"lgui", kLeftGui},
    {"rctrl", kRightCtrl}, {"rshift", kRightShift}, {"ralt", kRightAlt}, {"rgui", kRightGui},
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char may hold, hence the cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hexByte(uint8_t value) {
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[value >> 4] + digits[value & 15];
}

}  // namespace

// Letters and the digits 1 to 9 follow the order of the HID usages, so an offset gives the key:
// 'c' is 0x04 + 2 = 0x06, and 'C' is the same key with left shift.
std::optional<KeyStroke> usKeyFor(char c) {
    if (c >= 'a' && c <= 'z') return KeyStroke{static_cast<uint8_t>(0x04 + (c - 'a')), 0};
    if (c >= 'A' && c <= 'Z') return KeyStroke{static_cast<uint8_t>(0x04 + (c - 'A')), kLeftShift};
    if (c >= '1' && c <= '9') return KeyStroke{static_cast<uint8_t>(0x1e + (c - '1')), 0};
    if (c == '0') return KeyStroke{0x27, 0};
    // The position in this string is the digit key: '#' at index 2 gives 0x20, the key of 3.
    // strchr also finds the terminating zero, so a zero character must be excluded.
    static const char shiftedDigits[] = "!@#$%^&*()";
    if (const char* p = std::strchr(shiftedDigits, c); p != nullptr && c != '\0')
        return KeyStroke{static_cast<uint8_t>(0x1e + (p - shiftedDigits)), kLeftShift};
    // The punctuation keys from 0x2d on, plain and shifted.
    static const char plain[] = "-=[]\\#;'`,./";
    static const char shifted[] = "_+{}|~:\"~<>?";
    // The three tables run in step by index. '~' stands twice in shifted; the skipped slot 5 lets
    // it resolve at index 8, usage 0x35.
    static const uint8_t usages[] = {0x2d, 0x2e, 0x2f, 0x30, 0x31, 0, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
    for (size_t i = 0; i < sizeof usages; ++i) {
        if (usages[i] == 0) continue;  // the non-US key
        if (c == plain[i]) return KeyStroke{usages[i], 0};
        if (c == shifted[i]) return KeyStroke{usages[i], kLeftShift};
    }
    switch (c) {
        case '\n':
        case '\r':
            return KeyStroke{kEnter, 0};
        case '\t':
            return KeyStroke{0x2b, 0};
        case ' ':
            return KeyStroke{0x2c, 0};
        case '\b':
            return KeyStroke{0x2a, 0};
        case 0x1b:
            return KeyStroke{0x29, 0};
        default:
            return std::nullopt;
    }
}

// A single character is taken as the key that types it, without its shift: A and a both give 0x04,
// and 7 means the digit key 0x24, not usage 7. Longer words are tried as names, then f1 to f12,
// then a usage number.
std::optional<uint8_t> keyUsage(const std::string& name) {
    if (name.size() == 1) {
        auto k = usKeyFor(name[0]);
        if (!k) return std::nullopt;
        return k->usage;
    }
    const std::string n = lower(name);
    for (const auto& k : kNamedKeys)
        if (n == k.name) return k.usage;
    if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f') {
        // f5 gives 0x3a + 4 = 0x3e and f12 gives 0x45; the check on n[1] refuses forms such as
        // f05.
        if (auto f = parseNumber(n.substr(1), 12); f && *f >= 1 && n[1] != '0')
            return static_cast<uint8_t>(0x3a + (*f - 1));
    }
    // Usage 0 is refused because it marks an empty key slot in a report.
    if (auto u = parseNumber(name, 0xe7); u && *u != 0) return static_cast<uint8_t>(*u);
    return std::nullopt;
}

std::optional<uint8_t> modifierBits(const std::string& text) {
    if (auto n = parseNumber(text, 0xff)) return static_cast<uint8_t>(*n);
    uint8_t bits = 0;
    size_t start = 0;
    const std::string t = lower(text);
    // The <= lets a trailing plus be seen as an empty part, which matches no name, so ctrl+ is
    // refused.
    while (start <= t.size()) {
        const size_t plus = t.find('+', start);
        const std::string part = t.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        bool found = false;
        for (const auto& m : kNamedModifiers) {
            if (part == m.name) {
                bits |= m.bits;
                found = true;
            }
        }
        if (!found) return std::nullopt;
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return bits;
}

std::optional<std::vector<KeyReport>> reportsForText(const std::string& text, char* bad) {
    std::vector<KeyReport> reports;
    for (char c : text) {
        auto k = usKeyFor(c);
        if (!k) {
            if (bad != nullptr) *bad = c;
            return std::nullopt;
        }
        reports.push_back(KeyReport{k->modifiers, 0, k->usage, 0, 0, 0, 0, 0});
        // An all-zero report releases the key. Without it the two l of hello would look like one
        // key held down.
        reports.push_back(KeyReport{});
    }
    return reports;
}

std::string ledNames(uint8_t leds) {
    std::string s;
    if (leds & kNumLockLed) s += "num ";
    if (leds & kCapsLockLed) s += "caps ";
    if (leds & kScrollLockLed) s += "scroll ";
    if (leds & ~(kNumLockLed | kCapsLockLed | kScrollLockLed)) s += hexByte(leds) + " ";
    if (s.empty()) return "none";
    s.pop_back();
    return s;
}

HidKeyboard::HidKeyboard(std::string kind, uint16_t product) : kind_(std::move(kind)), product_(product) {}

uint16_t HidKeyboard::vendorId() const {
    return kTestVendor;
}

std::string HidKeyboard::describe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // moreDescription runs with mutex_ held, so it must not lock it again or call leds(), sent()
    // and the like.
    return kind_ + ": leds " + ledNames(leds_) + ", " + std::to_string(sent_) + " reports sent, " +
           std::to_string(reports_.size()) + " queued" + (halted_ ? ", endpoint halted" : "") + moreDescription();
}

std::vector<uint8_t> HidKeyboard::deviceDescriptor() const {
    return buildDeviceDescriptor(vendorId(), productId(), 0x0100);
}

// Describes the layout that KeyReport and control rely on. Input is 8 modifier bits, one reserved
// byte and six key slots, 8 + 8 + 48 = 64 bits or 8 bytes; output is 5 LED bits and 3 bits of
// padding, the one byte that SET_REPORT stores. A change here must go with a change there.
std::vector<uint8_t> HidKeyboard::reportDescriptor() {
    return {
        0x05, 0x01,  // usage page: generic desktop
        0x09, 0x06,  // usage: keyboard
        0xa1, 0x01,  // collection: application
        0x05, 0x07,  //   usage page: keys
        0x19, 0xe0,  //   usage minimum: left control
        0x29, 0xe7,  //   usage maximum: right GUI
        0x15, 0x00,  //   logical minimum 0
        0x25, 0x01,  //   logical maximum 1
        0x75, 0x01,  //   report size 1
        0x95, 0x08,  //   report count 8
        0x81, 0x02,  //   input: the modifier bits
        0x95, 0x01,  //   report count 1
        0x75, 0x08,  //   report size 8
        0x81, 0x01,  //   input: the reserved byte
        0x95, 0x05,  //   report count 5
        0x75, 0x01,  //   report size 1
        0x05, 0x08,  //   usage page: LEDs
        0x19, 0x01,  //   usage minimum: num lock
        0x29, 0x05,  //   usage maximum: kana
        0x91, 0x02,  //   output: the LED bits
        0x95, 0x01,  //   report count 1
        0x75, 0x03,  //   report size 3
        0x91, 0x01,  //   output: padding
        0x95, 0x06,  //   report count 6
        0x75, 0x08,  //   report size 8
        0x15, 0x00,  //   logical minimum 0
        0x25, 0x65,  //   logical maximum 101
        0x05, 0x07,  //   usage page: keys
        0x19, 0x00,  //   usage minimum 0
        0x29, 0x65,  //   usage maximum 101
        0x81, 0x00,  //   input: the key slots
        0xc0,        // end of the collection
    };
}

namespace {

std::vector<uint8_t> hidDescriptor() {
    // Taken from the descriptor itself so that the two agree; its 63 bytes give 0x3f and 0x00, low
    // byte first.
    const size_t reportLength = HidKeyboard::reportDescriptor().size();
    return {9,
            kHidDescriptorType,
            0x11,
            0x01,
            0x21 /* US */,
            1,
            kReportDescriptorType,
            static_cast<uint8_t>(reportLength & 0xff),
            static_cast<uint8_t>(reportLength >> 8)};
}

}  // namespace

std::vector<InterfaceInfo> HidKeyboard::interfaces() const {
    InterfaceInfo i;
    // 3, 1, 1 is HID, boot interface, keyboard; the packet size of 8 holds one whole report.
    i.interfaceClass = 3;
    i.subClass = 1;
    i.protocol = 1;
    i.endpoints.push_back({kEndpoint, EndpointType::Interrupt, 8});
    return {i};
}

std::vector<uint8_t> HidKeyboard::configurationDescriptor() const {
    return buildConfigurationDescriptor({{interfaces()[0], hidDescriptor()}}, 0xa0, 50);  // bus-powered, wake-up
}

// The host passes on only what standardRequest leaves, so the one standard request here is
// GET_DESCRIPTOR to the interface (0x81). 0xa1 is a class request that reads from the keyboard and
// 0x21 one that writes to it. For the latter data arrives with the host's bytes; for the others it
// is filled here.
Answer HidKeyboard::control(const Setup& setup, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto reply = [&](std::vector<uint8_t> bytes) {
        if (bytes.size() > setup.length) bytes.resize(setup.length);
        data = std::move(bytes);
        return Answer::Ack;
    };
    const uint8_t high = static_cast<uint8_t>(setup.value >> 8);
    if (setup.requestType == 0x81 && setup.request == kGetDescriptor) {
        if (high == kReportDescriptorType) return reply(reportDescriptor());
        if (high == kHidDescriptorType) return reply(hidDescriptor());
        return Answer::Stall;
    }
    if (setup.requestType == 0xa1) {
        switch (setup.request) {
            case kGetReport:
                // The last report sent over the endpoint; nothing is taken from the queue.
                if (high == 1) return reply({last_.begin(), last_.end()});
                if (high == 2) return reply({leds_});
                return Answer::Stall;
            case kGetIdle:
                return reply({idle_});
            case kGetProtocol:
                return reply({protocol_});
            default:
                return Answer::Stall;
        }
    }
    if (setup.requestType == 0x21) {
        switch (setup.request) {
            case kSetReport:
                // Report type 2 is output; the empty check comes before data[0] is read.
                if (high != 2 || data.empty()) return Answer::Stall;
                leds_ = data[0];
                return Answer::Ack;
            case kSetIdle:
                idle_ = high;
                return Answer::Ack;
            case kSetProtocol:
                if (setup.value > 1) return Answer::Stall;
                protocol_ = static_cast<uint8_t>(setup.value);
                return Answer::Ack;
            default:
                return Answer::Stall;
        }
    }
    return Answer::Stall;
}

Answer HidKeyboard::transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) {
    (void)endpoint;
    (void)data;
    (void)length;
    taken = 0;
    return Answer::Stall;  // no OUT endpoint
}

// Faults come before reports, stalls before errors. With stalls_ at 2 the first poll halts the
// endpoint and leaves 1; polls while halted stall without counting; after clearHalt the next poll
// halts it again. An error takes no report from the queue, so a later poll can still get it.
Answer HidKeyboard::transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (endpoint != kEndpoint || halted_) return Answer::Stall;
    if (stalls_ > 0) {
        --stalls_;
        halted_ = true;
        return Answer::Stall;
    }
    if (errors_ > 0) {
        --errors_;
        return Answer::Error;
    }
    if (reports_.empty()) {
        // Set under the same lock as the empty check, so a report queued from another thread
        // cannot slip in between unnoticed.
        waiting_ = true;
        return Answer::Pending;
    }
    last_ = reports_.front();
    reports_.pop_front();
    ++sent_;
    data.assign(last_.begin(), last_.begin() + static_cast<std::ptrdiff_t>(std::min(maxLength, last_.size())));
    return Answer::Ack;
}

bool HidKeyboard::queueReports(const std::vector<KeyReport>& reports) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes the whole list or nothing, so a press is not queued without its release. The
        // subtraction cannot wrap while this check keeps the queue within kMaxQueued.
        if (reports.size() > kMaxQueued - reports_.size()) return false;
        reports_.insert(reports_.end(), reports.begin(), reports.end());
        // Only a poll that came up empty needs waking, and one ready() is enough for it; otherwise
        // the host finds the report at its next poll.
        notify = waiting_ && !reports_.empty();
        if (notify) waiting_ = false;
    }
    if (notify && port_ != nullptr) port_->ready(kEndpoint);
    return true;
}

// Reached from CLEAR_FEATURE through standardRequest. Counts each call for this endpoint, even
// when it was not halted.
void HidKeyboard::clearHalt(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (endpoint != kEndpoint) return;
    halted_ = false;
    ++clearedHalts_;
}

void HidKeyboard::injectFaults(int stalls, int errors) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stalls_ += std::max(0, stalls);
        errors_ += std::max(0, errors);
        // Wakes a waiting poll so that the fault strikes at once instead of with the next key.
        notify = waiting_ && (stalls_ > 0 || errors_ > 0);
        if (notify) waiting_ = false;
    }
    if (notify && port_ != nullptr) port_->ready(kEndpoint);
}

bool HidKeyboard::halted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return halted_;
}

int HidKeyboard::clearedHalts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clearedHalts_;
}

uint8_t HidKeyboard::leds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return leds_;
}
uint8_t HidKeyboard::protocol() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_;
}
uint8_t HidKeyboard::idleRate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_;
}
size_t HidKeyboard::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts reports, not keys: one typed character puts in two.
    return reports_.size();
}
size_t HidKeyboard::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

namespace {

std::string joinWords(const std::vector<std::string>& words, size_t from) {
    std::string s;
    for (size_t i = from; i < words.size(); ++i) s += (i > from ? " " : "") + words[i];
    return s;
}

}  // namespace

// Returns 0 when the command was carried out and 22 when it was refused; answer is filled either
// way.
int HidKeyboard::command(const std::vector<std::string>& words, std::string& answer) {
    const std::string verb = words.empty() ? "" : words[0];
    if (verb == "type" && words.size() >= 2) {
        const std::string text = joinWords(words, 1);
        char bad = 0;
        auto reports = reportsForText(text, &bad);
        if (!reports) {
            answer = kind() + ": cannot type character " + hexByte(static_cast<uint8_t>(bad)) + " on a US layout";
            return 22;
        }
        if (!queueReports(*reports)) {
            answer = kind() + ": too many keys waiting";
            return 22;
        }
        answer = "typing " + std::to_string(text.size()) + " characters";
        return 0;
    }
    if (verb == "key" && (words.size() == 2 || words.size() == 3)) {
        auto usage = keyUsage(words[1]);
        // Starts as 0 so that the two-word form passes the check below. keyUsage drops the shift,
        // so key A sends a plain a unless shift is given as the third word.
        std::optional<uint8_t> modifiers = uint8_t{0};
        if (words.size() == 3) modifiers = modifierBits(words[2]);
        if (!usage || !modifiers) {
            answer = kind() + ": unknown key or modifiers (a character, a name like enter or f1, a usage like 0x28; " +
                     "modifiers 0x02 or ctrl+shift)";
            return 22;
        }
        if (!queueReports({KeyReport{*modifiers, 0, *usage, 0, 0, 0, 0, 0}, KeyReport{}})) {
            answer = kind() + ": too many keys waiting";
            return 22;
        }
        answer = "key " + hexByte(*usage) + " with modifiers " + hexByte(*modifiers);
        return 0;
    }
    if ((verb == "stall" || verb == "error") && words.size() <= 2) {
        // Without a count one fault is set; a count that does not parse leaves n empty and falls
        // through to the usage text.
        std::optional<uint64_t> n = uint64_t{1};
        if (words.size() == 2) n = parseNumber(words[1], 1000000);
        if (n) {
            const int count = static_cast<int>(*n);
            injectFaults(verb == "stall" ? count : 0, verb == "error" ? count : 0);
            answer = "the next " + std::to_string(count) + (count == 1 ? " poll " : " polls ") +
                     (verb == "stall" ? "stall (the endpoint halts until cleared)" : "fail with a transfer error");
            return 0;
        }
    }
    answer = kind() + " takes: type TEXT, key KEY [MODIFIERS], stall [N], error [N]";
    return 22;
}

std::shared_ptr<Function> makeKeyboardFunction(const std::vector<std::string>& args, std::string& error) {
    if (!args.empty()) {
        error = "usb plug keyboard: takes no words";
        return nullptr;
    }
    return std::make_shared<HidKeyboard>("keyboard", kKeyboardProduct);
}

}  // namespace sim::usb

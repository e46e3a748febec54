// The simulated devices' factory and their shared descriptor building.
#include "sim/usb/Devices.h"

#include <cerrno>
#include <cstdlib>

namespace sim::usb {

namespace {

// USB descriptors carry 16-bit values low byte first: 0x1209 is written as 09 12.
void putLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

std::vector<uint8_t> buildDeviceDescriptor(uint16_t vendor, uint16_t product, uint16_t release, uint8_t deviceClass,
                                           uint8_t subClass, uint8_t protocol) {
    // The leading 18 is the descriptor's own length, so it must match the number of bytes pushed
    // below.
    std::vector<uint8_t> d{18, kDeviceDescriptorType};
    putLe16(d, 0x0200);  // USB 2.0
    d.push_back(deviceClass);
    d.push_back(subClass);
    d.push_back(protocol);
    d.push_back(64);  // control endpoint packet size
    putLe16(d, vendor);
    putLe16(d, product);
    putLe16(d, release);
    d.push_back(0);  // no manufacturer, product or serial strings
    d.push_back(0);
    d.push_back(0);
    d.push_back(1);  // one configuration
    return d;
}

std::vector<uint8_t> buildConfigurationDescriptor(const std::vector<InterfaceBlock>& interfaces, uint8_t attributes,
                                                  uint8_t maxPowerUnits) {
    // The two zeros hold the place of the total length, which is filled in at the end.
    std::vector<uint8_t> d{9, kConfigurationDescriptorType, 0, 0};
    uint8_t count = 0;
    int lastNumber = -1;
    for (const auto& block : interfaces) {
        // Alternate settings of one interface count once, provided they stand next to each other:
        // numbers 0, 0, 1 give a count of 2. The start value -1 equals no interface number.
        if (block.info.number != lastNumber) ++count;
        lastNumber = block.info.number;
    }
    d.push_back(count);
    d.push_back(1);  // bConfigurationValue
    d.push_back(0);  // no string
    d.push_back(attributes);
    d.push_back(maxPowerUnits);
    for (const auto& block : interfaces) {
        const InterfaceInfo& i = block.info;
        d.insert(d.end(), {9, kInterfaceDescriptorType, i.number, i.alternate, static_cast<uint8_t>(i.endpoints.size()),
                           i.interfaceClass, i.subClass, i.protocol, 0});
        // The class descriptor belongs between its interface descriptor and the endpoints.
        d.insert(d.end(), block.classDescriptor.begin(), block.classDescriptor.end());
        for (const auto& e : i.endpoints) {
            d.insert(d.end(), {7, kEndpointDescriptorType, e.address, static_cast<uint8_t>(e.type)});
            putLe16(d, e.maxPacket);
            d.push_back(e.type == EndpointType::Interrupt ? 10 : 0);  // polling interval, ms
        }
    }
    // The total covers the whole block. One interface with two endpoints and no class descriptor
    // gives 9 + 9 + 2 * 7 = 32, stored as 32 and 0.
    d[2] = static_cast<uint8_t>(d.size() & 0xff);
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

// The result points into the caller's list and is valid only as long as that list is unchanged.
// The full address byte is compared, and the first match wins.
const EndpointInfo* findEndpoint(const std::vector<InterfaceInfo>& interfaces, uint8_t address) {
    for (const auto& i : interfaces)
        for (const auto& e : i.endpoints)
            if (e.address == address) return &e;
    return nullptr;
}

std::optional<uint64_t> parseNumber(const std::string& text, uint64_t max) {
    // strtoull would accept "-1" and wrap it to the largest value, so a leading sign is refused.
    // Twenty characters are enough for the largest 64-bit number in decimal.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text.size() > 20) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 0 reads the prefix: "0x1f" is 31 and "010" is octal 8. errno is cleared first because
    // strtoull sets it on overflow but does not reset it on success, and text left over, as in
    // "12x", makes the result none.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || value > max) return std::nullopt;
    return value;
}

std::vector<PlugWord> splitPlugWords(const std::vector<std::string>& words) {
    std::vector<PlugWord> out;
    for (const auto& w : words) {
        const auto eq = w.find('=');
        // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c". A word that starts
        // with "=" stays a plain word, so an empty name always means a plain word.
        if (eq == std::string::npos || eq == 0)
            out.push_back({"", w});
        else
            out.push_back({w.substr(0, eq), w.substr(eq + 1)});
    }
    return out;
}

std::shared_ptr<Function> makeFunction(const std::vector<std::string>& words, const std::string& root,
                                       const std::string& cwd, std::string& error) {
    (void)root;
    error.clear();
    if (words.empty()) {
        error = "usb plug: which device? (printer-zpl, printer-ptouch, keyboard, scanner, usbkey IMAGE)";
        return nullptr;
    }
    const std::string& kind = words[0];
    // The makers get only the words after the kind; the printer maker also gets the kind, since it
    // serves two.
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (kind == "printer-zpl" || kind == "printer-ptouch") return makePrinterFunction(kind, args, error);
    if (kind == "keyboard") return makeKeyboardFunction(args, error);
    if (kind == "scanner") return makeScannerFunction(args, error);
    if (kind == "usbkey") return makeUsbKeyFunction(args, cwd, error);
    error =
        "usb plug: unknown device kind '" + kind + "' (printer-zpl, printer-ptouch, keyboard, scanner, usbkey IMAGE)";
    return nullptr;
}

}  // namespace sim::usb

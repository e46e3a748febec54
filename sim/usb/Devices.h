// What the simulated devices share: their descriptors built from their
// interfaces, the parsing of plug and command words, and the makers that
// makeFunction calls for each kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb/UsbFunction.h"

namespace sim::usb {

// The vendor id of every simulated device (the open-source projects' shared
// vendor id) and product ids of our own under it.
constexpr uint16_t kTestVendor = 0x1209;
constexpr uint16_t kKeyboardProduct = 0x7a01, kScannerProduct = 0x7a02, kUsbKeyProduct = 0x7a03;

// Standard request and descriptor numbers.
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kDeviceDescriptorType = 1, kConfigurationDescriptorType = 2, kInterfaceDescriptorType = 4,
                  kEndpointDescriptorType = 5;

// An 18-byte device descriptor with one configuration and no strings.
std::vector<uint8_t> buildDeviceDescriptor(uint16_t vendor, uint16_t product, uint16_t release, uint8_t deviceClass = 0,
                                           uint8_t subClass = 0, uint8_t protocol = 0);

// A configuration block (value 1): the configuration descriptor, then for each
// interface its descriptor, the class descriptor given for it (may be empty)
// and its endpoints.
struct InterfaceBlock {
    InterfaceInfo info;
    std::vector<uint8_t> classDescriptor;
};
std::vector<uint8_t> buildConfigurationDescriptor(const std::vector<InterfaceBlock>& interfaces, uint8_t attributes,
                                                  uint8_t maxPowerUnits);

// The endpoint of an interface list with this address (null when none).
const EndpointInfo* findEndpoint(const std::vector<InterfaceInfo>& interfaces, uint8_t address);

// "12", "0x1f": a number within [0, max]; none otherwise.
std::optional<uint64_t> parseNumber(const std::string& text, uint64_t max);

// The words of a plug command after the kind: "name=value" pairs and plain
// words.
struct PlugWord {
    std::string name;   // empty for a plain word
    std::string value;  // the plain word itself, or what follows "="
};
std::vector<PlugWord> splitPlugWords(const std::vector<std::string>& words);

// The makers of the kinds other than the printers (null with a message for
// bad words).
std::shared_ptr<Function> makeKeyboardFunction(const std::vector<std::string>& args, std::string& error);
std::shared_ptr<Function> makeScannerFunction(const std::vector<std::string>& args, std::string& error);
std::shared_ptr<Function> makeUsbKeyFunction(const std::vector<std::string>& args, const std::string& cwd,
                                             std::string& error);
std::shared_ptr<Function> makePrinterFunction(const std::string& kind, const std::vector<std::string>& args,
                                              std::string& error);

}  // namespace sim::usb

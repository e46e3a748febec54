// The device factory for a build without the simulated devices: every kind is
// unknown. A weak definition, so that the devices' own makeFunction
// (sim/usb/Devices.cpp) takes its place wherever it is built. The library
// lists this file after the devices' sources: an archive gives the linker the
// first member that defines the name.
#include "sim/usb/UsbFunction.h"

namespace sim::usb {

__attribute__((weak)) std::shared_ptr<Function> makeFunction(const std::vector<std::string>& words,
                                                             const std::string& root, const std::string& cwd,
                                                             std::string& error) {
    (void)root;
    (void)cwd;
    error = "no devices built" + (words.empty() ? std::string() : std::string(": cannot make a ") + words[0]);
    return nullptr;
}

}  // namespace sim::usb

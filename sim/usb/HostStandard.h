// The standard requests that the simulated host controller answers itself,
// from what a plugged device gives (its descriptor bytes, its endpoints).
// Internal to sim/usb.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/usb/UsbFunction.h"

namespace sim::usb {

enum class StandardOutcome {
    NotStandard,  // a class or vendor request, or one the device describes itself: the device answers
    Ack,
    Stall,
};

// What the host knows of a plugged device for the standard requests.
struct StandardState {
    uint8_t configuration = 0;       // the value of the last SET_CONFIGURATION, 0 unconfigured
    std::vector<uint8_t> endpoints;  // the device's endpoint addresses (CLEAR_FEATURE's targets)
};

// Answers a standard request: GET_DESCRIPTOR of the device or configuration
// descriptor (the device's bytes cut to wLength), GET_CONFIGURATION,
// SET_CONFIGURATION (a value the configuration descriptor does not give
// stalls), CLEAR_FEATURE(ENDPOINT_HALT) through Function::clearHalt; every
// other standard request stalls. GET_DESCRIPTOR to an interface (a class
// descriptor) is the device's own. `data` gets what goes to the host.
StandardOutcome standardRequest(Function& function, const Setup& setup, StandardState& state,
                                std::vector<uint8_t>& data);

// The bConfigurationValue at the start of a configuration block; false when
// the block does not start with a whole configuration descriptor.
bool configurationValue(const std::vector<uint8_t>& block, uint8_t& value);

}  // namespace sim::usb

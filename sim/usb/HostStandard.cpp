/*
 * Answers standard control requests on behalf of a plugged device. EndpointDevice::attempt calls
 * standardRequest first for each control transfer and asks the device only when the outcome is
 * NotStandard. The configuration value in StandardState lasts between requests; HostPlug::attach
 * sets its first value through configurationValue, which also supplies the value that
 * SET_CONFIGURATION is checked against.
 */
#include "sim/usb/HostStandard.h"

#include <algorithm>

namespace sim::usb {

namespace {

constexpr uint8_t kGetStatus = 0, kClearFeature = 1, kGetDescriptor = 6, kGetConfiguration = 8, kSetConfiguration = 9;
constexpr uint8_t kDescriptorDevice = 1, kDescriptorConfiguration = 2;
constexpr uint8_t kRecipientDevice = 0, kRecipientInterface = 1, kRecipientEndpoint = 2;
constexpr uint16_t kEndpointHalt = 0;

void cut(std::vector<uint8_t>& data, uint16_t length) {
    if (data.size() > length) data.resize(length);
}

}  // namespace

bool configurationValue(const std::vector<uint8_t>& block, uint8_t& value) {
    constexpr size_t kLength = 9;
    // Wants nine bytes, a length byte between 9 and the block size, and type 2; on failure value
    // is left as it was.
    if (block.size() < kLength || block[0] < kLength || block[0] > block.size() || block[1] != 2) return false;
    value = block[5];
    return true;
}

StandardOutcome standardRequest(Function& function, const Setup& setup, StandardState& state,
                                std::vector<uint8_t>& data) {
    // Bits 5 and 6 hold the request type: 0xa1 gives 0x20, a class request for the device, while
    // 0x80 gives 0 and is handled below.
    const uint8_t type = setup.requestType & 0x60;
    if (type == 0x60) return StandardOutcome::Stall;  // reserved
    if (type != 0) return StandardOutcome::NotStandard;
    const uint8_t recipient = setup.requestType & 0x1F;
    switch (setup.request) {
        case kGetDescriptor: {
            if (!setup.toHost()) return StandardOutcome::Stall;
            if (recipient == kRecipientInterface) return StandardOutcome::NotStandard;
            // 0x0200 asks for type 2, the configuration descriptor, with index 0.
            const uint8_t type = static_cast<uint8_t>(setup.value >> 8), index = setup.value & 0xFF;
            if (recipient != kRecipientDevice || index != 0) return StandardOutcome::Stall;
            if (type == kDescriptorDevice)
                data = function.deviceDescriptor();
            else if (type == kDescriptorConfiguration)
                data = function.configurationDescriptor();
            else
                return StandardOutcome::Stall;
            // A wLength of 9 yields just the head of a configuration block, enough to learn its
            // total length.
            cut(data, setup.length);
            return StandardOutcome::Ack;
        }
        case kGetConfiguration:
            if (!setup.toHost() || recipient != kRecipientDevice) return StandardOutcome::Stall;
            data.assign(1, state.configuration);
            cut(data, setup.length);
            return StandardOutcome::Ack;
        case kSetConfiguration: {
            if (setup.toHost() || recipient != kRecipientDevice || setup.value > 0xFF) return StandardOutcome::Stall;
            const uint8_t wanted = static_cast<uint8_t>(setup.value);
            uint8_t offered = 0;
            // 0 unconfigures the device without a look at its descriptor; any other value must
            // equal the one offered.
            if (wanted != 0 && (!configurationValue(function.configurationDescriptor(), offered) || offered != wanted))
                return StandardOutcome::Stall;
            state.configuration = wanted;
            data.clear();
            return StandardOutcome::Ack;
        }
        case kClearFeature: {
            if (setup.toHost() || recipient != kRecipientEndpoint || setup.value != kEndpointHalt)
                return StandardOutcome::Stall;
            // The whole low byte is compared, direction bit included, so 0x01 does not match an
            // endpoint 0x81.
            const uint8_t endpoint = setup.index & 0xFF;
            if (setup.index > 0xFF ||
                std::find(state.endpoints.begin(), state.endpoints.end(), endpoint) == state.endpoints.end())
                return StandardOutcome::Stall;
            function.clearHalt(endpoint);
            data.clear();
            return StandardOutcome::Ack;
        }
        case kGetStatus:
        default:
            return StandardOutcome::Stall;
    }
}

}  // namespace sim::usb

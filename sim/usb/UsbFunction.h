// A simulated USB device as the simulated host controller sees it: its
// descriptors, its interfaces and endpoints, and its answers to class
// requests and transfers. The host (UsbHost) handles the standard requests
// itself (GET_DESCRIPTOR from the bytes below, GET/SET_CONFIGURATION,
// CLEAR_FEATURE(ENDPOINT_HALT) through clearHalt, other standard requests
// stall) and passes class and vendor requests and every bulk and interrupt
// transfer to the device. Everything runs on the target's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim::usb {

struct Setup {
    uint8_t requestType = 0;  // bit 7: device to host
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    bool toHost() const { return (requestType & 0x80) != 0; }
};

// How a device answers a request or transfer.
enum class Answer {
    Ack,      // done (data given, or taken)
    Stall,    // the endpoint stalls: the transfer completes with USBStall
    Pending,  // nothing yet (an IN endpoint with no data, a busy OUT endpoint):
              // the device calls FunctionPort::ready(endpoint) when it can go on,
              // and the host asks again
    Error,    // the transfer failed on the bus (a garbled packet that the host's
              // retries did not get through): it completes with USBCRCError, no data
};

enum class EndpointType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct EndpointInfo {
    uint8_t address = 0;  // bit 0x80: IN
    EndpointType type = EndpointType::Bulk;
    uint16_t maxPacket = 64;
};

// An interface as the host announces it to the drivers whose filter matches.
// The host takes this, not the descriptor bytes, so that a device may answer
// GET_DESCRIPTOR with bytes that are deliberately wrong.
struct InterfaceInfo {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    std::vector<EndpointInfo> endpoints;
};

// What the host offers a plugged device.
class FunctionPort {
public:
    virtual ~FunctionPort() = default;
    // Target time in ns since boot.
    virtual int64_t now() const = 0;
    // Runs fn on the target's thread at `at` (ns since boot) while the device
    // stays plugged; the id cancels it.
    virtual uint64_t schedule(int64_t at, std::function<void()> fn) = 0;
    virtual void cancel(uint64_t id) = 0;
    // A Pending transfer of this endpoint can go on: the host asks again. For
    // an IN endpoint without a transfer it also means that data came: the
    // host gives a driver's receive a "data available" notice when the
    // device says so (Function::hasInData).
    virtual void ready(uint8_t endpoint) = 0;
    // The port number (1..) and a folder of the instrument root the device may
    // keep files in (created by the host: <root>/usb/port<N>-<kind>).
    virtual int port() const = 0;
    virtual std::string folder() const = 0;
};

class Function {
public:
    virtual ~Function() = default;

    // "printer-zpl", "printer-ptouch", "keyboard", "scanner", "usbkey", ...
    virtual std::string kind() const = 0;
    // One line for `moxsim usb list` (what it is, what it received).
    virtual std::string describe() const = 0;

    // Standard descriptors, answered to GET_DESCRIPTOR (cut to wLength).
    virtual std::vector<uint8_t> deviceDescriptor() const = 0;
    virtual std::vector<uint8_t> configurationDescriptor() const = 0;  // the whole block
    // The device's class fields and ids for the drivers' filters.
    virtual uint8_t deviceClass() const { return 0; }
    virtual uint8_t deviceSubClass() const { return 0; }
    virtual uint8_t deviceProtocol() const { return 0; }
    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0;
    virtual std::vector<InterfaceInfo> interfaces() const = 0;

    // Plugged into a port / taken out (nothing is asked of it afterwards).
    virtual void attached(FunctionPort* port) { port_ = port; }
    virtual void detached() { port_ = nullptr; }

    // A class or vendor request. For a request to the device (OUT) `data`
    // holds its data stage; for one to the host (IN) the device fills `data`
    // (the host cuts it to wLength).
    virtual Answer control(const Setup& setup, std::vector<uint8_t>& data) = 0;
    // Bulk or interrupt OUT: the device takes up to `length` bytes and says
    // how many in `taken`.
    virtual Answer transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) = 0;
    // Bulk or interrupt IN: the device gives at most `maxLength` bytes in `data`.
    virtual Answer transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) = 0;
    // CLEAR_FEATURE(ENDPOINT_HALT) for one endpoint.
    virtual void clearHalt(uint8_t endpoint) { (void)endpoint; }
    // Whether data waits on an IN endpoint that the driver should be told of
    // (a printer's status reply): while it does and no transfer is in
    // progress on the endpoint, the host completes one receive on its
    // IODevice with a notice (platform/usb/UsbHost.h). A device that only
    // answers reads the driver starts on its own (a keyboard, a USB key)
    // keeps the default.
    virtual bool hasInData(uint8_t endpoint) const {
        (void)endpoint;
        return false;
    }

    // A command of `moxsim usb VERB PORT ARGS...` for this device, as words
    // {VERB, ARGS...}. Returns 0 and a text to show, 22 with a message for
    // words it does not take.
    virtual int command(const std::vector<std::string>& words, std::string& answer) {
        (void)words;
        answer = kind() + " takes no commands";
        return 22;
    }

protected:
    FunctionPort* port_ = nullptr;
};

// Makes a device of a kind from the words of `moxsim usb plug KIND ARGS...`
// ({KIND, ARGS...}); null with a message for an unknown kind or bad words.
// `root` is the instrument root (a relative image path is taken from the
// caller's working folder, which the command passes as `cwd`).
std::shared_ptr<Function> makeFunction(const std::vector<std::string>& words, const std::string& root,
                                       const std::string& cwd, std::string& error);

}  // namespace sim::usb

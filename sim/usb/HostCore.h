// The simulated host controller's state: the ports, the registered driver
// filters, the USB driver's endpoint records and the addresses. Internal to
// sim/usb; everything here runs on the target's thread (UsbHost brings calls
// from other threads there).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/target/TargetServer.h"
#include "sim/usb/HostPlug.h"
#include "sim/usb/UsbFunction.h"

namespace sim::usb {

class HostCore : public std::enable_shared_from_this<HostCore> {
public:
    static constexpr int kPorts = 4;

    HostCore(TargetServer& server, std::string root);

    // Registers "USBHost" and the USB memory regions with the target.
    void install();
    // Detaches every plugged device (the host goes away with the target).
    void shutdown();

    // Into `port` when given (1..kPorts; it must be free), else the first free one.
    int plug(std::shared_ptr<Function> function, std::string* error, int port = 0);
    // 0, or 22 when the port is empty or unknown.
    int unplug(int port);
    std::shared_ptr<Function> device(int port);
    int address(int port);
    std::string list();
    int freeRecords() const { return freeRecords_; }
    void setFreeRecords(int count);
    const std::string& root() const { return root_; }

    // Requests to "USBHost" (status writes, UsbHostProtocol.h).
    Error registerDriver(const std::vector<uint8_t>& data);
    Error unregisterDriver(const std::vector<uint8_t>& data);
    Error openEndpoint(const std::vector<uint8_t>& data);
    Error addMemory(const std::vector<uint8_t>& data);

private:
    struct Driver {
        uint32_t nonce = 0;
        int32_t match[8] = {};
        std::string name;  // its event device's registration
        std::shared_ptr<Device> events;
    };

    bool matches(const Driver& d, const HostPlug& plug, const InterfaceInfo& i) const;
    // Gives `d` every interface of `plug` that nobody claimed and that it
    // matches; the interfaces it got (indexes into plug.interfaces).
    std::vector<size_t> claim(const Driver& d, HostPlug& plug);
    // One event per endpoint of each of these interfaces of `plug`, to `d`.
    void announce(const Driver& d, const HostPlug& plug, uint32_t event, const std::vector<size_t>& which);
    // The interfaces of `plug` that `d` claimed.
    std::vector<size_t> claimedBy(const Driver& d, const HostPlug& plug) const;
    int takeAddress();
    std::shared_ptr<HostPlug>* portOf(int port);

    TargetServer& server_;
    std::string root_;
    std::array<std::shared_ptr<HostPlug>, kPorts> ports_;
    std::vector<Driver> drivers_;  // in registration order: the first that matches an interface claims it
    int freeRecords_;
    int nextAddress_ = 1;
};

}  // namespace sim::usb

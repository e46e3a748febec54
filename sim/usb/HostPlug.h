// A device plugged into a port of the simulated host controller, and the
// IODevices of its endpoints. Internal to sim/usb; everything here runs on
// the target's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/usb/UsbHost.h"
#include "sim/target/Device.h"
#include "sim/usb/HostStandard.h"
#include "sim/usb/UsbFunction.h"

namespace sim::usb {

class HostPlug;

// "USBEndpoint.<address>.<endpoint>": control requests (status kind 0, the
// 8-byte setup), bulk and interrupt transfers (sub-block reads and writes at
// device address 0), the last transfer's status (status kind 1). One transfer
// at a time; each completes one receive on the device. An IN endpoint whose
// device has data waiting (Function::hasInData) and no transfer in progress
// completes one receive with a notice: 0 bytes, USBTransferComplete, its own
// address as the data address; the next one comes only after the status of
// the completion before it was read, and one not yet received is dropped
// when a transfer starts.
class EndpointDevice : public Device, public std::enable_shared_from_this<EndpointDevice> {
public:
    EndpointDevice(std::weak_ptr<HostPlug> plug, EndpointInfo info);
    std::string typeName() const override { return "USBEndpoint"; }
    void submit(DeviceRequest request, DeviceDone done) override;

    uint8_t endpoint() const { return info_.address; }
    // The device asks to be asked again, or (IN) says data came (FunctionPort::ready).
    void ready(uint8_t endpoint);
    // The device was taken out: a transfer in progress completes with
    // USBDeviceNotConnected; from now on every request but the status read
    // fails with ObjectIsClosed.
    void unplugged();

private:
    struct Transfer {
        bool control = false;
        bool toHost = false;
        bool dataStage = false;  // a transfer with memory (a control data stage, bulk, interrupt)
        Setup setup;
        MemorySpan memory;
        std::shared_ptr<void> keepAlive;
        Address address = 0;
        std::vector<uint8_t> data;  // what goes to the host, copied into memory at the end
        size_t moved = 0;
        bool pending = false;  // the device answered Pending: it calls ready()
        uint64_t timer = 0;    // the completion, or a retry after ready()
    };

    Error readStatus(const DeviceRequest& request, DeviceReply& reply);
    Error setup(const std::vector<uint8_t>& packet);
    Error block(DeviceRequest& request);
    // A new transfer starts: a completion of a request without data stage
    // that nobody has received is dropped.
    void begin();
    // Asks the device (again) for the active transfer.
    void attempt();
    // Asks again at once (the device said it can go on).
    void retry();
    // A "data available" notice, when the device has data and nothing else is going on.
    void offerNotice();
    void finishAfter(size_t bytes, uint32_t status);
    void finish(uint32_t status);
    uint32_t kind(const Transfer& t) const;

    std::weak_ptr<HostPlug> plug_;
    EndpointInfo info_;
    bool closed_ = false;
    std::optional<Setup> setup_;  // a control request waiting for its data stage
    std::optional<Transfer> active_;
    bool staleNoData_ = false;  // the last event posted was a completion without data stage
    // What was last posted and has not had its status read yet.
    enum class Unread { None, Completion, Notice };
    Unread unread_ = Unread::None;
    bool attempting_ = false;          // the device is being asked right now
    bool readyDuringAttempt_ = false;  // and it said ready() meanwhile
    USBTransferStatus last_{};
};

class HostPlug : public FunctionPort, public std::enable_shared_from_this<HostPlug> {
public:
    struct Endpoint {
        std::string name;  // its IODevice's registration
        std::shared_ptr<EndpointDevice> device;
        bool reserved = false;  // holds one of the USB driver's endpoint records
    };

    HostPlug(DeviceHost& target, std::shared_ptr<Function> function, int port, int address, std::string folder);

    // FunctionPort
    int64_t now() const override;
    uint64_t schedule(int64_t at, std::function<void()> fn) override;
    void cancel(uint64_t id) override;
    void ready(uint8_t endpoint) override;
    int port() const override { return port_; }
    std::string folder() const override { return folder_; }

    Function& function() { return *function_; }
    const std::shared_ptr<Function>& functionPtr() const { return function_; }
    int address() const { return address_; }
    bool plugged() const { return plugged_; }
    StandardState& standard() { return standard_; }

    // Reads what the device announces: its ids and the interfaces of
    // alternate 0 with their sound endpoints (one IODevice each), then
    // attaches it to this port.
    void attach();
    // Takes it out: transfers in progress end, its timers stop, it is detached.
    void unplug();

    Endpoint* endpoint(uint8_t address);
    std::vector<InterfaceInfo> interfaces;  // as announced to the drivers
    // The nonce of the filter that claimed each interface (none: nobody matched it).
    std::vector<std::optional<uint32_t>> claimedBy;
    std::vector<Endpoint> endpoints;
    uint8_t deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0;
    uint16_t vendorId = 0, productId = 0;

private:
    DeviceHost& target_;
    std::shared_ptr<Function> function_;
    int port_;
    int address_;
    std::string folder_;
    bool plugged_ = false;
    StandardState standard_;
    std::set<uint64_t> timers_;
};

}  // namespace sim::usb

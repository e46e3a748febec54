// The interface through which devices (the measurement board, the USB host,
// user-mode services) plug into the simulated target.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"

namespace sim {

// Shared memory of a region, valid while the region exists.
struct MemorySpan {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Something a device tells its users: a transfer's completion or an interrupt.
// It completes one receive on the device (synchronous or through an activity).
struct DeviceEvent {
    Error status = Success;
    std::vector<uint8_t> data;  // copied into the receiver's data buffer, if any
    bool immediate = false;     // or two words for an immediate buffer
    uint32_t word0 = 0, word1 = 0;
};

class Device;

// What the target offers a device.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    // Target time in ns since boot (the time base of every clock).
    virtual int64_t now() const = 0;
    // Runs fn on the target at time `at` (ns since boot); the id cancels it.
    virtual uint64_t schedule(int64_t at, std::function<void()> fn) = 0;
    virtual void cancel(uint64_t id) = 0;
    // Queues an event for the device's receivers.
    virtual void post(Device* device, DeviceEvent event) = 0;
    // Drops events not yet received (a device reset).
    virtual void clearEvents(Device* device) = 0;
};

// One request of a device user, for devices that answer later.
struct DeviceRequest {
    enum Kind {
        ReadRegister,
        WriteRegister,
        ReadExtended,
        ReadStatus,
        WriteStatus,
        ReadBlock,
        WriteBlock,
        WriteBuffers
    };
    Kind kind = ReadRegister;
    Value reg = 0;     // register, status kind
    Value index = 0;   // extended register index
    Value value = 0;   // value written
    Value length = 0;  // status or block length
    Address deviceAddress = 0;
    std::vector<uint8_t> data;                  // status written
    std::vector<std::vector<uint8_t>> buffers;  // buffer writes
    MemorySpan memory;                          // block transfers
    Address address = 0;                        // block transfers: the target address given (inside the region)
    std::shared_ptr<void> keepAlive;            // holds the memory while the transfer runs
};

struct DeviceReply {
    Error status = Success;
    Value value = 0;
    std::vector<uint8_t> data;
};

using DeviceDone = std::function<void(DeviceReply)>;

class Device {
public:
    virtual ~Device() = default;
    virtual std::string typeName() const { return "IODevice"; }

    // Every request comes here. The default answers at once through the
    // operations below; a device that answers later overrides it.
    virtual void submit(DeviceRequest request, DeviceDone done);

    virtual Error readRegister(Value reg, Value& out);
    virtual Error writeRegister(Value reg, Value value);
    virtual Error readExtendedRegister(Value reg, Value index, Value& out);
    virtual Error readStatus(Value kind, std::vector<uint8_t>& out, Value length);
    virtual Error writeStatus(Value kind, const std::vector<uint8_t>& data);
    // Transfers start here and complete with an event posted to the host.
    virtual Error readBlock(Address deviceAddress, MemorySpan memory);
    virtual Error writeBlock(Address deviceAddress, MemorySpan memory);
    virtual Error writeBuffers(const std::vector<std::vector<uint8_t>>& buffers);

    void attach(DeviceHost* host) { host_ = host; }
    DeviceHost* host() const { return host_; }

protected:
    DeviceHost* host_ = nullptr;
};

// A memory-mapped window whose bytes are device registers.
class MemoryWindow {
public:
    virtual ~MemoryWindow() = default;
    virtual void write8(uint64_t offset, uint8_t value) = 0;
    virtual uint8_t read8(uint64_t offset) = 0;
};

}  // namespace sim

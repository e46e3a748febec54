// Kernel calls on IODevices: register, status and block requests, and devices served by programs
// (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class DeviceCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void request(KernelCall& c);
    // Reads the request's operands; false when it was answered already.
    bool readRequest(KernelCall& c, DeviceRequest& req);
    void createUserDevice(KernelCall& c);
    // Resolves (region, address, length) to shared memory.
    Error resolveSpan(AddressSpace* as, Object h, Address address, Value length, MemorySpan& span,
                      std::shared_ptr<void>& keep);
};

}  // namespace sim

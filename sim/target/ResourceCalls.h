// Kernel calls on the resource registry and on handles: registering, requesting and unregistering
// named objects, closing a handle (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class ResourceCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void close(KernelCall& c);
    void registerResource(KernelCall& c);
    void request(KernelCall& c);
    void unregisterResource(KernelCall& c);
};

}  // namespace sim

// Kernel calls on connections: creation, synchronous send, and the receive on any receivable object
// (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class ConnectionCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void create(KernelCall& c);
    void send(KernelCall& c);
    void receive(KernelCall& c);
};

}  // namespace sim

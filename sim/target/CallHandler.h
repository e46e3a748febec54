// The kernel calls on one kind of object (internal to sim/target). The
// server routes each task's call to the handler of its kind; a handler
// answers it through the KernelCall, at once or when the call completes.
#pragma once

#include "sim/target/TargetServer.h"

namespace sim {

class KernelCall;

class CallHandler {
public:
    explicit CallHandler(TargetServer::Impl& kernel) : k_(kernel) {}
    virtual ~CallHandler() = default;
    CallHandler(const CallHandler&) = delete;
    CallHandler& operator=(const CallHandler&) = delete;

    virtual void handle(KernelCall& call) = 0;

protected:
    TargetServer::Impl& k_;
};

}  // namespace sim

// Kernel calls on tasks: creation, running and halting, identity, priority, exit and sleep
// (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class TaskCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void create(KernelCall& c);
    void onTask(KernelCall& c);
    void sleep(KernelCall& c);
};

}  // namespace sim

// Kernel calls on activities: the asynchronous receives and sends of a task and its wait for their
// completion (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class ActivityCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void create(KernelCall& c);
    void onActivity(KernelCall& c);
    void start(KernelCall& c);
    void wait(KernelCall& c);
};

}  // namespace sim

// Kernel calls on semaphores (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class SemaphoreCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void create(KernelCall& c);
    void wait(KernelCall& c);
    void onSemaphore(KernelCall& c);
};

}  // namespace sim

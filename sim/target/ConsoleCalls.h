// Kernel calls on the target itself: the debug console and a target reset (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class ConsoleCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;
};

}  // namespace sim

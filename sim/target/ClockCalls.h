// Kernel calls on clocks and their alarms (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class ClockCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void createVirtual(KernelCall& c);
    void setTime(KernelCall& c);
    void setAlarm(KernelCall& c);
};

}  // namespace sim

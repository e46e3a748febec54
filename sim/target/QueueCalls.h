// Kernel calls on message queues (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class QueueCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void create(KernelCall& c);
    void send(KernelCall& c, QueueObj& q);
    void notify(KernelCall& c, const std::shared_ptr<QueueObj>& q);
};

}  // namespace sim

#include "sim/target/KernelCall.h"

#include <string>

namespace sim {

using namespace kproto;

bool KernelCall::bad() {
    if (!in.bad()) return false;
    kernel.log("malformed request " + std::to_string(op) + " from task " + task->name);
    done(ArgumentError);
    return true;
}

void KernelCall::unknown() {
    kernel.log("unknown request " + std::to_string(op) + " from task " + task->name);
    done(OperationNotImplemented);
}

bool KernelCall::mayBlock() const {
    switch (op) {
        case OpSleep:
        case OpWaitSemaphore:
        case OpSend:
        case OpReceive:
        case OpWaitActivity:
        case OpQueueReceive:
        case OpReadRegister:
        case OpWriteRegister:
        case OpReadExtendedRegister:
        case OpReadStatus:
        case OpWriteStatus: return true;
        default: return false;
    }
}

WaitPtr KernelCall::newWait(std::vector<Capacity> caps) const {
    auto w = std::make_shared<Wait>();
    w->task = task;
    w->caps = std::move(caps);
    return w;
}

Message KernelCall::readMessage(bool& rpc, std::vector<Capacity>& replyCaps) {
    Message m;
    m.segs = readSegments(in);
    rpc = in.u32() != 0;
    replyCaps = readCapacities(in);
    return m;
}

}  // namespace sim

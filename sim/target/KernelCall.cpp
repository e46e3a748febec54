/*
 * Holds what the call handlers share: replies that carry a new handle, error replies that are also
 * logged, and the reading of a send. A helper that finds a fault answers the call itself, so a
 * handler that gets false or null back from it returns without replying again.
 */
#include "sim/target/KernelCall.h"

#include <string>

namespace sim {

using namespace kproto;

void KernelCall::doneWithHandle(const Ref& obj) {
    Writer w;
    w.u32(kernel.addHandle(as, obj));
    done(Success, w);
}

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
        case OpWriteStatus:
            return true;
        default:
            return false;
    }
}

WaitPtr KernelCall::newWait(std::vector<Capacity> caps) const {
    auto w = std::make_shared<Wait>();
    w->task = task;
    w->caps = std::move(caps);
    return w;
}

// The fields are read in the order they were sent, and the malformed check comes before the
// lookup, so that a bad request gets one answer, not two.
bool KernelCall::readSend(Object h, std::shared_ptr<EndObj>& end, Message& m) {
    m.segs = readSegments(in);
    m.rpc = in.u32() != 0;
    m.replyCaps = readCapacities(in);
    if (bad()) return false;
    end = find<EndObj>(h, KindConnection);
    return end != nullptr;
}

}  // namespace sim

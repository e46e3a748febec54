// One kernel call of a task as its handler sees it (internal to sim/target):
// who called, the request still to be read, and the ways to answer it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/KernelProtocol.h"
#include "sim/target/Objects.h"
#include "sim/target/TargetServerImpl.h"

namespace sim {

class KernelCall {
public:
    KernelCall(TargetServer::Impl& kernel, Task* task, uint32_t op, kproto::Reader& in)
        : kernel(kernel), task(task), as(task->as), op(op), in(in) {}

    TargetServer::Impl& kernel;
    Task* const task;
    AddressSpace* const as;
    const uint32_t op;
    kproto::Reader& in;

    void done(Error e) { kernel.replyTask(task, e); }
    void done(Error e, const kproto::Writer& w, int passFd = -1) { kernel.replyTask(task, e, w.body(), passFd); }
    // True (and answered with ArgumentError) when the request was malformed.
    bool bad();
    // Answers a call no handler knows.
    void unknown();
    // A call that may wait; after a deadlock it fails at once.
    bool mayBlock() const;
    // A wait of the calling task, with the receive buffers it offers.
    WaitPtr newWait(std::vector<kproto::Capacity> caps = {}) const;
    // A message as sent: its segments, whether it is an RPC and the reply's buffers.
    Message readMessage(bool& rpc, std::vector<kproto::Capacity>& replyCaps);
};

}  // namespace sim

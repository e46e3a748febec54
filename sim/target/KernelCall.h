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
    void done(Error e, const kproto::Writer& w, int passFd = -1) {
        kernel.replyTask(task, e, w.bodyData(), w.bodySize(), passFd);
    }
    // Answers with a new handle of the caller's to obj.
    void doneWithHandle(const Ref& obj);
    // The object of kind `kind` behind handle h; null (and the call answered
    // with the error) when there is none.
    template <class T>
    std::shared_ptr<T> find(Object h, kproto::Kind kind) {
        Error err = Success;
        auto obj = kernel.lookup<T>(as, h, kind, err);
        if (!obj) done(err);
        return obj;
    }
    // True (and answered with ArgumentError) when the request was malformed.
    bool bad();
    // Answers a call no handler knows.
    void unknown();
    // A call that may wait; after a deadlock it fails at once.
    bool mayBlock() const;
    // A wait of the calling task, with the receive buffers it offers.
    WaitPtr newWait(std::vector<kproto::Capacity> caps = {}) const;
    // A send's message (segments, RPC or not, the reply's buffers) and the
    // connection end it goes out on; false when the call was answered already.
    bool readSend(Object h, std::shared_ptr<EndObj>& end, Message& m);
};

}  // namespace sim

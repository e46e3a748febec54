/*
 * Creates connections and starts a task's synchronous sends and receives, which, once their
 * operands are accepted, go on through a wait handed to the kernel.
 */
#include "sim/target/ConnectionCalls.h"

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

void ConnectionCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpCreateConnection:
            return create(c);
        case OpSend:
            return send(c);
        case OpReceive:
            return receive(c);
        default:
            return c.unknown();
    }
}

void ConnectionCalls::create(KernelCall& c) {
    auto a = std::make_shared<EndObj>();
    auto b = std::make_shared<EndObj>();
    a->peer = b;
    b->peer = a;
    Writer w;
    w.u32(k_.addHandle(c.as, a)).u32(k_.addHandle(c.as, b));
    c.done(Success, w);
}

void ConnectionCalls::send(KernelCall& c) {
    Object h = c.in.u32();
    Message m;
    std::shared_ptr<EndObj> e;
    if (!c.readSend(h, e, m)) return;
    // The reply capacities are read before m is moved away, and the task is blocked before the
    // send so that a delivery completing at once finds the wait in place.
    auto w = c.newWait(m.replyCaps);
    k_.block(c.task, m.rpc ? "SynchronousSend (RPC)" : "SynchronousSend", w, -1);
    k_.sendOnEnd(e, std::move(m), w);
}

// A receive on any receivable object: a connection end, a device, a clock, a
// semaphore or a message queue.
void ConnectionCalls::receive(KernelCall& c) {
    Object h = c.in.u32();
    int64_t timeout = c.in.i64();
    auto caps = readCapacities(c.in);
    if (c.bad()) return;
    Ref obj;
    // A handle that cannot be received on is answered here, before a wait exists.
    Error err = k_.receivable(c.as, h, obj);
    if (err != Success) return c.done(err);
    k_.waitForObject(c.task, obj, c.newWait(std::move(caps)), "SynchronousReceive on " + k_.kindName(obj->kind),
                     timeout, Success);
}

}  // namespace sim

#include "sim/target/ConnectionCalls.h"

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

void ConnectionCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpCreateConnection: return create(c);
        case OpSend: return send(c);
        case OpReceive: return receive(c);
        default: return c.unknown();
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
    bool rpc;
    std::vector<Capacity> caps;
    Message m = c.readMessage(rpc, caps);
    if (c.bad()) return;
    Error err = Success;
    auto e = k_.lookup<EndObj>(c.as, h, KindConnection, err);
    if (!e) return c.done(err);
    auto w = c.newWait(caps);
    k_.block(c.task, rpc ? "SynchronousSend (RPC)" : "SynchronousSend", w, -1);
    k_.sendOnEnd(e, std::move(m.segs), rpc, std::move(caps), w);
}

// A receive on any receivable object: a connection end, a device, a clock, a
// semaphore or a message queue.
void ConnectionCalls::receive(KernelCall& c) {
    Object h = c.in.u32();
    int64_t timeout = c.in.i64();
    auto caps = readCapacities(c.in);
    if (c.bad()) return;
    Ref obj;
    Error err = k_.receivable(c.as, h, obj);
    if (err != Success) return c.done(err);
    k_.waitForObject(c.task, obj, c.newWait(std::move(caps)), "SynchronousReceive on " + k_.kindName(obj->kind),
                     timeout, Success);
}

}  // namespace sim

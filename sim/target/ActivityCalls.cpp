/*
 * Serves the kernel calls on activities, the objects through which a task runs sends and receives
 * without blocking. Starting an operation stores a fresh Wait as the activity's current one and
 * passes it to the kernel object k_. A finished result sits in the activity until a check collects
 * it, while a waiting task has k_ pick one up for it.
 */
#include "sim/target/ActivityCalls.h"

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

// Any other operation is taken to begin with an activity handle, so onActivity looks that up
// before it can reject an unknown number.
void ActivityCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpCreateActivity:
            return create(c);
        case OpAsyncReceive:
        case OpAsyncSend:
            return start(c);
        case OpWaitActivity:
            return wait(c);
        default:
            return onActivity(c);
    }
}

void ActivityCalls::create(KernelCall& c) {
    Object th = c.in.u32();
    Value prio = c.in.u32();
    Address id = static_cast<Address>(c.in.u64());
    if (c.bad()) return;
    auto owner = c.find<Task>(th, KindTask);
    if (!owner) return;
    auto a = std::make_shared<ActivityObj>();
    // A plain pointer that does not keep the task alive; start() refuses an activity whose owner
    // is null.
    a->owner = owner.get();
    a->priority = prio;
    a->id = id;
    a->handle = k_.addHandle(c.as, a);
    Writer w;
    w.u32(a->handle);
    c.done(Success, w);
}

void ActivityCalls::onActivity(KernelCall& c) {
    auto a = c.find<ActivityObj>(c.in.u32(), KindActivity);
    if (!a) return;
    switch (c.op) {
        case OpResetActivity:
            k_.resetActivity(a);
            return c.done(Success);
        case OpSetActivityPriority:
            a->priority = c.in.u32();
            return c.done(Success);
        case OpCheckActivity:
            break;
        default:
            return c.unknown();
    }
    // The call itself answers Success in all three cases; the activity's state is the first word
    // of the body. A stored completion is reported once, followed by its payload, and the next
    // check finds the activity waiting or idle.
    Writer w;
    if (a->completed) {
        // Taking the status here consumes the completion.
        a->completed = false;
        w.i32(a->status);
        w.raw(a->payload.data(), a->payload.size());
        a->payload.clear();
    } else if (a->current) {
        w.i32(WaitingForAReply);
    } else {
        w.i32(IdleActivity);
    }
    c.done(Success, w);
}

// An asynchronous receive or send; its completion goes to the activity's owner.
void ActivityCalls::start(KernelCall& c) {
    Object ah = c.in.u32();
    Object h = c.in.u32();
    auto a = c.find<ActivityObj>(ah, KindActivity);
    if (!a) return;
    if (a->owner == nullptr) return c.done(ObjectIsClosed);
    auto w = std::make_shared<Wait>();
    w->activity = a;
    if (c.op == OpAsyncReceive) {
        w->caps = readCapacities(c.in);
        if (c.bad()) return;
        // Reached only once the capacities have parsed, so a malformed request leaves the earlier
        // operation running. A handle refused by receivable() comes later, when that operation is
        // already reset.
        if (a->current) k_.resetActivity(a);
        a->completed = false;
        a->current = w;
        Ref obj;
        Error err = k_.receivable(c.as, h, obj);
        if (err != Success) {
            // Retires the new wait, so the activity does not report a receive that never started.
            w->active = false;
            a->current.reset();
            return c.done(err);
        }
        k_.awaitObject(obj, w);
        return c.done(Success);
    }
    Message m;
    std::shared_ptr<EndObj> e;
    if (!c.readSend(h, e, m)) return;
    // An earlier send the peer has not taken is cancelled.
    if (a->current) k_.resetActivity(a);
    a->completed = false;
    // The room for the reply has to be copied before the message is moved away below.
    w->caps = m.replyCaps;
    a->current = w;
    k_.sendOnEnd(e, std::move(m), w);
    c.done(Success);
}

void ActivityCalls::wait(KernelCall& c) {
    int64_t timeout = c.in.i64();
    if (c.bad()) return;
    auto w = c.newWait();
    // The request names no activity: the wait is for the calling task, and takeActivity fills the
    // answer's body when it ends.
    w->activities = true;
    Task* t = c.task;
    k_.waitFor(t, w, "WaitForActivity", timeout, OperationTimedOut, nullptr,
               [this, t](const WaitPtr&, Error&, std::vector<uint8_t>& body) { return k_.takeActivity(t, body); });
}

}  // namespace sim

/*
 * Serves queues of fixed-size messages. A send hands its message straight to a waiting receiver if
 * there is one, and otherwise stores it while there is room. Storing a message also completes the
 * activity that notify left on the queue.
 */
#include "sim/target/QueueCalls.h"

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

void QueueCalls::handle(KernelCall& c) {
    if (c.op == OpCreateMessageQueue) return create(c);
    auto q = c.find<QueueObj>(c.in.u32(), KindMessageQueue);
    if (!q) return;
    switch (c.op) {
        case OpQueueInfo: {
            Writer w;
            w.u32(q->capacity).u32(q->size);
            return c.done(Success, w);
        }
        case OpQueueSend:
            return send(c, *q);
        case OpQueueReceive: {
            bool wait = c.in.u32() != 0;
            if (c.bad()) return;
            return k_.waitForObject(c.task, q, c.newWait(), "receive on message queue", wait ? -1 : 0,
                                    ResourceNotAvailable);
        }
        case OpQueueNotify:
            return notify(c, q);
        default:
            return c.unknown();
    }
}

void QueueCalls::create(KernelCall& c) {
    Value n = c.in.u32();
    Value size = c.in.u32();
    if (c.bad()) return;
    if (n == 0 || size == 0 || size > 4096 || n > 65536) return c.done(ArgumentError);
    auto q = std::make_shared<QueueObj>();
    q->capacity = n;
    q->size = size;
    c.doneWithHandle(q);
}

void QueueCalls::send(KernelCall& c, QueueObj& q) {
    auto data = c.in.blob();
    if (c.bad()) return;
    // Messages take the queue's size: with a size of 16, 10 bytes are padded with six zeros and 20
    // are cut to 16.
    data.resize(q.size);
    // A message taken by a receiver never enters the queue, so neither the capacity nor the notify
    // wait comes into play.
    if (WaitPtr w = q.receivers.takeActive()) {
        Writer pw;
        pw.blob(data.data(), data.size());
        k_.complete(w, Success, pw.body());
        return c.done(Success);
    }
    if (q.messages.size() >= q.capacity) return c.done(TooManyOutstandingRequests);
    q.messages.push_back(std::move(data));
    if (q.notify && q.notify->active) {
        // A notify is good for one message: its slot is emptied before the wait completes.
        WaitPtr n = std::move(q.notify);
        q.notify.reset();
        k_.complete(n, Success);
    }
    c.done(Success);
}

// An activity that completes once the queue holds a message.
void QueueCalls::notify(KernelCall& c, const std::shared_ptr<QueueObj>& q) {
    auto a = c.find<ActivityObj>(c.in.u32(), KindActivity);
    if (!a) return;
    // An activity has one current wait, so an outstanding one is reset before the new one takes
    // its place.
    if (a->current) k_.resetActivity(a);
    auto w = std::make_shared<Wait>();
    w->activity = a;
    a->current = w;
    if (!q->messages.empty()) {
        // With a message already stored there is no need to wait for the next send.
        k_.complete(w, Success);
    } else {
        q->notify = w;
    }
    c.done(Success);
}

}  // namespace sim

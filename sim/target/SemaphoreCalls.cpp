/*
 * Creates semaphores and carries out waits, releases and reads on them. A release goes to an
 * active waiter first and raises the count only when there is none, so a waiter's unit does not
 * pass through the count.
 */
#include "sim/target/SemaphoreCalls.h"

#include <algorithm>

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

void SemaphoreCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpCreateSemaphore:
            return create(c);
        case OpWaitSemaphore:
            return wait(c);
        default:
            return onSemaphore(c);
    }
}

void SemaphoreCalls::create(KernelCall& c) {
    int64_t initial = c.in.u32();
    bool binary = c.in.u32() != 0;
    if (c.bad()) return;
    auto s = std::make_shared<SemaphoreObj>();
    // A binary semaphore starts at 0 or 1: an initial value of 5 becomes 1.
    s->count = binary ? std::min<int64_t>(initial, 1) : initial;
    s->binary = binary;
    c.doneWithHandle(s);
}

void SemaphoreCalls::wait(KernelCall& c) {
    Object h = c.in.u32();
    int64_t timeout = c.in.i64();
    if (c.bad()) return;
    auto s = c.find<SemaphoreObj>(h, KindSemaphore);
    if (!s) return;
    k_.waitForObject(c.task, s, c.newWait(), "WaitForSemaphore", timeout, ResourceNotAvailable);
}

void SemaphoreCalls::onSemaphore(KernelCall& c) {
    // The lookup comes before the switch, so an unknown operation is reported as such only if the
    // handle names a semaphore.
    auto s = c.find<SemaphoreObj>(c.in.u32(), KindSemaphore);
    if (!s) return;
    switch (c.op) {
        case OpTryClearSemaphore:
            s->count = 0;
            return c.done(Success);
        case OpGetSemaphoreValue: {
            Writer w;
            w.u32(static_cast<uint32_t>(s->count));
            return c.done(Success, w);
        }
        case OpReleaseSemaphore:
            if (WaitPtr w = s->waiters.takeActive()) {
                // Handed straight to the waiter, who holds it now.
                if (s->binary) s->holderAsid = TargetServer::Impl::asidOf(w);
                k_.complete(w, Success);
            } else {
                // Two releases with nobody waiting take a counting semaphore from 0 to 2, a binary
                // one from 0 to 1.
                if (!s->binary || s->count == 0) s->count++;
                s->holderAsid = 0;
            }
            return c.done(Success);
        default:
            return c.unknown();
    }
}

}  // namespace sim

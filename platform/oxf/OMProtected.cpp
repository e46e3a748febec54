#include "platform/oxf/OMProtected.h"

#include "platform/oxf/OXF.h"

namespace {

int64_t nowNs() {
    Time t{};
    if (GetClockTime(AddressSpaceClock, &t) != Success) return 0;
    return TimeToNanoseconds(t);
}

}  // namespace

OMProtected::~OMProtected() {
    Semaphore s = sem_.exchange(0);
    if (s != 0) CloseSemaphore(s);
}

Semaphore OMProtected::semaphore() const {
    Semaphore s = sem_.load(std::memory_order_acquire);
    if (s != 0) return s;
    Semaphore mine = 0;
    // Empty: it holds only the lock handed from a holder to a waiter.
    if (CreateSemaphore(0, &mine) != Success) return 0;
    Semaphore expected = 0;
    if (!sem_.compare_exchange_strong(expected, mine)) {
        CloseSemaphore(mine);  // another task made it first
        return expected;
    }
    return mine;
}

void OMProtected::taken(Task me) const {
    owner_.store(me, std::memory_order_release);
    depth_ = 1;
}

// A hand-over just taken from the semaphore: true when it was a stray, let
// by (a taker left it behind; the one meant for this taker is still to come).
bool OMProtected::absorbStray() const {
    uint64_t v = state_.load();
    while (straysIn(v) > 0) {
        if (state_.compare_exchange_weak(v, v - kStray)) return true;
    }
    return false;
}

// A taker whose wait ended without the lock. Alone in the count, it has been
// handed the lock (its holder let go after it came and found it counted):
// it takes the hand-over, which is there or on its way, rather than leave it
// for a later taker that would then share the lock. Otherwise it leaves the
// count, and the holder's hand-over, if any, goes to another waiter. For
// lock(), which has no limit.
bool OMProtected::leaveOrTake(Semaphore s) const {
    uint64_t v = state_.load();
    for (;;) {
        if (takersIn(v) <= 1) {
            while (s != 0 && WaitForSemaphore(s) == Success) {
                if (!absorbStray()) return true;
            }
            state_.fetch_sub(kTaker);
            return false;
        }
        if (state_.compare_exchange_weak(v, v - kTaker)) return false;
    }
}

// Waits on the semaphore for the lock's hand-over until `deadlineNs` on the
// address space's clock (-1: no limit): true when handed the lock, false
// when this taker has left the count. Never past the limit: a hand-over to
// it alone that has not come by then is left as a stray.
bool OMProtected::waitHandOver(Semaphore s, int64_t deadlineNs) const {
    for (;;) {
        Error e = Failure;
        if (s != 0) {
            if (deadlineNs < 0) {
                e = WaitForSemaphore(s);
            } else {
                const int64_t left = deadlineNs - nowNs();
                Time limit = TimeFromNanoseconds(left > 0 ? left : 0);
                e = TimedWaitForSemaphore(s, &limit);
            }
        }
        if (e == Success) {
            if (absorbStray()) continue;
            return true;
        }
        if (deadlineNs < 0) return leaveOrTake(s);
        // Run out. Others counted: the holder's hand-over, if any, goes to
        // one of them. Alone: the holder has let go to this taker; its
        // hand-over is taken if it is there, else left as a stray.
        uint64_t v = state_.load();
        for (;;) {
            if (takersIn(v) > 1) {
                if (state_.compare_exchange_weak(v, v - kTaker)) return false;
                continue;
            }
            if (s != 0 && TryToObtainSemaphore(s) == Success) {
                if (!absorbStray()) return true;
                v = state_.load();
                continue;
            }
            if (state_.compare_exchange_weak(v, v - kTaker + kStray)) return false;
        }
    }
}

void OMProtected::lock() const {
    Task me = CurrentTask();
    if (me != 0 && owner_.load(std::memory_order_acquire) == me) {
        ++depth_;
        return;
    }
    // Free: taken without a kernel call. Held: the taker waits on the
    // semaphore, where the target sees it blocked, until the holder hands
    // the lock over.
    if (takersIn(state_.fetch_add(kTaker)) != 0 && !waitHandOver(semaphore(), -1)) {
        OXF::errorOutput("OMProtected: the lock's semaphore cannot be taken\n");
        return;
    }
    taken(me);
}

bool OMProtected::tryLock() const {
    Task me = CurrentTask();
    if (me != 0 && owner_.load(std::memory_order_acquire) == me) {
        ++depth_;
        return true;
    }
    uint64_t v = state_.load();
    for (;;) {
        if (takersIn(v) != 0) return false;
        if (state_.compare_exchange_weak(v, v + kTaker)) break;
    }
    taken(me);
    return true;
}

bool OMProtected::tryLockFor(int ms) const {
    Task me = CurrentTask();
    if (me != 0 && owner_.load(std::memory_order_acquire) == me) {
        ++depth_;
        return true;
    }
    const int64_t deadline = nowNs() + static_cast<int64_t>(ms > 0 ? ms : 0) * 1000000;
    if (takersIn(state_.fetch_add(kTaker)) != 0 && !waitHandOver(semaphore(), deadline)) return false;
    taken(me);
    return true;
}

void OMProtected::unlock() const {
    Task me = CurrentTask();
    if (owner_.load(std::memory_order_acquire) != me || depth_ <= 0) {
        OXF::errorOutput("OMProtected: unlock by a task that does not hold the lock ignored\n");
        return;
    }
    if (--depth_ > 0) return;
    owner_.store(0, std::memory_order_release);
    // Handed to the first waiter in the semaphore's queue, ahead of anyone
    // who comes later (this holder too, when it takes the lock again at once).
    if (takersIn(state_.fetch_sub(kTaker)) > 1) {
        Semaphore s = semaphore();
        if (s == 0 || ReleaseSemaphore(s) != Success)
            OXF::errorOutput("OMProtected: the lock could not be handed to its waiter\n");
    }
}

bool OMProtected::isLockedByCurrentTask() const {
    Task me = CurrentTask();
    return me != 0 && owner_.load(std::memory_order_acquire) == me;
}

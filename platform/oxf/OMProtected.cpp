#include "platform/oxf/OMProtected.h"

#include "platform/oxf/OXF.h"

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

// A taker whose wait ended without the lock. Alone in the count, it has been
// handed the lock (its holder let go after it came and found it counted):
// it takes the hand-over, which is there or on its way, rather than leave it
// for a later taker that would then share the lock. Otherwise it leaves the
// count, and the holder's hand-over, if any, goes to another waiter.
bool OMProtected::leaveOrTake(Semaphore s) const {
    int c = takers_.load();
    for (;;) {
        if (c <= 1) {
            if (s != 0 && WaitForSemaphore(s) == Success) return true;
            takers_.fetch_sub(1);
            return false;
        }
        if (takers_.compare_exchange_weak(c, c - 1)) return false;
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
    if (takers_.fetch_add(1) != 0) {
        Semaphore s = semaphore();
        if (s == 0 || WaitForSemaphore(s) != Success) {
            if (!leaveOrTake(s)) {
                OXF::errorOutput("OMProtected: the lock's semaphore cannot be taken\n");
                return;
            }
        }
    }
    taken(me);
}

bool OMProtected::tryLock() const {
    Task me = CurrentTask();
    if (me != 0 && owner_.load(std::memory_order_acquire) == me) {
        ++depth_;
        return true;
    }
    int free = 0;
    if (!takers_.compare_exchange_strong(free, 1)) return false;
    taken(me);
    return true;
}

bool OMProtected::tryLockFor(int ms) const {
    Task me = CurrentTask();
    if (me != 0 && owner_.load(std::memory_order_acquire) == me) {
        ++depth_;
        return true;
    }
    if (takers_.fetch_add(1) != 0) {
        Semaphore s = semaphore();
        Time limit = TimeFromMilliseconds(ms > 0 ? ms : 0);
        if ((s == 0 || TimedWaitForSemaphore(s, &limit) != Success) && !leaveOrTake(s)) return false;
    }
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
    if (takers_.fetch_sub(1) > 1) {
        Semaphore s = semaphore();
        if (s == 0 || ReleaseSemaphore(s) != Success)
            OXF::errorOutput("OMProtected: the lock could not be handed to its waiter\n");
    }
}

bool OMProtected::isLockedByCurrentTask() const {
    Task me = CurrentTask();
    return me != 0 && owner_.load(std::memory_order_acquire) == me;
}

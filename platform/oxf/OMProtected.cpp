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
    if (CreateBinarySemaphore(&mine) != Success) return 0;
    Semaphore expected = 0;
    if (!sem_.compare_exchange_strong(expected, mine)) {
        CloseSemaphore(mine);  // another task made it first
        return expected;
    }
    return mine;
}

void OMProtected::lock() const {
    Task me = CurrentTask();
    if (me != 0 && owner_.load(std::memory_order_acquire) == me) {
        ++depth_;
        return;
    }
    Semaphore s = semaphore();
    if (s == 0 || WaitForSemaphore(s) != Success) {
        OXF::errorOutput("OMProtected: the lock's semaphore cannot be taken\n");
        return;
    }
    owner_.store(me, std::memory_order_release);
    depth_ = 1;
}

bool OMProtected::tryLock() const {
    Task me = CurrentTask();
    if (me != 0 && owner_.load(std::memory_order_acquire) == me) {
        ++depth_;
        return true;
    }
    Semaphore s = semaphore();
    if (s == 0 || TryToObtainSemaphore(s) != Success) return false;
    owner_.store(me, std::memory_order_release);
    depth_ = 1;
    return true;
}

bool OMProtected::tryLockFor(int ms) const {
    Task me = CurrentTask();
    if (me != 0 && owner_.load(std::memory_order_acquire) == me) {
        ++depth_;
        return true;
    }
    Semaphore s = semaphore();
    if (s == 0) return false;
    Time limit = TimeFromMilliseconds(ms > 0 ? ms : 0);
    if (TimedWaitForSemaphore(s, &limit) != Success) return false;
    owner_.store(me, std::memory_order_release);
    depth_ = 1;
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
    ReleaseSemaphore(sem_.load(std::memory_order_acquire));
}

bool OMProtected::isLockedByCurrentTask() const {
    Task me = CurrentTask();
    return me != 0 && owner_.load(std::memory_order_acquire) == me;
}

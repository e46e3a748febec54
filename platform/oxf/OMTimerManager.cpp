/*
 * Keeps timeouts in a linked list sorted by due time and hands each to its destination's thread
 * once the clock reaches it. A newly scheduled timeout that comes first releases wakeSem_, on
 * which the timer task sleeps until the earliest due time; the task then moves whatever is due
 * into the thread queues and wakes those threads. The list is shared under m_, which is taken
 * before a thread's own lock. Nothing fires until init has started the task, and end stops the
 * task before it frees the list.
 */
#include "platform/oxf/OMTimerManager.h"

#include <vector>

#include "platform/oxf/OMReactive.h"
#include "platform/oxf/OMThread.h"
#include "platform/oxf/OMTimeout.h"
#include "platform/oxf/OXF.h"

OMTimerManager* OMTimerManager::instance() {
    static OMTimerManager* tm = new OMTimerManager;  // lives until exit
    return tm;
}

int64_t OMTimerManager::now() const {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t);
}

bool OMTimerManager::init(unsigned tickMs, unsigned maxTimeouts) {
    {
        std::lock_guard<std::mutex> g(m_);
        // A second init keeps the tick and limit of the first; new values take effect only after
        // end.
        if (running_) return true;
        tickMs_ = tickMs != 0 ? tickMs : DefaultTickMs;
        maxTimeouts_ = maxTimeouts != 0 ? maxTimeouts : DefaultMaxTimeouts;
        stop_ = false;
        // INT64_MAX means no expiry is awaited, so the first timeout scheduled always wakes the
        // task.
        waitingUntil_ = INT64_MAX;
    }
    Error e = CreateSemaphore(0, &wakeSem_);
    if (e == Success) e = CreateSemaphore(0, &doneSem_);
    if (e == Success) e = CreateANSICTask("TickTimer", &OMTimerManager::taskEntry, TaskPriority, 4096, &task_);
    if (e != Success) {
        OXF::errorf("OMTimerManager: cannot start the TickTimer task: %d [%s]\n", e, ErrorString(e));
        if (wakeSem_ != 0) CloseSemaphore(wakeSem_);
        if (doneSem_ != 0) CloseSemaphore(doneSem_);
        wakeSem_ = doneSem_ = 0;
        task_ = 0;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        // Set before the task runs: a schedule in between releases the semaphore, and that release
        // is kept until the task waits.
        running_ = true;
    }
    RunTask(task_);
    return true;
}

bool OMTimerManager::isRunning() const {
    std::lock_guard<std::mutex> g(m_);
    return running_;
}

void OMTimerManager::taskEntry() {
    instance()->run();
}

void OMTimerManager::run() {
    for (;;) {
        int64_t t = now();
        std::vector<std::pair<OMThread*, bool>> woken;
        int64_t next;
        {
            std::lock_guard<std::mutex> g(m_);
            // Tested under the lock before each sleep, so the release made by end is enough to get
            // the task out of the loop.
            if (stop_) break;
            // Due timeouts go to their threads' queues under this lock, so a
            // cancel finds each either here or there, never in between.
            while (pending_ != nullptr && pending_->due_ <= t) {
                OMTimeout* to = pending_;
                pending_ = to->nextPending_;
                to->nextPending_ = nullptr;
                --count_;
                OMThread* th = to->getDestination()->getThread();
                bool wakeNeeded;
                {
                    std::lock_guard<std::mutex> tg(th->m_);
                    wakeNeeded = th->enqueueLocked(to);
                }
                // Waking is a kernel call, so the threads are only noted here and woken once both
                // locks are released.
                if (wakeNeeded) woken.push_back({th, true});
            }
            next = pending_ != nullptr ? pending_->due_ : INT64_MAX;
            // Published under the same lock as the list, so schedule can tell whether its timeout
            // is due before the task would wake by itself.
            waitingUntil_ = next;
        }
        for (auto& w : woken) w.first->wake();
        if (next == INT64_MAX) {
            if (WaitForSemaphore(wakeSem_) != Success) break;
        } else {
            // Always positive, because everything due at or before t has just left the list.
            Time wait = TimeFromNanoseconds(next - t);
            Error e = TimedWaitForSemaphore(wakeSem_, &wait);
            if (e != Success && e != OperationTimedOut) break;
        }
    }
    // Reached after a failed wait as well as after a stop, so end need not sit out its grace
    // period.
    ReleaseSemaphore(doneSem_);
}

OMTimeout* OMTimerManager::schedule(OMReactive* destination, long delayMs) {
    if (destination == nullptr) return nullptr;
    int64_t tickNs = static_cast<int64_t>(tickMs_) * 1000000;
    // Rounds up to whole ticks: with a 10 ms tick, 25 ms gives 34999999 / 10000000 = 3 ticks, so
    // 30 ms. Zero and negative delays give one tick.
    int64_t ticks = delayMs <= 0 ? 1 : (static_cast<int64_t>(delayMs) * 1000000 + tickNs - 1) / tickNs;
    int64_t due = now() + ticks * tickNs;
    std::unique_lock<std::mutex> g(m_);
    if (count_ >= maxTimeouts_) {
        unsigned limit = maxTimeouts_;
        g.unlock();
        OXF::errorf("OMTimerManager: %u timeouts pending; a timeout of %ld ms refused\n", limit, delayMs);
        return nullptr;
    }
    OMTimeout* to = new OMTimeout(destination, delayMs);
    if (to == nullptr) return nullptr;
    to->due_ = due;
    // Walks past entries with an equal due time, so timeouts expiring together fire in the order
    // they were scheduled.
    OMTimeout** at = &pending_;
    while (*at != nullptr && (*at)->due_ <= due) at = &(*at)->nextPending_;
    to->nextPending_ = *at;
    *at = to;
    ++count_;
    bool wakeNeeded = running_ && due < waitingUntil_;
    // Lowered at once, so further timeouts due no earlier than this one do not release the
    // semaphore again.
    if (wakeNeeded) waitingUntil_ = due;
    Semaphore s = wakeSem_;
    g.unlock();
    if (wakeNeeded) ReleaseSemaphore(s);
    return to;
}

bool OMTimerManager::unlinkLocked(OMReactive* owner, OMTimeout* timeout) {
    for (OMTimeout** at = &pending_; *at != nullptr; at = &(*at)->nextPending_) {
        // Compares addresses only; the handle may point to a deleted timeout and must not be
        // dereferenced before it is found in the list.
        if (*at != timeout) continue;
        // Found in the list, so alive; a stale handle of the owner's may now
        // name another object's timeout, which stays.
        if (timeout->getDestination() != owner) return false;
        *at = timeout->nextPending_;
        timeout->nextPending_ = nullptr;
        --count_;
        return true;
    }
    return false;
}

void OMTimerManager::cancel(OMReactive* owner, OMTimeout* timeout) {
    if (owner == nullptr || timeout == nullptr) return;
    bool found;
    {
        std::lock_guard<std::mutex> g(m_);
        // The handle is only compared until it is found alive somewhere.
        found = unlinkLocked(owner, timeout);
        if (!found) {
            OMThread* th = owner->getThread();
            if (th->removeQueued(owner, timeout))
                found = true;
            else
                th->cancelInHand(owner, timeout);  // deleted after its dispatch
        }
    }
    // A timeout in dispatch leaves found false, since its thread still uses it and deletes it
    // afterwards.
    if (found) delete timeout;
}

// Covers the pending list only; timeouts already moved to a thread's queue are not touched here.
void OMTimerManager::cancelAll(OMReactive* owner) {
    OMTimeout* dropped = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        for (OMTimeout** at = &pending_; *at != nullptr;) {
            OMTimeout* to = *at;
            if (to->getDestination() == owner) {
                *at = to->nextPending_;
                --count_;
                // The link field is reused to chain the removed timeouts, so they can be deleted
                // after the lock is released.
                to->nextPending_ = dropped;
                dropped = to;
            } else {
                at = &to->nextPending_;
            }
        }
    }
    while (dropped != nullptr) {
        OMTimeout* next = dropped->nextPending_;
        delete dropped;
        dropped = next;
    }
}

unsigned OMTimerManager::getPendingCount() const {
    std::lock_guard<std::mutex> g(m_);
    return count_;
}

void OMTimerManager::end() {
    Semaphore wake, done;
    bool wasRunning;
    {
        std::lock_guard<std::mutex> g(m_);
        wasRunning = running_;
        stop_ = true;
        running_ = false;
        wake = wakeSem_;
        done = doneSem_;
    }
    if (wasRunning) {
        ReleaseSemaphore(wake);
        Time grace = TimeFromMilliseconds(1000);
        // The task gets one second to leave its loop and is closed if it has not; only then are
        // the list and the semaphores taken away.
        if (TimedWaitForSemaphore(done, &grace) != Success) CloseTask(task_);
    }
    OMTimeout* list;
    {
        std::lock_guard<std::mutex> g(m_);
        list = pending_;
        pending_ = nullptr;
        count_ = 0;
        waitingUntil_ = INT64_MAX;
    }
    while (list != nullptr) {
        OMTimeout* next = list->nextPending_;
        delete list;
        list = next;
    }
    if (wake != 0) CloseSemaphore(wake);
    if (done != 0) CloseSemaphore(done);
    wakeSem_ = doneSem_ = 0;
    task_ = 0;
}

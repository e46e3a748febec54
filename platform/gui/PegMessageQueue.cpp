/*
 * Holds the queued messages and the running timers in two lists under one mutex, with a kernel
 * semaphore released once for each queued message. Push and TimerTick add to the list first and
 * release afterwards; Pop, or WaitForMessage followed by TakeFront, waits first and then looks in
 * the list. Purge shortens the list but not the count, so a taker must accept waking up to an
 * empty list. A second semaphore wakes WaitForTimers when the first timer is set. Messages are
 * accepted only between Open and Close.
 */
#include "platform/gui/PegMessageQueue.h"

#include <algorithm>

PegMessageQueue::~PegMessageQueue() {
    Close();
}

// An open queue is left as it is. Both semaphores are created before a member changes, so a
// failure leaves the object untouched and no handle behind.
Error PegMessageQueue::Open() {
    if (mCount != 0) return Success;
    Semaphore count = 0, wake = 0;
    Error e = CreateSemaphore(0, &count);
    if (e != Success) return e;
    e = CreateSemaphore(0, &wake);
    if (e != Success) {
        CloseSemaphore(count);
        return e;
    }
    std::lock_guard<std::mutex> g(mMutex);
    mCount = count;
    mTimerWake = wake;
    mClosed = false;
    mMessages.clear();
    mTimers.clear();
    return Success;
}

// The handles are taken out and zeroed under the mutex, so a second call, such as the destructor's
// after an explicit Close, finds zeros and closes nothing twice.
void PegMessageQueue::Close() {
    Semaphore count, wake;
    {
        std::lock_guard<std::mutex> g(mMutex);
        count = mCount;
        wake = mTimerWake;
        mCount = mTimerWake = 0;
        mClosed = true;
        mMessages.clear();
        mTimers.clear();
    }
    // Closing wakes whoever waits on them.
    if (count != 0) CloseSemaphore(count);
    if (wake != 0) CloseSemaphore(wake);
}

void PegMessageQueue::Push(const PegMessage& msg) {
    Semaphore count;
    {
        std::lock_guard<std::mutex> g(mMutex);
        // Before Open and after Close the message is dropped, and the caller is not told.
        if (mClosed || mCount == 0) return;
        mMessages.push_back(msg);
        count = mCount;
    }
    // The message is in the list before the count rises, so the taker woken by it finds the
    // message unless a purge came first.
    ReleaseSemaphore(count);
}

bool PegMessageQueue::Pop(PegMessage* msg) {
    for (;;) {
        Semaphore count;
        {
            std::lock_guard<std::mutex> g(mMutex);
            if (mClosed || mCount == 0) return false;
            count = mCount;
        }
        // The mutex must not be held here: Push needs it to add the very message this waits for.
        if (WaitForSemaphore(count) != Success) return false;
        std::lock_guard<std::mutex> g(mMutex);
        // A purge may have taken the message this count stood for.
        if (!mMessages.empty()) {
            *msg = mMessages.front();
            mMessages.pop_front();
            return true;
        }
    }
}

bool PegMessageQueue::WaitForMessage() {
    Semaphore count;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mClosed || mCount == 0) return false;
        count = mCount;
    }
    return WaitForSemaphore(count) == Success;
}

// WaitForMessage has already used up the count for this message, so the semaphore is not touched
// here.
bool PegMessageQueue::TakeFront(PegMessage* msg) {
    std::lock_guard<std::mutex> g(mMutex);
    if (mMessages.empty()) return false;  // a purge took it
    *msg = mMessages.front();
    mMessages.pop_front();
    return true;
}

// Goes by the list, not the count. If Push has added its message but not yet released, the count
// taken below may be missing; the late release then only causes one empty wake-up, which Pop loops
// over.
bool PegMessageQueue::TryPop(PegMessage* msg) {
    Semaphore count;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mMessages.empty()) return false;
        *msg = mMessages.front();
        mMessages.pop_front();
        count = mCount;
    }
    // Keep the count in step; a purged message may already have lowered it.
    if (count != 0) TryToObtainSemaphore(count);
    return true;
}

// The count stays as it was. With three messages queued and two purged, one wait yields the
// remaining message and two more find the list empty.
void PegMessageQueue::Purge(PegThing* target) {
    std::lock_guard<std::mutex> g(mMutex);
    mMessages.erase(std::remove_if(mMessages.begin(), mMessages.end(),
                                   [target](const PegMessage& m) {
                                       return m.pTarget == target || (m.wType == PM_DESTROY && m.pSource == target);
                                   }),
                    mMessages.end());
}

size_t PegMessageQueue::Size() const {
    std::lock_guard<std::mutex> g(mMutex);
    return mMessages.size();
}

void PegMessageQueue::SetTimer(PegThing* owner, uint16_t id, int first, int period) {
    Semaphore wake = 0;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mClosed) return;
        bool wasIdle = mTimers.empty();
        auto it = std::find_if(mTimers.begin(), mTimers.end(),
                               [&](const Timer& t) { return t.owner == owner && t.id == id; });
        // A first of 0 or less expires on the next tick, and a negative period counts as 0, so the
        // timer runs once.
        Timer t{owner, id, std::max(first, 1), std::max(period, 0)};
        if (it != mTimers.end())
            *it = t;
        else
            mTimers.push_back(t);
        // Only the step from no timers to one needs a wake-up, since WaitForTimers returns at once
        // while the list has entries.
        if (wasIdle) wake = mTimerWake;
    }
    if (wake != 0) ReleaseSemaphore(wake);
}

void PegMessageQueue::KillTimer(PegThing* owner, uint16_t id) {
    std::lock_guard<std::mutex> g(mMutex);
    mTimers.erase(
        std::remove_if(mTimers.begin(), mTimers.end(), [&](const Timer& t) { return t.owner == owner && t.id == id; }),
        mTimers.end());
}

void PegMessageQueue::KillTimers(PegThing* owner) {
    std::lock_guard<std::mutex> g(mMutex);
    mTimers.erase(std::remove_if(mTimers.begin(), mTimers.end(), [&](const Timer& t) { return t.owner == owner; }),
                  mTimers.end());
}

bool PegMessageQueue::HasTimers() const {
    std::lock_guard<std::mutex> g(mMutex);
    return !mTimers.empty();
}

bool PegMessageQueue::HasTimers(const PegThing* owner) const {
    std::lock_guard<std::mutex> g(mMutex);
    for (const Timer& t : mTimers) {
        if (t.owner == owner) return true;
    }
    return false;
}

void PegMessageQueue::TimerTick() {
    int posted = 0;
    Semaphore count;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mClosed) return;
        count = mCount;
        for (auto it = mTimers.begin(); it != mTimers.end();) {
            // With first 2 and period 3, remaining goes 2, 1, 0 and posts on tick 2; it is then
            // reloaded with 3 and posts on ticks 5 and 8.
            if (--it->remaining > 0) {
                ++it;
                continue;
            }
            PegMessage m(PM_TIMER, it->owner, static_cast<int16_t>(it->id));
            mMessages.push_back(m);
            ++posted;
            if (it->period > 0) {
                it->remaining = it->period;
                ++it;
            } else {
                it = mTimers.erase(it);
            }
        }
    }
    // One release for each message added above, so the count matches the list again.
    for (int i = 0; i < posted; ++i) ReleaseSemaphore(count);
}

bool PegMessageQueue::WaitForTimers() {
    for (;;) {
        Semaphore wake;
        {
            std::lock_guard<std::mutex> g(mMutex);
            if (mClosed || mTimerWake == 0) return false;
            if (!mTimers.empty()) return true;
            wake = mTimerWake;
        }
        // A wake-up may be left over from a timer killed since, so the loop checks the list again
        // before returning.
        if (WaitForSemaphore(wake) != Success) return false;
    }
}

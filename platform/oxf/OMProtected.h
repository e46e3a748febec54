// A recursive lock on a kernel semaphore, as the lock rule asks: its holder
// may sleep, wait or call devices while holding it and the target still sees
// every other taker as blocked. The task that holds it may take it again; it
// is free once unlocked as often as it was locked.
//
// A lock that is free is taken, and one nobody waits for is given back,
// without a kernel call: a count of its takers (the holder and the waiters)
// says whether anyone must wait or be woken. Only then is the semaphore
// used: a taker that finds it held waits on it, and the holder that lets go
// while someone waits hands the lock over through it, to the first in its
// queue.
//
// A timed taker never waits past its limit. One whose limit comes as the
// holder lets go to it alone (the holder counted it and hands the lock over,
// but the hand-over has not come yet) leaves that hand-over behind as a
// stray: the next taker that waits on the semaphore and is handed a stray
// lets it go by and waits on, so that no two ever hold the lock.
//
// Classes that guard themselves derive from it (`class Mains : public
// OMProtected`) or hold one. The semaphore is created on first need, so
// objects in static storage may be built before the kernel is reached.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Kernel.h"

class OMProtected {
public:
    OMProtected() = default;
    virtual ~OMProtected();
    OMProtected(const OMProtected&) = delete;
    OMProtected& operator=(const OMProtected&) = delete;

    void lock() const;
    void unlock() const;
    // Takes it only when that needs no wait; true when taken.
    bool tryLock() const;
    // Waits at most `ms` for it, in the semaphore's queue (a holder that
    // gives it back and takes it again at once does not keep it from this
    // waiter, as it would from one that polls with tryLock); true when taken.
    bool tryLockFor(int ms) const;
    bool isLockedByCurrentTask() const;

    // Holds the lock for a scope.
    class Guard {
    public:
        explicit Guard(const OMProtected& p) : p_(p) { p_.lock(); }
        ~Guard() { p_.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        const OMProtected& p_;
    };

private:
    Semaphore semaphore() const;
    void taken(Task me) const;
    bool leaveOrTake(Semaphore s) const;
    bool waitHandOver(Semaphore s, int64_t deadlineNs) const;
    bool absorbStray() const;

    // One word, so that a taker leaves the count and leaves a stray in one
    // step: the low half counts the takers (the holder and those waiting for
    // it), the high half the hand-overs that takers gave up on, still to be
    // let by.
    static constexpr uint64_t kTaker = 1;
    static constexpr uint64_t kStray = uint64_t{1} << 32;
    static uint32_t takersIn(uint64_t state) { return static_cast<uint32_t>(state); }
    static uint32_t straysIn(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
    mutable std::atomic<uint64_t> state_{0};
    mutable std::atomic<Semaphore> sem_{0};
    mutable std::atomic<Task> owner_{0};
    mutable int depth_ = 0;  // touched by the holder only
};

// Recursive lock of the kit (and of the window manager built on it). It is a
// kernel semaphore, so a task waiting for it counts as blocked on the target.
#pragma once

#include <atomic>

#include "platform/kernel/Kernel.h"

class PegLock {
public:
    PegLock() = default;
    PegLock(const PegLock&) = delete;
    PegLock& operator=(const PegLock&) = delete;

    // Creates / closes the semaphore. Without one, Lock and Unlock do nothing
    // (the kit is not started; everything runs on one task then).
    Error Open();
    void Close();
    bool IsOpen() const { return mSem != 0; }

    void Lock();
    void Unlock();
    // Levels the calling task holds (0 when another task or nobody holds it).
    int Depth() const;
    bool HeldByMe() const { return Depth() > 0; }

    // The one lock of the kit.
    static PegLock& Kit();

private:
    Semaphore mSem = 0;
    std::atomic<Task> mOwner{0};
    int mDepth = 0;
};

// Holds the kit lock for a scope.
class PegLockGuard {
public:
    PegLockGuard() { PegLock::Kit().Lock(); }
    ~PegLockGuard() { PegLock::Kit().Unlock(); }
    PegLockGuard(const PegLockGuard&) = delete;
    PegLockGuard& operator=(const PegLockGuard&) = delete;
};

/*
 * Makes a binary semaphore recursive by recording the owning task and its depth. Only the
 * outermost Lock waits and only the matching Unlock releases; mDepth needs no atomic because just
 * the owner touches it while the lock is open.
 */
#include "platform/gui/PegLock.h"

Error PegLock::Open() {
    if (mSem != 0) return Success;
    Semaphore s = 0;
    Error e = CreateBinarySemaphore(&s);
    if (e != Success) return e;
    mSem = s;
    mOwner = 0;
    mDepth = 0;
    return Success;
}

void PegLock::Close() {
    if (mSem == 0) return;
    CloseSemaphore(mSem);
    mSem = 0;
    mOwner = 0;
    mDepth = 0;
}

void PegLock::Lock() {
    if (mSem == 0) return;
    Task me = CurrentTask();
    if (mOwner.load() == me) {
        ++mDepth;
        return;
    }
    if (WaitForSemaphore(mSem) != Success) return;
    mOwner = me;
    mDepth = 1;
}

void PegLock::Unlock() {
    if (mSem == 0) return;
    if (mOwner.load() != CurrentTask() || mDepth <= 0) return;  // not ours: ignore rather than corrupt
    if (--mDepth == 0) {
        // Cleared before the release; afterwards the next owner may already have stored its own
        // handle here.
        mOwner = 0;
        ReleaseSemaphore(mSem);
    }
}

int PegLock::Depth() const {
    if (mSem == 0) return 0;
    return mOwner.load() == CurrentTask() ? mDepth : 0;
}

PegLock& PegLock::Kit() {
    static PegLock lock;
    return lock;
}

/*
 * Pairs a recursive lock for the tasks of this program with the board's semaphore, always taken in
 * that order and given back in reverse. depth_ counts the nested locks, so inner ones leave the
 * semaphore alone. lock() returns nothing, so a caller learns from boardHeldByCurrentTask()
 * whether it may read.
 */
#include "measurement/FrontEndLock.h"

#include <cstdio>

#include "drivers/Board.h"

void FrontEndLock::lock() const {
    local_.lock();
    if (depth_++ > 0) return;
    boardHeld_ = Board_LockFrontEnd(kBoardWaitMs) == Success;
    if (!boardHeld_) {
        std::printf("FrontEndLock: Error - another program has held the front end for %d ms; nothing is read\n",
                    kBoardWaitMs);
        std::fflush(stdout);
    }
}

bool FrontEndLock::tryLockFor(int ms) const {
    if (!local_.tryLockFor(ms)) return false;
    if (depth_ == 0) {
        if (Board_LockFrontEnd(ms > 0 ? ms : 0) != Success) {
            local_.unlock();
            return false;
        }
        boardHeld_ = true;
    }
    ++depth_;
    return true;
}

void FrontEndLock::unlock() const {
    if (!local_.isLockedByCurrentTask()) {
        local_.unlock();  // says that the task does not hold it
        return;
    }
    // boardHeld_ is false when lock() ran out of time, and a semaphore that was not taken must not
    // be given back.
    if (--depth_ == 0 && boardHeld_) {
        boardHeld_ = false;
        Board_UnlockFrontEnd();
    }
    local_.unlock();
}

bool FrontEndLock::isLockedByCurrentTask() const {
    return local_.isLockedByCurrentTask();
}

bool FrontEndLock::boardHeldByCurrentTask() const {
    return local_.isLockedByCurrentTask() && boardHeld_;
}

// The analogue front end's lock: multiplexer, gain and converter, from a
// reading's select to its last sample. The front end is one on the board, so
// the lock binds every program: inside this one it is a recursive lock per
// task (OMProtected); across programs it is the board's semaphore
// "FrontEndMutex" (Board_LockFrontEnd), taken by a task's outermost lock and
// given back by its last unlock.
#pragma once

#include "platform/oxf/OMProtected.h"

class FrontEndLock {
public:
    // How long a reading waits for another program's reading to end. A wait
    // that runs out ends the reading with its error: nothing is selected or
    // read without the board's lock (another program's readings give it
    // back at least every kChunkMs; the target gives back a lock whose
    // holder ended).
    static constexpr int kBoardWaitMs = 10000;

    void lock() const;
    void unlock() const;
    // Waits at most `ms` for this program's holder and as long again for
    // another program's; true when taken.
    bool tryLockFor(int ms) const;
    bool isLockedByCurrentTask() const;
    // The calling task holds this lock and, with it, the board's: it may
    // select and read. False for a lock taken after the board's wait ran out.
    bool boardHeldByCurrentTask() const;

    // Holds the lock for a scope.
    class Guard {
    public:
        explicit Guard(const FrontEndLock& l) : l_(l) { l_.lock(); }
        ~Guard() { l_.unlock(); }
        // The board's lock came with it: the front end may be moved and read.
        bool held() const { return l_.boardHeldByCurrentTask(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        const FrontEndLock& l_;
    };

private:
    OMProtected local_;
    // Touched by the task that holds local_ only.
    mutable int depth_ = 0;
    mutable bool boardHeld_ = false;
};

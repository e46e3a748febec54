// Timeouts of reactive objects. One task, "TickTimer", keeps the pending
// timeouts in order of expiry on the kernel's time (so virtual time drives
// them) and queues each on its object's thread when it expires. Delays are
// counted in whole ticks (at least one), from the moment of scheduling; at
// most maxTimeouts are pending at once, and one more is refused.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/kernel/Kernel.h"

class OMReactive;
class OMTimeout;

class OMTimerManager {
public:
    static constexpr unsigned DefaultTickMs = 10;
    static constexpr unsigned DefaultMaxTimeouts = 100;
    static constexpr Value TaskPriority = 240;

    static OMTimerManager* instance();

    // Creates and runs the "TickTimer" task. False when it cannot.
    bool init(unsigned tickMs = DefaultTickMs, unsigned maxTimeouts = DefaultMaxTimeouts);
    // Ends the task and deletes every pending timeout.
    void end();
    bool isRunning() const;

    // A new timeout for `destination` in `delayMs`, or null (too many pending,
    // no memory); a refusal is reported on the framework's error output.
    OMTimeout* schedule(OMReactive* destination, long delayMs);
    // Takes `timeout` of `owner` back wherever it is: pending here, queued on
    // the owner's thread (both delete it) or in dispatch (it is marked, and
    // deleted after). Unknown handles are ignored.
    void cancel(OMReactive* owner, OMTimeout* timeout);
    // Every pending timeout of `owner` (its destruction).
    void cancelAll(OMReactive* owner);

    unsigned getPendingCount() const;
    unsigned getTickMs() const { return tickMs_; }
    unsigned getMaxTimeouts() const { return maxTimeouts_; }

private:
    OMTimerManager() = default;
    static void taskEntry();
    void run();
    int64_t now() const;
    // Unlinks `owner`'s `timeout` from the pending list; false when it is not there.
    bool unlinkLocked(OMReactive* owner, OMTimeout* timeout);

    unsigned tickMs_ = DefaultTickMs;
    unsigned maxTimeouts_ = DefaultMaxTimeouts;
    Task task_ = 0;
    Semaphore wakeSem_ = 0;
    Semaphore doneSem_ = 0;
    bool running_ = false;
    bool stop_ = false;

    // Guards the list and the fields below; never held across a kernel call.
    mutable std::mutex m_;
    OMTimeout* pending_ = nullptr;  // in order of expiry, FIFO among equals
    unsigned count_ = 0;
    int64_t waitingUntil_ = INT64_MAX;  // the expiry the task sleeps until
};

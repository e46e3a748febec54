// The kit's message queue and window timers. Any task may post; the kit's task
// takes. A kernel semaphore counts the queued messages, so the taker waits in
// a kernel call; a host mutex guards only the short list operations.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/gui/PegMessage.h"
#include "platform/kernel/Kernel.h"

class PegMessageQueue {
public:
    // Length of one timer tick.
    static constexpr int kTickMs = 50;

    PegMessageQueue() = default;
    ~PegMessageQueue();
    PegMessageQueue(const PegMessageQueue&) = delete;
    PegMessageQueue& operator=(const PegMessageQueue&) = delete;

    Error Open();
    void Close();

    // Thread-safe; the message is copied.
    void Push(const PegMessage& msg);
    // Waits for the next message. Returns false when the queue was closed.
    bool Pop(PegMessage* msg);
    // Takes the next message if there is one.
    bool TryPop(PegMessage* msg);
    // Pop in two halves, so that a loop can take the message under the kit
    // lock it dispatches under (a thing destroyed in between has purged its
    // messages, none is held outside the queue): waits until a message may be
    // there (false when the queue was closed), then takes it if it still is.
    bool WaitForMessage();
    bool TakeFront(PegMessage* msg);
    // Drops every queued message aimed at `target` (or coming from it as a
    // deferred destroy), e.g. when it is destroyed.
    void Purge(PegThing* target);
    size_t Size() const;

    // Window timers: `first` ticks to the first expiry, then every `period`
    // ticks (0: once). A timer with the same thing and id is replaced.
    void SetTimer(PegThing* owner, uint16_t id, int first, int period);
    void KillTimer(PegThing* owner, uint16_t id);
    void KillTimers(PegThing* owner);
    bool HasTimers() const;
    // Whether a timer of `owner` is set (the owner may be gone: only its address is compared).
    bool HasTimers(const PegThing* owner) const;
    // One tick: posts a timer message for each expired timer.
    void TimerTick();
    // Waits (in a kernel call) until some timer runs or the queue closes.
    // Returns false when closed.
    bool WaitForTimers();

private:
    struct Timer {
        PegThing* owner;
        uint16_t id;
        int remaining;
        int period;
    };
    mutable std::mutex mMutex;
    std::deque<PegMessage> mMessages;
    std::vector<Timer> mTimers;
    Semaphore mCount = 0;
    Semaphore mTimerWake = 0;
    bool mClosed = false;
};

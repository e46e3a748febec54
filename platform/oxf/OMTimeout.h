// A timeout (id -2): the object scheduleTimeout hands out is the very event
// that arrives, so a statechart recognises its pending timeout by identity.
#pragma once

#include <cstdint>

#include "platform/oxf/OMEvent.h"

class OMTimeout : public OMEvent {
public:
    OMTimeout(OMReactive* destination, long delayMs) : OMEvent(TimeoutEventId, destination), delay_(delayMs) {}

    long getDelay() const { return delay_; }

private:
    friend class OMTimerManager;
    friend class OMThread;

    long delay_;
    int64_t due_ = 0;                   // target time in ns at which it fires
    OMTimeout* nextPending_ = nullptr;  // link of the timer manager's list
    bool cancelled_ = false;            // cancelled while in the hands of its thread
};

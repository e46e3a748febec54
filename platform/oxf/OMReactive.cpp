/*
 * Binds an object to a thread, starts its statechart, and passes its events to that thread and its
 * timeouts to the timer manager. startBehavior takes the first transitions on the caller's task;
 * queued events are stepped later by OMThread, which uses the same null event.
 */
#include "platform/oxf/OMReactive.h"

#include "platform/oxf/OMMainThread.h"
#include "platform/oxf/OMNullEvent.h"
#include "platform/oxf/OMThread.h"
#include "platform/oxf/OMTimerManager.h"

OMReactive::OMReactive(OMThread* thread) {
    setThread(thread, false);
}

OMReactive::~OMReactive() {
    // Timeouts are cancelled first, so that none is queued to this object after forget has cleared
    // the queue of its events.
    OMTimerManager::instance()->cancelAll(this);
    if (thread_ != nullptr) thread_->forget(this);
}

void OMReactive::setThread(OMThread* thread, bool active) {
    thread_ = thread != nullptr ? thread : OMMainThread::instance();
    active_ = active && thread != nullptr;
}

OMEvent* OMReactive::nullEvent() {
    static OMNullEvent* e = [] {
        static OMNullEvent storage;  // in static storage, not from the memory manager
        storage.setDeleteAfterConsume(false);
        return &storage;
    }();
    return e;
}

bool OMReactive::startBehavior() {
    if (started_) return false;
    started_ = true;
    rootState_entDef();
    runToCompletion();
    return true;
}

void OMReactive::runToCompletion() {
    while (nullConfigs_ > 0) {
        currentEvent_ = nullEvent();
        // An unconsumed null event can leave its configuration pushed, so carrying on could repeat
        // the same step without end.
        if (rootState_processEvent() == eventNotConsumed) break;
    }
    currentEvent_ = nullptr;
}

void OMReactive::rootState_entDef() {}

int OMReactive::rootState_processEvent() {
    return eventNotConsumed;
}

bool OMReactive::send(OMEvent* event, const void* sender) {
    if (event == nullptr) return false;
    event->destination_ = this;
    event->sender_ = sender;
    return thread_->queueEvent(event);
}

OMTimeout* OMReactive::scheduleTimeout(long delayMs) {
    return OMTimerManager::instance()->schedule(this, delayMs);
}

void OMReactive::cancelTimeout(OMTimeout* timeout) {
    if (timeout != nullptr) OMTimerManager::instance()->cancel(this, timeout);
}

bool OMReactive::isTimeoutWanted(const OMTimeout*) {
    return true;
}

bool OMReactive::takeTimeout(OMTimeout*& pending, const OMTimeout* arrived) {
    // Only addresses are compared, and a null arrival never matches an empty handle.
    if (arrived == nullptr || pending != arrived) return false;
    pending = nullptr;
    return true;
}

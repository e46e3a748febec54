// A reactive object: an object with a statechart, driven by the events queued
// to the framework thread it is bound to (the main thread unless it is given
// another).
//
// A hand-written statechart overrides rootState_entDef (the initial
// transition) and rootState_processEvent (one step: look at getCurrentEvent(),
// usually by switching on the current state to one handler per state, and
// answer eventConsumed or eventNotConsumed). The framework then:
//   - dispatches events one at a time, in the order they were queued on the
//     thread, whoever sent them (a self-send goes behind what is queued);
//   - after each step, while a null configuration is pushed, dispatches the
//     null event (id -1) to the same object before anything else, until none
//     is left or a null event is not consumed (its guards are tried again
//     after the next event);
//   - drops events the statechart does not consume, and destroys every event
//     after dispatch.
//
//   class MoxPowerDownController : public OMThread, public MoxController {...};
//   gen(new EvMoxPowerOn());                       // to itself
//   pending = scheduleTimeout(10);                 // state entry
//   cancelTimeout(pending); pending = nullptr;     // state exit
#pragma once

#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMStateWord.h"
#include "platform/oxf/OMTimeout.h"

class OMThread;

class OMReactive {
public:
    enum TakeEventStatus { eventNotConsumed = 0, eventConsumed = 1 };

    // Bound to `thread`, or to the main thread when it is null.
    explicit OMReactive(OMThread* thread = nullptr);
    // Cancels its timeouts and drops its events still queued.
    virtual ~OMReactive();
    OMReactive(const OMReactive&) = delete;
    OMReactive& operator=(const OMReactive&) = delete;

    // Thread binding. Active classes bind twice: as a plain object first, then
    // to their own thread with `active` set.
    void setThread(OMThread* thread, bool active = false);
    OMThread* getThread() const { return thread_; }
    bool isActive() const { return active_; }

    // Runs the initial transition (and the null transitions it arms) on the
    // calling task, so the object is in its initial state before anyone sends.
    // False when the behaviour had already been started.
    virtual bool startBehavior();
    bool isBehaviorStarted() const { return started_; }

    virtual void rootState_entDef();
    virtual int rootState_processEvent();

    // Queues the event to this object on its thread; callable from any task.
    // The event then belongs to the framework (a null event, as from a failed
    // allocation, is refused). False when it was not queued (it is destroyed).
    bool send(OMEvent* event, const void* sender = nullptr);
    bool gen(OMEvent* event, const void* sender = nullptr) { return send(event, sender); }

    // The event being dispatched (null outside dispatch).
    OMEvent* getCurrentEvent() const { return currentEvent_; }
    bool isCurrentEvent(short id) const { return currentEvent_ != nullptr && currentEvent_->isTypeOf(id); }

    // Timeouts. The handle is the timeout event that will arrive (id -2); null
    // when the timer manager refuses (too many pending) or has no memory.
    OMTimeout* scheduleTimeout(long delayMs);
    // A cancelled timeout never arrives. Handles already delivered, foreign or
    // null are ignored.
    void cancelTimeout(OMTimeout* timeout);
    // Asked, on this object's thread, when one of its timeouts comes up for
    // dispatch: false drops it unseen. The default wants every timeout. An
    // object that keeps the handle of its pending timeout answers with
    // takeTimeout(pending, timeout): true, forgetting the handle, when it is
    // the pending one, false for a stale one. (An object that keeps no handle
    // of its own leaves the default in place.)
    virtual bool isTimeoutWanted(const OMTimeout* timeout);
    static bool takeTimeout(OMTimeout*& pending, const OMTimeout* arrived);

    // Null configurations: entering a state with completion transitions pushes
    // one, taking the completion (or leaving the state) pops it.
    void pushNullConfig() { ++nullConfigs_; }
    void popNullConfig() {
        if (nullConfigs_ > 0) --nullConfigs_;
    }
    void clearNullConfig() { nullConfigs_ = 0; }
    int getNullConfigCount() const { return nullConfigs_; }
    bool shouldCompleteRun() const { return nullConfigs_ > 0; }

    // State numbers readable from other threads: the root's current sub-state
    // and the active (leaf) state. 0 until the behaviour starts.
    int getCurrentState() const { return rootState_subState; }
    int getActiveState() const { return rootState_active; }

protected:
    OMStateWord rootState_subState{0};
    OMStateWord rootState_active{0};

private:
    friend class OMThread;

    // Takes null transitions while a null configuration is pushed.
    void runToCompletion();
    // The one null event the framework dispatches (never destroyed).
    static OMEvent* nullEvent();

    OMThread* thread_ = nullptr;
    bool active_ = false;
    bool started_ = false;
    int nullConfigs_ = 0;
    OMEvent* currentEvent_ = nullptr;
};

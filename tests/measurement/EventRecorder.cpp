#include "tests/measurement/EventRecorder.h"

#include "core/MoxEvents.h"

EventRecorder::EventRecorder() : OMReactive(nullptr) {
    CreateSemaphore(0, &arrived);
    startBehavior();
}

EventRecorder::~EventRecorder() {
    if (arrived != 0) CloseSemaphore(arrived);
}

bool EventRecorder::isFinal(short id) {
    return id == EvTestFinished::Id || id == EvTestAborted::Id || id == EvTestPolarityFinished::Id ||
           id == EvTestFinishedvisual::Id;
}

void EventRecorder::watch() {
    if (test == nullptr || abortInState == 0 || watching || ++looks > 100000) return;
    watching = true;
    // While the test waits on a timer, looking again at once would keep
    // the thread busy and time would never move: look again a bit later.
    if (sameLooks > 20) scheduleTimeout(1);
    else gen(new EvNext());
}

int EventRecorder::rootState_processEvent() {
    OMEvent* e = getCurrentEvent();
    if (e->isTypeOf(EvNext::Id) || e->getId() == OMEvent::TimeoutEventId) {
        // Looking at the test between its own steps: its next step is queued
        // ahead of this look, so the abort sent now arrives one step later.
        watching = false;
        if (abortInState != 0 && test != nullptr) {
            int state = test->getActiveState();
            sameLooks = state == lastSeen ? sameLooks + 1 : 0;
            lastSeen = state;
            if (state == abortInState) {
                abortInState = 0;
                test->send(new EvTestAbort());
            } else {
                watch();
            }
        }
        return eventConsumed;
    }
    Received r{e->getId(), 0.0, 0.0, 0, 0};
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    r.atNs = TimeToNanoseconds(t);
    if (e->isTypeOf(EvTestFinished::Id)) r.value = static_cast<EvTestFinished*>(e)->result;
    else if (e->isTypeOf(EvTestAborted::Id)) r.number = static_cast<EvTestAborted*>(e)->error;
    else if (e->isTypeOf(EvTestPause::Id)) r.number = static_cast<EvTestPause*>(e)->error;
    else if (e->isTypeOf(EvTestWarning::Id)) r.number = static_cast<EvTestWarning*>(e)->warning;
    else if (e->isTypeOf(EvTestPolarityFinished::Id)) r.number = static_cast<EvTestPolarityFinished*>(e)->result;
    else if (e->isTypeOf(EvTestFinishedvisual::Id)) r.number = static_cast<EvTestFinishedvisual*>(e)->outcome;
    else if (e->isTypeOf(EvTestInterimResult::Id)) {
        auto* i = static_cast<EvTestInterimResult*>(e);
        r.value = i->value;
        r.second = i->secondValue;
        r.number = i->elapsed;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        received.push_back(r);
    }
    if (test != nullptr) {
        if (continueOnPause && e->isTypeOf(EvTestPause::Id)) test->send(new EvTestContinue());
        if (e->isTypeOf(EvTestInterimResult::Id) && ++interims == abortAfterInterims) test->send(new EvTestAbort());
        if (e->isTypeOf(EvTestPauseVisual::Id) || e->isTypeOf(EvTestPause::Id)) watch();
    }
    ReleaseSemaphore(arrived);
    return eventConsumed;
}

std::vector<EventRecorder::Received> EventRecorder::events() {
    std::lock_guard<std::mutex> g(lock);
    return received;
}

int EventRecorder::count(short id) {
    int n = 0;
    for (const Received& r : events()) n += r.id == id;
    return n;
}

const EventRecorder::Received* EventRecorder::last(short id) {
    lastCopy = events();
    for (auto it = lastCopy.rbegin(); it != lastCopy.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

bool EventRecorder::waitFor(short id, int timeoutMs) {
    Time start{};
    GetClockTime(AddressSpaceClock, &start);
    const int64_t end = TimeToNanoseconds(start) + int64_t(timeoutMs) * 1000000;
    for (;;) {
        for (const Received& r : events())
            if (r.id == id || (id == 0 && isFinal(r.id))) return true;
        Time now{};
        GetClockTime(AddressSpaceClock, &now);
        int64_t left = end - TimeToNanoseconds(now);
        if (left <= 0) return false;
        Time limit = TimeFromNanoseconds(left);
        TimedWaitForSemaphore(arrived, &limit);
    }
}

bool EventRecorder::waitForFinal(int timeoutMs) { return waitFor(0, timeoutMs); }

#include "measurement/VisualTest.h"

#include "core/MoxEvents.h"

VisualTest* VisualTest::getInstance() {
    static VisualTest test;
    return &test;
}

VisualTest::VisualTest() : MoxTestBase(nullptr) { startBehavior(); }

void VisualTest::enter(int state) {
    rootState_subState = state == Idle || state == Stopped ? state : Testing;
    rootState_active = state;
    noteState(state);
}

void VisualTest::rootState_entDef() { enter(Idle); }

int VisualTest::rootState_processEvent() {
    switch (rootState_active) {
        case Idle:
            if (isCurrentEvent(EvTestStart::Id)) {
                setClient(static_cast<EvTestStart*>(getCurrentEvent())->client);
                enter(WaitInspection);
                if (OMReactive* c = getClient()) c->send(new EvTestPauseVisual(), this);
                return eventConsumed;
            }
            break;
        case WaitInspection:
            if (isCurrentEvent(EvTestResumeVisual::Id)) {
                result = static_cast<EvTestResumeVisual*>(getCurrentEvent())->verdict;
                enter(Reporting);
                if (OMReactive* c = getClient()) c->send(new EvTestFinishedvisual(result), this);
                enter(Idle);
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestAbort::Id)) {
                enter(Stopped);
                if (OMReactive* c = getClient()) c->send(new EvTestAborted(0), this);
                enter(Idle);
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    return eventNotConsumed;
}

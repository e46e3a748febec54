/*
 * Runs one visual inspection as a small state machine driven by events. A start event stores the
 * client and asks it to pause; the machine then waits until a resume event brings the verdict or
 * an abort arrives. Both endings take the safe state, report to the client and return to Idle
 * within the same event, so Reporting and Stopped are passed through and never waited in.
 */
#include "measurement/VisualTest.h"

#include "core/MoxEvents.h"
#include "core/MoxInstance.h"

namespace {
MoxInstance<VisualTest> singleton;
}  // namespace

VisualTest* VisualTest::getInstance() {
    return singleton.get([] { return new VisualTest; });
}

void VisualTest::resetInstance() {
    singleton.reset();
}

VisualTest::VisualTest() : MoxTestBase(nullptr) {
    startBehavior();
}

void VisualTest::enter(int state) {
    // Idle and Stopped stand for themselves; the other states count as parts of Testing.
    // WaitInspection is thus stored as sub-state Testing with WaitInspection active.
    rootState_subState = state == Idle || state == Stopped ? state : Testing;
    rootState_active = state;
    noteState(state);
}

void VisualTest::rootState_entDef() {
    enter(Idle);
}

int VisualTest::rootState_processEvent() {
    switch (rootState_active) {
        case Idle:
            if (isCurrentEvent(EvTestStart::Id)) {
                setClient(static_cast<EvTestStart*>(getCurrentEvent())->client);
                // The client is set before this call, so it is already in place if the start is
                // refused. A refusal leaves the machine in Idle.
                if (refuseStart()) return eventConsumed;
                // The state changes before the pause request goes out, so a quick resume already
                // finds WaitInspection.
                enter(WaitInspection);
                if (OMReactive* c = getClient()) c->send(new EvTestPauseVisual(), this);
                return eventConsumed;
            }
            if (isOwnAbort()) return eventConsumed;  // an abort from outside after the end
            break;
        case WaitInspection:
            if (isCurrentEvent(EvTestResumeVisual::Id)) {
                result = static_cast<EvTestResumeVisual*>(getCurrentEvent())->verdict;
                enter(Reporting);
                // Nothing of ours is switched, but every run ends in the safe state.
                int safe = takeSafeState();
                endWith(safe, new EvTestFinishedvisual(result));
                enter(Idle);
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestAbort::Id)) {
                enter(Stopped);
                int safe = takeSafeState();
                endAborted(safe, 0);
                enter(Idle);
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    return eventNotConsumed;
}

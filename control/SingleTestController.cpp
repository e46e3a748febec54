/*
 * Carries a measurement from idle through its run and back, with the parts that differ left to
 * virtual hooks. The derived class receives the events and picks the handler by state: idleEvent,
 * then measuringEvent or continueEvent followed by runEndEvent, and waitEvent after an abort.
 * These handlers check the event but not the state, so that choice has to be right. The abort wait
 * keeps itself going by timeouts until testIdle answers true.
 */
#include "control/SingleTestController.h"

#include "core/MoxEvents.h"
#include "measurement/MoxTestBase.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMTimeout.h"

SingleTestController::SingleTestController(const char* name, int idleState, ScreenRule rule, RunStates states)
    : MoxController(nullptr), name_(name), idleState_(idleState), screenRule_(rule), runStates_(states) {}

SingleTestController::~SingleTestController() {
    // A poll still pending would otherwise come due for a destroyed controller.
    cancelPending();
    windowShown = false;
    itsMoxUiScreen = nullptr;
}

bool SingleTestController::isRefreshDue(bool refreshed, const Time& last, const Time& now) {
    return SingleTestSupport::InterimRefresh::isDue(refreshed, last, now);
}

// ------------------------------------------------------------------ states

void SingleTestController::enter(int state, int sub) {
    // Only stores the numbers; entry actions are up to the caller. enter(6, 7) makes 7 the active
    // state, enter(5) clears the sub-state and makes 5 active.
    runSubState = sub;
    rootState_subState = state;
    rootState_active = sub != 0 ? sub : state;
}

// duration and errorNumber are left alone, so both can still be read in idle after the run.
void SingleTestController::reset() {
    resultValue = 0.0;
    interimValue = 0.0;
    interimSeconds = 0;
    shownSeconds = 0;
    refresh.reset();
    resetRun();
}

void SingleTestController::toIdle() {
    reset();
    enter(idleState_);
}

void SingleTestController::rootState_entDef() {
    toIdle();
}

bool SingleTestController::isTimeoutWanted(const OMTimeout* timeout) {
    // The filter has to be here, because waitEvent accepts a timeout by its event id without
    // looking at which one it is.
    return takeTimeout(pendingTimeout, timeout);
}

MoxUiScreen* SingleTestController::resultsScreen() const {
    MoxUiScreen* linked = itsMoxUiScreen;
    return screenRule_ == ScreenRule::Linked ? linked : SingleTestSupport::screenOf(linked);
}

// ------------------------------------------------------------------ start

int SingleTestController::idleEvent(short startId) {
    const bool start = isCurrentEvent(startId);
    if (!start && !isCurrentEvent(EvMoxUiTestOn::Id)) return eventNotConsumed;
    // Asked before takeStart, so a refused start leaves the parameters of the last run untouched.
    if (!SingleTestSupport::mayStartTest(name_)) return eventConsumed;
    // TEST in the idle state runs the last test again with its parameters.
    if (start) takeStart(*getCurrentEvent());
    startRun();
    return eventConsumed;
}

void SingleTestController::takeStart(OMEvent&) {}

// ------------------------------------------------------------------ interim

void SingleTestController::interim(double shown, double value, int seconds) {
    interimValue = shown;
    resultValue = value;
    interimSeconds = seconds;
    // due() notes the time whenever it answers true, so it is asked once per reading. The values
    // above are stored even when the line is not redrawn.
    if (refresh.due()) showInterimLine(shown);
    if (interimSeconds != shownSeconds) {
        shownSeconds = interimSeconds;
        showTimerLine(interimSeconds);
    }
}

void SingleTestController::showInterimLine(double) {}

void SingleTestController::showTimerLine(int) {}

// ------------------------------------------------------------------ a run's events

int SingleTestController::measuringEvent() {
    if (isCurrentEvent(EvTestPause::Id)) {
        const int code = static_cast<EvTestPause*>(getCurrentEvent())->error;
        errorNumber = code;
        enter(runStates_.run, runStates_.paused);
        SingleTestSupport::logPause(code);
        pause(code);
        // Entered after the hook returns, so a state the hook entered itself would be overwritten.
        enter(runStates_.run, runStates_.waitForContinue);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestInterimResult::Id)) {
        auto* ev = static_cast<EvTestInterimResult*>(getCurrentEvent());
        enter(runStates_.run, runStates_.interim);
        interimResult(ev->value, ev->secondValue, ev->elapsed);
        enter(runStates_.run, runStates_.measuring);
        return eventConsumed;
    }
    return eventNotConsumed;
}

void SingleTestController::pause(int) {}

void SingleTestController::interimResult(double shown, double second, int seconds) {
    interim(shown, second, seconds);
}

int SingleTestController::continueEvent() {
    if (!isCurrentEvent(EvMoxUiOkKey::Id) && !isCurrentEvent(EvMoxUiTestOn::Id)) return eventNotConsumed;
    continueTest();
    return eventConsumed;
}

int SingleTestController::runEndEvent() {
    if (isCurrentEvent(EvTestFinished::Id)) {
        finished(static_cast<EvTestFinished*>(getCurrentEvent())->result);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAborted::Id)) {
        aborted(static_cast<EvTestAborted*>(getCurrentEvent())->error);
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiTestOn::Id)) {
        userAbort();
        return eventConsumed;
    }
    return eventNotConsumed;
}

void SingleTestController::finished(double) {}

void SingleTestController::aborted(int) {}

// ------------------------------------------------------------------ abort wait

void SingleTestController::awaitTestIdle(bool lookNow) {
    // Set before the first look, which may end the wait at once and clear it; set afterwards, it
    // would stay true with nothing left to wait for.
    waitingForIdle = true;
    cancelPending();
    if (lookNow)
        pollTestIdle();
    else
        schedulePoll();
}

int SingleTestController::waitEvent() {
    // Other events stay unconsumed, so neither a start nor a late result is acted on during the
    // wait.
    if (getCurrentEvent()->getId() != OMEvent::TimeoutEventId && !isCurrentEvent(EvNext::Id)) return eventNotConsumed;
    pollTestIdle();
    return eventConsumed;
}

void SingleTestController::schedulePoll() {
    pendingTimeout = scheduleTimeout(kPollMs);
    // Without a timeout the next look comes through the queue.
    if (pendingTimeout == nullptr) gen(new EvNext());
}

void SingleTestController::pollTestIdle() {
    if (!testIdle()) {
        schedulePoll();
        return;
    }
    // The wait is closed before the hook runs, so the hook sees it as over.
    cancelPending();
    waitingForIdle = false;
    testIdleAgain();
}

void SingleTestController::cancelPending() {
    if (pendingTimeout != nullptr) cancelTimeout(pendingTimeout);
    pendingTimeout = nullptr;
}

bool SingleTestController::testIdle() const {
    // The cast gives null both without a linked test and for one that is no MoxTestBase; either
    // counts as idle, so the wait cannot hang on it.
    auto* test = dynamic_cast<MoxTestBase*>(getItsTest());
    return test == nullptr || test->isIdle();
}

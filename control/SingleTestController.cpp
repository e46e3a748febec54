#include "control/SingleTestController.h"

#include "core/MoxEvents.h"
#include "measurement/MoxTestBase.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMTimeout.h"

SingleTestController::SingleTestController(const char* name, int idleState, ScreenRule rule)
    : MoxController(nullptr), name_(name), idleState_(idleState), screenRule_(rule) {}

SingleTestController::~SingleTestController() {
    cancelPending();
    windowShown = false;
    itsMoxUiScreen = nullptr;
}

bool SingleTestController::isRefreshDue(bool refreshed, const Time& last, const Time& now) {
    return SingleTestSupport::InterimRefresh::isDue(refreshed, last, now);
}

// ------------------------------------------------------------------ states

void SingleTestController::enter(int state, int sub) {
    runSubState = sub;
    rootState_subState = state;
    rootState_active = sub != 0 ? sub : state;
}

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
    if (refresh.due()) showInterimLine(shown);
    if (interimSeconds != shownSeconds) {
        shownSeconds = interimSeconds;
        showTimerLine(interimSeconds);
    }
}

void SingleTestController::showInterimLine(double) {}

void SingleTestController::showTimerLine(int) {}

// ------------------------------------------------------------------ abort wait

void SingleTestController::awaitTestIdle(bool lookNow) {
    waitingForIdle = true;
    cancelPending();
    if (lookNow)
        pollTestIdle();
    else
        schedulePoll();
}

int SingleTestController::waitEvent() {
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
    cancelPending();
    waitingForIdle = false;
    testIdleAgain();
}

void SingleTestController::cancelPending() {
    if (pendingTimeout != nullptr) cancelTimeout(pendingTimeout);
    pendingTimeout = nullptr;
}

bool SingleTestController::testIdle() const {
    auto* test = dynamic_cast<MoxTestBase*>(getItsTest());
    return test == nullptr || test->isIdle();
}

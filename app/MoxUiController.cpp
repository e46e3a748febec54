/*
 * Brings up the GUI kit and then gives this thread to the kit's message loop. EvStart makes the
 * first attempt in Idle, and each failure schedules a timeout whose event leads back to the same
 * case. Success goes on through GuiStarted, by a null transition, to GuiRunning, where the
 * start-up controller gets its begin event before the loop is entered.
 */
#include "app/MoxUiController.h"

#include <cstdio>

#include "app/MoxStartupController.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "core/MoxStartupTrace.h"
#include "platform/gui/PegKit.h"
#include "platform/oxf/OMMainThread.h"

namespace {
MoxInstance<MoxUiController> singleton;
}  // namespace

MoxUiController* MoxUiController::getInstance() {
    return singleton.get([] { return new MoxUiController; });
}

void MoxUiController::resetInstance() {
    singleton.reset();
}

MoxUiController::MoxUiController() : OMThread("MoxUiController", 200, 10240), MoxController(nullptr) {
    setThread(this, true);
    startBehavior();
    start();
}

MoxUiController::~MoxUiController() {
    // Dispatching ends first, since rootState_processEvent also works on retryTimeout, which the
    // next line cancels.
    endDispatching();
    cancelTimeout(retryTimeout);
}

void MoxUiController::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
}

bool MoxUiController::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(retryTimeout, timeout);
}

bool MoxUiController::startGui() {
    int attempt = ++guiStartAttempts;
    MoxStartupTrace::note("GUI kit start");
    int error = PegKit::Start();
    if (error == 0) {
        guiStartPending = false;
        MoxStartupTrace::note("GUI kit started");
        return true;
    }
    // Later failures stay silent: with a retry every 100 ms the console would otherwise get ten
    // lines a second.
    if (attempt == 1) {
        std::printf("MoxUiController::startGui: Error - the GUI kit did not start (%d), trying again\n", error);
        std::fflush(stdout);
    }
    return false;
}

void MoxUiController::runGui() {
    // This thread stays in the message loop from here on: later events to
    // this controller are served by the main thread instead.
    setThread(OMMainThread::instance(), false);
    MoxStartupTrace::note("EvMoxUiStartupBegin sent to MoxStartupController");
    MoxStartupController::getInstance()->gen(new EvMoxUiStartupBegin());
    MoxStartupTrace::note("GUI message loop");
    PegKit::Execute();
}

int MoxUiController::rootState_processEvent() {
    switch (rootState_active) {
        case Idle:
            if (isCurrentEvent(EvStart::Id) || isCurrentEvent(OMEvent::TimeoutEventId)) {
                // A second EvStart while a retry is pending changes nothing.
                if (isCurrentEvent(EvStart::Id) && (retryTimeout != nullptr || guiStartAttempts > 0))
                    return eventNotConsumed;
                // Each pass is one attempt. When a timeout could be scheduled, the event is done
                // and the state stays Idle, so the timeout event makes the next attempt; otherwise
                // the loop itself tries again after the pause.
                while (!startGui()) {
                    retryTimeout = scheduleTimeout(RetryDelayMs);
                    if (retryTimeout != nullptr) return eventConsumed;
                    // No timeout to be had: pause here instead, never spin.
                    SleepMilliseconds(RetryDelayMs);
                }
                rootState_subState = GuiStarted;
                rootState_active = GuiStarted;
                pushNullConfig();
                return eventConsumed;
            }
            break;
        case GuiStarted:
            if (isCurrentEvent(OMEvent::NullEventId)) {
                popNullConfig();
                // The state must be set before runGui, which stays in the message loop: events
                // served by the main thread meanwhile have to find GuiRunning, not GuiStarted.
                rootState_subState = GuiRunning;
                rootState_active = GuiRunning;
                runGui();
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    return eventNotConsumed;
}

/*
 * Runs a small state machine on a thread of its own. In Idle it answers EvStart by sending a new
 * EvStart to the UI controller, then a null transition takes it through StartForwarded to
 * SystemRunning, where EvShutdown ends it in SystemStopped. An event that does not fit the active
 * state is reported as not consumed and changes nothing. The constructor also starts the thread,
 * so getInstance is enough to bring the controller to life.
 */
#include "app/MoxSystemController.h"

#include "app/MoxUiController.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "core/MoxStartupTrace.h"

namespace {
MoxInstance<MoxSystemController> singleton;
}  // namespace

MoxSystemController* MoxSystemController::getInstance() {
    return singleton.get([] { return new MoxSystemController; });
}

void MoxSystemController::resetInstance() {
    singleton.reset();
}

MoxSystemController::MoxSystemController() : OMThread("MoxSystemController", 200), MoxController(nullptr) {
    setThread(this, true);
    startBehavior();
    start();
}

MoxSystemController::~MoxSystemController() {
    endDispatching();
}

void MoxSystemController::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
}

int MoxSystemController::rootState_processEvent() {
    switch (rootState_active) {
        case Idle:
            if (isCurrentEvent(EvStart::Id)) {
                MoxStartupTrace::note("MoxSystemController forwards EvStart");
                MoxUiController::getInstance()->gen(new EvStart());
                rootState_subState = StartForwarded;
                rootState_active = StartForwarded;
                // Pairs with the popNullConfig in StartForwarded, the case that takes the null
                // event.
                pushNullConfig();
                return eventConsumed;
            }
            break;
        case StartForwarded:
            if (isCurrentEvent(OMEvent::NullEventId)) {
                popNullConfig();
                rootState_subState = SystemRunning;
                rootState_active = SystemRunning;
                return eventConsumed;
            }
            break;
        case SystemRunning:
            if (isCurrentEvent(EvShutdown::Id)) {
                rootState_subState = SystemStopped;
                rootState_active = SystemStopped;
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    return eventNotConsumed;
}

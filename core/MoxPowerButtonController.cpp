/*
 * Runs the power button controller on its own thread, with a state machine that goes from Idle to
 * Ready by itself and then consumes no events.
 */
#include "core/MoxPowerButtonController.h"

MoxPowerButtonController* MoxPowerButtonController::getInstance() {
    static MoxPowerButtonController controller;
    return &controller;
}

MoxPowerButtonController::MoxPowerButtonController()
    : OMThread("MoxPowerButtonController", 201), MoxController(nullptr) {
    // The initial state is entered before the thread starts taking events.
    setThread(this, true);
    startBehavior();
    start();
}

MoxPowerButtonController::~MoxPowerButtonController() { endDispatching(); }

void MoxPowerButtonController::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
    // Announces a transition without a trigger; popNullConfig() must balance it when Idle is left.
    pushNullConfig();
}

int MoxPowerButtonController::rootState_processEvent() {
    if (rootState_active == Idle && isCurrentEvent(OMEvent::NullEventId)) {
        popNullConfig();
        rootState_subState = Ready;
        rootState_active = Ready;
        return eventConsumed;
    }
    return eventNotConsumed;
}

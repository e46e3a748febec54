/*
 * Runs the power-down controller on its own thread; its state machine enters Idle and consumes no
 * events.
 */
#include "core/MoxPowerDownController.h"

MoxPowerDownController* MoxPowerDownController::getInstance() {
    static MoxPowerDownController controller;
    return &controller;
}

MoxPowerDownController::MoxPowerDownController() : OMThread("MoxPowerDownController", 128), MoxController(nullptr) {
    // The initial state is entered before the thread starts taking events.
    setThread(this, true);
    startBehavior();
    start();
}

MoxPowerDownController::~MoxPowerDownController() { endDispatching(); }

void MoxPowerDownController::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
}

int MoxPowerDownController::rootState_processEvent() { return eventNotConsumed; }

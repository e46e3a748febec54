#include "core/MoxController.h"

#include "core/MoxSystemFunctions.h"

MoxController::MoxController(OMThread* thread) : OMReactive(thread) {}

MoxController::~MoxController() {
    itsTest = nullptr;
}

bool MoxController::startBehavior() {
    return OMReactive::startBehavior();
}

void MoxController::rootState_entDef() {
    rootState_subState = 1;
    rootState_active = 1;
}

int MoxController::rootState_processEvent() {
    return eventNotConsumed;
}

void MoxController::showErrorNumber(int) {}

void MoxController::showTextMessage(short) {}

int MoxController::disableSystemFunctions(bool disableKeys) {
    MoxSystemFunctions& functions = MoxSystemFunctions::get();
    functions.registerController(this);
    if (disableKeys) functions.enableKeys(false);
    return functions.enableFuseMonitoring(false);
}

int MoxController::enableSystemFunctions() {
    MoxSystemFunctions& functions = MoxSystemFunctions::get();
    // The power-down controller keeps them off while the instrument runs on battery.
    if (functions.heldOff()) return 1;
    functions.enableKeys(true);
    // The mains may have gone between the check and the keys: the hold wins.
    if (functions.heldOff()) {
        functions.enableKeys(false);
        return 1;
    }
    return functions.enableFuseMonitoring(true);
}

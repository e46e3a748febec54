#include "core/MoxController.h"

#include "core/KeypadAccess.h"
#include "core/MoxPowerDownController.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"

MoxController::MoxController(OMThread* thread) : OMReactive(thread) {}

MoxController::~MoxController() { itsTest = nullptr; }

bool MoxController::startBehavior() { return OMReactive::startBehavior(); }

void MoxController::rootState_entDef() {
    rootState_subState = 1;
    rootState_active = 1;
}

int MoxController::rootState_processEvent() { return eventNotConsumed; }

void MoxController::showErrorNumber(int) {}

void MoxController::showTextMessage(short) {}

int MoxController::disableSystemFunctions(bool disableKeys) {
    MoxPowerDownController::getInstance()->setItsMoxController(this);
    if (disableKeys) KeypadAccess::enableKeys(false);
    FuseTest::getInstance();  // the fuse device is obtained by the fuse test object
    return FUSE::disable();
}

int MoxController::enableSystemFunctions() {
    // The power-down controller keeps them off while the instrument runs on battery.
    if (MoxPowerDownController::getInstance()->getSystemFunctionsDisabled()) return 1;
    KeypadAccess::enableKeys(true);
    FuseTest::getInstance();
    return FUSE::enable();
}

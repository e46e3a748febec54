#include "control/MoxShellTestController.h"

MoxShellTestController* MoxShellTestController::getInstance() {
    static MoxShellTestController controller;
    return &controller;
}

MoxShellTestController::MoxShellTestController() : OMThread("MoxShellTestController", 127), MoxController(nullptr) {
    setThread(this, true);
    startBehavior();
    start();
}

MoxShellTestController::~MoxShellTestController() {
    endDispatching();
}

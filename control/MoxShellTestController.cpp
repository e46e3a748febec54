#include "control/MoxShellTestController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxShellTestController> singleton;
}  // namespace

MoxShellTestController* MoxShellTestController::getInstance() {
    return singleton.get([] { return new MoxShellTestController; });
}

void MoxShellTestController::resetInstance() {
    singleton.reset();
}

MoxShellTestController::MoxShellTestController() : OMThread("MoxShellTestController", 127), MoxController(nullptr) {
    setThread(this, true);
    startBehavior();
    start();
}

MoxShellTestController::~MoxShellTestController() {
    endDispatching();
}

#include "control/MoxFlashController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxFlashController> singleton;
}  // namespace

MoxFlashController* MoxFlashController::getInstance() {
    return singleton.get([] { return new MoxFlashController; });
}

void MoxFlashController::resetInstance() {
    singleton.reset();
}

MoxFlashController::MoxFlashController() : MoxController(nullptr) {
    startBehavior();
}

#include "control/MoxVAController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxVAController> singleton;
}  // namespace

MoxVAController* MoxVAController::getInstance() {
    return singleton.get([] { return new MoxVAController; });
}

void MoxVAController::resetInstance() {
    singleton.reset();
}

MoxVAController::MoxVAController() : MoxController(nullptr) {
    startBehavior();
}

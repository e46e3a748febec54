#include "control/MoxRcdController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxRcdController> singleton;
}  // namespace

MoxRcdController* MoxRcdController::getInstance() {
    return singleton.get([] { return new MoxRcdController; });
}

void MoxRcdController::resetInstance() {
    singleton.reset();
}

MoxRcdController::MoxRcdController() : MoxController(nullptr) {
    startBehavior();
}

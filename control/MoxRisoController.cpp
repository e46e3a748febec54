#include "control/MoxRisoController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxRisoController> singleton;
}  // namespace

MoxRisoController* MoxRisoController::getInstance() {
    return singleton.get([] { return new MoxRisoController; });
}

void MoxRisoController::resetInstance() {
    singleton.reset();
}

MoxRisoController::MoxRisoController() : MoxController(nullptr) {
    startBehavior();
}

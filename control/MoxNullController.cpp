#include "control/MoxNullController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxNullController> singleton;
}  // namespace

MoxNullController* MoxNullController::getInstance() {
    return singleton.get([] { return new MoxNullController; });
}

void MoxNullController::resetInstance() {
    singleton.reset();
}

MoxNullController::MoxNullController() : MoxController(nullptr) {
    startBehavior();
}

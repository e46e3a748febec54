#include "control/MoxRpeController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxRpeController> singleton;
}  // namespace

MoxRpeController* MoxRpeController::getInstance() {
    return singleton.get([] { return new MoxRpeController; });
}

void MoxRpeController::resetInstance() {
    singleton.reset();
}

MoxRpeController::MoxRpeController() : MoxController(nullptr) {
    startBehavior();
}

#include "control/MoxIpeController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxIpeController> singleton;
}  // namespace

MoxIpeController* MoxIpeController::getInstance() {
    return singleton.get([] { return new MoxIpeController; });
}

void MoxIpeController::resetInstance() {
    singleton.reset();
}

MoxIpeController::MoxIpeController() : MoxController(nullptr) {
    startBehavior();
}

#include "flows/tesska/TesskaStartupController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<TesskaStartupController> singleton;
}  // namespace

TesskaStartupController* TesskaStartupController::getInstance() {
    return singleton.get([] { return new TesskaStartupController; });
}

void TesskaStartupController::resetInstance() {
    singleton.reset();
}

TesskaStartupController::TesskaStartupController() : MoxController(nullptr) {
    startBehavior();
}

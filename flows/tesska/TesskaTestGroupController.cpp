#include "flows/tesska/TesskaTestGroupController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<TesskaTestGroupController> singleton;
}  // namespace

TesskaTestGroupController* TesskaTestGroupController::getInstance() {
    return singleton.get([] { return new TesskaTestGroupController; });
}

void TesskaTestGroupController::resetInstance() {
    singleton.reset();
}

TesskaTestGroupController::TesskaTestGroupController() : MoxController(nullptr) {
    startBehavior();
}

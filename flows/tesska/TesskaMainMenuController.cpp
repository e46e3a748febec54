#include "flows/tesska/TesskaMainMenuController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<TesskaMainMenuController> singleton;
}  // namespace

TesskaMainMenuController* TesskaMainMenuController::getInstance() {
    return singleton.get([] { return new TesskaMainMenuController; });
}

void TesskaMainMenuController::resetInstance() {
    singleton.reset();
}

TesskaMainMenuController::TesskaMainMenuController() : MoxController(nullptr) {
    startBehavior();
}

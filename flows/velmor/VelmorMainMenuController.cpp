#include "flows/velmor/VelmorMainMenuController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<VelmorMainMenuController> singleton;
}  // namespace

VelmorMainMenuController* VelmorMainMenuController::getInstance() {
    return singleton.get([] { return new VelmorMainMenuController; });
}

void VelmorMainMenuController::resetInstance() {
    singleton.reset();
}

VelmorMainMenuController::VelmorMainMenuController() : MoxController(nullptr) {
    startBehavior();
}

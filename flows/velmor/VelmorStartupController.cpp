#include "flows/velmor/VelmorStartupController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<VelmorStartupController> singleton;
}  // namespace

VelmorStartupController* VelmorStartupController::getInstance() {
    return singleton.get([] { return new VelmorStartupController; });
}

void VelmorStartupController::resetInstance() {
    singleton.reset();
}

VelmorStartupController::VelmorStartupController() : MoxController(nullptr) {
    startBehavior();
}

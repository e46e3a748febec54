#include "flows/velmor/VelmorTestGroupController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<VelmorTestGroupController> singleton;
}  // namespace

VelmorTestGroupController* VelmorTestGroupController::getInstance() {
    return singleton.get([] { return new VelmorTestGroupController; });
}

void VelmorTestGroupController::resetInstance() {
    singleton.reset();
}

VelmorTestGroupController::VelmorTestGroupController() : MoxController(nullptr) {
    startBehavior();
}

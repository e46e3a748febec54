#include "control/MoxManualCalibrationController.h"

#include "core/MoxInstance.h"

namespace {
MoxInstance<MoxManualCalibrationController> singleton;
}  // namespace

MoxManualCalibrationController* MoxManualCalibrationController::getInstance() {
    return singleton.get([] { return new MoxManualCalibrationController; });
}

void MoxManualCalibrationController::resetInstance() {
    singleton.reset();
}

MoxManualCalibrationController::MoxManualCalibrationController() : MoxController(nullptr) {
    startBehavior();
}

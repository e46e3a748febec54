#include "control/MoxManualCalibrationController.h"

MoxManualCalibrationController* MoxManualCalibrationController::getInstance() {
    static MoxManualCalibrationController controller;
    return &controller;
}

MoxManualCalibrationController::MoxManualCalibrationController() : MoxController(nullptr) {
    startBehavior();
}

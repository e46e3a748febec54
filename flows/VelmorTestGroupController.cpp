/*
 * Gives callers one static controller, which starts its behaviour as it is first constructed.
 */
#include "flows/VelmorTestGroupController.h"

VelmorTestGroupController* VelmorTestGroupController::getInstance() {
    static VelmorTestGroupController controller;
    return &controller;
}

VelmorTestGroupController::VelmorTestGroupController() : MoxController(nullptr) {
    startBehavior();
}

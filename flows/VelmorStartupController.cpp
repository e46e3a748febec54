/*
 * Creates one controller when first asked for it, with its behaviour started during construction.
 */
#include "flows/VelmorStartupController.h"

VelmorStartupController* VelmorStartupController::getInstance() {
    static VelmorStartupController controller;
    return &controller;
}

VelmorStartupController::VelmorStartupController() : MoxController(nullptr) {
    startBehavior();
}

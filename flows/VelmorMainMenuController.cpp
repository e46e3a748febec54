/*
 * Returns one shared controller, created on first use and started by its own constructor.
 */
#include "flows/VelmorMainMenuController.h"

VelmorMainMenuController* VelmorMainMenuController::getInstance() {
    static VelmorMainMenuController controller;
    return &controller;
}

VelmorMainMenuController::VelmorMainMenuController() : MoxController(nullptr) {
    startBehavior();
}

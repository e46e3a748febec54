/*
 * Hands out one controller, built on the first call, whose constructor starts its behaviour.
 */
#include "flows/TesskaMainMenuController.h"

TesskaMainMenuController* TesskaMainMenuController::getInstance() {
    static TesskaMainMenuController controller;
    return &controller;
}

TesskaMainMenuController::TesskaMainMenuController() : MoxController(nullptr) {
    startBehavior();
}

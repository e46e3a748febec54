/*
 * Builds its controller on the first request and returns that same object from then on.
 */
#include "flows/TesskaStartupController.h"

TesskaStartupController* TesskaStartupController::getInstance() {
    static TesskaStartupController controller;
    return &controller;
}

TesskaStartupController::TesskaStartupController() : MoxController(nullptr) {
    startBehavior();
}

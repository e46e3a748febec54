/*
 * Keeps a single controller in a function-local static, whose constructor starts its behaviour.
 */
#include "flows/TesskaTestGroupController.h"

TesskaTestGroupController* TesskaTestGroupController::getInstance() {
    static TesskaTestGroupController controller;
    return &controller;
}

TesskaTestGroupController::TesskaTestGroupController() : MoxController(nullptr) {
    startBehavior();
}

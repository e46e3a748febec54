#include "control/MoxNullController.h"

MoxNullController* MoxNullController::getInstance() {
    static MoxNullController controller;
    return &controller;
}

MoxNullController::MoxNullController() : MoxController(nullptr) {
    startBehavior();
}

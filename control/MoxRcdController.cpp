#include "control/MoxRcdController.h"

MoxRcdController* MoxRcdController::getInstance() {
    static MoxRcdController controller;
    return &controller;
}

MoxRcdController::MoxRcdController() : MoxController(nullptr) {
    startBehavior();
}

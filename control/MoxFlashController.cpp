#include "control/MoxFlashController.h"

MoxFlashController* MoxFlashController::getInstance() {
    static MoxFlashController controller;
    return &controller;
}

MoxFlashController::MoxFlashController() : MoxController(nullptr) {
    startBehavior();
}

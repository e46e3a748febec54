#include "control/MoxVAController.h"

MoxVAController* MoxVAController::getInstance() {
    static MoxVAController controller;
    return &controller;
}

MoxVAController::MoxVAController() : MoxController(nullptr) {
    startBehavior();
}

#include "control/MoxRisoController.h"

MoxRisoController* MoxRisoController::getInstance() {
    static MoxRisoController controller;
    return &controller;
}

MoxRisoController::MoxRisoController() : MoxController(nullptr) {
    startBehavior();
}

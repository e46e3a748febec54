#include "control/MoxRpeController.h"

MoxRpeController* MoxRpeController::getInstance() {
    static MoxRpeController controller;
    return &controller;
}

MoxRpeController::MoxRpeController() : MoxController(nullptr) {
    startBehavior();
}

#include "control/MoxIpeController.h"

MoxIpeController* MoxIpeController::getInstance() {
    static MoxIpeController controller;
    return &controller;
}

MoxIpeController::MoxIpeController() : MoxController(nullptr) {
    startBehavior();
}

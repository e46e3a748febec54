// Runs the manual calibration options and stores the constants they measure.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class MoxManualCalibrationController : public MoxController {
public:
    static MoxManualCalibrationController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    MoxManualCalibrationController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

// The larger family's start-up: its check sequence from EvMoxUiStartupBegin to the login and the main menu.
//
// So far: the one instance, its link to the window manager and, on
// EvMoxUiStartupBegin, the two checks after which the remote test server is
// started (the calibration load and the measurement initialisation); the
// rest of the statechart comes with its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class VelmorStartupController : public MoxController {
public:
    static VelmorStartupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    int rootState_processEvent() override;

private:
    VelmorStartupController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

// The larger family's main menu: home page, asset and test-group screens, single tests.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class VelmorMainMenuController : public MoxController {
public:
    static VelmorMainMenuController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    VelmorMainMenuController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

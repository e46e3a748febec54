// The larger family's main menu: home page, asset and test-group screens, single tests.
//
// So far: the one instance, its link to the window manager and the
// calibration options window it opens on EvMoxStartManCal (the remote
// command "mancal") and EvMoxUiManCalOptions (an option that ended); the
// rest of the statechart comes with its subsystem.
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

    int rootState_processEvent() override;

private:
    VelmorMainMenuController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

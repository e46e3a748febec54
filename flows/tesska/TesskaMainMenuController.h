// The smaller family's main menu: starts single tests and test groups from the menus.
//
// So far: the one instance, its link to the window manager and the
// calibration options window it opens on EvMoxStartManCal (the remote
// command "mancal") and EvMoxUiManCalOptions (an option that ended); the
// rest of the statechart comes with its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class TesskaMainMenuController : public MoxController {
public:
    static TesskaMainMenuController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    int rootState_processEvent() override;

private:
    TesskaMainMenuController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

// The smaller family's start-up: its check sequence from EvMoxUiStartupBegin to the main menu.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class TesskaStartupController : public MoxController {
public:
    static TesskaStartupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    TesskaStartupController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

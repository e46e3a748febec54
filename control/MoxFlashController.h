// Runs the flash test from its menu to its judged result.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class MoxFlashController : public MoxController {
public:
    static MoxFlashController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    MoxFlashController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

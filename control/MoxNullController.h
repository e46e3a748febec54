// Measures the test-lead resistance that later bond results are corrected by.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class MoxNullController : public MoxController {
public:
    static MoxNullController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    MoxNullController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

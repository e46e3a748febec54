// Runs the RCD trip-time test step by step and judges the trip times.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class MoxRcdController : public MoxController {
public:
    static MoxRcdController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    MoxRcdController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

// Runs the earth-bond and continuity tests from their menu to their judged result.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class MoxRpeController : public MoxController {
public:
    static MoxRpeController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    MoxRpeController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

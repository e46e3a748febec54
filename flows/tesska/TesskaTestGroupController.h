// Runs the smaller family's test groups test by test.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class TesskaTestGroupController : public MoxController {
public:
    static TesskaTestGroupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    TesskaTestGroupController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

// Runs tests asked for by the service shell over the remote test interface, on its own thread.
//
// So far: the one instance and its link to the window manager; the
// statechart comes with the rest of its subsystem.
#pragma once

#include <atomic>

#include "core/MoxController.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

class MoxShellTestController : public OMThread, public MoxController {
public:
    static MoxShellTestController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxShellTestController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

private:
    MoxShellTestController();

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

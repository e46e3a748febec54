// Takes the instrument into its soft off state on the power key and back.
//
// So far: the thread, the screen link and the start-up flag; power off and
// on come with the screens and the user manager they use.
#pragma once

#include <atomic>

#include "core/MoxController.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

class MoxPowerButtonController : public OMThread, public MoxController {
public:
    enum State { Idle = 1, Ready = 2 };

    static MoxPowerButtonController* getInstance();
    ~MoxPowerButtonController() override;

    // Set by the family start-up controllers when their start-up ends.
    void setStartupComplete() { startupComplete = true; }
    bool getStartupComplete() const { return startupComplete; }

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    MoxPowerButtonController();

    std::atomic<bool> startupComplete{false};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

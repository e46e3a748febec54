// Watches the mains and runs the instrument on battery after a mains failure.
// Controllers register here (through MoxController::disableSystemFunctions)
// so that a mains failure aborts their work.
//
// So far: the registration, the flag that holds the system functions off,
// the screen link and the thread; the mains watch comes with the hardware
// layer it reads.
#pragma once

#include <atomic>

#include "core/MoxController.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

class MoxPowerDownController : public OMThread, public MoxController {
public:
    enum State { Idle = 1 };

    static MoxPowerDownController* getInstance();
    ~MoxPowerDownController() override;

    // The controller a mains failure is reported to (null: none). Read by
    // this controller's thread, written by any.
    void setItsMoxController(MoxController* controller) { itsMoxController = controller; }
    MoxController* getItsMoxController() const { return itsMoxController; }
    // True while this controller holds key input and fuse monitoring off.
    bool getSystemFunctionsDisabled() const { return systemFunctionsDisabled; }

    // Set by this controller while it runs the instrument on battery.
    void setSystemFunctionsDisabled(bool disabled) { systemFunctionsDisabled = disabled; }

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    void rootState_entDef() override;
    int rootState_processEvent() override;

protected:
    MoxPowerDownController();

private:
    std::atomic<MoxController*> itsMoxController{nullptr};
    std::atomic<bool> systemFunctionsDisabled{false};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

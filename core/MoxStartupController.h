// The start-up dispatcher: once the GUI runs it checks the instrument and
// hands over to the start-up controller of the instrument's family.
//
// So far: the thread, the screen link and the first step, the hand-over from
// the UI controller (EvMoxUiStartupBegin), which it reports on the console.
// The checks come with the drivers, the identity and the screens they use.
#pragma once

#include <atomic>

#include "core/MoxController.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

class MoxStartupController : public OMThread, public MoxController {
public:
    enum State { Idle = 1, Started = 2 };

    static MoxStartupController* getInstance();
    ~MoxStartupController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }
    int getErrorNumber() const { return errorNumber; }

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    MoxStartupController();

    std::atomic<int> errorNumber{0};
    unsigned char hardwareFamily = 0;
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

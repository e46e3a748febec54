// The second controller of the start-up chain: starts the GUI kit (whose
// initialise hook builds the window manager and the controllers), hands over
// to the start-up dispatcher and then runs the kit's message loop on its
// thread for the rest of the program's life.
//
// A failed kit start is tried again every 100 ms of target time (a timeout,
// so the thread sleeps in between and lower tasks run) and reported once on
// the console. Once the message loop runs, the controller's events are
// dispatched on the framework's main thread, since its own thread stays in
// the loop: nothing sent to it piles up unseen.
#pragma once

#include <atomic>

#include "core/MoxController.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

class MoxUiController : public OMThread, public MoxController {
public:
    enum State { Idle = 1, GuiStarted = 2, GuiRunning = 3 };
    static constexpr long RetryDelayMs = 100;

    static MoxUiController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxUiController() override;

    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }
    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    // True until the kit has started once.
    bool getGuiStartPending() const { return guiStartPending; }
    // Kit start attempts so far.
    int getGuiStartAttempts() const { return guiStartAttempts; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

private:
    MoxUiController();
    // One kit start; true when it runs.
    bool startGui();
    void runGui();

    std::atomic<bool> guiStartPending{true};
    std::atomic<int> guiStartAttempts{0};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
    OMTimeout* retryTimeout = nullptr;
};

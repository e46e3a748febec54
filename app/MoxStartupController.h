// The start-up dispatcher: once the GUI runs it installs the failed-
// allocation handler, turns key input on, checks the buzzer, decides between
// the factory production test (pins 66 high and 74 low) and normal operation,
// checks the instrument identity and hands over to the start-up controller of
// the instrument's family. Every failure ends on the system-stop screen with
// the error's text, after the language window: the language chosen there is
// switched to and saved, so the stop screen speaks it.
#pragma once

#include <atomic>

#include "core/MoxController.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

class MoxStartupController : public OMThread, public MoxController {
public:
    enum State {
        Idle = 1,
        KeysOn,
        BuzzerChecked,
        HardwareChecked,
        ProductionTest,
        IdentityChecked,
        LanguageSelection,
        SystemStopShown,
        TesskaStarted,
        VelmorStarted,
        StartupStopped,
    };

    static MoxStartupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxStartupController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }
    int getErrorNumber() const { return errorNumber; }
    int getHardwareFamily() const { return hardwareFamily; }
    // The family number the production-test window was opened for (0: not opened).
    int getProductionTestFamily() const { return productionTestFamily; }

    // Pin 66 high and pin 74 low ask for the factory production test.
    static bool isProductionTestRequested();
    // What the failed-allocation handler does before it ends the program.
    static void writeNewHandlerBanner();

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    MoxStartupController();
    void enter(State next, bool null = false);
    void sendSelf(OMEvent* event) { gen(event); }
    void showLanguageWindow();
    // Switches to the language chosen in the language window and saves it.
    void storeLanguage(int language);
    void onBuzzerOk();
    void onProductionTest();
    void onContinue();
    static void newHandler();

    std::atomic<int> errorNumber{0};
    std::atomic<int> hardwareFamily{0};
    std::atomic<int> productionTestFamily{0};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

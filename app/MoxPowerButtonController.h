// Takes the instrument into its soft off state on the power key and back.
// Power off (once start-up is complete) ends a running test with 36 and
// switches every output of the board off, whichever program switched it
// on, logs the current user out and switches fuse monitoring and the
// battery supply off; power on switches them back and returns to the
// family's home screen. Before start-up is complete the window is shown
// too; power on then returns to the start-up's window, with the battery
// supply left off until the mains is watched. While the safe state is unconfirmed (outputs that
// may be live) the power-down window says so and power on is refused: the
// instrument stays on that window until the safe state is confirmed. The larger family always asks for a login on the
// way back, since nobody is logged in after a power off.
#pragma once

#include <atomic>

#include "core/MoxController.h"
#include "core/MoxUiLinks.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

class MoxPowerButtonController : public OMThread, public MoxController {
public:
    enum State { Idle = 1, Ready, PoweredDown, PoweredUp };

    static MoxPowerButtonController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxPowerButtonController() override;

    // Set by the family start-up controllers when their start-up ends. One
    // flag for the program: the window manager reads it through MoxUiLinks.
    void setStartupComplete() { MoxUiLinks::setStartupComplete(true); }
    bool getStartupComplete() const { return MoxUiLinks::isStartupComplete(); }

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    bool getNoUserAtPowerOff() const { return noUserAtPowerOff; }
    // Whether the last power off would show the logout notice.
    bool getLogoutNotice() const { return logoutNotice; }
    int getPowerOffs() const { return powerOffs; }
    int getPowerOns() const { return powerOns; }
    // Power-ons refused while the safe state was unconfirmed.
    int getRefusedPowerOns() const { return refusedPowerOns; }
    // Receivers of EvMoxUiBack / EvMoxUiDrawLogin in place of the family's
    // controllers (a recorder in tests; null: the family's).
    void setReceivers(OMReactive* mainMenu, OMReactive* login, OMReactive* startup = nullptr) {
        mainMenuOverride = mainMenu;
        loginOverride = login;
        startupOverride = startup;
    }

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    MoxPowerButtonController();
    void powerOff();
    void powerOn();
    // Power on before start-up is complete: back to the start-up's window.
    void powerOnInStartup();
    // Every output of the board off, whoever switched it on, and the safe state taken.
    void switchEverythingOff();

    std::atomic<bool> noUserAtPowerOff{false};
    std::atomic<bool> logoutNotice{false};
    std::atomic<int> powerOffs{0};
    std::atomic<int> powerOns{0};
    std::atomic<int> refusedPowerOns{0};
    std::atomic<OMReactive*> mainMenuOverride{nullptr};
    std::atomic<OMReactive*> loginOverride{nullptr};
    std::atomic<OMReactive*> startupOverride{nullptr};
    std::atomic<bool> fuseOnBeforeStartupPowerOff{false};
    void* powerDownWindow = nullptr;
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

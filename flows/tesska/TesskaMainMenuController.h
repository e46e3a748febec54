// The smaller family's home screen and everything started from it: the
// single-test menus (bond/continuity, insulation, leakage, load, flash), the
// RCD test, the three built-in test groups, the setup page, the information
// window, the language change and manual calibration. The start-up opens it
// with EvMoxUiMainMenu.
//
// It tracks which menu or test is active so that "back" returns to the right
// menu: the menu windows, the single-test controllers and the window
// manager's keys (Esc, home, the letter hot keys) send it its events. A hot
// key of another menu goes straight there from any menu or test; on the way
// out of the menus the test-group, RCD and RPE controllers are told with
// EvMoxUiBack (none of them answers it, so the menu does not jump).
//
// Models: without the earth-bond measurement (Halvet) the RPE key starts the
// continuity test at once and its end returns to the home screen; without
// the flash test (Halvet, Brisol) or an RCD fitted, that menu says "Test
// Unavailable". An RCD test waits, polling every 200 ms, until the supply
// polarity reads normal, having asked once to reverse it.
//
// A mains failure reported by the power-down controller (EvMoxMainsError)
// ends on the system-stop screen; nothing is taken after that.
//
// State numbers: getCurrentState is WaitForMainMenu, MainMenu, SystemStop or
// Menus; inside Menus getActiveState is the sub-state.
#pragma once

#include <atomic>
#include <cstdint>

#include "control/shelltest/ShellTestManCal.h"
#include "core/MoxController.h"

class MoxUiScreen;
class OMTimeout;

class TesskaMainMenuController : public MoxController, public ShellTestManCal::Menu {
public:
    enum State {
        WaitForMainMenu = 1,
        MainMenu,
        SystemStop,
        Menus,
        // Sub-states of Menus.
        IpeMenu,
        IpeTest,
        RisoMenu,
        RisoTest,
        VAMenu,
        VATest,
        RpeMenu,
        RpeTest,
        FlashMenu,
        FlashTest,
        RcdTest,
        WaitPolarity,
        Info,
        InfoWait,
        ClassITestGroup,
        ClassIITestGroup,
        IecTestGroup,
        SetupOption,
        ManCalOptions,  // transient
        ManCal,
    };
    enum HomePage { HomePageIndex = 0, SetupPageIndex = 1 };
    // The polling period of the supply polarity before an RCD test.
    static constexpr long kPolarityPollMs = 200;

    static TesskaMainMenuController* getInstance();
    // Forgets the instance (and the class-wide polarity warning flag): the
    // next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~TesskaMainMenuController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    // True while the manual-calibration states are active (any thread).
    bool isManualCalibrationActive() const { return manualCalibrationActive; }
    int getMainsErrorNumber() const { return mainsErrorNumber; }
    int getHomePageIndex() const { return homePageIndex; }
    // The Menus sub-state (0 outside Menus).
    int getMenusSubState() const { return menusSubState; }
    // Whether the next polarity wait shows the RCD polarity warning.
    static bool getRcdPolarityWarning();

    // Receiver of EvTGStart and EvMoxUiBack in place of the test-group
    // controller (a recorder in tests; null: TesskaTestGroupController).
    void setTestGroupReceiver(OMReactive* receiver) { testGroupOverride = receiver; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

private:
    TesskaMainMenuController();

    MoxUiScreen* screen() const;
    OMReactive* testGroup() const;

    int mainMenuEvent();
    // The remote mancal met outside the home screen: why it is not served.
    void refuseManCal();
    int menusEvent();
    int subStateEvent();
    // The Menus transitions of the menu events (from MainMenu or any
    // sub-state): the sub-state to go to, or 0 for another event.
    int menuTarget() const;

    void enterMainMenu();
    void enterMenus(int subState);
    void exitMenus();
    void enterSubState(int subState);
    void toSystemStop(int error);

    void release();
    void showNotAvailable();
    void startRcd();
    void waitPolarity();
    void changeLanguage(int language);
    void setManualCalibrationActive(bool active);

    std::atomic<int> menusSubState{0};
    std::atomic<bool> manualCalibrationActive{false};
    std::atomic<int> mainsErrorNumber{0};
    std::atomic<int> homePageIndex{HomePageIndex};
    OMTimeout* pendingTimeout = nullptr;
    std::atomic<OMReactive*> testGroupOverride{nullptr};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

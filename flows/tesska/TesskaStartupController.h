// The smaller family's start-up: from EvMoxUiStartupBegin (sent by the
// start-up dispatcher) through its checks to the main menu.
//
// In order: the user settings, the language (the language window when none
// is set), the self-test window, the calibration, the measurement hardware
// (after which the remote test server is started), the mains supply, the
// relay self-test, the log-in of the default user and the start-up warning.
// Each check answers itself with an Ok or Error event, handled in a later
// dispatch. Once the user confirms the warning, power-down and fuse
// monitoring start and the main menu opens (EvMoxUiMainMenu).
//
// Any failing check ends on the system-stop screen with the error's text.
// The instrument stays there, with the board in its safe state and the
// keypad and the TEST key switched off, until it is switched off.
//
// While remote-test mode has the screen, the start-up's windows wait: when
// the mode ends (EvRemoteTestModeEnded, in any state) the window of the state
// reached is drawn (the self-test window, refreshed, or the warning).
//
// Log-in of the default user: a failure resets the user database and logs
// in again; start-up goes on whatever the outcome (console lines say what
// failed).
//
// State numbers: getCurrentState is always TesskaUiStartup, getActiveState
// the leaf state below. Runs on the framework's main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "flows/FamilyStartupController.h"

class MoxString;

class TesskaStartupController : public FamilyStartupController {
public:
    enum State {
        TesskaUiStartup = 1,
        WaitForBegin,
        LoadConfiguration,
        CheckLanguage,
        SelectLanguage,
        SaveLanguage,
        ShowSelfTest,  // transient
        LoadCalibration,
        InitMeasurement,
        GetMainsSupplyInfo,
        RelayTest,
        UserLogin,  // transient
        StartupWarning,
        Complete,  // transient
        Done,
        SystemErrorMessages,  // transient
        SystemStop,
    };
    // The log-in of the default user (user 1, empty PIN): 0 or an error number.
    using LoginFunction = int (*)(int32_t userIdx, const MoxString& pin);

    static TesskaStartupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~TesskaStartupController() override;

    // How many log-in attempts the user step made, and whether it reset the user database.
    int getLoginAttempts() const { return loginAttempts; }
    bool getUserDatabaseReset() const { return userDatabaseReset; }

    // In place of MoxUserManager's log-in (tests: a failure that passes);
    // null puts it back. Process-wide; resetInstance puts it back too.
    static void setLoginFunction(LoginFunction login);

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    TesskaStartupController();

    void enter(State state, bool transient = false);
    void enterState(int state) override { enter(static_cast<State>(state)); }

    // Each state's step: its events, or the null event of a transient one
    // (LoadConfiguration's are the base's).
    int waitForBeginEvent();
    int checkLanguageEvent();
    int selectLanguageEvent();
    int saveLanguageEvent();
    int onShowSelfTest();
    int loadCalibrationEvent();
    int initMeasurementEvent();
    int getMainsSupplyInfoEvent();
    int relayTestEvent();
    int onUserLogin();
    int startupWarningEvent();
    int onComplete();
    int onSystemErrorMessages();

    void showLanguageWindow() override;
    void showSelfTestWindow();
    // The self-test window again after the calibration notice covered it.
    void afterCalibrationNotice() override { showSelfTestWindow(); }
    void getMainsSupplyInfo();
    int userLogin();
    void showStateWindow(MoxUiScreen& s) override;
    void stopWithError() override;
    void systemStop();

    std::atomic<int> loginAttempts{0};
    std::atomic<bool> userDatabaseReset{false};
};

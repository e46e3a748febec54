// The larger family's start-up: from EvMoxUiStartupBegin it checks, in this
// order, the system time, the user settings, the language, whether the date
// was ever set, the calibration, the measurement hardware (then the remote
// test server is started), the mains supply, the asset database, the
// login-recovery pin, the users and the relays. Each check answers the controller itself with an
// Ok or Error event, so every step runs in a dispatch of its own. Any error
// ends on the system-stop screen with the error's text. Then it marks
// start-up complete, starts power-down and fuse monitoring, asks for a login
// when one is needed, shows the start-up warning and, once that is
// confirmed, starts the main menu. It stays alive afterwards: a log-out
// brings the login window back through here. A login with nobody to choose
// (the user database cannot be read) answers Esc with EvMoxUiBack: the
// login recovery is offered again, and from it the way leads back to the
// login decision.
//
// The system stop switches the keypad matrix and the TEST key off: no key
// does anything there. It also takes the instrument's safe state. A clock
// that answers but holds no date it can use (its battery ran down) does not
// stop it: the date is asked for, as on a first start; a clock that does not
// answer does.
//
// While remote-test mode has the screen, its windows wait: when the mode
// ends (EvRemoteTestModeEnded, in any state) the window of the state reached
// is drawn.
//
// Runs on the framework's main thread; the state numbers and the error are
// readable from any task.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MoxString.h"
#include "flows/FamilyStartupController.h"

class VelmorStartupController : public FamilyStartupController {
public:
    // The composite VelmorUiStartup holds every other state; LoginRecovery
    // and Access are composites within it.
    enum State {
        VelmorUiStartup = 1,
        WaitForBegin,
        CheckSystemTime,
        LoadConfiguration,
        CheckLanguage,
        SelectLanguage,
        SaveLanguage,
        CheckDateTime,
        LoadCalibration,
        InitMeasurement,
        CheckMains,
        AssetNotice,
        CheckRecoveryPin,
        LoginRecovery,
        ShowRecovery,
        ConfirmRecovery,
        ResetUsers,
        PrepareUsers,
        RelayTest,
        Complete,
        EnterAccess,
        Access,
        DecideLogin,
        Login,
        StartupWarning,
        Running,
        SystemErrorMessages,
        SystemStop,
    };

    static constexpr int kRecoveryPin = 66;  // port C, bit 2
    static constexpr int kCalibrationNoticeMs = kNoticeMs;

    static VelmorStartupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~VelmorStartupController() override;

    bool getLoginRequired() const { return loginRequired; }
    bool getClockDateLost() const { return clockDateLost; }
    // The sub-state of VelmorUiStartup (a leaf, or LoginRecovery / Access)
    // and those of the two inner composites (0 while not in them).
    int getStartupSubState() const { return startupSubState; }
    int getLoginRecoverySubState() const { return loginRecoverySubState; }
    int getAccessSubState() const { return accessSubState; }

    // 0; `set` is whether the user setting DateTimeSet is not 0.
    int isDateTimeSet(bool& set) const;
    // Goes on to the calibration when the date is set, else opens the
    // set-date window. 0.
    int checkDateTime();
    // Pin 66: high asks for the login recovery; false when it cannot be read.
    static bool readRecoveryPin();

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    VelmorStartupController();

    void enter(State leaf, bool transient = false);
    void enterState(int state) override { enter(static_cast<State>(state)); }
    void sendSelf(OMEvent* event) { gen(event); }
    int handleNull();

    // The events of each state (LoadConfiguration's are the base's).
    int waitForBeginEvent();
    int checkSystemTimeEvent();
    int checkLanguageEvent();
    int selectLanguageEvent();
    int saveLanguageEvent();
    int checkDateTimeEvent();
    int loadCalibrationEvent();
    int initMeasurementEvent();
    int checkMainsEvent();
    int recoveryEvent();
    int relayTestEvent();
    int loginEvent();
    int startupWarningEvent();
    int runningEvent();

    void onStartupBegin();
    void onLanguageSave(int language);
    void mainsStep();
    // Deletes every user; a failure is said on the console.
    void resetUserDatabase();
    // Out of the login recovery: on to the users' preparation at start-up,
    // or back to the login decision when the login asked for it.
    void leaveRecovery();
    void prepareUsers();
    // Shows the notice when the database cannot be used; true then.
    bool noticeUnusableDatabase(int32_t id);
    // An asset database found unusable is kept aside and a new one made;
    // one found empty, or missing on an instrument that had been set up,
    // was made anew in place; so may the user database have been. Any of
    // them is shown with the file's name (and where it went) until OK or
    // TEST; true then. Without a screen to show it on, false: start-up goes on.
    bool noticeAssetDatabase();
    int assetNoticeEvent();
    // The user database's notice and the recovery pin, then the users.
    void checkUsers();
    void decideLogin();
    void completionStep();
    void loginEntry();
    void showSetDateWindow();
    void showLanguageWindow() override;
    void showStateWindow(MoxUiScreen& s) override;
    void stopWithError() override;
    void systemStop();

    // The clock answered with no date it can use (its battery ran down):
    // the date is asked for as if it had never been set.
    std::atomic<bool> clockDateLost{false};
    std::atomic<bool> loginRequired{false};
    // The login recovery was asked for from the login (nobody to choose there).
    std::atomic<bool> recoveryFromLogin{false};
    std::atomic<int> startupSubState{0};
    std::atomic<int> loginRecoverySubState{0};
    std::atomic<int> accessSubState{0};
    // What the asset database's notice says, for drawing it again.
    MoxString assetNoticeText;
};

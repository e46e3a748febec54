// The larger family's start-up: from EvMoxUiStartupBegin it checks, in this
// order, the system time, the user settings, the language, whether the date
// was ever set, the calibration, the measurement hardware (then the remote
// test server is started), the mains supply, the login-recovery pin, the
// users and the relays. Each check answers the controller itself with an
// Ok or Error event, so every step runs in a dispatch of its own. Any error
// ends on the system-stop screen with the error's text. Then it marks
// start-up complete, starts power-down and fuse monitoring, asks for a login
// when one is needed, shows the start-up warning and, once that is
// confirmed, starts the main menu. It stays alive afterwards: a log-out
// brings the login window back through here.
//
// The system stop switches the keypad matrix and the TEST key off: no key
// does anything there. It also takes the instrument's safe state.
//
// Runs on the framework's main thread; the state numbers and the error are
// readable from any task.
#pragma once

#include <atomic>

#include "core/MoxController.h"

class MoxUiScreen;

class VelmorStartupController : public MoxController {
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
    static constexpr int kCalibrationCreatedError = 18;
    static constexpr int kCalibrationNoticeMs = 3000;
    // A database file that cannot be used (damaged, or another database's) is
    // shown as "Database Open Failure" for as long, before start-up goes on.
    static constexpr int kDatabaseUnusableError = 104;

    static VelmorStartupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~VelmorStartupController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    int getErrorNumber() const { return errorNumber; }
    bool getLoginRequired() const { return loginRequired; }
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

    // What the failed-allocation handler writes before it ends the program.
    static void writeNewHandlerBanner();

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    VelmorStartupController();
    // The failed-allocation handler once start-up is complete; does not return.
    [[noreturn]] static void newHandler();

    void enter(State leaf, bool transient = false);
    void sendSelf(OMEvent* event) { gen(event); }
    int handleNull();

    void onStartupBegin();
    void onSystemTimeOk();
    void onFileSystemOk();
    void onLanguageSave(int language);
    void calibrationStep();
    void measurementStep();
    void mainsStep();
    // Deletes every user; a failure is said on the console.
    void resetUserDatabase();
    void prepareUsers();
    // Shows the notice when the database cannot be used; true then.
    bool noticeUnusableDatabase(int32_t id);
    void decideLogin();
    void relayStep();
    void completionStep();
    void loginEntry();
    void showStartupWarning();
    void showSetDateWindow();
    void showLanguageWindow();
    void errorDisplay();
    void systemStop();

    std::atomic<bool> loginRequired{false};
    std::atomic<int> errorNumber{0};
    std::atomic<int> startupSubState{0};
    std::atomic<int> loginRecoverySubState{0};
    std::atomic<int> accessSubState{0};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

// What the two families' start-up controllers share: the checks each runs
// the same way (the settings, the language, the calibration, the
// measurement hardware with the remote test server, the relays), the
// mains row of the event log, the notices and the stop screen, the end of
// start-up (power-down and fuse monitoring, the failed-allocation handler)
// and the system stop's pieces. Each check answers the controller itself
// with its Ok or Error event and keeps its error in errorNumber.
//
// Each family keeps its statechart, its order of the checks and what only
// it does (the larger family's clock and login recovery, the smaller's
// self-test window and default login). The answer to the settings' load is
// the same in both (loadConfigurationEvent): it enters the family's language
// states, handed to the constructor.
#pragma once

#include <atomic>

#include "core/ErrorNumbers.h"
#include "core/MoxController.h"

class MoxUiScreen;

class FamilyStartupController : public MoxController {
public:
    // How long a notice (calibration file made anew, a database that cannot
    // be used) stays before start-up goes on.
    static constexpr int kNoticeMs = 3000;
    static constexpr int kCalibrationCreatedError = err::CalOpen;
    // A database file that cannot be used (damaged, or another database's) is
    // shown as "Database Open Failure" for as long, before start-up goes on.
    static constexpr int kDatabaseUnusableError = err::DbOpen;

    ~FamilyStartupController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    // The error number of the last check (0: none); the stop screen shows its text.
    int getErrorNumber() const { return errorNumber; }

    // The failed-allocation handler installed at the end of start-up: the
    // banner (writeNewHandlerBanner), then exit(1).
    [[noreturn]] static void newHandler();
    static void writeNewHandlerBanner();

protected:
    // The family's numbers of the states the shared handlers enter.
    struct LanguageStates {
        int check;   // CheckLanguage
        int select;  // SelectLanguage
    };

    // `name` begins the console lines of the stop ("<name>_SystemStop");
    // with `windowManagerFallback` the screens go to the window manager's
    // screen when none was linked.
    FamilyStartupController(const char* name, bool windowManagerFallback, LanguageStates languageStates);

    // The linked screen, or the window manager's where the family falls back to it.
    MoxUiScreen* screen() const;
    // The screen for the start-up's windows after the remote test server has
    // started: null while remote-test mode has the screen (its power-down
    // window stays until the mode ends; then remoteTestModeEnded puts the
    // window of the state the start-up has reached up).
    MoxUiScreen* windowScreen() const;
    // EvRemoteTestModeEnded, taken in every state: the window of the state
    // (showStateWindow). False for any other event.
    bool remoteTestModeEnded();
    // The window the start-up shows in its current state, drawn again on `s`.
    virtual void showStateWindow(MoxUiScreen& s) = 0;
    // The start-up warning, for the user's OK.
    void showStartupWarning();
    // The main menu has the instrument from now on: it gets the screen back
    // when remote-test mode ends.
    void handScreenToMainMenu();
    // The start-up shows its windows again (the larger family's login after a log-out).
    void takeScreenBack();
    // The stop screen again, when remote-test mode covered it (its power-down
    // window still shows): as the stop screen does, it is written to both
    // logs and the battery supply goes off (the mode's end switched it on).
    void showStopAgain();
    // Enters `leaf` inside the composite `top`; a transient state waits for
    // the null event.
    void enterLeaf(int top, int leaf, bool transient);
    // Enters one of the family's states (not a transient one), as the family does.
    virtual void enterState(int state) = 0;

    // A check's answer: `onOk` on its Ok event, `onError` on its Error event
    // (without one, the stop); anything else is not consumed.
    template <class Ok, class Error>
    int answer(short okId, Ok&& onOk, short errorId, Error&& onError) {
        if (isCurrentEvent(okId)) {
            onOk();
            return eventConsumed;
        }
        if (!isCurrentEvent(errorId)) return eventNotConsumed;
        onError();
        return eventConsumed;
    }
    template <class Ok>
    int answer(short okId, Ok&& onOk, short errorId) {
        return answer(okId, onOk, errorId, [this] { stopWithError(); });
    }
    // A check's error: the stop screen (showSystemError), then the family's
    // way into the system stop.
    virtual void stopWithError() = 0;

    // The checks, each answering with its Ok or Error event.
    void loadConfiguration();
    // LoadConfiguration's events, the same in both families: on its Ok the
    // language check; when the settings cannot be trusted, the language
    // cannot either, so it is asked for and the stop that follows speaks it
    // (errorNumber keeps the load's error).
    int loadConfigurationEvent();
    // The family's language window; without a screen, the language in force
    // as if chosen.
    virtual void showLanguageWindow() = 0;
    void checkLanguage();
    // Stores and saves the language.
    void saveLanguage(int language);
    // Constants that are all 0 (the file was lost and made anew) are not a
    // calibration: the factory's copy is put back, said for a while, and then
    // afterCalibrationNotice runs; without a copy that can serve, the
    // start-up stops on kCalibrationCreatedError.
    void loadCalibration();
    // The factory's copy of the calibration in place and loaded: true, said
    // on the console, in both logs and for a while on the screen.
    bool restoreCalibration();
    virtual void afterCalibrationNotice() {}
    // Once the hardware is ready the remote test server may take requests.
    void initMeasurement();
    void relayTest();

    // The event log's row of the mains supply and the model variant.
    void logMainsSupply();
    // The stop screen with the error's text (nothing without a screen).
    void showStopMessage(int error);
    // The stop screen for kNoticeMs, then start-up goes on.
    void showNotice(int error);
    // The console line "<name>_SystemErrorMessages" and the stop screen of errorNumber.
    void showSystemError();
    // Power-down and fuse monitoring start, the global keys reach the main
    // menu, the failed-allocation handler goes in.
    void completeStartup();
    // The system stop's pieces, in the family's order.
    void stopKeys();
    void takeSafeState(bool report);
    void syncFiles();
    void stopLine(const char* what) const;

    std::atomic<int> errorNumber{0};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};

private:
    const char* const name_;
    const bool windowManagerFallback_;
    const LanguageStates languageStates_;
};

// Runs the flash (dielectric strength) test from its menu to its shown
// result, and is the pattern the other single-test controllers follow:
// parameter check, a "press and hold TEST" prompt, the start row and
// counters, the results window, the test object with its pauses and interim
// readings, and the result or the abort's error on screen. Idle with the
// result shown, a TEST press runs the same test again.
//
// The results window reads the state numbers (getCurrentState: 7 idle with
// the result, 5 the TEST prompt; getActiveState: 10 the pause prompt inside
// the running state 8), so they are fixed.
//
// With no duration the test runs for as long as TEST is held: releasing it
// ends the test as a user's abort (36), shown with the last current.
//
// Every way out of a test switches the system functions on again. After
// an abort the controller waits, polling every 10 ms, until the test object
// is idle, so a late answer of the old run can never reach a new one.
#pragma once

#include <atomic>

#include "control/SingleTestSupport.h"
#include "core/MoxController.h"

class MoxUiScreen;
class OMTimeout;
class TesskaUiFlashResultsWindow;

class MoxFlashController : public MoxController {
public:
    enum State {
        WaitForTestIdle = 2,
        ToMainMenu = 3,
        ShowAbort = 4,
        WaitForTestKey = 5,
        StopTest = 6,
        Idle = 7,
        Running = 8,
        Measuring = 9,
        WaitForContinue = 10,
        Continued = 11,
        RunEntry = 12,
        Interim = 13,
        Paused = 15,
        RunReady = 16,
        CheckParams = 17,
        StartTest = 19,
        Aborted = 20,
        Back = 21,
        Finished = 22,
    };
    static constexpr int kPollMs = 10;

    static MoxFlashController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxFlashController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // Message line 1 of the results window: the error's text.
    void showErrorNumber(int error) override;
    // Message line 0 of the results window: the UI text (-1 clears it).
    void showTextMessage(short textId) override;

    // The running state's sub-state (0 outside it).
    int getRunningSubState() const { return runningSubState; }
    int getTestClass() const { return testClass; }
    int getSupplyCode() const { return supplyCode; }
    int getErrorNumber() const { return errorNumber; }
    double getResultValue() const { return resultValue; }

    // Texts of the results window (for the other controllers' tests too).
    // Result cell of a current in amperes: " < 0.10 ", "> 3 " or "%#.2f " of mA, then "mA".
    static void resultText(double amperes, char* out, size_t size);

private:
    MoxFlashController();

    void enter(int state, int subState = 0);
    void reset();
    void checkParams();
    void showPrompt();
    void logStart();
    void logAbort();
    void startTest();
    void interim(double value, int seconds);
    void pause(int code);
    void continueTest();
    void finished(double value);
    void stopTest(int error);
    void pollTestIdle();
    void showAbort();
    void leavePrompt(OMEvent* toMainMenu, int state);
    bool testIdle() const;

    // Window actions; each does nothing while our results window is not on the screen.
    template <class F>
    void onWindow(F&& action);
    void highVoltageWarning(bool on);
    void earthWarning(bool on);
    void showTimerLine(int seconds);
    void showInterimLine(double value);
    void showResultCell(double value);
    void setWindowKeys(bool on);

    std::string parameters() const;

    int testClass = 0;
    int supplyCode = 0;
    int duration = 0;
    int interimSeconds = 0;
    int shownSeconds = 0;
    double resultValue = 0.0;
    int errorNumber = 0;
    bool itsWindow = false;
    SingleTestSupport::InterimRefresh refresh;
    SingleTestSupport::WideText<80> resultWide;
    SingleTestSupport::WideText<30> timerWide;
    OMTimeout* pollTimeout = nullptr;
    std::atomic<int> runningSubState{0};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

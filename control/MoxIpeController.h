// Runs one leakage test from the leakage menu to its shown result:
// differential leakage and touch current (OperationTest, types 2 and 3) or
// substitute leakage (MoxSubstituteTest). There is no TEST-hold prompt: the
// test starts as soon as its parameters pass. Where the polarity relay is
// fitted and the user asks for it, a differential or touch measurement is
// repeated with the supply reversed (by the instrument itself, or after a
// pop-up asking the user to turn the plug round) and the larger of the two
// readings is the result.
//
// An abort is shown at once; the controller then waits (10 ms polls) until
// the test object is idle before it gives back keys and system functions and
// accepts a new start.
//
// State numbers (the results window reads them; 6 is the idle state with
// the result shown): 6 idle, 7 running (composite; its sub-state is also the
// active state), 3 finished, 4 reverse set-up, 2 reversal pop-up,
// 23 reversal confirmed, 21 aborted, 5 abort shown (waits for the test to be
// idle), 22 done. Sub-states of 7: 17 parameter check, 19 log start,
// 14 start, 11 measuring, 15 interim, 9 wait answered, 18 paused, 12 pause
// prompt, 13 continued, 8 second-pass prompt in the window, 10 reverse start.
//
// Runs on the framework's main thread; every event is handled there.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "control/SingleTestSupport.h"
#include "core/MoxController.h"
#include "platform/kernel/Kernel.h"

class MoxTestBase;
class MoxUiScreen;

class MoxIpeController : public MoxController {
public:
    enum State {
        ReversePopUp = 2,
        Finished = 3,
        ReverseSetup = 4,
        AbortShown = 5,
        Idle = 6,
        Running = 7,
        WaitForReverse = 8,
        Wait = 9,
        ReverseStart = 10,
        Measuring = 11,
        WaitForContinue = 12,
        TestContinue = 13,
        Start = 14,
        Interim = 15,
        CheckParams = 17,
        Paused = 18,
        LogStart = 19,
        Aborted = 21,
        Done = 22,
        ReverseConfirmed = 23,
    };
    enum Method { Differential = 1, Touch = 2, Substitute = 3 };
    static constexpr unsigned kMaxDurationS = 60;
    static constexpr long kIdlePollMs = 10;

    // The interim line is redrawn when it never was since the reset, or when
    // half a second or more has passed since it was: the whole time between
    // the two clock readings counts, seconds and fraction.
    static bool isRefreshDue(bool refreshed, const Time& last, const Time& now);

    static MoxIpeController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxIpeController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // Message line 1 of the results window: the error's UI text.
    void showErrorNumber(int error) override;
    // Message line 0: the UI text (-1 clears it).
    void showTextMessage(short textId) override;

    int getRunningSubState() const { return runningSubState; }
    int getSupplyCode() const { return supplyCode; }
    int getApplianceClass() const { return applianceClass; }
    int getMethod() const { return method; }
    bool isSecondPass() const { return secondPass; }
    double getResultValue() const { return resultValue; }
    double getFirstResult() const { return firstResult; }
    int getErrorNumber() const { return errorNumber; }

    // The texts, as the window shows them (value in amperes).
    static std::string resultText(double value, int method);
    static std::u16string leakageLine(double value, int method);

private:
    MoxIpeController();

    void reset();
    void enter(int state, int sub = 0);
    void toIdle();

    int idleEvent();
    int runningEvent();
    int subStateEvent();
    int reversePopUpEvent();

    void checkParams();
    void logStart();
    void logAbort();
    void openWindow();
    void startPass();
    void interim(double value, double second, int seconds);
    void pauseActions();
    void continueTest();
    void finished(double value);
    void afterFinish();
    bool secondPassWanted() const;
    void beginSecondPass();
    void aborted(int error);
    void abortDisplay();
    void pollTestIdle();

    void showTimerLine(int elapsedSeconds);
    void showResultCell(double value);
    void showCornerLabel();
    void setWindowKeys(bool on);

    std::atomic<int> runningSubState{0};
    int supplyCode = 0;
    int applianceClass = 0;
    int method = 0;
    int duration = 0;
    bool secondPass = false;
    double resultValue = 0.0;
    double firstResult = 0.0;
    double interimValue = 0.0;
    int interimSeconds = 0;
    int shownSeconds = 0;
    SingleTestSupport::InterimRefresh refresh;
    int errorNumber = 0;
    bool windowShown = false;
    MoxTestBase* runningTest = nullptr;
    OMTimeout* pendingTimeout = nullptr;
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

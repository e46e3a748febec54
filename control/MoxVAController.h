// Runs the load (VA) test from its menu to its shown result: checks the
// supply code and the configured duration, logs and counts the start, opens
// the load results window, starts OperationTest (type 1), follows its pauses
// and interim values, shows the final VA or the error of an abort, and waits
// in its idle state (5) with the result on screen, where TEST repeats the
// test with the same supply.
//
// After an abort the test object is polled every 10 ms until it is idle
// again; only then are keys and system functions given back and a new start
// accepted.
//
// State numbers (the results window reads them): 5 idle, 6 test (composite;
// its sub-state is also the active state), 3 finished, 19 aborted, 4 stop,
// 2 waiting for the test to be idle, 20 back to idle. Sub-states of 6:
// 15 parameter check, 11 parameters refused, 17 start, 10 started,
// 7 measuring, 12 interim, 16 paused, 8 pause prompt, 9 continued.
//
// Runs on the framework's main thread; every event is handled there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "control/SingleTestSupport.h"
#include "core/MoxController.h"
#include "platform/kernel/Kernel.h"

class MoxUiScreen;
class MoxVAResultUtil;
class MoxTimeResultUtil;

class MoxVAController : public MoxController {
public:
    enum State {
        WaitForTestIdle = 2,
        Finished = 3,
        Stop = 4,
        Idle = 5,
        Test = 6,
        Measuring = 7,
        WaitForContinue = 8,
        Continued = 9,
        Started = 10,
        ParamsError = 11,
        Interim = 12,
        CheckParams = 15,
        Paused = 16,
        Start = 17,
        Aborted = 19,
        BackToIdle = 20,
    };
    // Longest duration (VaTestTime, seconds) a start accepts.
    static constexpr unsigned kMaxDurationS = 60;
    static constexpr long kIdlePollMs = 10;

    // The interim line is redrawn when it never was since the reset, or when
    // half a second or more has passed since it was: the whole time between
    // the two clock readings counts, seconds and fraction.
    static bool isRefreshDue(bool refreshed, const Time& last, const Time& now);

    static MoxVAController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxVAController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // Message line 1 of the results window: the error's UI text.
    void showErrorNumber(int error) override;
    // Message line 0: the UI text (-1 clears it).
    void showTextMessage(short textId) override;

    // The sub-state of the test state (0 outside it).
    int getTestSubState() const { return testSubState; }
    int getSupplyCode() const { return supplyCode; }
    int getDuration() const { return duration; }
    double getResultValue() const { return resultValue; }
    int getErrorNumber() const { return errorNumber; }

private:
    MoxVAController();

    void reset();
    void enter(int state, int sub = 0);
    void toIdle();

    int idleEvent();
    int testEvent();
    int subStateEvent();

    void checkParams();
    void paramsError();
    void logStart();
    void logAbort();
    void startTest();
    void interim(double shown, double second, int seconds);
    void pauseActions();
    void continueTest();
    void finished(double value);
    void aborted(int error);
    void userAbort();
    void stopTest();
    void pollTestIdle();

    void showTimerLine(int elapsedSeconds);
    void showInterimLine(double value);
    void showResultCell(double value);
    void clearWarningBox();
    void setWindowKeys(bool on);

    std::atomic<int> testSubState{0};
    int supplyCode = 0;
    int duration = 0;
    double resultValue = 0.0;
    double interimValue = 0.0;
    int interimSeconds = 0;
    int shownSeconds = 0;
    SingleTestSupport::InterimRefresh refresh;
    int errorNumber = 0;
    bool windowShown = false;
    OMTimeout* pendingTimeout = nullptr;
    std::unique_ptr<MoxVAResultUtil> vaText;
    std::unique_ptr<MoxTimeResultUtil> timeText;
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

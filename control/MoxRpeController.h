// Runs the earth-bond test at 10 A or 25 A (BondTest) or the 200 mA
// continuity test (ContinuityTest) from its menu to its shown result. The
// flash controller's flow with the insulation controller's start: the
// duration comes from the settings (RpeTestTime, read at every start), the
// results window opens at once, and the measurement either starts with it
// or waits at a prompt for TEST ("Attach probe and press TEST to start"):
//   - the larger family always prompts;
//   - the smaller family prompts before a continuity test on a model that
//     has no earth-bond measurement (capability feature 1, EarthBond): it
//     cannot check the protective earth itself, so the probe goes on first.
//
// State numbers read by the results window: getCurrentState 5 is the idle
// state with the result shown; inside the test state 6 getActiveState gives
// the sub-state (8 the prompt before the measurement).
//
// After an abort the error shows at once; the controller then waits,
// polling every 10 ms, until the test object is idle (its late answers
// drained) before it takes a new start, and switches the system functions
// on again.
#pragma once

#include <atomic>
#include <string>

#include "control/SingleTestSupport.h"
#include "core/MoxController.h"

class MoxUiScreen;
class OMTimeout;

class MoxRpeController : public MoxController {
public:
    enum State {
        Finished = 2,
        BackToIdle = 3,
        Warning = 4,
        Idle = 5,
        Test = 6,
        Started = 7,
        WaitForProbe = 8,
        Measuring = 9,
        WaitForContinue = 10,
        Continued = 11,
        WaitForStart = 12,
        ParamsError = 13,
        Interim = 14,
        CheckParams = 16,
        Paused = 17,
        StartTest = 18,
        Aborted = 20,
    };
    enum BondCurrent { Bond10A = 1, Bond25A = 2, Continuity200mA = 3 };
    static constexpr int kPollMs = 10;
    static constexpr unsigned kMaxDuration = 60;

    static MoxRpeController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxRpeController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // Message line 1 of the results window: the error's text.
    void showErrorNumber(int error) override;
    // Message line 0 of the results window: the UI text (-1 clears it).
    void showTextMessage(short textId) override;

    int getTestSubState() const { return testSubState; }
    int getBondCurrent() const { return bondCurrent; }
    int getDuration() const { return duration; }
    int getErrorNumber() const { return errorNumber; }
    double getResultValue() const { return resultValue; }
    // True after an abort until the test object has come back to idle.
    bool isWaitingForTestIdle() const { return waitingForIdle; }

    // Whether the model can check the protective earth itself (it has the
    // earth-bond measurement); without it a continuity test waits for the probe.
    static bool canCheckProtectiveEarth();
    // Result cell of a resistance in ohms, the lead null taken off first
    // (a negative result reads 0): "< 0.01 ", "> %#.2f " of the bound (19.99
    // continuity, 1.99 bond) or "%#.2f " (the caller adds the ohm sign).
    static void resultText(double ohms, bool continuity, char* out, size_t size);

private:
    MoxRpeController();

    void enter(int state, int subState = 0);
    void reset();
    void checkParams();
    void paramsError();
    std::string parameters() const;
    void logStart();
    void startByFamily();
    void openWindow();
    void startMeasurement();
    void startBond();
    void startContinuity();
    void interim(double shown, double value, int seconds);
    void pause(int code);
    void warning(int code);
    void continueTest();
    void finished(double value);
    void abort(int error);
    void pollTestIdle();
    void backToIdle();
    bool testIdle() const;
    bool continuity() const { return bondCurrent == Continuity200mA; }

    template <class F>
    void onWindow(F&& action);
    void showTimerLine(int elapsed);
    void showInterimLine(double value);
    void showResultCell(double value);
    void earthWarning(bool on);
    void setWindowKeys(bool on);

    int bondCurrent = 0;
    int duration = 0;
    int interimSeconds = 0;
    int shownSeconds = 0;
    double interimValue = 0.0;
    double resultValue = 0.0;
    int errorNumber = 0;
    bool itsWindow = false;
    bool waitingForIdle = false;
    SingleTestSupport::InterimRefresh refresh;
    SingleTestSupport::WideText<80> resultWide;
    SingleTestSupport::WideText<30> timerWide;
    OMTimeout* pollTimeout = nullptr;
    std::atomic<int> testSubState{0};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};

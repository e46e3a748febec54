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

#include <string>

#include "control/SingleTestController.h"

class TesskaUiRpeResultsWindow;

class MoxRpeController : public SingleTestResultsController<TesskaUiRpeResultsWindow> {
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
    static constexpr unsigned kMaxDuration = 60;

    static MoxRpeController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxRpeController() override;

    int rootState_processEvent() override;

    int getTestSubState() const { return subState(); }
    int getBondCurrent() const { return bondCurrent; }

    // Whether the model can check the protective earth itself (it has the
    // earth-bond measurement); without it a continuity test waits for the probe.
    static bool canCheckProtectiveEarth();
    // Result cell of a resistance in ohms, the lead null taken off first
    // (a negative result reads 0): "< 0.01 ", "> %#.2f " of the bound (19.99
    // continuity, 1.99 bond) or "%#.2f " (the caller adds the ohm sign).
    static void resultText(double ohms, bool continuity, char* out, size_t size);

private:
    MoxRpeController();

    void takeStart(OMEvent& start) override;
    void startRun() override { checkParams(); }
    void resetRun() override {
        resultWide.clear();
        readingTaken = false;
    }
    void testIdleAgain() override { backToIdle(); }

    void checkParams();
    void paramsError();
    std::string parameters() const;
    void logStart();
    void startByFamily();
    void openWindow();
    void startMeasurement();
    void startBond();
    void startContinuity();
    void pause(int code) override;
    void interimResult(double shown, double second, int seconds) override;
    void warning(int code);
    void continueTest() override;
    void finished(double value) override;
    void aborted(int error) override;
    void userAbort() override { aborted(SingleTestSupport::kUserAborted); }
    void backToIdle();
    bool continuity() const { return bondCurrent == Continuity200mA; }

    void showTimerLine(int elapsed) override;
    void showInterimLine(double value) override;
    void showResultCell(double value);
    // After an abort: the last reading, or an empty cell when the run took none.
    void showReadingTaken();
    void earthWarning(bool on);

    int bondCurrent = 0;
    SingleTestSupport::WideText<80> resultWide;
    // The run has reported a reading (resultValue holds it).
    bool readingTaken = false;
};

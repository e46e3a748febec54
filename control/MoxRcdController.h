// Runs the RCD trip-time test: opens the RCD results window at once and
// waits for TEST; then checks the instrument's mains polarity, and runs the
// sequence the configuration chooses (RCD_TEST_SEQUENCE 2: the full six
// tests; otherwise the three of the 30 mA test) on RCDTest, each test after
// the RCD has been reset where it must be, each with a 120 s limit on its
// measurement. Every test is judged against its limit in its row of the
// window; the first failure ends the sequence, and the last line says
// "Asset PASSED" or "Asset FAILED". A test that passed with a trip (half the
// current, after its limit) left the RCD open: the next waits for its reset
// too. A current test that finds the RCD open has made no test: error 79.
//
// However a run ends (finished, aborted, left with Esc or home), the test
// object is told to stop and the controller waits (10 ms polls) until it is
// idle before it gives back keys and system functions and accepts a new
// start.
//
// State numbers (the results window reads the state, 4 = idle with the
// result shown, and the sub-state, 10 = waiting for TEST): 4 idle,
// 5 global (composite; its sub-state is also the active state),
// 2 test finished, 17 aborted, 3 abort shown, 18 back. Sub-states of 5:
// 10 waiting for TEST, 15 log start, 11 polarity check, 6 polarity checked,
// 12 start monitoring, 14 waiting for the RCD to be reset, 7 pause prompt,
// 8 continued, 9 measuring, 13 checking the result.
//
// Runs on the framework's main thread; every event is handled there.
#pragma once

#include <cstdint>
#include <memory>

#include "control/SingleTestController.h"
#include "core/ErrorNumbers.h"

class MoxTimeResultUtil;
class TesskaUiRcdResultsWindow;

class MoxRcdController : public SingleTestResultsController<TesskaUiRcdResultsWindow> {
public:
    enum State {
        TestFinished = 2,
        ShowAbort = 3,
        Idle = 4,
        Global = 5,
        PolarityChecked = 6,
        WaitForContinue = 7,
        Continued = 8,
        Measuring = 9,
        WaitForTestKey = 10,
        DisableSystemFunctions = 11,
        StartMonitoring = 12,
        CheckResult = 13,
        AwaitReset = 14,
        LogStart = 15,
        Aborted = 17,
        Back = 18,
    };
    // One test of a sequence.
    struct Entry {
        int testCode;     // 1 test button, 2 half current, 4/5 rated at 0/180 degrees, 6/7 five times
        int needsReset;   // 1: the RCD is reset before this test
        double tripTime;  // seconds, 0 until measured
        int row;          // results window row
        int16_t textId;   // the test's label
        double limit;     // seconds
    };
    static constexpr int kMaxTests = 6;
    static constexpr long kMeasureTimeoutMs = 120000;
    static constexpr int kErrorRcdState = err::RcdState;

    static MoxRcdController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxRcdController() override;

    // The pending timeout is the measurement's limit or the idle poll.
    int rootState_processEvent() override;

    int getGlobalSubState() const { return subState(); }
    int getTestIndex() const { return testIndex; }
    int getTestCount() const { return testCount; }
    int getSequence() const { return sequence; }
    bool getPassed() const { return passed; }
    int getRcdStatus() const { return rcdStatus; }
    const Entry& getEntry(int index) const { return table[index < 0 || index >= kMaxTests ? 0 : index]; }

    // Judges the current entry with its trip time and the RCD's status: 0,
    // or 79 for a test code it does not know.
    int checkResult();
    // The pass rule of one entry, on the measured seconds against the limit
    // as they stand (no rounding may turn a trip at the limit into a pass):
    // the test button passes when the RCD opened (status 2); half the rated
    // current when it did not trip within its limit; the others when they
    // tripped strictly before it. False for an unknown code.
    static bool passes(const Entry& entry, int rcdStatus);

private:
    MoxRcdController();

    void startRun() override { openTest(); }
    void resetRun() override;
    bool testIdle() const override;
    void testIdleAgain() override;

    int globalEvent();
    int subStateEvent();
    // The sub-states of Global, one function each.
    int onWaitForTestKey();
    int onPolarityChecked();
    int onAwaitReset();
    int onWaitForContinue();
    int onMeasuring();
    int onCheckResult();

    void openTest();
    void logStart();
    void logAbort();
    void polarityCheck();
    void resetPrompt(bool startDetection);
    void startTest(const char* where);
    void afterJudging();
    void measured(int status, double tripTime);
    // The sequence's end (its value is not read).
    void finished(double value) override;
    void aborted(int error) override;
    void userAbort() override;
    void abortDisplay();
    void leave();
    void waitForTestIdle(int state);
    void schukoTexts();
    void earthWarning(bool on);

    Entry table[kMaxTests] = {};
    int testCount = 0;
    int testIndex = 0;
    int rcdStatus = 0;
    bool passed = false;
    int sequence = 0;
    std::unique_ptr<MoxTimeResultUtil> timeText;
};

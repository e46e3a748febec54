// Low-resistance continuity at 200 mA in both current directions, for a
// duration or until stopped, reporting the highest resistance seen. A short
// forward-only probe pass comes first: it finds an open circuit and answers
// a null check asked for by another test (EvNullCheck).
#pragma once

#include "measurement/MoxTestBase.h"

class ContinuityTest : public MoxTestBase {
public:
    enum State {
        idle = 1,
        testing,
        safetyCheckDecision,
        relaySafetyCheck,
        measuring,
        measureStart,
        forwardSelected,
        reverseSelected,
        sample,
        sampleCurrent,
        waitVoltage,
        sampleVoltage,
        calculate,
        directionDone,
        combine,
        interim,
        nextSingle,
        nextBoth,
        finished,
        passDone,
        aborted,
        cleaning
    };

    static ContinuityTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    void setRelayCheck(bool on) { relayCheck = on; }
    void setSingleDirection(int on) { singleDirection = on; }
    void setSkipProbePass(bool on) { skipProbePass = on; }
    // Under the names the controllers use. Forward-only: the rest of the run
    // (or the next run, set while idle) measures one direction alone instead
    // of combining both (setSingleDirection). No reversal: the remote test
    // interface's run without a null check leaves out the probe pass
    // (setSkipProbePass).
    void setForwardOnly(bool on) { setSingleDirection(on ? 1 : 0); }
    void setNoReversal(int on) { setSkipProbePass(on != 0); }
    // What the next run will do, so a controller that changes it for one run
    // can put it back.
    bool getRelayCheck() const { return relayCheck; }
    bool getForwardOnly() const { return singleDirection != 0; }

    double getResult() const { return result; }
    double getMaxResult() const { return maxResult; }
    int getLastError() const { return lastError; }

    // The open-circuit value.
    static constexpr double kOpen = 1000.0;

private:
    ContinuityTest();
    // The root's current state is one of idle, testing, aborted and cleaning;
    // the active state is the leaf.
    void enter(int state) {
        rootState_active = state;
        rootState_subState = (state == idle || state == aborted || state == cleaning) ? state : testing;
        noteState(state);
    }
    // One handler per state, each called with the current event:
    // eventConsumed, or eventNotConsumed when the state does not take it.
    int onIdle();
    // A start or a null check asked for (the current event): the run set up
    // from it, unless refused.
    void startRun();
    int onRelaySafetyCheck();
    int onSampleCurrent();
    int onWaitVoltage();
    int onSampleVoltage();
    int onCalculate();
    int onNextSingle();
    int onNextBoth();

    int Continuity1();
    void reset();
    void fail(int error);
    void cancelPending();

    void decideSafetyCheck();
    void enterMeasuring();
    void selectForward();
    void enterSampleCurrent();
    int sampleTheCurrent();
    int sampleTheVoltage();
    int calculateDirection();
    void afterDirection();
    void combineAndDecide();
    void passFinished(bool isDone);
    void finishRun(double value);
    // The safe state taken: 0, or 43.
    int windDown();
    void backToIdle();
    void abortRun();

    double currentGainFwd = 0.0, currentOffsetFwd = 0.0;
    double currentGainRev = 0.0, currentOffsetRev = 0.0;
    double voltageGainFwd = 0.0, voltageOffsetFwd = 0.0;
    double voltageGainRev = 0.0, voltageOffsetRev = 0.0;
    double rawCurrent = 0.0;
    double current = 0.0;
    double directionResult[2] = {0.0, 0.0};
    double rawVoltage = 0.0;
    double voltage = 0.0;
    double result = 0.0;
    int direction = 1;
    bool answerNullCheck = false;
    bool relayCheck = true;
    unsigned int elapsed = 0;
    bool extensionLead = false;
    double minCurrent = 0.005;
    int singleDirection = 0;
    bool probePass = false;
    double maxResult = 0.0;
    bool skipProbePass = false;
    int64_t startTime = 0;
    bool done = false;
    unsigned int duration = 0;
    int lastError = 0;
    double minVoltage = 0.005;
    OMTimeout* timeout = nullptr;
};

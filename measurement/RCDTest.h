// The RCD test: no mains on the IEC socket, then one step of an RCD sequence
// per start event. Steps 0 and 1 wait until the device's output is on or
// off; steps 2-7 play a mains-synchronised, phase-cut rectified sine of half,
// once or five times the rated current from the DAC, capture the current
// transformer at 41.5 kHz meanwhile and read the trip time off the capture;
// step 8 plays a current-free burst. The controller orders the steps.
//
//   RCDTest::getInstance()->gen(new EvTestRCDStart(client, 0));
//   // client: EvTestRCDStatus (0, 1, 0.0) once the device is on
//   RCDTest::getInstance()->gen(new EvTestRCDStart(client, 2));
//   // client: EvTestRCDStatus (2, 0, seconds); the run waits for the next step
//   RCDTest::getInstance()->gen(new EvTestRCDCleanUp());   // or a step 4-8, which ends it
//   // any failure or EvTestAbort: EvTestAborted (error)
//
// A step's status goes out only once what the step leaves is confirmed (the
// last step's: the safe state; the others': the test current's path written
// to rest and read back); otherwise the run ends with EvTestAborted(43)
// instead. A start from another client while a run is on is answered at once
// with EvTestAborted(79) and changes nothing of the run.
#pragma once

#include <cstdint>

#include "measurement/MoxTestBase.h"

class RCDTest : public MoxTestBase {
public:
    enum State {
        Idle = 1,
        RcdTest,
        RelayCheck,
        Startup,
        Setup,
        StartCurrent,
        Burst,
        SampleWait,
        DacRunning,
        SequenceEnd,
        DetectWait,
        StepDone,
        WaitNextStep,
        Cleaning,
        Aborted,
    };
    // rcdState
    enum { DeviceOn = 1, DeviceOff = 2 };

    static constexpr int kAdcRate = 41500;
    static constexpr double kClockDivider = 8.0;
    static constexpr double kMasterClock = 99328000.0;
    static constexpr double kIecThreshold = 0.3;
    static constexpr double kMaxVoltage = 280.0;
    static constexpr double kMinVoltage = 90.0;
    static constexpr double kSamplesPerPeriod = 64.0;
    static constexpr double kQuietTime = 0.005;
    static constexpr int kSteps = 9;

    struct Step {
        int cycles;
        const double* amplitude;  // one of the DAC levels, or null
        int gain;
        int polarity;
        double endFactor;
    };

    static RCDTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setRelayCheck(bool on) { relayCheck = on; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // The capture arithmetic, usable on any buffer: the trip time in seconds
    // (0.0 when no start or no end is found), the start and end indexes.
    static double tripTime(const uint16_t* samples, uint32_t count, double endFactor, unsigned* start = nullptr,
                           unsigned* end = nullptr);
    // Capture length and DAC word divider for a step at a mains frequency.
    static int captureSamples(double hertz, int cycles);
    static unsigned wordDivider(double hertz);

    int getLastError() const { return lastError; }
    int getRcdState() const { return rcdState; }
    int getSampleCount() const { return sampleCount; }
    int getStepIndex() const { return stepIndex; }

private:
    RCDTest();

    // One handler per state of the run, each called with the current event
    // (`timeout`: the event is the scheduled timeout): eventConsumed, or
    // eventNotConsumed when the state does not take it.
    int onIdle();
    int onRelayCheck();
    int onStartup();
    int onWaitNextStep();
    int onSetup();
    int onStartCurrent();
    int onBurst();
    int onSampleWait(bool timeout);
    int onDacRunning(bool timeout);
    int onSequenceEnd();
    int onDetectWait(bool timeout);
    int onStepDone();

    void enterState(State leaf);
    void start(OMReactive* client, int step);
    int initCalConstants();
    void loadConstantsOrDisable();
    void relayCheckEntry();
    int startupTest();
    void setupStep();
    int setupRCDTest();
    int detectState();
    void enterDetectWait();
    int testRCD();
    int collectCapture(int waitMs);
    int pollBurst();
    int cleanUpSequence();
    double calculateTripTime();
    void stepDone();
    void detectionDone();
    void sendStatus(int status, double time);
    // A step that the sequence goes on from: its status is held until
    // WaitNextStep has confirmed what the step leaves.
    void holdStatus(int status, double time);
    void waitNextStep();
    // The step's outputs written to rest again and read back (the test
    // current's relay, level and synchronisation; no relay on but the
    // supply's): 0, or 43.
    int confirmStepOutputs();
    // A start from someone other than the run's client: EvTestAborted to it.
    void refuseStartOf(OMReactive* other);

    // Leaving the composite state: its timeout, the capture or burst it polled.
    void leaveRcdTest();
    void abortRun(int error);
    void abortTest();
    // The end of a sequence (its last step, or a clean-up asked for): the
    // safe state, then the step's status (null: none) or the error.
    void endSequence(const double* tripSeconds);
    // The safe state taken and the capture collected: 0, or 43; a capture
    // that did not end gives `captureError` 33.
    int windDown(int* captureError);
    // The front end held from the capture's select to its end.
    void holdFrontEnd();
    void releaseFrontEnd();
    void schedule(long ms);
    void cancelPending();
    const Step& row() const;

    static double rcdOffset, rcd15mA, rcd30mA, rcd150mA;
    static const Step steps[kSteps];
    static int onMatches, offMatches;

    double voltageGain = 0.0;
    double voltageOffset = 0.0;
    int stepIndex = 0;
    bool adcRunning = false;
    bool burstRunning = false;
    bool relayCheck = true;
    double mainsFrequency = 0.0;
    int sampleCount = 0;
    int rcdState = DeviceOff;
    int lastError = 0;
    int heldStatus = 0;
    double heldTime = 0.0;
    bool frontEndHeld = false;
    OMTimeout* pendingTimeout = nullptr;
};

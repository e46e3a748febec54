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
// A current step (2-7) first looks at the device: found off (or not there)
// it answers EvTestRCDStatus (step, 2, 0.0) and plays nothing. After the
// burst the answer is (step, 0, seconds) for a trip, (step, 1, 0.0) for a
// device that carried the whole burst and is still on, and (step, 2, 0.0)
// for one found off that carried none of it (it went off before its current
// could trip it). A blown fuse (56; a dead output behind it is no reading of
// the device, in any step) or a current that never flowed through a device
// that stayed on (22) end the run with EvTestAborted. The burst lasts at
// least as long as its cycles at 50 Hz on any supply.
//
// A step's status goes out only once what the step leaves is confirmed (the
// last step's: the safe state; the others': the test current's path written
// to rest and read back); otherwise the run ends with EvTestAborted(43)
// instead. A start from another client while a run is on is answered at once
// with EvTestAborted(79) and changes nothing of the run.
#pragma once

#include <array>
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

    // The burst a step played: one mains period of DAC words, each
    // `wordSeconds` long, played `cycles` times from a zero crossing.
    struct PlayedBurst {
        const int32_t* words = nullptr;
        int wordCount = 0;
        double wordSeconds = 0.0;
        int cycles = 0;
    };
    // What a capture shows of the test current.
    struct Reading {
        enum Kind {
            NoCurrent,  // no test current in the capture at all (no seconds)
            Tripped,    // the current stopped before the burst's end
            RanToEnd,   // the current lasted as long as the burst
        };
        Kind kind = NoCurrent;
        // Tripped: seconds from the burst's start to the device's opening.
        // RanToEnd: the same for an opening in the burst's last gap (the
        // device is found off afterwards).
        double seconds = 0.0;
        unsigned start = 0;  // first sample of the current
        unsigned end = 0;    // its last sample
    };
    // The capture arithmetic, usable on any buffer. The current's start is
    // its first sample above the end level, less the time the played table
    // takes to get there; its end is the last sample above that level before
    // a quiet run. The table carries no current around each zero crossing (the
    // blanked words and the first small ones): a device that opens there is
    // seen only by the current missing from the next half period, and is
    // timed at the middle of that gap.
    static Reading readCapture(const uint16_t* samples, uint32_t count, double endFactor, const PlayedBurst& burst);
    // Mains periods a step's burst lasts at a mains frequency: as long as its
    // cycles last at 50 Hz (never shorter), so that every burst outlasts its
    // limit on any supply.
    static int burstCycles(double hertz, int cycles);
    // Capture length and DAC word divider for a step at a mains frequency.
    static int captureSamples(double hertz, int cycles);
    static unsigned wordDivider(double hertz);

    int getLastError() const { return lastError; }
    int getRcdState() const { return rcdState; }
    int getSampleCount() const { return sampleCount; }
    int getBurstCycles() const { return cycles; }
    // The mains frequency the last step's set-up measured, Hz.
    double getMainsFrequency() const { return mainsFrequency; }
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
    // The device's output: rcdState, or an error (56: dead behind a blown fuse).
    int detectState();
    void enterDetectWait();
    int testRCD();
    int collectCapture(int waitMs);
    int pollBurst();
    int cleanUpSequence();
    Reading readStepCapture();
    // The fuse of the device's supply: 0, 56 when blown, or the read's error.
    int checkFuse();
    void stepDone();
    // The status and trip time of a current step from its capture and the
    // device's state after it: 0 and the status, or an error.
    int judgeCapture(int* status, double* seconds);
    // The device found off before a step's current: that is the step's answer.
    void reportFoundOff();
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
    void endSequence(const double* tripSeconds, int status = 0);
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
    int cycles = 0;        // the step's burst, in mains periods at this supply
    unsigned divider = 0;  // its DAC word period
    std::array<int32_t, 64> playedWords{};
    int rcdState = DeviceOff;
    int lastError = 0;
    int heldStatus = 0;
    double heldTime = 0.0;
    bool frontEndHeld = false;
    OMTimeout* pendingTimeout = nullptr;
};

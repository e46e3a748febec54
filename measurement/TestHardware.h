// What the measurement test objects ask of the hardware layer, in one place:
// pins, relays, multiplexer and gain, converter and DAC, the safe state, the
// relay and circuit pre-checks, the mains checks, the clock and the
// calibration constants. Every call returns 0 or an error number unless it
// says otherwise.
//
// While the outputs are held off (the instrument runs on battery after a
// mains loss, CleanUp::holdOutputsOff) every energising write is refused
// with kHeld: relay set, power switch on, a non-zero DAC value or transfer,
// ramps up, the energising levels of the circuit-load and extension-lead
// lines, and the pre-checks that switch relays themselves. A write, ramp or
// pre-check the hold comes into part-way ends with kHeld as well, quietly: it
// is the hold's doing, not a hardware fault (a ramp down goes straight to its
// end level instead).
//
// A reading's gain and channel select, settling wait and samples belong
// together: readChannel does all of it under the analogue front end's lock;
// a test that needs more steps in one reading holds a FrontEnd for them.
#pragma once

#include <cstdint>

#include "core/ErrorNumbers.h"
#include "platform/kernel/Kernel.h"

class TestHardware {
public:
    // A write refused while the outputs are held off.
    static constexpr int kHeld = err::UserAborted;

    // 0, or 23 with value 0.0 when the constant cannot be had. Tests may put
    // a reader of their own in front of the loaded store (null: the store).
    // Ids are Calibration::Id names.
    typedef int (*CalibrationReader)(int id, double* value);
    static int calibration(int id, double* value);
    static void setCalibrationReader(CalibrationReader reader);

    // ---- the safe state ----
    // The instrument's one safe state: 0, or 43 when it could not be confirmed.
    static int makeSafe();
    static bool safeStateConfirmed();
    static bool outputsHeld();

    // ---- pins ----
    // setPin / resetPin wait 100 ms first on the power switch's line.
    static int setPin(int pin);
    static int resetPin(int pin);
    static int readPin(int pin, bool* high);
    // The power switch: true when the line could be driven. Off settles for
    // 500 ms afterwards; on waits 100 ms first.
    static bool powerSwitchOff();
    static bool powerSwitchOn();

    // ---- relays (driver results as they come: 0 or non-zero) ----
    static int relaySet(int relay);
    static int relayReset(int relay);

    // ---- the analogue front end ----
    // Holds the front end's lock for a scope (recursive per task).
    class FrontEnd {
    public:
        FrontEnd();
        ~FrontEnd();
        FrontEnd(const FrontEnd&) = delete;
        FrontEnd& operator=(const FrontEnd&) = delete;
    };
    // For a reading that spans several events of one task (the RCD capture):
    // every lock is matched by one unlock on the same task.
    static void lockFrontEnd();
    static void unlockFrontEnd();

    static int selectChannel(int channel);
    static int selectGain(int gain);
    // Gain, channel, `settleMs`, one standard burst, under the lock:
    // 0, 61 (gain refused), 62 (channel refused) or the burst's error.
    static int readChannel(int channel, int gain, int settleMs, double* volts);
    // One standard burst: 0, 22, 29 or 32.
    static int rms(double* volts);
    // A burst of `count` samples at `rateHz`.
    static int rmsOf(uint32_t count, uint32_t rateHz, double* volts);
    // The RMS in volts of the last `count` samples still in the converter's
    // buffer: a clipped burst's reading, which rms gives no value for, for
    // the line that says it was clipped. The caller holds the front end from
    // the burst to here, or another task's reading may be in the buffer: NaN
    // when it does not, or when `count` is more than the buffer holds.
    static double clippedRms(uint32_t count);
    // A plain read of `count` samples; the buffer holds them after a 0.
    static int samples(uint32_t count);
    static const uint16_t* sampleBuffer();
    // A started plain read (the lock is held until it has ended) and its wait.
    static int startSampling(uint32_t count);
    static int waitSampling(int timeoutMs);
    static uint32_t standardCount();
    static uint32_t standardRate();

    // ---- the DAC ----
    static int dacWrite(int range, int channel, int value);
    static int dacRampUp(int range, int channel, float time, int steps, int start, int end);
    static int dacRampDown(int range, int channel, float time, int steps, int start, int end);
    // The mapped buffer of 32-bit DAC words for a burst (null when unmapped).
    static int32_t* dacWords();
    // Plays the first `count` words of dacWords `repeats` times from the next
    // mains zero crossing of `polarity`, one word per `divider` clock ticks;
    // returns at once.
    static int dacSyncedBurst(int count, int repeats, int polarity, unsigned divider);
    // Looks whether the burst has ended within `fraction` (2^-32 s): 0 ended,
    // 209 still playing, else the driver's error.
    static int dacBurstWait(int seconds, uint32_t fraction);
    static int dacZeroCrossSync(bool on);

    // ---- the analogue front end's rest between steps and the pre-checks ----
    static int cleanAll();
    static int relays5And21(bool releaseRelays);
    static int lnTest(int socket, bool skipSocketCheck);
    static int leTest(int socket, int mode);

    // ---- the supply ----
    static int mainsVolts(double* volts);
    static int mainsFrequency(double* hertz);
    static bool centreTappedSupply();
    static bool liveTestSocketAvailable(int socket);
    // Connects a live test socket (1 230 V, 2 120 V, 3 110 V).
    static int enableTestSocket(int socket);

    // ---- time ----
    // Whole seconds of the system clock (since 1970, so 64 bits): 0 or 25.
    static int clockSeconds(int64_t* seconds);
    static int clockTime(Time* time);
    static void sleepMs(int ms);
};

// Proves the relays of the test circuit before they are used: at start-up
// that the live and neutral outputs are dead and that each switching relay
// and the safety relays 5 and 21 close and open; before every test the
// relays 5/21 check alone. A check point on channel 4 is loaded through pin
// 14: at least 3000 counts means the path under test conducts, at most 500
// that it is open. All operations return 0 or an error number.
#pragma once

class RelaySelfTest {
public:
    // NotPassed: not run (or running); Failed: the last start-up test failed.
    enum Status { Passed = 1, Failed = 2, NotPassed = 3 };
    static constexpr double kDeadLimitVolts = 30.0;
    static constexpr int kConductingCounts = 3000;
    static constexpr int kOpenCounts = 500;
    static constexpr double kLeakageHardwareVolts = 2.5;

    static RelaySelfTest* getInstance();
    // For a fresh target.
    static void resetInstance();

    int startupTest();
    // With releaseRelays the relays 9, 10, 16, 19 and 22 are released
    // whatever the result; otherwise they stay energised for the caller.
    // 0, an error 40-56, or 36 for a check that failed while the outputs are
    // held off (its writes refused, its samples of a board switched off).
    int testRelays5And21(bool releaseRelays);
    // What the self-test page shows: Passed, Failed or NotPassed.
    int getStatus() const { return status; }
    // The step results: never kept, count is always 0; null when count is null.
    const int* getResults(int* count) const;
    int loadCalConstants();
    void detectLeakageHardware();

private:
    RelaySelfTest() = default;
    int startupSequence();
    int checks5And21();
    // Gain x1, the channel, 30 ms, a standard burst, scaled by the gain constant.
    int deadReading(int channel, double gain, double* volts);
    // Pin 14 high, the wait, one sample: its counts.
    int sample(int waitMs, int* counts);
    int energise(int relay);
    int release(int relay);

    double liveGain = 0.0;
    double neutralGain = 0.0;
    int results[1] = {};
    int status = NotPassed;
};

// The pre-checks other tests run before they apply a test voltage: live to
// neutral (a short or open appliance) and live to earth (a hazardous short).
// Both drive the check source by toggling pin 14 from the task "squareTask"
// while the circuit is sampled. Called directly on the caller's thread; the
// statechart takes no event. Results are error numbers. The hardware is
// reached through TestHardware; each check rests the front end before and
// after itself (CleanUp::cleanAll) and holds it for its readings.
#pragma once

#include <atomic>

#include "measurement/MoxTestBase.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMProtected.h"

class CircuitTest : public MoxTestBase {
public:
    enum LEMode { LEMode1 = 1, LEMode2 = 2 };

    static CircuitTest* getInstance();
    // For a fresh target.
    static void resetInstance();

    // 0, 65 (short circuit), 66 (open circuit) or an error.
    int LNTest(const int* socket, bool skipSocketCheck);
    // 0, 81 (hazardous live-earth short) or an error.
    int LETest(const int* socket, const int* mode);
    // 1..4000 Hz (pin 14 toggles at twice the rate); 0 or 22, 36 while the
    // outputs are held off. Start and stop may come from any thread.
    int startSquareWave(int hertz);
    int stopSquareWave();
    bool isSquareWaveRunning() const { return squareRunning; }
    // For the safe state: stops the square wave if one runs (0, or 22 when
    // it would not stop) and tells whether one runs, without building the object.
    static int haltSquareWave();
    static bool squareWaveRunning();

    // Raw converter volts of the two checks, per live test socket.
    struct LNLimits {
        double shortVoltage, shortCurrent, openVoltage, openCurrent;
    };
    static LNLimits lnLimits(int socket);
    static constexpr double kLEShortLimit = 2.5;

private:
    CircuitTest();
    ~CircuitTest() override;
    int doLNTest(const int* socket);
    int doLETest(const int* socket, const int* mode);
    // After a check: its source stopped and the front end at rest.
    int endCheck(int result);
    // Reads one channel of the running check; a failure stops the square wave.
    int sampleCircuit(const char* where, const char* name, uint32_t count, uint32_t rate, double* volts);

    int stopLocked();

    double leShortLimit = kLEShortLimit;
    Task task = 0;
    std::atomic<bool> squareRunning{false};
    // The running square wave is the current check's own.
    bool checkStartedSquare = false;
    // Start and stop of the square wave: the safe state stops it from other threads.
    OMProtected squareLock;
};

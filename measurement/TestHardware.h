// What the measurement test objects ask of the hardware layer, in one place:
// pins, relays, multiplexer and gain, converter and DAC, the safe state, the
// relay and circuit pre-checks, the mains reading, the clock and the
// calibration constants. Every call returns 0 or an error number unless it
// says otherwise.
#pragma once

#include <cstdint>

class TestHardware {
public:
    // 0, or 23 with value 0.0 when the constant cannot be had. Tests may put
    // a reader of their own in front of the loaded store (null: the store).
    typedef int (*CalibrationReader)(int id, double* value);
    static int calibration(int id, double* value);
    static void setCalibrationReader(CalibrationReader reader);

    static int setPin(int pin);
    static int resetPin(int pin);
    static int readPin(int pin, bool* high);
    // The power switch: true when the line could be driven.
    static bool powerSwitchOff();
    static bool powerSwitchOn();

    // Driver results as they come (0 or non-zero).
    static int relaySet(int relay);
    static int relayReset(int relay);
    static int selectChannel(int channel);
    static int selectGain(int gain);

    // One standard burst: 0, 22, 29 or 32.
    static int rms(double* volts);
    // A plain read of `count` samples; the buffer holds them after a 0.
    static int samples(uint32_t count);
    static const uint16_t* sampleBuffer();

    static int dacWrite(int range, int channel, int value);
    static int dacRampUp(int range, int channel, float time, int steps, int start, int end);
    static int dacRampDown(int range, int channel, float time, int steps, int start, int end);

    static int cleanAll();
    static int relays5And21(bool releaseRelays);
    static int lnTest(int socket, bool skipSocketCheck);
    static int mainsVolts(double* volts);

    // Whole seconds of the system clock: 0 or 25.
    static int clockSeconds(int* seconds);
    static void sleepMs(int ms);
};

// Option 13: the RCD test currents and the RCD output voltage sensor. The
// instrument plays each test current from the DAC, mains-synchronised; the
// technician captures it with a current probe and an oscilloscope and types
// its RMS value, or its peak value after TEST. The constants are the DAC
// amplitudes that give the three test currents.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalRcdTest : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;

    // The DAC's serial clock is masterClockHz / clockDivider.
    double getClockDivider() const { return clockDivider; }
    double getMasterClockHz() const { return masterClockHz; }

private:
    // Plays `cycles` mains periods of a rectified sine of `amplitude` on the
    // DAC channels in `channelBits`, from the zero crossing of `edge`, with
    // `samplesPerCycle` words per period and the last `blankingMs` of each
    // half period silent, after waiting `delayMs`; returns when it has been
    // played. 0, the frequency read's error, or 22.
    int startTestWaveform(int channelBits, int cycles, int edge, int amplitude, int samplesPerCycle, double blankingMs,
                          int delayMs);
    int waveform(int cycles, int amplitude);
    // The RMS current of a pair of steps: the RMS value when it was given,
    // else the peak value / sqrt(2); 0 when neither was.
    double rmsOf(int rmsStep, int peakStep) const;
    bool given(int step) const;
    // Reads the RCD output's voltage into measured[step] (the RMS steps 7 and 8).
    int readOutputVoltage(int step);

    double clockDivider = 8.0;
    double masterClockHz = 99328000.0;
};

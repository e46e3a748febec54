// The DAC as the measurement code uses it: single values on one of the four
// channels, stepped ramps, and the mains frequency the serial controller
// measures. No lock: one transfer at a time is the callers' rule.
//
// While the board holds the outputs off (on battery) its non-zero words are
// refused: that is the hold's doing, not a fault of the DAC, so it is not
// reported here (the callers ask the hold). A ramp down meeting the hold
// goes straight to its end level, the output having been stopped already.
#pragma once

#include <cstdint>

class DAC {
public:
    static DAC* getInstance();
    // For a fresh target: the next getInstance maps the output buffer again.
    static void resetInstance();

    // range 0 or 256, channel 0, 512, 1024 or 1536, value 0..255; 0 or 22.
    int writeValue(int range, int channel, int value);
    // Steps from start up to end over about `time`; the last value written
    // is end. 0 or 22.
    int rampup(int range, int channel, float time, int steps, int start, int end);
    // Steps from start down to end; the last value written is end. 0 or 22.
    // Under the hold it writes end at once: 0 when end is 0.
    int rampdown(int range, int channel, float time, int steps, int start, int end);
    // 0 or 22.
    int getFrequency(double* hertz);
    uint32_t* getBuffer() const { return buffer; }

private:
    DAC();
    ~DAC();
    // The driver's result: 0, DRV_HELD, DRV_BUSY or the kernel's error.
    int send(int word);

    uint32_t* buffer = nullptr;
};

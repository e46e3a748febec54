// The converter as the measurement code uses it: the one open converter
// handle, timed bursts matched to the mains with clipping rejected and the
// RMS in volts at the converter input, and plain reads.
//
// The analogue front end (gain, multiplexer, converter) has one lock for the
// program: a reading holds it from its gain and channel select through the
// settling wait to the end of its samples, whichever thread reads (the test
// objects on the main thread, the mains checks of the power-down thread).
// Every sampling operation here takes it for its samples; callers that
// select first hold it around the whole reading. It is recursive per task.
#pragma once

#include <cstdint>

#include "core/ErrorNumbers.h"
#include "measurement/FrontEndLock.h"
#include "platform/kernel/Kernel.h"

struct AdcContext;

class ADC {
public:
    static constexpr float kClipLimitPercent = 0.5f;
    static constexpr float kClipDivisor = 99.0f;
    static constexpr float kFullScale = 4095.0f;
    static constexpr double kReferenceVolts = 5.0;

    // Builds the object on first use: opens the converter (its first sample
    // under the front end's lock) and reads the mains frequency for the
    // standard rate.
    static ADC* getInstance();
    // For a fresh target: closes the converter; the next getInstance opens it again.
    static void resetInstance();
    // The front end's lock (see above); it exists before the converter is opened.
    static const FrontEndLock& frontEnd();

    // The standard burst: 50 samples, one period of the supply as it is at the
    // call (2500 Hz below 55 Hz, else 3000 Hz; the last rate when the
    // frequency cannot be read).
    static uint32_t standardCount();
    static uint32_t standardRate();

    // 0, 22 (not open or no result pointer), 29 (start or wait failed), 32 (clipped).
    int getRMS(uint32_t count, uint32_t rateHz, double* volts);
    // The result of opening: 0, 28, or the mains frequency read's error.
    int getStatus() const { return status; }
    // Takes the front end's lock and starts a plain read; the lock is held
    // until waitSampling (on the same task) sees the read end. 0, 22, 33.
    int startSampling(uint32_t count);
    // Waits for the started read: 0, 1 (not open), or the driver's error.
    // A time-out (209) keeps the read and the lock: wait again.
    int waitSampling(int timeoutMs);
    // A plain read, waiting at most ADC_SampleLimitMs: 0, 22, 33.
    int getSamples(uint32_t count);
    uint16_t* getBuffer() const { return buffer; }
    // How many samples the buffer holds at most (0 when not open).
    uint32_t bufferSamples() const { return bufferBytes / sizeof(uint16_t); }
    int checkOpen() const { return open ? 0 : err::TestFailed; }

private:
    ADC();
    ~ADC();
    int initAttributes();

    AdcContext* handle = nullptr;
    uint16_t* buffer = nullptr;
    uint32_t bufferBytes = 0;
    bool open = false;
    int status = 0;
    // A plain read started by startSampling holds the lock until it ends.
    bool readHoldsLock = false;
};

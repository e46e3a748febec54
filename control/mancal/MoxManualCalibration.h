// One calibration option's hardware steps. The controller calls the option's
// object by step number: prepareStep after each step switches the hardware
// for what comes next (or off), measureStep stores the value the technician
// typed, takes the readings and, at the end of a measuring phase, computes
// the option's constants; cleanUp puts the option's hardware to rest when
// the option is left early.
//
// The object answers only by events to its client (the calibration
// controller unless a test sets another): EvTestContinue when a step is
// done, EvMoxManCalFinished carrying a copy of the results when constants
// are ready. Both operations return
//   0  done (one of those events has been sent),
//   1  the option has no such step for this operation,
//   22 a relay, multiplexer, gain, opto-switch or reading failure, a reading
//      of zero, or a fit without a finite result (nothing is sent then),
//   or the error of the failing ADC, DAC or IO-pin call, unchanged.
#pragma once

#include <initializer_list>

#include "core/ErrorNumbers.h"
#include "core/MoxManCalResults.h"

class OMReactive;

class MoxManualCalibration {
public:
    static constexpr int kMeasuredCount = 20;
    static constexpr int kResultCount = 10;
    static constexpr int kReferenceCount = 20;

    enum { Done = 0, NoSuchStep = 1, Failed = err::TestFailed };

    MoxManualCalibration() = default;
    MoxManualCalibration(const MoxManualCalibration&) = delete;
    MoxManualCalibration& operator=(const MoxManualCalibration&) = delete;

    virtual void cleanUp() = 0;
    virtual int measureStep(int step, double reference) = 0;
    virtual int prepareStep(int step) = 0;
    virtual ~MoxManualCalibration() = default;

    // Every reading, result and reference back to 0 and no selection
    // remembered: the start of an option.
    void clearValues();

    // Where the events go; null (the default) is the calibration controller.
    void setClient(OMReactive* client) { client_ = client; }

    // What the object holds, for the controller's diagnostics and tests.
    double measuredAt(int i) const { return inRange(i, kMeasuredCount) ? measured[i] : 0.0; }
    double referenceAt(int i) const { return inRange(i, kReferenceCount) ? references[i] : 0.0; }
    const MoxManCalResults& getResults() const { return results; }

protected:
    // references[step] = the value given; first thing a measuring step does.
    void storeReference(int step, double reference);
    // measured[index] = the RMS at the converter (volts) of the standard
    // burst on the channel and gain last selected: the ADC's error, or 22
    // for a reading of zero (no signal) or an index out of range.
    int read(int index);
    // Sends EvTestContinue; 0.
    int continueStep();
    // Sends EvMoxManCalFinished with a copy of results; 22 and nothing sent
    // when any result is not finite.
    int finish();

    // Each relay in turn; the first that fails ends the call with 22.
    static int setRelays(std::initializer_list<int> relays);
    static int resetRelays(std::initializer_list<int> relays);
    // For cleanUp: releases every one, going on past failures; 22 when any failed.
    static int releaseRelays(std::initializer_list<int> relays);
    // 0 or 22. The object keeps what it selected: a reading selects it again
    // under the front end's lock, since the power-down checks may have read
    // the mains channel between a step's select and its reading.
    int selectGain(int gain);
    int selectChannel(int channel);
    // 0 or the pin's error.
    static int setPin(int pin);
    static int resetPin(int pin);
    // Power switch off (pin 5 high, 500 ms) / on (100 ms, pin 5 low): true on success.
    static bool optoHigh();
    static bool optoLow();
    // The same where the step cannot go on without it: 0 or 22.
    static int optoHighMust() { return optoHigh() ? 0 : Failed; }
    static int optoLowMust() { return optoLow() ? 0 : Failed; }
    // 0 or the DAC's error.
    static int writeDac(int range, int channel, int value);
    static void waitMs(int ms);
    // The instrument works from a 120 V supply (the bond and flash
    // transformers then take their mains-select relay).
    static bool is120V();

    // Two-point fit through (m1, y1) and (m2, y2), m the readings and y the
    // reference quantities: gain = (y2 - y1) / (m2 - m1), offset = y - gain x m
    // at the first point or the second. 22 and nothing written when the
    // readings are equal or either result is not finite.
    static int fit(double m1, double y1, double m2, double y2, bool offsetAtFirst, double* gain, double* offset);
    // q = y / x, 22 when x is not greater than 0 or q is not finite.
    static int ratio(double y, double x, double* q);

    double measured[kMeasuredCount] = {};
    MoxManCalResults results = {};
    double references[kReferenceCount] = {};

private:
    static bool inRange(int i, int n) { return i >= 0 && i < n; }
    OMReactive* target() const;

    OMReactive* client_ = nullptr;
    int gain_ = -1;  // -1: none selected by this object yet
    int channel_ = -1;
};

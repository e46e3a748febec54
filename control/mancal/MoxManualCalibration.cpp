/*
 * Shared machinery of the calibration options: switching relays, pins and the multiplexer, taking
 * a reading, computing constants and reporting by event. An option selects gain and channel, reads
 * into measured, fits into results and ends with continueStep or finish. The selection is
 * remembered in the object, because each reading applies it again under the front-end lock. Values
 * stay in the arrays between steps until clearValues wipes them.
 */
#include "control/mancal/MoxManualCalibration.h"

#include <cmath>

#include "control/MoxManualCalibrationController.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/DAC.h"
#include "measurement/IOD.h"
#include "platform/kernel/Kernel.h"

void MoxManualCalibration::clearValues() {
    for (double& v : measured) v = 0.0;
    results.fill(0.0);
    for (double& v : references) v = 0.0;
    gain_ = channel_ = -1;
}

// An index out of range is dropped silently; the read of the same step then reports it.
void MoxManualCalibration::storeReference(int step, double reference) {
    if (inRange(step, kReferenceCount)) references[step] = reference;
}

int MoxManualCalibration::read(int index) {
    if (!inRange(index, kMeasuredCount)) return Failed;
    // Cleared first, so a failed reading leaves 0 here and not the value of an earlier attempt.
    measured[index] = 0.0;
    double volts = 0.0;
    {
        // Selection and reading share one hold of the lock, so no other holder can move the
        // multiplexer between them. The lock is released before the value is judged.
        FrontEndLock::Guard frontEnd(ADC::frontEnd());
        if (!frontEnd.held()) return Failed;
        // A negative value means nothing was selected since clearValues, and the multiplexer is
        // left as it is.
        if (gain_ >= 0 && Mux_SelectGain(gain_) != 0) return Failed;
        if (channel_ >= 0 && Mux_Select(channel_) != 0) return Failed;
        int r = ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), &volts);
        if (r != 0) return r;
    }
    // No signal at all: a wrong connection or a dead channel, never a value to calibrate with.
    if (volts == 0.0 || !std::isfinite(volts)) return Failed;
    measured[index] = volts;
    return Done;
}

OMReactive* MoxManualCalibration::target() const {
    if (client_ != nullptr) return client_;
    return MoxManualCalibrationController::getInstance();
}

int MoxManualCalibration::continueStep() {
    target()->gen(new EvTestContinue());
    return Done;
}

int MoxManualCalibration::finish() {
    // Checks every slot, including those the option does not use; these pass because clearValues
    // set them to 0.
    for (double v : results)
        if (!std::isfinite(v)) return Failed;
    target()->gen(new EvMoxManCalFinished(results));
    return Done;
}

int MoxManualCalibration::setRelays(std::initializer_list<int> relays) {
    for (int relay : relays)
        if (Relay_Set(relay) != 0) return Failed;
    return Done;
}

int MoxManualCalibration::resetRelays(std::initializer_list<int> relays) {
    for (int relay : relays)
        if (Relay_Reset(relay) != 0) return Failed;
    return Done;
}

// Unlike resetRelays, one relay that fails does not leave the later ones closed.
int MoxManualCalibration::releaseRelays(std::initializer_list<int> relays) {
    int result = Done;
    for (int relay : relays)
        if (Relay_Reset(relay) != 0) result = Failed;
    return result;
}

// The front end moves only under its lock: never under another task's or program's reading.
int MoxManualCalibration::selectGain(int gain) {
    FrontEndLock::Guard frontEnd(ADC::frontEnd());
    if (!frontEnd.held() || Mux_SelectGain(gain) != 0) return Failed;
    // Remembered only after the switch succeeded, so a failed selection keeps the previous one for
    // later readings.
    gain_ = gain;
    return Done;
}

int MoxManualCalibration::selectChannel(int channel) {
    FrontEndLock::Guard frontEnd(ADC::frontEnd());
    if (!frontEnd.held() || Mux_Select(channel) != 0) return Failed;
    channel_ = channel;
    return Done;
}

int MoxManualCalibration::setPin(int pin) {
    return IOD::getInstance()->setPin(pin);
}

int MoxManualCalibration::resetPin(int pin) {
    return IOD::getInstance()->resetPin(pin);
}

bool MoxManualCalibration::optoHigh() {
    return IOD::getInstance()->setOptoSwitch();
}

bool MoxManualCalibration::optoLow() {
    return IOD::getInstance()->resetOptoSwitch();
}

int MoxManualCalibration::writeDac(int range, int channel, int value) {
    return DAC::getInstance()->writeValue(range, channel, value);
}

void MoxManualCalibration::waitMs(int ms) {
    SleepMilliseconds(static_cast<Value>(ms));
}

bool MoxManualCalibration::is120V() {
    return MoxIdentification::getInstance().getWorkingSupplyVoltage() == 120;
}

int MoxManualCalibration::fit(double m1, double y1, double m2, double y2, bool offsetAtFirst, double* gain,
                              double* offset) {
    // Equal readings at both points leave the gain undefined; such a
    // constant would poison every later measurement of the channel.
    if (m2 == m1) return Failed;
    // With readings 1 and 3 and references 10 and 50 the gain is 20, and the offset is -10 at
    // either point. The two offsets can differ only by rounding, so the flag chooses which point
    // is met most exactly.
    double g = (y2 - y1) / (m2 - m1);
    double o = offsetAtFirst ? y1 - g * m1 : y2 - g * m2;
    // Also catches NaN inputs, which pass the equality test above. The outputs are written only
    // after this, so a failed fit keeps the old constants.
    if (!std::isfinite(g) || !std::isfinite(o)) return Failed;
    *gain = g;
    *offset = o;
    return Done;
}

int MoxManualCalibration::ratio(double y, double x, double* q) {
    // Written as a negation so that NaN is refused along with zero and negative divisors.
    if (!(x > 0.0)) return Failed;
    double v = y / x;
    if (!std::isfinite(v)) return Failed;
    *q = v;
    return Done;
}

/*
 * Measures the tester's output at two DAC levels and derives from it the levels for 275 V and 550
 * V, plus the gain and offset of the voltage sense. Prepare step 0 puts out the low level and step
 * 1 the high one, so measure step 1 reads the first and measure step 2 the second. The references
 * serve twice: against the levels for the output line, and against the readings for the sense.
 */
#include "control/mancal/ManCalInsulationTestVoltage.h"

#include <cmath>

#include "drivers/Mux.h"
#include "drivers/Relay.h"

namespace {
constexpr int kDacRange = 256;
constexpr int kDacChannel = 1536;  // the insulation tester's level
constexpr int kLowLevel = 10;
constexpr int kHighLevel = 150;
constexpr double kLowTarget = 275.0;
constexpr double kHighTarget = 550.0;

// A DAC level the insulation test can write: within the converter's range
// and above 0 (0 is the tester off).
bool usableLevel(double level) {
    // NaN and infinity fail too; 255 itself passes.
    return std::isfinite(level) && level > 0.0 && level <= 255.0;
}
}  // namespace

int ManCalInsulationTestVoltage::prepareStep(int step) {
    switch (step) {
        case 0:
            if (int r = selectGain(MOX_SELECT_GAIN_1); r != 0) return r;
            if (int r = selectChannel(MOX_LIVE_V); r != 0) return r;
            if (int r = setRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_NEUTRAL_COMBINE, MOX_RELAY_INSULATION_V_OUT});
                r != 0)
                return r;
            if (int r = writeDac(kDacRange, kDacChannel, kLowLevel); r != 0) return r;
            if (int r = setRelays({MOX_RELAY_INSULATION_TEST_ENABLE}); r != 0) return r;
            return continueStep();
        case 1:
            // The enable relay is open while the DAC goes from 10 to 150 and closes again at the
            // new level.
            if (int r = resetRelays({MOX_RELAY_INSULATION_TEST_ENABLE}); r != 0) return r;
            if (int r = writeDac(kDacRange, kDacChannel, kHighLevel); r != 0) return r;
            if (int r = setRelays({MOX_RELAY_INSULATION_TEST_ENABLE}); r != 0) return r;
            return continueStep();
        case 2:
            if (int r = writeDac(0, kDacChannel, 0); r != 0) return r;
            if (int r = resetRelays({MOX_RELAY_INSULATION_TEST_ENABLE, MOX_RELAY_LIVE_V_OUT,
                                     MOX_RELAY_LIVE_NEUTRAL_COMBINE, MOX_RELAY_INSULATION_V_OUT});
                r != 0)
                return r;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalInsulationTestVoltage::measureStep(int step, double reference) {
    if (step != 1 && step != 2) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(step); r != 0) return r;
    if (step == 1) return continueStep();
    const double r1 = references[1], r2 = references[2];
    // Volts per DAC level and the volts the line through both points gives at level 0.
    double k = (r2 - r1) / (kHighLevel - kLowLevel);
    // References of 50 and 610 V give k = 560 / 140 = 4 V per level and v0 = 610 - 600 = 10 V, so
    // 275 V needs level 66.25 and 550 V level 135.
    double v0 = r2 - kHighLevel * k;
    // Equal references give k = 0, and the divisions below would have no finite result.
    if (!(k != 0.0) || !std::isfinite(k)) return Failed;
    // Both targets have to be reachable: with k = 2 and v0 = 0 the low level is 137.5, but the
    // high one is 275 and the step fails.
    double low = (kLowTarget - v0) / k, high = (kHighTarget - v0) / k;
    // A level the tester cannot be set to is no calibration.
    if (!usableLevel(low) || !usableLevel(high)) return Failed;
    double gain = 0.0, offset = 0.0;
    if (int r = fit(measured[1], r1, measured[2], r2, false, &gain, &offset); r != 0) return r;
    results[0] = low;     // INS_TEST_275v_DAC_VAL
    results[1] = high;    // INS_TEST_550v_DAC_VAL
    results[2] = gain;    // LIVE_V_DC_2
    results[3] = offset;  // LIVE_V_DC_2_OFFSET
    return finish();
}

void ManCalInsulationTestVoltage::cleanUp() {
    writeDac(0, kDacChannel, 0);
    releaseRelays({MOX_RELAY_INSULATION_TEST_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_NEUTRAL_COMBINE,
                   MOX_RELAY_INSULATION_V_OUT});
}

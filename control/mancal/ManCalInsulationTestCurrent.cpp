/*
 * Calibrates three current ranges in a chain, with one DAC level feeding four resistors in turn.
 * Even prepare steps connect the output, odd ones disconnect it, and a measure step reads the
 * connection made by the prepare step numbered one lower. Measure steps 3 and 5 each fit one
 * range, then switch channel or gain and read the same resistor again, which gives the first point
 * of the next range. The steps must therefore run in order, with no other mux change in between.
 */
#include "control/mancal/ManCalInsulationTestCurrent.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"

namespace {
constexpr int kDacRange = 256;
constexpr int kDacChannel = 1536;  // the insulation tester's level
constexpr int kLevel = 155;
// The tester's output through the resistor to earth.
constexpr int kPath[] = {MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_NEUTRAL_COMBINE,
                         MOX_RELAY_INSULATION_V_OUT};
constexpr double kMilli = 1e-3;
constexpr double kMicro = 1e-6;
}  // namespace

int ManCalInsulationTestCurrent::prepareStep(int step) {
    switch (step) {
        case 0:
            if (int r = setPin(IOD::EXTENSION_LEAD_TEST); r != 0) return r;
            if (int r = setRelays({kPath[0], kPath[1], kPath[2], kPath[3]}); r != 0) return r;
            if (int r = selectGain(MOX_SELECT_GAIN_0); r != 0) return r;
            if (int r = selectChannel(MOX_HI_TOUCH_I); r != 0) return r;
            // The level is written before the enable relay closes and stays until step 7 sets it
            // to 0, so steps 2, 4 and 6 only close relays.
            if (int r = writeDac(kDacRange, kDacChannel, kLevel); r != 0) return r;
            if (int r = setRelays({MOX_RELAY_INSULATION_TEST_ENABLE}); r != 0) return r;
            return continueStep();
        case 2:
        case 4:
        case 6:
            if (int r = setRelays({kPath[0], kPath[1], kPath[2], kPath[3], MOX_RELAY_INSULATION_TEST_ENABLE}); r != 0)
                return r;
            return continueStep();
        case 1:
        case 3:
        case 5:
        case 7:
            // The output is disconnected while the technician changes the resistor.
            if (int r = resetRelays({MOX_RELAY_INSULATION_TEST_ENABLE, kPath[0], kPath[1], kPath[2], kPath[3]}); r != 0)
                return r;
            if (step == 7) {
                if (int r = writeDac(0, kDacChannel, 0); r != 0) return r;
                if (int r = resetPin(IOD::EXTENSION_LEAD_TEST); r != 0) return r;
            }
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalInsulationTestCurrent::measureStep(int step, double reference) {
    if (step != 1 && step != 3 && step != 5 && step != 7) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(step); r != 0) return r;
    switch (step) {
        case 1:
            return continueStep();
        case 3:  // HI_TOUCH x1 from 100 kohm and 1 Mohm, then the 1 Mohm current on LO_TOUCH x1
            // References 1 and 3 are in milliamps, 5 and 7 in microamps: 0.5 at step 3 is 0.0005
            // A, 12.5 at step 5 is 0.0000125 A.
            if (int r = fit(measured[1], references[1] * kMilli, measured[3], references[3] * kMilli, true, &results[0],
                            &results[1]);
                r != 0)
                return r;
            if (int r = selectChannel(MOX_LO_TOUCH_I); r != 0) return r;
            waitMs(100);
            // Overwrites measured[3] with the LO_TOUCH value, so it must follow the fit above,
            // which needs the HI_TOUCH one; references[3] still holds for the same resistor.
            if (int r = read(3); r != 0) return r;
            return finish();
        case 5:  // LO_TOUCH x1 from 1 Mohm and 40 Mohm, then the 40 Mohm current at x22
            if (int r = fit(measured[3], references[3] * kMilli, measured[5], references[5] * kMicro, true, &results[0],
                            &results[1]);
                r != 0)
                return r;
            if (int r = selectGain(MOX_SELECT_GAIN_3); r != 0) return r;
            waitMs(100);
            // Replaces the x1 reading of this resistor by the x22 one that step 7 pairs with its
            // own.
            if (int r = read(5); r != 0) return r;
            return finish();
        default:  // 7: LO_TOUCH x22 from 40 Mohm and 90 Mohm
            if (int r = fit(measured[5], references[5] * kMicro, measured[7], references[7] * kMicro, true, &results[0],
                            &results[1]);
                r != 0)
                return r;
            return finish();
    }
}

void ManCalInsulationTestCurrent::cleanUp() {
    resetPin(IOD::EXTENSION_LEAD_TEST);
    writeDac(0, kDacChannel, 0);
    releaseRelays({MOX_RELAY_INSULATION_TEST_ENABLE, kPath[0], kPath[1], kPath[2], kPath[3]});
}

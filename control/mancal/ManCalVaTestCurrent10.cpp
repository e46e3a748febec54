/*
 * Calibrates two ranges of one current channel from three loads, sending a set of constants after
 * the second load and another after the third. The middle load is read in both ranges, so it
 * closes the first fit and opens the second. Power and relays follow a fixed order: relays close
 * before power comes on and open after it has gone off.
 */
#include "control/mancal/ManCalVaTestCurrent10.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"

namespace {
constexpr int kRangeSettleMs = 100;

}  // namespace

int ManCalVaTestCurrent10::prepareStep(int step) {
    switch (step) {
        case 0:
            if (int r = setPin(IOD::EXTENSION_LEAD_TEST); r != 0) return r;
            // Steps 1 and 3 must read with this pin high; measuring step 3 lowers it once the
            // first fit is done.
            if (int r = setPin(IOD::BOND_CT_GAIN); r != 0) return r;
            if (int r = resetPin(IOD::CIRCUIT_LOAD_TEST); r != 0) return r;
            if (selectGain(MOX_SELECT_GAIN_0) != 0 || selectChannel(MOX_BOND_LOAD_I) != 0) return Failed;
            [[fallthrough]];
        case 2:
        case 4:
            if (setRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE,
                           MOX_RELAY_NEUTRAL_V_OUT}) != 0)
                return Failed;
            if (optoLowMust() != 0) return Failed;
            return continueStep();
        case 1:
        case 3:
        case 5:
            if (optoHighMust() != 0) return Failed;
            if (resetRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE,
                             MOX_RELAY_NEUTRAL_V_OUT}) != 0)
                return Failed;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalVaTestCurrent10::measureStep(int step, double reference) {
    if (step != 1 && step != 3 && step != 5) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(step); r != 0) return r;
    if (step == 1) return continueStep();
    if (step == 3) {
        // These constants stay in results until finish sends them, so a failure in the second
        // reading below sends nothing.
        if (fit(measured[1], references[1], measured[3], references[3], true, &results[0], &results[1]) != 0)
            return Failed;
        // The normal range for the smallest load: the middle load read again through it.
        if (int r = resetPin(IOD::BOND_CT_GAIN); r != 0) return r;
        // The changed range needs this time before the load, still powered, is read again.
        waitMs(kRangeSettleMs);
        // Overwrites measured[3] but keeps references[3], because the load and its current are the
        // same.
        if (int r = read(3); r != 0) return r;
        return finish();
    }
    // Both readings now come from the range with the pin low. This overwrites the first constants,
    // which went out as a copy at step 3.
    if (fit(measured[3], references[3], measured[5], references[5], true, &results[0], &results[1]) != 0) return Failed;
    return finish();
}

void ManCalVaTestCurrent10::cleanUp() {
    optoHigh();
    releaseRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE, MOX_RELAY_NEUTRAL_V_OUT});
    resetPin(IOD::EXTENSION_LEAD_TEST);
}

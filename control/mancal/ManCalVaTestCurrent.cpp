/*
 * Calibrates one current channel from two loads. Even prepare steps close the relays and then
 * switch the power on; odd ones switch it off before opening them, so the relays move with the
 * power switch off. Measuring steps 1 and 3 fall while a load is powered, and the second turns
 * both pairs into gain and offset. The step number doubles as the index into the readings and
 * references.
 */
#include "control/mancal/ManCalVaTestCurrent.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"

int ManCalVaTestCurrent::prepareStep(int step) {
    switch (step) {
        case 0:
            if (int r = setPin(IOD::EXTENSION_LEAD_TEST); r != 0) return r;
            if (int r = resetPin(IOD::BOND_CT_GAIN); r != 0) return r;
            if (int r = resetPin(IOD::CIRCUIT_LOAD_TEST); r != 0) return r;
            if (selectGain(MOX_SELECT_GAIN_0) != 0 || selectChannel(MOX_BOND_LOAD_I) != 0) return Failed;
            [[fallthrough]];
        case 2:
            if (setRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE,
                           MOX_RELAY_NEUTRAL_V_OUT}) != 0)
                return Failed;
            if (optoLowMust() != 0) return Failed;
            return continueStep();
        case 1:
        case 3:
            if (optoHighMust() != 0) return Failed;
            if (resetRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE,
                             MOX_RELAY_NEUTRAL_V_OUT}) != 0)
                return Failed;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalVaTestCurrent::measureStep(int step, double reference) {
    if (step != 1 && step != 3) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(step); r != 0) return r;
    if (step == 1) return continueStep();
    // The offset is taken at the first load. Readings 0.2 and 0.6 with references 1 and 4 give
    // gain 3 / 0.4 = 7.5 and offset 1 - 7.5 x 0.2 = -0.5.
    if (fit(measured[1], references[1], measured[3], references[3], true, &results[0], &results[1]) != 0) return Failed;
    return finish();
}

void ManCalVaTestCurrent::cleanUp() {
    optoHigh();
    releaseRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE, MOX_RELAY_NEUTRAL_V_OUT});
    // The extension-lead line was raised at the start; it must not stay up.
    resetPin(IOD::EXTENSION_LEAD_TEST);
}

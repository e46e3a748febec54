/*
 * Calibrates the live-output voltage sense from two known points, first the substitute source and
 * then the mains. prepareStep sets up the circuit that the next step reads, so measureStep of a
 * step has to run before prepareStep of the same number, which changes or opens that circuit.
 * measureStep keeps both typed voltages and both readings and derives the gain and offset after
 * the second. cleanUp opens the circuit from whichever step the option stopped in.
 */
#include "control/mancal/ManCalLiveEarthTestVoltage.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"

int ManCalLiveEarthTestVoltage::prepareStep(int step) {
    switch (step) {
        case 0:  // the substitute source (about 40 V) on the live output
            if (int r = selectGain(MOX_SELECT_GAIN_0); r != 0) return r;
            if (int r = selectChannel(MOX_LIVE_V); r != 0) return r;
            if (int r = setRelays({MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_BOND_TX_ENABLE});
                r != 0)
                return r;
            if (is120V())
                if (int r = setRelays({MOX_RELAY_BOND_TX_MAINS_SELECT}); r != 0) return r;
            if (int r = optoLowMust(); r != 0) return r;
            return continueStep();
        case 1:  // the mains on the live output
            // The switch is off and the old relays are released before the mains relays are set,
            // so the two sources never share the live output.
            if (int r = optoHighMust(); r != 0) return r;
            if (int r = resetRelays({MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_BOND_TX_ENABLE,
                                     MOX_RELAY_BOND_TX_MAINS_SELECT});
                r != 0)
                return r;
            if (int r = setRelays({MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_LIVE_V_OUT}); r != 0) return r;
            if (int r = optoLowMust(); r != 0) return r;
            return continueStep();
        case 2:
            // The power switch goes off before the relays let go: they must
            // not break the mains, and the option must not end with the
            // switch on.
            if (int r = optoHighMust(); r != 0) return r;
            if (int r = resetRelays({MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_LIVE_V_OUT}); r != 0) return r;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalLiveEarthTestVoltage::measureStep(int step, double reference) {
    if (step != 1 && step != 2) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(step); r != 0) return r;
    if (step == 1) return continueStep();
    double gain = 0.0, offset = 0.0;
    // Needs the reading and typed voltage of step 1 as well, for example 38 V there and 230 V
    // here, so step 2 cannot be measured alone.
    if (int r = fit(measured[1], references[1], measured[2], references[2], false, &gain, &offset); r != 0) return r;
    // The neutral sense is not measured here; it takes the live gain and offset. The order must
    // match the ids 15, 21, 16, 22 in the option table.
    results[0] = results[1] = gain;    // LIVE_V_AC_1, NEUTRAL_V_1
    results[2] = results[3] = offset;  // LIVE_V_AC_1_OFFSET, NEUTRAL_V_1_OFFSET
    return finish();
}

void ManCalLiveEarthTestVoltage::cleanUp() {
    optoHigh();
    releaseRelays({MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE,
                   MOX_RELAY_BOND_TX_ENABLE, MOX_RELAY_BOND_TX_MAINS_SELECT});
}

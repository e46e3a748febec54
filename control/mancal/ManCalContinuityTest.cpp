/*
 * Sends current through two loads in both directions and fits four gain and offset pairs, for
 * voltage and current each way. prepareStep() sets up the circuit that the measureStep() call with
 * the next number reads: prepare 1 starts forward current and measure 2 reads it, prepare 2
 * reverses it and measure 3 reads that. Readings gather in measured[0] to measured[7] and
 * references in their step's slot, so nothing is fitted until step 7 has added the last.
 */
#include "control/mancal/ManCalContinuityTest.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"

int ManCalContinuityTest::prepareStep(int step) {
    switch (step) {
        case 0:
        case 4:
            return continueStep();
        case 1:
        case 5:  // forward current through the load
            if (int r = selectGain(MOX_SELECT_GAIN_0); r != 0) return r;
            if (int r = selectChannel(MOX_CONTY_V); r != 0) return r;
            if (int r = setRelays({MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT, MOX_RELAY_CONT_FWD_REV_CURRENT_SELECT}); r != 0)
                return r;
            if (int r = resetPin(IOD::EXTENSION_LEAD_TEST); r != 0) return r;
            // The enable relay closes last, so current starts only with channel, path and
            // direction already set.
            if (int r = setRelays({MOX_RELAY_CONTINUITY_TEST_ENABLE}); r != 0) return r;
            return continueStep();
        case 2:
        case 6:  // reverse
            // Releasing the direction relay is what selects reverse, so only the enable relay is
            // closed again below.
            if (int r = resetRelays({MOX_RELAY_CONTINUITY_TEST_ENABLE, MOX_RELAY_CONT_FWD_REV_CURRENT_SELECT}); r != 0)
                return r;
            // measureStep() leaves the mux on the current channel, so the voltage channel must be
            // chosen again before the next reading.
            if (int r = selectChannel(MOX_CONTY_V); r != 0) return r;
            if (int r = setRelays({MOX_RELAY_CONTINUITY_TEST_ENABLE}); r != 0) return r;
            return continueStep();
        case 3:
            if (int r = resetRelays({MOX_RELAY_CONTINUITY_TEST_ENABLE}); r != 0) return r;
            return continueStep();
        case 7:
            if (int r = resetRelays({MOX_RELAY_CONTINUITY_TEST_ENABLE, MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT,
                                     MOX_RELAY_CONT_FWD_REV_CURRENT_SELECT});
                r != 0)
                return r;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalContinuityTest::measureStep(int step, double reference) {
    // Where each voltage step keeps its voltage and current readings.
    int v = 0;
    switch (step) {
        case 1:
        case 5:  // the load's resistance, leads included
            storeReference(step, reference);
            return continueStep();
        case 2:  // the 0.1 ohm load's voltages come in millivolts
        case 3:
            // Stored in volts: a reference of 20 becomes 0.02, which over a 0.1 ohm load gives 0.2
            // A in the fits below.
            storeReference(step, reference / 1000.0);
            v = step == 2 ? 0 : 2;
            break;
        case 6:
        case 7:
            storeReference(step, reference);
            v = step == 6 ? 4 : 6;
            break;
        default:
            return NoSuchStep;
    }
    // Voltage goes into the even slot and current into the odd one after it; step 6 fills 4 and 5.
    if (int r = read(v); r != 0) return r;
    if (int r = selectChannel(MOX_CONTY_I); r != 0) return r;
    waitMs(100);
    if (int r = read(v + 1); r != 0) return r;
    if (step != 7) return continueStep();

    const double* ref = references;
    const double* m = measured;
    MoxManCalResults out{};
    // Voltages forward (steps 2, 6) and reverse (3, 7); currents from them
    // through the two loads (steps 1, 5).
    if (int r = fit(m[0], ref[2], m[4], ref[6], false, &out[0], &out[1]); r != 0) return r;
    if (int r = fit(m[1], ref[2] / ref[1], m[5], ref[6] / ref[5], false, &out[2], &out[3]); r != 0) return r;
    if (int r = fit(m[2], ref[3], m[6], ref[7], false, &out[4], &out[5]); r != 0) return r;
    if (int r = fit(m[3], ref[3] / ref[1], m[7], ref[7] / ref[5], false, &out[6], &out[7]); r != 0) return r;
    // CONTINUITYV_FWD and offset, CONTINUITYI_FWD and offset, then the same reverse.
    results = out;
    return finish();
}

void ManCalContinuityTest::cleanUp() {
    releaseRelays(
        {MOX_RELAY_CONTINUITY_TEST_ENABLE, MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT, MOX_RELAY_CONT_FWD_REV_CURRENT_SELECT});
}

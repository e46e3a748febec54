/*
 * Calibrates the substitute-leakage current sense for two gains from three loads. Steps 0, 2 and 4
 * close the circuit and steps 1, 3 and 5 open it, so measureStep of an odd step must run before
 * prepareStep of that step. Loads one and two give the constants of the lower gain, loads two and
 * three those of the higher gain. The middle load is therefore read twice, and the readings in
 * measured carry over from step to step.
 */
#include "control/mancal/ManCalSubLeakageTestCurrent.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"

namespace {
constexpr int kGainSettleMs = 100;

}  // namespace

int ManCalSubLeakageTestCurrent::prepareStep(int step) {
    switch (step) {
        case 0:
            if (selectGain(MOX_SELECT_GAIN_0) != 0 || selectChannel(MOX_HI_SUBS_I) != 0) return Failed;
            if (setRelays({MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_NEUTRAL_COMBINE,
                           MOX_RELAY_BOND_TX_ENABLE}) != 0)
                return Failed;
            // This relay stays set through all three loads on 120 V instruments; only step 5 or
            // cleanUp releases it.
            if (is120V() && setRelays({MOX_RELAY_BOND_TX_MAINS_SELECT}) != 0) return Failed;
            if (optoLowMust() != 0) return Failed;
            return continueStep();
        case 2:
        case 4:
            if (setRelays({MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_NEUTRAL_COMBINE,
                           MOX_RELAY_BOND_TX_ENABLE}) != 0)
                return Failed;
            if (int r = resetPin(IOD::OPTO_SWITCH); r != 0) return r;
            return continueStep();
        case 1:
        case 3:
        case 5:
            if (optoHighMust() != 0) return Failed;
            if (resetRelays({MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_NEUTRAL_COMBINE,
                             MOX_RELAY_BOND_TX_ENABLE}) != 0)
                return Failed;
            if (step == 5 && resetRelays({MOX_RELAY_BOND_TX_MAINS_SELECT}) != 0) return Failed;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalSubLeakageTestCurrent::measureStep(int step, double reference) {
    if (step != 1 && step != 3 && step != 5) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(step); r != 0) return r;
    if (step == 1) return continueStep();
    const double mA = 1e-3, uA = 1e-6;
    if (step == 3) {
        // This fit must come before the second read(3), which replaces the low-gain reading it
        // uses.
        if (fit(measured[1], references[1] * mA, measured[3], references[3] * mA, true, &results[0], &results[1]) != 0)
            return Failed;
        // The higher gain for the smallest current: the 15 kOhm point read again through it.
        if (selectGain(MOX_SELECT_GAIN_1) != 0) return Failed;
        waitMs(kGainSettleMs);
        // The typed current stays valid because the load is unchanged; only the reading is
        // renewed, for the fit in step 5.
        if (int r = read(3); r != 0) return r;
        return finish();
    }
    // The last load is typed in microamperes, so 30 becomes 0.00003 A. The results start at index
    // 0 again because the option table gives step 5 its own ids, 44 and 45.
    if (fit(measured[3], references[3] * mA, measured[5], references[5] * uA, true, &results[0], &results[1]) != 0)
        return Failed;
    return finish();
}

void ManCalSubLeakageTestCurrent::cleanUp() {
    optoHigh();
    releaseRelays({MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_NEUTRAL_COMBINE,
                   MOX_RELAY_BOND_TX_ENABLE, MOX_RELAY_BOND_TX_MAINS_SELECT});
}

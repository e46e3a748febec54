/*
 * Calibrates two touch-current sensors from three loads on the mains. The even steps close the
 * circuit and the odd ones open it, so measureStep of an odd step has to run before prepareStep of
 * that step. The first two loads give the constants of the high-current sensor, the last two those
 * of the low-current sensor, with the middle load read through both.
 */
#include "control/mancal/ManCalTouchTestCurrent.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"

namespace {
constexpr int kChannelSettleMs = 100;

}  // namespace

int ManCalTouchTestCurrent::prepareStep(int step) {
    switch (step) {
        case 0:
            if (int r = resetPin(IOD::EXTENSION_LEAD_TEST); r != 0) return r;
            if (int r = setPin(IOD::CT_GAIN); r != 0) return r;
            if (int r = setPin(IOD::CIRCUIT_LOAD_TEST); r != 0) return r;
            if (selectGain(MOX_SELECT_GAIN_0) != 0 || selectChannel(MOX_HI_TOUCH_I) != 0) return Failed;
            // The pins, gain and channel are set once; steps 2 and 4 only close the circuit again,
            // which keeps the channel that measureStep chose in step 3.
            [[fallthrough]];
        case 2:
        case 4:
            if (setRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE,
                           MOX_RELAY_NEUTRAL_V_OUT, MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT}) != 0)
                return Failed;
            if (optoLowMust() != 0) return Failed;
            return continueStep();
        case 1:
        case 3:
        case 5:
            // The switch goes off first, so the relays do not break the mains current while the
            // technician changes the load.
            if (optoHighMust() != 0) return Failed;
            if (resetRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE,
                             MOX_RELAY_NEUTRAL_V_OUT, MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT}) != 0)
                return Failed;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalTouchTestCurrent::measureStep(int step, double reference) {
    if (step != 1 && step != 3 && step != 5) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(step); r != 0) return r;
    if (step == 1) return continueStep();
    const double mA = 1e-3;
    if (step == 3) {
        // Uses the high-current reading of step 3 and must come before the second read(3)
        // overwrites it. The typed milliamperes become amperes: 0.5 turns into 0.0005.
        if (fit(measured[1], references[1] * mA, measured[3], references[3] * mA, true, &results[0], &results[1]) != 0)
            return Failed;
        // The low-current sensor for the last load: the 240 kOhm point read again through it.
        if (selectChannel(MOX_LO_TOUCH_I) != 0) return Failed;
        waitMs(kChannelSettleMs);
        if (int r = read(3); r != 0) return r;
        return finish();
    }
    // measured[3] now holds the low-current reading, so both points come from the same sensor.
    if (fit(measured[3], references[3] * mA, measured[5], references[5] * mA, true, &results[0], &results[1]) != 0)
        return Failed;
    return finish();
}

void ManCalTouchTestCurrent::cleanUp() {
    optoHigh();
    releaseRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE, MOX_RELAY_NEUTRAL_V_OUT,
                   MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT});
    resetPin(IOD::CIRCUIT_LOAD_TEST);
}

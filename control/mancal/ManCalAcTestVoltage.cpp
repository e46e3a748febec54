/*
 * Puts mains on a relay path, takes one reading of it and turns that into a single ratio against
 * the reference. prepareStep() with 0 closes the relays before the power switch turns on, and with
 * 1 turns the switch off before they open. The reading in measureStep() needs the circuit from
 * prepare step 0 to be still live.
 */
#include "control/mancal/ManCalAcTestVoltage.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"

namespace {
// The live test socket, live and neutral at mains.
constexpr int kSocket[] = {MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_IEC_EARTH_ENABLE,
                           MOX_RELAY_NEUTRAL_V_OUT};
}  // namespace

int ManCalAcTestVoltage::prepareStep(int step) {
    switch (step) {
        case 0:
            if (int r = selectGain(MOX_SELECT_GAIN_0); r != 0) return r;
            if (int r = selectChannel(MOX_TEST_VOLTAGE); r != 0) return r;
            if (int r = setRelays({kSocket[0], kSocket[1], kSocket[2], kSocket[3]}); r != 0) return r;
            if (int r = optoLowMust(); r != 0) return r;
            return continueStep();
        case 1:
            if (int r = optoHighMust(); r != 0) return r;
            if (int r = resetRelays({kSocket[0], kSocket[1], kSocket[2], kSocket[3]}); r != 0) return r;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalAcTestVoltage::measureStep(int step, double reference) {
    if (step != 1) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(1); r != 0) return r;
    if (int r = ratio(reference, measured[1], &results[0]); r != 0) return r;  // TEST_VOLTAGE
    return finish();
}

// Same order as prepare step 1, but results are ignored, so the relays are released even when the
// switch reports a failure.
void ManCalAcTestVoltage::cleanUp() {
    optoHigh();
    releaseRelays({kSocket[0], kSocket[1], kSocket[2], kSocket[3]});
}

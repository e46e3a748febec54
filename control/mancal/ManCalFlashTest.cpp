/*
 * Takes two flash-current readings at different loads, each between a power-on and a power-off
 * step, and fits one line through them. Even prepare steps close the relays, reset the FLASH_RESET
 * pin and then turn the power switch on; odd ones undo this with the switch first. Gain, channel
 * and the 120 V transformer relay are set in step 0 alone and must last until the second reading.
 */
#include "control/mancal/ManCalFlashTest.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"

int ManCalFlashTest::prepareStep(int step) {
    switch (step) {
        case 0:
            if (selectGain(MOX_SELECT_GAIN_0) != 0 || selectChannel(MOX_FLASH_I) != 0) return Failed;
            if (setRelays({MOX_RELAY_FLASH_TEST_ENABLE, MOX_RELAY_LIVE_NEUTRAL_COMBINE}) != 0) return Failed;
            if (is120V() && setRelays({MOX_RELAY_FLASH_TX_MAINS_SELECT}) != 0) return Failed;
            if (int r = resetPin(IOD::FLASH_RESET); r != 0) return r;
            if (optoLowMust() != 0) return Failed;
            return continueStep();
        case 2:
            if (setRelays({MOX_RELAY_FLASH_TEST_ENABLE, MOX_RELAY_LIVE_NEUTRAL_COMBINE}) != 0) return Failed;
            if (int r = resetPin(IOD::FLASH_RESET); r != 0) return r;
            if (optoLowMust() != 0) return Failed;
            return continueStep();
        case 1:
        case 3:
            if (optoHighMust() != 0) return Failed;
            if (int r = setPin(IOD::FLASH_RESET); r != 0) return r;
            if (resetRelays({MOX_RELAY_FLASH_TEST_ENABLE, MOX_RELAY_LIVE_NEUTRAL_COMBINE}) != 0) return Failed;
            // The transformer relay stays closed through step 1, because step 2 does not set it
            // again.
            if (step == 3 && resetRelays({MOX_RELAY_FLASH_TX_MAINS_SELECT}) != 0) return Failed;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalFlashTest::measureStep(int step, double reference) {
    if (step != 1 && step != 3) return NoSuchStep;
    storeReference(step, reference);
    if (int r = read(step); r != 0) return r;
    if (step == 1) return continueStep();
    double gain = 0.0, offset = 0.0;
    // The first reference is in milliamps and the second in microamps, both turned into amps: 3
    // becomes 0.003 and 300 becomes 0.0003.
    if (fit(measured[1], references[1] * 1e-3, measured[3], references[3] * 1e-6, true, &gain, &offset) != 0)
        return Failed;
    // One sensor for both classes of appliance.
    results[0] = results[2] = gain;
    results[1] = results[3] = offset;
    return finish();
}

void ManCalFlashTest::cleanUp() {
    optoHigh();
    setPin(IOD::FLASH_RESET);
    releaseRelays({MOX_RELAY_FLASH_TEST_ENABLE, MOX_RELAY_LIVE_NEUTRAL_COMBINE, MOX_RELAY_FLASH_TX_MAINS_SELECT});
}

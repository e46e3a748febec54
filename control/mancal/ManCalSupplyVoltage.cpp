/*
 * Scales the supply voltage sense from a single typed voltage and reading; no relay or switch is
 * involved, so prepareStep only checks the step number and cleanUp has nothing to undo.
 */
#include "control/mancal/ManCalSupplyVoltage.h"

#include "drivers/Mux.h"

int ManCalSupplyVoltage::prepareStep(int step) {
    if (step != 0 && step != 1) return NoSuchStep;
    return continueStep();
}

int ManCalSupplyVoltage::measureStep(int step, double reference) {
    if (step != 1) return NoSuchStep;
    storeReference(step, reference);
    if (int r = selectGain(MOX_SELECT_GAIN_0); r != 0) return r;
    if (int r = selectChannel(MOX_MAINS_VOLTAGE); r != 0) return r;
    // The channel has just been changed, so the reading waits 30 ms.
    waitMs(30);
    if (int r = read(1); r != 0) return r;
    if (int r = ratio(reference, measured[1], &results[0]); r != 0) return r;  // MAINS_VOLTAGE
    return finish();
}

void ManCalSupplyVoltage::cleanUp() {}

#include "control/mancal/ManCalBondTest.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"

namespace {
// The bond transformer, 25 A setting, into the load at the probe.
constexpr int kBondRelays[] = {MOX_RELAY_10A_BOND_CURRENT, MOX_RELAY_25A_BOND_CURRENT, MOX_RELAY_BOND_TX_ENABLE};
}  // namespace

int ManCalBondTest::prepareStep(int step) {
    switch (step) {
        case 0:
        case 3:
            return continueStep();
        case 1:
            if (int r = resetPin(IOD::EXTENSION_LEAD_TEST); r != 0) return r;
            if (int r = setPin(IOD::BOND_CT_GAIN); r != 0) return r;
            if (int r = resetPin(IOD::CIRCUIT_LOAD_TEST); r != 0) return r;
            if (int r = selectGain(MOX_SELECT_GAIN_1); r != 0) return r;
            if (int r = selectChannel(MOX_HI_TOUCH_I); r != 0) return r;
            if (int r = setRelays({kBondRelays[0], kBondRelays[1], kBondRelays[2]}); r != 0) return r;
            if (is120V())
                if (int r = setRelays({MOX_RELAY_BOND_TX_MAINS_SELECT}); r != 0) return r;
            if (int r = optoLowMust(); r != 0) return r;
            return continueStep();
        case 2:
        case 5:
            // The technician touches the load next: a power switch that
            // cannot be turned off ends the option with everything released.
            if (!optoHigh()) {
                cleanUp();
                return Failed;
            }
            if (step == 2) {
                if (int r = resetRelays({MOX_RELAY_BOND_TX_ENABLE}); r != 0) return r;
            } else {
                if (int r =
                        resetRelays({kBondRelays[0], kBondRelays[1], kBondRelays[2], MOX_RELAY_BOND_TX_MAINS_SELECT});
                    r != 0)
                    return r;
            }
            return continueStep();
        case 4:
            if (int r = selectGain(MOX_SELECT_GAIN_1); r != 0) return r;
            if (int r = selectChannel(MOX_HI_TOUCH_I); r != 0) return r;
            if (int r = setRelays({MOX_RELAY_BOND_TX_ENABLE}); r != 0) return r;
            if (int r = optoLowMust(); r != 0) return r;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

int ManCalBondTest::measureStep(int step, double reference) {
    switch (step) {
        case 1:
        case 4:  // the load's resistance, leads included
            storeReference(step, reference);
            return continueStep();
        case 2:
        case 5:  // the voltage across it, then the bond current
            storeReference(step, reference);
            if (int r = read(step); r != 0) return r;
            if (int r = selectGain(MOX_SELECT_GAIN_0); r != 0) return r;
            if (int r = selectChannel(MOX_BOND_LOAD_I); r != 0) return r;
            waitMs(100);
            if (int r = read(step + 1); r != 0) return r;
            break;
        default:
            return NoSuchStep;
    }
    if (step == 2) return continueStep();
    double voltGain = 0.0, voltOffset = 0.0, ampGain = 0.0, ampOffset = 0.0;
    if (int r = fit(measured[2], references[2], measured[5], references[5], true, &voltGain, &voltOffset); r != 0)
        return r;
    // The currents from the voltages across the known loads; a load of 0
    // gives no finite current and so no fit.
    const double ia = references[2] / references[1], ib = references[5] / references[4];
    if (int r = fit(measured[3], ia, measured[6], ib, true, &ampGain, &ampOffset); r != 0) return r;
    results[0] = voltGain;    // HI_TOUCH_CURRENT_I_AC_2
    results[1] = voltOffset;  // HI_TOUCH_CURRENT_I_AC_2_OFFSET
    results[2] = ampGain;     // BOND_I_1
    results[3] = ampOffset;   // BOND_I_1_OFFSET
    return finish();
}

void ManCalBondTest::cleanUp() {
    optoHigh();
    releaseRelays({kBondRelays[0], kBondRelays[1], kBondRelays[2], MOX_RELAY_BOND_TX_MAINS_SELECT});
}

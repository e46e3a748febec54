// Option 6: the bond voltage and current senses from a 0.5 ohm and a 9 ohm load
// and the technician's AC voltmeter across them.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalBondTest : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

// Option 1: the supply voltage sense against the technician's calibrated AC source.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalSupplyVoltage : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

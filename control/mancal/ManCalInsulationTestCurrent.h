// Option 5: the insulation current ranges (HI_TOUCH x1, LO_TOUCH x1 and x22)
// from four resistors live to earth and the technician's DC milliammeter.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalInsulationTestCurrent : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

// Option 12: the load-current transformer's high range (the bond current
// constants) and then its normal range, from three loads between live and
// neutral; the technician gives each load's current.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalVaTestCurrent10 : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

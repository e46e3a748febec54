// Option 11: the load-current transformer's normal range from two loads
// between live and neutral; the technician gives each load's current.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalVaTestCurrent : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

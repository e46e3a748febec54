// Option 10: the touch-current sensors, high and low range, from three test
// loads between live and earth and the technician's milliammeter.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalTouchTestCurrent : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

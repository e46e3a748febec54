// Option 14: the flash-current sensor from two test loads between live and
// earth and the technician's milliammeter; class I and class II share it.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalFlashTest : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

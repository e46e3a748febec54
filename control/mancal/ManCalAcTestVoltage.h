// Option 3: the test-socket voltage sense, live to neutral at mains.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalAcTestVoltage : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

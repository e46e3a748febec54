// Option 9: the substitute-leakage current, both gains, from three test loads
// on the substitute source and the technician's milliammeter.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalSubLeakageTestCurrent : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

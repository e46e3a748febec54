// Option 8: the differential-leakage current transformer, both ranges, from
// three test loads between live and earth and the technician's milliammeter.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalDiffLeakageTestCurrent : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

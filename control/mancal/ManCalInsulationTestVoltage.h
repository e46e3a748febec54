// Option 4: the insulation tester's DAC levels for 275 V and 550 V and its DC
// voltage sense, from two DAC levels read by the technician's DC voltmeter.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalInsulationTestVoltage : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

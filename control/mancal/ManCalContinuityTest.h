// Option 7: the continuity voltage and current senses, forward and reverse, from a
// 0.1 ohm and a 19 ohm load and the technician's DC voltmeter across them.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalContinuityTest : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

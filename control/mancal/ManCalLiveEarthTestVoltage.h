// Option 2: the live-output voltage sense, from the substitute source (about 40 V)
// and the mains on the live output, read by the technician's voltmeter.
#pragma once

#include "control/mancal/MoxManualCalibration.h"

class ManCalLiveEarthTestVoltage : public MoxManualCalibration {
public:
    void cleanUp() override;
    int measureStep(int step, double reference) override;
    int prepareStep(int step) override;
};

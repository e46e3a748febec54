// The IEC (extension) lead test-group settings: insulation and bond limits,
// durations and test types (the bond test type only on models with the
// earth-bond test), saved (IEC_...) as soon as a row changes. No "Off" here.
#pragma once

#include <cstdint>

#include "ui/windows/TesskaUiSetupTestGroupBase.h"

class TesskaUiTestGroupIECConfigWindow : public TesskaUiSetupTestGroupBase {
public:
    TesskaUiTestGroupIECConfigWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiTestGroupIECConfigWindow() override;

    int saveSetting(int rowId, int value) override;
};

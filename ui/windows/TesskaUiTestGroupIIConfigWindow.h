// The class II test-group settings: insulation and load limits, durations
// and the insulation test type, saved (CII_...) as soon as a row changes.
#pragma once

#include <cstdint>

#include "ui/windows/TesskaUiSetupTestGroupBase.h"

class TesskaUiTestGroupIIConfigWindow : public TesskaUiSetupTestGroupBase {
public:
    TesskaUiTestGroupIIConfigWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiTestGroupIIConfigWindow() override;

    int saveSetting(int rowId, int value) override;
};

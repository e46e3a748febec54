// The class I test-group settings: insulation, bond (its test type only on
// models with the earth-bond test), load and leakage limits and durations,
// each a row that saves its setting (CI_...) as soon as it changes.
#pragma once

#include <cstdint>

#include "ui/windows/TesskaUiSetupTestGroupBase.h"

class TesskaUiTestGroupIConfigWindow : public TesskaUiSetupTestGroupBase {
public:
    TesskaUiTestGroupIConfigWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiTestGroupIConfigWindow() override;

    int saveSetting(int rowId, int value) override;
};

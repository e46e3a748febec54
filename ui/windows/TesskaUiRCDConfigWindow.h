// The RCD test settings: one row choosing the full trip-time sequence or
// the 30 mA test alone (RCD_TEST_SEQUENCE), saved as soon as it changes.
#pragma once

#include <cstdint>

#include "ui/windows/TesskaUiSetupTestGroupBase.h"

class TesskaUiRCDConfigWindow : public TesskaUiSetupTestGroupBase {
public:
    TesskaUiRCDConfigWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiRCDConfigWindow() override;

    int saveSetting(int rowId, int value) override;
};

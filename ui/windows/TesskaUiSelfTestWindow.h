// The smaller family's self-test page: supply voltage, frequency and polarity,
// serial number and the start-up self-test state.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiSelfTestWindow : public MoxUiWindow {
public:
    TesskaUiSelfTestWindow(const PegRect& rect, uint16_t style, const int* relayResults, int resultCount,
                           uint8_t refresh);
    ~TesskaUiSelfTestWindow() override;
};

// The earth-bond and continuity results window of a single test.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiRpeResultsWindow : public MoxUiWindow {
public:
    TesskaUiRpeResultsWindow(const PegRect& rect, uint16_t style, int16_t rowHeading, uint8_t continuity);
    ~TesskaUiRpeResultsWindow() override;
};

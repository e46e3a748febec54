// The flash results window of a single test.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiFlashResultsWindow : public MoxUiWindow {
public:
    TesskaUiFlashResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading, int16_t tabTextId,
                               int16_t rowHeading);
    ~TesskaUiFlashResultsWindow() override;
};

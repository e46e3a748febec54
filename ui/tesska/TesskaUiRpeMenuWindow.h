// The smaller family's earth-bond test menu.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiRpeMenuWindow : public MoxUiWindow {
public:
    TesskaUiRpeMenuWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiRpeMenuWindow() override;
};

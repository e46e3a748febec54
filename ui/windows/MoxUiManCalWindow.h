// The manual-calibration step window; its tab shows the option's title.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxUiManCalWindow : public MoxUiWindow {
public:
    MoxUiManCalWindow(const PegRect& rect, uint16_t style, int16_t titleTextId);
    ~MoxUiManCalWindow() override;
};

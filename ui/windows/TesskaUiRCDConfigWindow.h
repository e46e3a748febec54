// The RCD test settings.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiRCDConfigWindow : public MoxUiWindow {
public:
    TesskaUiRCDConfigWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiRCDConfigWindow() override;
};

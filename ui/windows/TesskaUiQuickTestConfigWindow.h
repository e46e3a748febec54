// The smaller family's quick-test options.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiQuickTestConfigWindow : public MoxUiWindow {
public:
    TesskaUiQuickTestConfigWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiQuickTestConfigWindow() override;
};

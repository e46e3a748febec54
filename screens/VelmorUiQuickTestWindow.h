// The larger family's quick-test list of single tests.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiQuickTestWindow : public MoxUiWindow {
public:
    VelmorUiQuickTestWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiQuickTestWindow() override;
};

// The class I test-group settings.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiTestGroupIConfigWindow : public MoxUiWindow {
public:
    TesskaUiTestGroupIConfigWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiTestGroupIConfigWindow() override;
};

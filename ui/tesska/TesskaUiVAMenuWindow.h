// The load-test menu (both families).
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiVAMenuWindow : public MoxUiWindow {
public:
    TesskaUiVAMenuWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiVAMenuWindow() override;
};

// The test-lead null window.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxUiNullWindow : public MoxUiWindow {
public:
    MoxUiNullWindow(const PegRect& rect, uint16_t style);
    ~MoxUiNullWindow() override;
};

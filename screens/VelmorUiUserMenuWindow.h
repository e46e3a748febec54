// The larger family's user menu (page 3 of its home screen).
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiUserMenuWindow : public MoxUiWindow {
public:
    VelmorUiUserMenuWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiUserMenuWindow() override;
};

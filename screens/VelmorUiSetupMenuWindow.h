// The larger family's setup menu (page 1 of its home screen).
//
// So far its least form: the window with its tab text and soft keys; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiSetupMenuWindow : public MoxUiWindow {
public:
    VelmorUiSetupMenuWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiSetupMenuWindow() override;
};

// The list of clients to choose the current one from.
//
// So far its least form: the window with its tab text and soft keys; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiSelectClientWindow : public MoxUiWindow {
public:
    VelmorUiSelectClientWindow(const PegRect& rect, uint16_t style, bool forced);
    ~VelmorUiSelectClientWindow() override;
};

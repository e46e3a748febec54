// The location options.
//
// So far its least form: the window with its tab text and soft keys; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiLocationOptionsWindow : public MoxUiWindow {
public:
    VelmorUiLocationOptionsWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiLocationOptionsWindow() override;
};

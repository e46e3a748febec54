// The client options.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiClientOptionsWindow : public MoxUiWindow {
public:
    VelmorUiClientOptionsWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiClientOptionsWindow() override;
};

// The user's expert options.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiExpertOptionsWindow : public MoxUiWindow {
public:
    VelmorUiExpertOptionsWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiExpertOptionsWindow() override;
};

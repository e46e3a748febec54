// The instrument's about page.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiAboutScreen : public MoxUiWindow {
public:
    VelmorUiAboutScreen(const PegRect& rect, uint16_t style);
    ~VelmorUiAboutScreen() override;
};

// The list of the current client's locations.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiSelectLocationWindow : public MoxUiWindow {
public:
    VelmorUiSelectLocationWindow(const PegRect& rect, uint16_t style, int mode, bool forced);
    ~VelmorUiSelectLocationWindow() override;
};

// The form that adds a client.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiClientAddWindow : public MoxUiWindow {
public:
    VelmorUiClientAddWindow(const PegRect& rect, uint16_t style, int zero, bool forced);
    ~VelmorUiClientAddWindow() override;
};

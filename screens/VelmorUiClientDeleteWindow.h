// The form that deletes a client.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiClientDeleteWindow : public MoxUiWindow {
public:
    VelmorUiClientDeleteWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiClientDeleteWindow() override;
};

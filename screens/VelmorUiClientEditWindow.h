// The form that edits a client.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiClientEditWindow : public MoxUiWindow {
public:
    VelmorUiClientEditWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiClientEditWindow() override;
};

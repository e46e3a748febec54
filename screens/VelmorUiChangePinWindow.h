// The form that changes the user's PIN.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiChangePinWindow : public MoxUiWindow {
public:
    VelmorUiChangePinWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiChangePinWindow() override;
};

// The form that deletes a user.
//
// So far its least form: the window with its tab text and soft keys; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiDeleteUserWindow : public MoxUiWindow {
public:
    VelmorUiDeleteUserWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiDeleteUserWindow() override;
};

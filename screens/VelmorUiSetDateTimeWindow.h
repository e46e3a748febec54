// The date and time form; the first setup at start-up cannot be left unset.
//
// So far its least form: the window with its tab text and soft keys; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiSetDateTimeWindow : public MoxUiWindow {
public:
    VelmorUiSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup);
    ~VelmorUiSetDateTimeWindow() override;
};

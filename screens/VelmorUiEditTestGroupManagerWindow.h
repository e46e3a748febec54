// The choice of the test-group editor's mode.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiEditTestGroupManagerWindow : public MoxUiWindow {
public:
    VelmorUiEditTestGroupManagerWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiEditTestGroupManagerWindow() override;
};

// The form that adds, edits or deletes a location.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiEditLocationWindow : public MoxUiWindow {
public:
    VelmorUiEditLocationWindow(const PegRect& rect, uint16_t style, int locationIndex, bool deleteMode, bool forced);
    ~VelmorUiEditLocationWindow() override;
};

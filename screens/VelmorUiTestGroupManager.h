// The quick-start list of test groups of one category.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiTestGroupManager : public MoxUiWindow {
public:
    VelmorUiTestGroupManager(const PegRect& rect, uint16_t style, int category);
    ~VelmorUiTestGroupManager() override;
};

// The restore-defaults question (the window part; the restore itself runs as a
// reactive object).
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxWindowRestoreDefaults : public MoxUiWindow {
public:
    MoxWindowRestoreDefaults(const PegRect& rect, uint16_t style, int zero);
    ~MoxWindowRestoreDefaults() override;
};

// The factory production-test screen; mode 2 or 3 is the family it runs for.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxUiProductionTestWindow : public MoxUiWindow {
public:
    MoxUiProductionTestWindow(const PegRect& rect, uint16_t style, int mode);
    ~MoxUiProductionTestWindow() override;
};

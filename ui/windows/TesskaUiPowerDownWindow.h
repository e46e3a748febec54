// The window shown before the instrument is switched off (and in remote-test
// mode).
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiPowerDownWindow : public MoxUiWindow {
public:
    TesskaUiPowerDownWindow(const PegRect& rect, uint16_t style, bool logoutNotice);
    ~TesskaUiPowerDownWindow() override;
};

// The empty page that setBlankWindow puts into slot 0 (a start-up sequence
// clears the screen with it): a program window like every other, so the
// soft-key panel and the key path treat it as one.
#pragma once

#include "ui/screen/MoxUiWindow.h"

class MoxUiBlankWindow : public MoxUiWindow {
public:
    MoxUiBlankWindow(const PegRect& rect, uint16_t style);
    ~MoxUiBlankWindow() override;
};

// The language choice shown during start-up and from the setup menus.
//
// So far its least form: the window with its tab text, dropping every key
// (a window shown during start-up passes no key on, so the global keys have
// no effect while it is shown); the list of languages and Enter come with
// the rest of it.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxUiLanguageWindow : public MoxUiWindow {
public:
    MoxUiLanguageWindow(const PegRect& rect, uint16_t style);
    ~MoxUiLanguageWindow() override;

    void keyHandler(const PegMessage& msg) override;
};

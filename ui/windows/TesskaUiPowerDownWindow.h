// The window shown when the instrument is about to be switched off (the
// power-button controller) and while the remote test server has the
// instrument (which sets its first line): "It is now safe to remove power."
// and, when asked for, "You will be logged out" and three blank lines below.
//
// Keys: Esc sends EvMoxPowerButtonOn to the window's controller; every other
// key, the power key and the soft keys included, is dropped. Shown, it
// clears the window manager's keep-soft-key-panel flag.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegPrompt;

class TesskaUiPowerDownWindow : public MoxUiWindow {
public:
    static constexpr int kLines = 5;

    // `logoutNotice`: the four lines below the first are shown too.
    TesskaUiPowerDownWindow(const PegRect& rect, uint16_t style, bool logoutNotice);
    ~TesskaUiPowerDownWindow() override;

    // The first line shows this UI text, redrawn.
    void setFirstLineText(int16_t textId);

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // Line 0..4 (null when not shown).
    PegPrompt* getLine(int line) const;

private:
    PegPrompt* lines_[kLines] = {};
};

// The results window of a single leakage test.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MoxString.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

class TesskaUiIpeResultsWindow : public MoxUiTestResultsWindow {
public:
    TesskaUiIpeResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading, int16_t tabTextId,
                             int16_t rowHeading);
    ~TesskaUiIpeResultsWindow() override;

    void keyHandler(const PegMessage& msg) override;
    // The result cell (row 0, column 1).
    void setResultValue(const PEGCHAR* text);
    void setResultValue(const MoxString& text);
    // The window's own keys flag (distinct from the class-wide byte of the base).
    void setKeysEnabled(bool enabled) { keys_ = enabled ? 1 : 0; }
    bool windowKeysEnabled() const { return keys_ != 0; }
    // The warning box at the rectangle, in front, light red, showing the text.
    void showWarningAt(const PegRect& rect, int textId);
    // The asset-may-be-short-circuit warning and the TEST/Esc prompt in red.
    void showShortCircuitWarning();
    // The corner label stands higher on this window.
    void setCornerLabel(const MoxString& text) override;

private:
    std::atomic<uint8_t> keys_{0};
};

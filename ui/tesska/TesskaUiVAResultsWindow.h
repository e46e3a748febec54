// The results window of a single load (VA) test.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MoxString.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

class TesskaUiVAResultsWindow : public MoxUiTestResultsWindow {
public:
    TesskaUiVAResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId, int16_t rowHeading);
    ~TesskaUiVAResultsWindow() override;

    void keyHandler(const PegMessage& msg) override;
    // The result cell (row 0, column 1).
    void setResultValue(const PEGCHAR* text);
    void setResultValue(const MoxString& text);
    // The window's own keys flag (distinct from the class-wide byte of the base).
    void setKeysEnabled(bool enabled) { keys_ = enabled ? 1 : 0; }
    bool windowKeysEnabled() const { return keys_ != 0; }

private:
    std::atomic<uint8_t> keys_{0};
};

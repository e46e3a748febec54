// The results window of a single bond (or continuity) test. It keeps a keys
// flag like its siblings, but its keys do not depend on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MoxString.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

class TesskaUiRpeResultsWindow : public MoxUiTestResultsWindow {
public:
    TesskaUiRpeResultsWindow(const PegRect& rect, uint16_t style, int16_t rowHeading, uint8_t continuity);
    ~TesskaUiRpeResultsWindow() override;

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

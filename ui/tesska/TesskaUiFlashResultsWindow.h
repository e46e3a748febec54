// The results window of a single flash test: one row (the test) and its
// result, the HV warning box, and keys that go to the flash controller or, on
// the larger family, to its main menu.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MoxString.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

class TesskaUiFlashResultsWindow : public MoxUiTestResultsWindow {
public:
    TesskaUiFlashResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading, int16_t tabTextId,
                               int16_t rowHeading);
    ~TesskaUiFlashResultsWindow() override;

    void keyHandler(const PegMessage& msg) override;
    // The result cell (row 0, column 1).
    void setResultValue(const PEGCHAR* text);
    void setResultValue(const MoxString& text);
    // The window's own keys flag (distinct from the class-wide byte of the base).
    void setKeysEnabled(bool enabled) { keys_ = enabled ? 1 : 0; }
    bool windowKeysEnabled() const { return keys_ != 0; }
    // On: the HV-in-progress warning in the warning box; off: the box blank.
    void displayWarning(bool on);

private:
    std::atomic<uint8_t> keys_{1};
};

/*
 * Picks a results window's tab text from keypad type and continuity.
 */
#include "ui/windows/TesskaUiRpeResultsWindow.h"

#include "core/MoxIdentification.h"

TesskaUiRpeResultsWindow::TesskaUiRpeResultsWindow(const PegRect& rect, uint16_t style, int16_t rowHeading,
                                                   uint8_t continuity)
    : MoxUiWindow(rect, style) {
    (void)rowHeading;
    // Keypad type 0 decides first: 273 whatever continuity says.
    setTabTextId(MoxIdentification::getInstance().getKeypadType() == 0 ? 273 : continuity != 0 ? 695 : 274);
}

TesskaUiRpeResultsWindow::~TesskaUiRpeResultsWindow() = default;

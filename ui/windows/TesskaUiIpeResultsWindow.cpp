/*
 * Sets up a bare window with a tab text: the caller's, or for -1 text 151 with keypad type 0 and
 * 152 with any other; both heading arguments are ignored.
 */
#include "ui/windows/TesskaUiIpeResultsWindow.h"

#include "core/MoxIdentification.h"

TesskaUiIpeResultsWindow::TesskaUiIpeResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading,
                                                   int16_t tabTextId, int16_t rowHeading)
    : MoxUiWindow(rect, style) {
    (void)firstColumnHeading;
    (void)rowHeading;
    setTabTextId(tabTextId != -1 ? tabTextId : (MoxIdentification::getInstance().getKeypadType() == 0 ? 151 : 152));
}

TesskaUiIpeResultsWindow::~TesskaUiIpeResultsWindow() = default;

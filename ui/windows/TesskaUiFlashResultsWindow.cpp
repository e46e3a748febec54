/*
 * Sets up a bare window with a tab text, the caller's tabTextId or text 132 when that is -1; both
 * heading arguments are ignored.
 */
#include "ui/windows/TesskaUiFlashResultsWindow.h"

TesskaUiFlashResultsWindow::TesskaUiFlashResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading,
                                                       int16_t tabTextId, int16_t rowHeading)
    : MoxUiWindow(rect, style) {
    (void)firstColumnHeading;
    (void)rowHeading;
    setTabTextId(tabTextId != -1 ? tabTextId : 132);
}

TesskaUiFlashResultsWindow::~TesskaUiFlashResultsWindow() = default;

/*
 * Sets the window's tab text: the caller's id or, when that is -1, text 316 for keypad type 0 and
 * 317 otherwise.
 */
#include "ui/windows/TesskaUiVAResultsWindow.h"

#include "core/MoxIdentification.h"

TesskaUiVAResultsWindow::TesskaUiVAResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                 int16_t rowHeading)
    : MoxUiWindow(rect, style) {
    (void)rowHeading;
    setTabTextId(tabTextId != -1 ? tabTextId : (MoxIdentification::getInstance().getKeypadType() == 0 ? 316 : 317));
}

TesskaUiVAResultsWindow::~TesskaUiVAResultsWindow() = default;

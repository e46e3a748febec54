/*
 * Gives a plain MoxUiWindow the tab text 203; the rest is inherited.
 */
#include "ui/windows/TesskaUiRcdResultsWindow.h"

TesskaUiRcdResultsWindow::TesskaUiRcdResultsWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(203);
}

TesskaUiRcdResultsWindow::~TesskaUiRcdResultsWindow() = default;

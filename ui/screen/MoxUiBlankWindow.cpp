/*
 * Hands rectangle and style to MoxUiWindow unchanged and adds nothing of its own.
 */
#include "ui/screen/MoxUiBlankWindow.h"

MoxUiBlankWindow::MoxUiBlankWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {}

MoxUiBlankWindow::~MoxUiBlankWindow() = default;

#include "ui/windows/TesskaUiSelfTestWindow.h"

TesskaUiSelfTestWindow::TesskaUiSelfTestWindow(const PegRect& rect, uint16_t style, const int* relayResults,
                                               int resultCount, uint8_t refresh)
    : MoxUiWindow(rect, style) {
    (void)relayResults;
    (void)resultCount;
    (void)refresh;
    setTabTextId(284);
}

TesskaUiSelfTestWindow::~TesskaUiSelfTestWindow() = default;

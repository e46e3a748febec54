#include "screens/VelmorUiSelectAssetWindow.h"

VelmorUiSelectAssetWindow::VelmorUiSelectAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* text,
                                                     bool testMode)
    : MoxUiWindow(rect, style) {
    (void)text;
    setTabTextId(testMode ? 502 : 526);
    if (testMode)
        setSoftKeyLabels(1008, 1012, 304, 304, 304);
    else
        setSoftKeyLabels(304, 304, 991, 993, 304);
}

VelmorUiSelectAssetWindow::~VelmorUiSelectAssetWindow() = default;

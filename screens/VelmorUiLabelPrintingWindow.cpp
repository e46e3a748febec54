#include "screens/VelmorUiLabelPrintingWindow.h"

VelmorUiLabelPrintingWindow::VelmorUiLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex,
                                                         int labelOption)
    : MoxUiWindow(rect, style) {
    (void)assetIndex;
    (void)labelOption;
    setTabTextId(665);
}

VelmorUiLabelPrintingWindow::~VelmorUiLabelPrintingWindow() = default;

#include "ui/windows/TesskaUiTestGroupIECConfigWindow.h"

#include "core/MoxIdentification.h"

TesskaUiTestGroupIECConfigWindow::TesskaUiTestGroupIECConfigWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? 289 : 166));
}

TesskaUiTestGroupIECConfigWindow::~TesskaUiTestGroupIECConfigWindow() = default;

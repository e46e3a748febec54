#include "screens/VelmorUiDataTransferWindow.h"

VelmorUiDataTransferWindow::VelmorUiDataTransferWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(395);
}

VelmorUiDataTransferWindow::~VelmorUiDataTransferWindow() = default;

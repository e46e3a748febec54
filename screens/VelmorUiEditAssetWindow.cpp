#include "screens/VelmorUiEditAssetWindow.h"

VelmorUiEditAssetWindow::VelmorUiEditAssetWindow(const PegRect& rect, uint16_t style, const MoxString& assetId)
    : MoxUiWindow(rect, style) {
    (void)assetId;
    setTabTextId(358);
}

VelmorUiEditAssetWindow::~VelmorUiEditAssetWindow() = default;

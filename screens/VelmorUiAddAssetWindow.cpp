#include "screens/VelmorUiAddAssetWindow.h"

VelmorUiAddAssetWindow::VelmorUiAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId,
                                               const MoxString& testGroupName)
    : MoxUiWindow(rect, style) {
    (void)assetId;
    (void)testGroupName;
    setTabTextId(324);
    setSoftKeyLabels(1011, 1018, 304, 304, 304);
}

VelmorUiAddAssetWindow::~VelmorUiAddAssetWindow() = default;

#include "screens/VelmorUiAddAssetWindow.h"

#include "core/MoxEvents.h"
#include "ui/screen/MoxUiKeys.h"

VelmorUiAddAssetWindow::VelmorUiAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId,
                                               const MoxString& testGroupName)
    : MoxUiWindow(rect, style), saveResultsMode_(testGroupName.length() > 0) {
    (void)assetId;
    setTabTextId(324);
    setSoftKeyLabels(1011, 1018, 304, 304, 304);
}

VelmorUiAddAssetWindow::~VelmorUiAddAssetWindow() = default;

void VelmorUiAddAssetWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    if (key == MoxUiKeys::TestPressed) {
        // The form is never complete without its fields, so TEST saves and
        // tests nothing; only the controller's own use of it remains.
        if (testKeyEnabled_) sendToController(new EvMoxUiTestOn());
        return;
    }
    if (!saveResultsMode_) {
        MoxUiWindow::keyHandler(msg);
        return;
    }
    switch (key) {
        case MoxUiKeys::Esc:
            sendToController(new EvMoxUiBack());
            return;
        case MoxUiKeys::Home:
            sendToController(new EvMoxUiMainMenu());
            return;
        case MoxUiKeys::Enter:
            sendToController(new EvMoxUiOkKey());
            return;
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Power:
            // The run's results wait to be saved or given up.
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

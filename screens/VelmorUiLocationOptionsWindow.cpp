/*
 * Offers adding, editing and deleting locations. The constructor works out once what is permitted
 * and sets the soft-key labels and the help lines from it; keyHandler tests the same two flags
 * before it opens the add form or the delete list. active_ is cleared as the page is left, and
 * from then on keys go straight to the base.
 */
#include "screens/VelmorUiLocationOptionsWindow.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiClientFormSupport.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxLocationTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

using namespace velmorclients;

namespace {

constexpr int16_t kTab = txt::Location337;
constexpr int16_t kAddHelp = txt::PressAddHotkeyToAddALocation;
constexpr int16_t kEditHelp = txt::PressEditHotkeyToEditA;
constexpr int16_t kDeleteHelp = txt::PressDeleteHotkeyToDeleteA;
constexpr int16_t kAddLabel = txt::I;
constexpr int16_t kEditLabel = txt::H;
constexpr int16_t kDeleteLabel = txt::J;
constexpr int16_t kRefusedLabel = txt::E1022;
constexpr int kHelpHeight = 40;
constexpr int kHelpFont = 35;
constexpr int kEditMode = 1;
constexpr int kDeleteMode = 2;

}  // namespace

VelmorUiLocationOptionsWindow::VelmorUiLocationOptionsWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(kTab);
    MoxEventLog::getInstance().incrementCounter(MoxString("LocationOptions"), true);
    setSoftKeyLabels(kNoText, kAddLabel, kEditLabel, kDeleteLabel, kNoText);
    // A failed count counts 0: adding stays allowed.
    int32_t clientLocations = 0;
    MoxLocationTable& locations = MoxLocationTable::getInstance();
    locations.countLocations(MoxAssetCache::getInstance().getCurrentClient(), clientLocations);
    // Reaching the limit counts as full: with 1999 locations one more may be added, with 2000 the
    // key is refused. Either limit is enough to refuse.
    if (clientLocations >= kMaxClientLocations) addAllowed_ = false;
    if (locations.countAllLocations() >= kMaxAllLocations) addAllowed_ = false;
    // Labels count from 0 and keys from 1, so index 1 is SoftKey2 and index 3 is SoftKey4.
    if (!addAllowed_) setSoftKeyLabel(1, kRefusedLabel);
    supervisor_ = currentUserIsSupervisor();
    if (!supervisor_) setSoftKeyLabel(3, kNoText);

    const PegRect& c = GetClient();
    const int16_t texts[3] = {kAddHelp, kEditHelp, kDeleteHelp};
    const bool shown[3] = {addAllowed_, true, supervisor_};
    int y = c.wTop + 8;
    for (int i = 0; i < 3; ++i) {
        // A hidden line takes no height and leaves its help_ slot null. With adding refused, the
        // edit line stands 8 below the top and the delete line at 8 + 48 = 56.
        if (!shown[i]) continue;
        auto* box =
            new PegTextBox(PegRect(c.wLeft + 8, y, c.wRight - 8, y + kHelpHeight - 1), 0, FF_NONE | TJ_LEFT | TT_WRAP);
        box->SetTextId(texts[i]);
        box->SetFont(kHelpFont);
        box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        AddToEnd(box, false);
        help_[i] = box;
        y += kHelpHeight + 8;
    }
}

VelmorUiLocationOptionsWindow::~VelmorUiLocationOptionsWindow() = default;

void VelmorUiLocationOptionsWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    if (!active_) {
        MoxUiWindow::keyHandler(msg);
        return;
    }
    MoxUiScreen* s = getScreen();
    switch (key) {
        case MoxUiKeys::Esc:
            active_ = false;
            sendToMainMenu(new EvMoxUiBack());
            return;
        case MoxUiKeys::SoftKey2:
            // The label does not block the key, so the flag is tested here again. Without a screen
            // the page stays active and the key is dropped.
            if (addAllowed_ && s != nullptr) {
                active_ = false;
                s->showVelmorEditLocationWindow(getController(), -1, false, false);
            }
            return;
        case MoxUiKeys::SoftKey3:
            if (s != nullptr) {
                active_ = false;
                s->showVelmorSelectLocationWindow(getController(), kEditMode, false);
            }
            return;
        case MoxUiKeys::SoftKey4:
            if (supervisor_ && s != nullptr) {
                active_ = false;
                s->showVelmorSelectLocationWindow(getController(), kDeleteMode, false);
            }
            return;
        // Unlike Esc, home is left to the base to carry out; the page just stops answering first.
        case MoxUiKeys::Home:
            active_ = false;
            break;
        default:
            break;
    }
    MoxUiWindow::keyHandler(msg);
}

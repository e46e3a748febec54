/*
 * Offers the ways into adding, editing and deleting clients and decides which of them the user
 * gets. The constructor counts the clients and reads the current user, then sets the soft-key
 * labels and help boxes from the two results. keyHandler tests the same flags again, so a key that
 * is not offered does nothing. The first key that leaves clears active_, which keeps one page from
 * starting two changes of screen.
 */
#include "screens/VelmorUiClientOptionsWindow.h"

#include "core/DatabaseQuery.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegTextBox.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::Client397;
constexpr int16_t kHelpTexts[VelmorUiClientOptionsWindow::kHelpBoxes] = {
    txt::PressAddHotkeyToAddAClient, txt::PressEditHotkeyToEditAClient, txt::PressDeleteHotkeyToDeleteAClient};
constexpr int16_t kKeyAdd = txt::I;
constexpr int16_t kKeyEdit = txt::H;
constexpr int16_t kKeyDelete = txt::J;
constexpr int16_t kKeyUnavailable = txt::E1022;
constexpr int kHelpFont = 36;
constexpr int kHelpChars = 1000;
constexpr int kBoxHeight = 44;
constexpr int kBoxGap = 8;
constexpr int kQueryCount = 11;
constexpr bool kReadMount = false;

}  // namespace

VelmorUiClientOptionsWindow::VelmorUiClientOptionsWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    DatabaseQuery q;
    q.kind = kQueryCount;
    int32_t clients = 0;
    if (MoxDatabaseManager::getInstance().countRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, &clients,
                                                    kReadMount) != 0)
        clients = 0;
    setTabTextId(kTabText);
    // Decided once, while the page is built: 99 clients still allow adding, 100 do not.
    addAllowed_ = clients < kMaxClients;

    UserRecord user;
    supervisor_ =
        MoxUserManager::getInstance().getCurrentUser(user) == 0 && user.Type == MoxUserManager::TypeSupervisor;

    // Key 2 gets a different label when the table is full, while key 4 loses its label for anyone
    // but a supervisor.
    setSoftKeyLabels(kNoText, addAllowed_ ? kKeyAdd : kKeyUnavailable, kKeyEdit, supervisor_ ? kKeyDelete : kNoText,
                     kNoText);

    const bool shown[kHelpBoxes] = {addAllowed_, true, supervisor_};
    const PegRect& at = GetReal();
    for (int i = 0; i < kHelpBoxes; ++i) {
        if (!shown[i]) continue;
        // The place follows from i and not from the boxes shown so far: the tops lie 6, 58 and 110
        // pixels below the window's top, so a box left out leaves a gap and the others stay put.
        const int top = at.wTop + 6 + i * (kBoxHeight + kBoxGap);
        auto* box = new PegTextBox(PegRect(at.wLeft + 6, top, at.wRight - 6, top + kBoxHeight - 1),
                                   static_cast<uint16_t>(i), FF_NONE | TJ_LEFT, kHelpChars);
        box->SetTextId(kHelpTexts[i]);
        box->SetFont(kHelpFont);
        box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SELECTABLE | PSF_SHOW_FOCUS);
        // A box skipped above keeps its null here, which is what getHelpBox then returns.
        help_[i] = box;
        Add(box, false);
    }
}

VelmorUiClientOptionsWindow::~VelmorUiClientOptionsWindow() = default;

PegTextBox* VelmorUiClientOptionsWindow::getHelpBox(int index) const {
    return index >= 0 && index < kHelpBoxes ? help_[index] : nullptr;
}

OMReactive* VelmorUiClientOptionsWindow::mainMenu() {
    return MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
}

void VelmorUiClientOptionsWindow::keyHandler(const PegMessage& msg) {
    MoxUiScreen* screen = getScreen();
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            // Once: a second Esc before the page is replaced sends nothing.
            if (!active_) return;
            active_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            return;
        case MoxUiKeys::SoftKey1:
        case MoxUiKeys::SoftKey5:
            return;
        case MoxUiKeys::SoftKey2:
            // All conditions are tested before active_ is cleared. A refused key must leave the
            // page active, or Esc and home would be ignored afterwards.
            if (!active_ || !addAllowed_ || screen == nullptr) return;
            active_ = false;
            screen->showVelmorClientAddWindow(mainMenu(), false);
            return;
        case MoxUiKeys::SoftKey3:
            if (!active_ || screen == nullptr) return;
            active_ = false;
            screen->showVelmorClientEditWindow(mainMenu());
            return;
        case MoxUiKeys::SoftKey4:
            if (!active_ || !supervisor_ || screen == nullptr) return;
            active_ = false;
            screen->showVelmorClientDeleteWindow(mainMenu());
            return;
        case MoxUiKeys::Home:
            if (!active_) return;
            active_ = false;
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            // Other keys reach the base class even after the page has become inactive.
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

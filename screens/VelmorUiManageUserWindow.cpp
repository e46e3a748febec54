/*
 * Offers a supervisor the add, edit and delete user forms on soft keys 2 to 4, with a hint line
 * beside each key that works. The constructor reads the current user and the user count once and
 * turns them into permission flags; hints, labels and keyHandler all follow those flags, so what
 * is shown and what a key does agree. Opening a form or leaving clears keysActive_, which then
 * blocks these keys for the rest of the window's life.
 */
#include "screens/VelmorUiManageUserWindow.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegTextBox.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::ManageUsers;  // "Manage Users"
constexpr int16_t kHintTexts[VelmorUiManageUserWindow::kHints] = {
    txt::PressAddHotkeyToAddAUser, txt::PressEditHotkeyToEdit, txt::PressDeleteHotkeyToDelete};
constexpr int16_t kKeyAdd = txt::I;
constexpr int16_t kKeyEdit = txt::H;
constexpr int16_t kKeyDelete = txt::J;
constexpr int16_t kKeyUnavailable = txt::E1022;
constexpr int kHintFont = 36;
constexpr int kHintChars = 1024;
// The lines, relative to the window's top-left corner (the page is 280
// pixels wide while the soft keys show): each beside its soft key (keys 2
// to 4, 48 pixels apart).
constexpr int kHintLeft = 6;
constexpr int kHintRight = 266;
constexpr int kHintTop = 34;
constexpr int kHintHeight = 44;
constexpr int kHintPitch = 48;

}  // namespace

VelmorUiManageUserWindow::VelmorUiManageUserWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(kTabText);
    MoxUserManager& users = MoxUserManager::getInstance();
    UserRecord user;
    // A failed read of the current user counts as not being a supervisor, so no form is offered.
    supervisor_ = users.getCurrentUser(user) == 0 && user.Type == MoxUserManager::TypeSupervisor;
    int32_t count = 0;
    if (users.countUsers(count) != 0) count = 0;
    // A count that failed offers both: the user manager checks each change itself.
    addAllowed_ = supervisor_ && count < kMaxUsers;
    // With 1 user adding is offered and deleting is not; with 100 it is the other way round. A
    // failed count arrives here as 0, which is below 100 and not 1.
    deleteAllowed_ = supervisor_ && count != 1;

    const bool shown[kHints] = {addAllowed_, supervisor_, deleteAllowed_};
    const PegRect& at = GetReal();
    for (int i = 0; i < kHints; ++i) {
        if (!shown[i]) continue;
        // The index counts hidden lines too, so a line stays beside its key when one above it is
        // missing. Relative to the window the tops are 34, 82 and 130.
        const int top = at.wTop + kHintTop + i * kHintPitch;
        auto* box = new PegTextBox(PegRect(at.wLeft + kHintLeft, top, at.wLeft + kHintRight, top + kHintHeight - 1), 0,
                                   FF_NONE | TJ_LEFT, kHintChars);
        box->SetTextId(kHintTexts[i]);
        box->SetFont(kHintFont);
        box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SELECTABLE | PSF_SHOW_FOCUS);
        hints_[i] = box;
        Add(box, false);
    }

    int16_t add = kNoText;
    // A supervisor at the limit sees the unavailable glyph, while anyone else gets no label at
    // all.
    if (supervisor_) add = addAllowed_ ? kKeyAdd : kKeyUnavailable;
    setSoftKeyLabels(kNoText, add, supervisor_ ? kKeyEdit : kNoText, deleteAllowed_ ? kKeyDelete : kNoText, kNoText);
}

VelmorUiManageUserWindow::~VelmorUiManageUserWindow() = default;

PegTextBox* VelmorUiManageUserWindow::getHint(int index) const {
    return index >= 0 && index < kHints ? hints_[index] : nullptr;
}

void VelmorUiManageUserWindow::keyHandler(const PegMessage& msg) {
    MoxUiScreen* screen = getScreen();
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            // Once: a second Esc before the window is replaced sends nothing.
            if (!keysActive_) return;
            // Cleared before sending, so the window is already inactive whatever the event sets
            // off.
            keysActive_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            return;
        case MoxUiKeys::SoftKey2:
            // The screen is checked before keysActive_ is cleared; otherwise a press without a
            // screen would disable the keys with no form opened.
            if (!keysActive_ || !addAllowed_ || screen == nullptr) return;
            keysActive_ = false;
            screen->showVelmorAddUserWindow(getController());
            return;
        case MoxUiKeys::SoftKey3:
            if (!keysActive_ || !supervisor_ || screen == nullptr) return;
            keysActive_ = false;
            screen->showVelmorEditUserWindow(getController());
            return;
        case MoxUiKeys::SoftKey4:
            if (!keysActive_ || !deleteAllowed_ || screen == nullptr) return;
            keysActive_ = false;
            screen->showVelmorDeleteUserWindow(getController());
            return;
        case MoxUiKeys::Home:
            if (!keysActive_) return;
            keysActive_ = false;
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

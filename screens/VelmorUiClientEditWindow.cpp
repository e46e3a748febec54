/*
 * Lets the user choose a stored client, change its texts and print flags, and write the row back.
 * clients_, read once at construction, is the baseline: showClient copies a row into the fields,
 * updateChanged compares the fields with it, and save replaces the row only after the database
 * accepted it. The resulting changed_ flag decides whether soft key 5 saves and whether a leave
 * key asks first. Three flags record the open pop-ups (question, timed message, failure), and
 * keyHandler consults them before it acts. Once active_ is false the form ignores keys and widget
 * signals.
 */
#include "screens/VelmorUiClientEditWindow.h"

#include <cstdio>

#include "core/DatabaseQuery.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

using namespace velmorclients;

namespace {

constexpr int16_t kTab = txt::EditClient;
constexpr int16_t kClientLabel = txt::Client;
constexpr int16_t kRowLabels[VelmorUiClientEditWindow::kTextRows] = {
    txt::ClientName, txt::Address1, txt::Address2, txt::TownCity, txt::CountyState, txt::PostcodeZip};
constexpr uint16_t kListId = 1;
// The six text rows take the ids 2 to 7 (kNameId + row), so the check boxes start at 8. Another
// text row would need kFirstCheckId moved up.
constexpr uint16_t kNameId = 2;
constexpr uint16_t kFirstCheckId = 8;
constexpr uint16_t kTimerId = 1;
constexpr int kTimedTicks = 60;
constexpr uint16_t kPopUpStyle = 4;
constexpr int16_t kSaveLabel = txt::K;
constexpr int16_t kBlankText = txt::Blank523;
constexpr int16_t kAbortText = txt::ClientInformationHasNotBeen;
constexpr int16_t kExistsText = txt::ClientAlreadyExists;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kInformationTitle = txt::Information346;
constexpr int16_t kErrorTitle = txt::Error345;

bool isLeaveKey(int key) {
    return key == MoxUiKeys::Esc || key == MoxUiKeys::QuickTest || key == MoxUiKeys::Home || key == MoxUiKeys::Power;
}

bool isSignal(const PegMessage& msg) {
    return msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE;
}

// The low four bits of the offset from FIRST_SIGNAL are the notification code; the higher bits are
// dropped. An offset of 0x25 gives code 5. The result has a meaning only for messages that pass
// isSignal.
int signalCode(const PegMessage& msg) {
    return (msg.wType - FIRST_SIGNAL) & 0xf;
}

// The stored texts of a client in the order of the form's text rows.
MoxString storedText(const ClientRow& c, int row) {
    switch (row) {
        case 0:
            return c.ClientId;
        case 1:
            return c.Address1;
        case 2:
            return c.Address2;
        case 3:
            return c.Address3;
        case 4:
            return c.Address4;
        // Row 5, the last text row, ends up here.
        default:
            return c.Postcode;
    }
}

}  // namespace

// Besides building the widgets, this fills order_ in the order from top to bottom: the list, six
// text fields and two check boxes, nine entries in all. moveFocus steps through that order, so a
// new input must be added to it at the right place.
VelmorUiClientEditWindow::VelmorUiClientEditWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(kTab);
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, kNoText);
    // A failed read leaves the list with its first entry only.
    readClients(clients_);
    const PegRect& c = GetClient();
    int y = c.wTop + kFirstRowY;
    AddToEnd(makeLabel(c.wLeft + kLabelX, y, kClientLabel), false);
    list_ = makeClientList(PegRect(c.wLeft + kFieldX, y, c.wLeft + kFieldRight, y + kFieldHeight), kListId, clients_);
    AddToEnd(list_, false);
    order_.push_back(list_);
    for (int row = 0; row < kTextRows; ++row) {
        y = c.wTop + kFirstRowY + kRowPitch * (row + 1);
        AddToEnd(makeLabel(c.wLeft + kLabelX, y, kRowLabels[row]), false);
        fields_[row] = makeTextField(PegRect(c.wLeft + kFieldX, y, c.wLeft + kFieldRight, y + kFieldHeight - 1),
                                     static_cast<uint16_t>(kNameId + row));
        AddToEnd(fields_[row], false);
        order_.push_back(fields_[row]);
    }
    // The star stands on the name's row, the one field that must not be empty for a change to
    // count. It is stripped of its focus flags because it is only a mark.
    auto* marker =
        new PegPrompt(c.wLeft + kMarkerX, c.wTop + kFirstRowY + kRowPitch, u"*", 0, AF_ENABLED | TJ_LEFT | FF_NONE, 34);
    marker->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    AddToEnd(marker, false);
    addPrintRows(this, kFirstRowY + kRowPitch * (kTextRows + 1) + kSpacer, kFirstCheckId, true, true, true, checks_);
    order_.push_back(checks_[0]);
    order_.push_back(checks_[1]);
}

VelmorUiClientEditWindow::~VelmorUiClientEditWindow() {
    // The timer may still be running if the form is destroyed while the name message shows.
    KillTimer(kTimerId);
    if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(false);
}

VelmorUiEditField* VelmorUiClientEditWindow::getField(int row) const {
    return row >= 0 && row < kTextRows ? fields_[row] : nullptr;
}

MoxUiCheckBox* VelmorUiClientEditWindow::getCheckBox(int which) const {
    return which >= 0 && which < 2 ? checks_[which] : nullptr;
}

void VelmorUiClientEditWindow::focus(PegThing* thing) {
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(thing);
}

int VelmorUiClientEditWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW:
            shownOn_ = getScreen();
            if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(true);
            return MoxUiWindow::Message(msg);
        case PM_TIMER:
            if (msg.iData != kTimerId) return 0;
            // The timer is used as a one-shot, so it is stopped at its first tick.
            KillTimer(kTimerId);
            // Closing the message also drops a pending leave question and its remembered key.
            // Otherwise a later Enter would carry out a leave whose question is no longer on the
            // screen.
            if (timedOpen_) {
                timedOpen_ = false;
                questionOpen_ = false;
                popUpKey_ = 0;
                if (MoxUiScreen* s = getScreen()) s->closePopUp();
            }
            return 0;
        case PM_CURRENT:
            if (firstFocus_) {
                firstFocus_ = false;
                focus(list_);
            }
            return MoxUiWindow::Message(msg);
        case PM_KEY:
            return MoxUiWindow::Message(msg);
        default:
            break;
    }
    if (!isSignal(msg) || msg.pSource == nullptr) return MoxUiWindow::Message(msg);
    // After a save or a leave the form may still receive signals from its widgets; they are
    // swallowed here.
    if (!active_) return 0;
    const int code = signalCode(msg);
    if (msg.pSource == list_) {
        if (code == PSF_LIST_SELECT) {
            showClient(list_->GetSelectedIndex());
        } else if (code == PSF_KEY_RECEIVED && !list_->IsOpen()) {
            // Up leads to the last text field and Down to the name. While the list is open, its
            // arrow reports end here without moving the focus.
            if (msg.iData == MoxUiKeys::Up) focus(fields_[kTextRows - 1]);
            if (msg.iData == MoxUiKeys::Down) focus(fields_[0]);
        }
        return 0;
    }
    // The order matters: checkName may put the stored name back, and updateChanged must compare
    // the name that finally stands in the field.
    if (msg.pSource == fields_[0] && code == PSF_TEXT_EDITDONE) {
        checkName();
        updateChanged();
        return 0;
    }
    // Typing, ticking or moving the focus to one of the inputs leads to a fresh comparison. The
    // list is left out because its choice goes through showClient, which resets the state itself.
    for (PegThing* t : order_)
        if (t == msg.pSource && t != list_ &&
            (code == PSF_TEXT_EDIT || code == PSF_CHECK_ON || code == PSF_CHECK_OFF || code == PSF_FOCUS_RECEIVED)) {
            updateChanged();
            return 0;
        }
    return 0;
}

// Fills the form from one list entry and makes that client the new baseline, replacing whatever
// stood in the text fields. Entry 0 has no client and blanks the texts; entry n stands for
// clients_[n - 1], so entry 2 sets selected_ to 1.
void VelmorUiClientEditWindow::showClient(int entry) {
    PegLockGuard g;
    if (entry < 0 || entry > static_cast<int>(clients_.size())) entry = 0;
    if (entry == 0) {
        for (VelmorUiEditField* f : fields_) setFieldText(f, MoxString(static_cast<short>(kBlankText)));
    } else {
        const ClientRow& client = clients_[static_cast<size_t>(entry - 1)];
        for (int row = 0; row < kTextRows; ++row) setFieldText(fields_[row], storedText(client, row));
        checks_[0]->SetChecked(client.PrintDate != 0);
        checks_[1]->SetChecked(client.PrintNextDate != 0);
    }
    std::printf("showClient entry\n");
    std::fflush(stdout);
    Invalidate();
    if (IsVisible()) Redraw();
    std::printf("showClient exit\n");
    std::fflush(stdout);
    // The fields now equal the stored row, so the flag and the key label are reset directly. Going
    // through updateChanged would compare against the previous selected_.
    changed_ = false;
    selected_ = entry - 1;
    setFormSoftKey(this, 5, kNoText);
}

// Recomputes the flag from scratch instead of remembering that something was typed. Changing a
// postcode and typing the old one back therefore withdraws the save key again.
void VelmorUiClientEditWindow::updateChanged() {
    bool changed = false;
    if (selected_ >= 0 && selected_ < static_cast<int>(clients_.size())) {
        const ClientRow& client = clients_[static_cast<size_t>(selected_)];
        // With an empty name nothing counts as changed, even if an address differs. The save key
        // then disappears, and a leave key acts without asking.
        if (textOf(fields_[0]).length() > 0) {
            for (int row = 0; row < kTextRows; ++row)
                if (textOf(fields_[row]) != storedText(client, row)) changed = true;
            if (checks_[0]->IsChecked() != (client.PrintDate != 0)) changed = true;
            if (checks_[1]->IsChecked() != (client.PrintNextDate != 0)) changed = true;
        }
    }
    // The soft key is touched only when the answer flips, not at each typed character.
    if (changed == changed_) return;
    changed_ = changed;
    setFormSoftKey(this, 5, changed ? kSaveLabel : kNoText);
}

// Returns false when another client in clients_ has exactly the typed name. With clients North and
// South and South selected, typing North matches entry 0, so the field goes back to South and the
// other fields keep their edits. Without a selected client there is nothing to check and the
// result is true.
bool VelmorUiClientEditWindow::checkName() {
    if (selected_ < 0 || selected_ >= static_cast<int>(clients_.size())) return true;
    const MoxString name = textOf(fields_[0]);
    for (size_t k = 0; k < clients_.size(); ++k) {
        // The client's own row is skipped, or an unchanged name would be refused as a duplicate of
        // itself.
        if (static_cast<int>(k) == selected_ || clients_[k].ClientId != name) continue;
        setFieldText(fields_[0], clients_[static_cast<size_t>(selected_)].ClientId);
        timedOpen_ = true;
        if (MoxUiScreen* s = getScreen()) s->showPopUp(kExistsText, kInformationTitle, 0, kPopUpStyle, 0);
        // The message was opened with a zero mask, so its end comes from the PM_TIMER branch in
        // Message.
        SetTimer(kTimerId, kTimedTicks, 0);
        refusedTones();
        return false;
    }
    return true;
}

// Writes the form back to the selected client. Success leads to the client page, while a refused
// name or a failed write keeps the form open.
void VelmorUiClientEditWindow::save() {
    if (selected_ < 0 || selected_ >= static_cast<int>(clients_.size())) return;
    // The name is checked again because soft key 5 can be pressed before the name's edit has
    // ended. On refusal the stored name is back in the field, so if the name was the only change,
    // updateChanged removes the save key.
    if (!checkName()) {
        updateChanged();
        return;
    }
    // Working on a copy keeps ClientIndex and leaves the baseline untouched until the write
    // succeeds. After a failure changed_ therefore still holds and the user can press save again.
    ClientRow row = clients_[static_cast<size_t>(selected_)];
    row.ClientId = textOf(fields_[0]);
    row.Address1 = textOf(fields_[1]);
    row.Address2 = textOf(fields_[2]);
    row.Address3 = textOf(fields_[3]);
    row.Address4 = textOf(fields_[4]);
    row.Postcode = textOf(fields_[5]);
    row.PrintDate = checks_[0]->IsChecked() ? 1 : 0;
    row.PrintNextDate = checks_[1]->IsChecked() ? 1 : 0;
    void* columns[9];
    // The binding comes after the last assignment to row, so the write gets the new values.
    row.bind(columns);
    DatabaseQuery update;
    update.kind = 5;
    update.index = row.ClientIndex;
    const int result =
        MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableClient, &update, columns);
    if (result != 0) {
        // Not saved: the user is told, and the form keeps what was typed.
        failureOpen_ = true;
        if (MoxUiScreen* s = getScreen())
            s->showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, 1);
        return;
    }
    clients_[static_cast<size_t>(selected_)] = row;
    active_ = false;
    if (MoxUiScreen* s = getScreen()) s->showVelmorClientOptionsWindow(mainMenu());
}

// Carries out a leave key, either at once or after the question was answered with Enter. The form
// is made inactive first, so nothing further is handled while the next window takes over.
void VelmorUiClientEditWindow::leave(int key) {
    active_ = false;
    switch (key) {
        case MoxUiKeys::Esc:
            if (MoxUiScreen* s = getScreen()) s->showVelmorClientOptionsWindow(mainMenu());
            break;
        case MoxUiKeys::Home:
            sendToMainMenu(new EvMoxUiMainMenu());
            break;
        default:
            // Quick test and power have no handling of their own here. They go on to the base
            // class as a new key message, because the original one may be long past when the
            // question is answered.
            MoxUiWindow::keyHandler(PegMessage::Key(key, 0, this));
            break;
    }
}

void VelmorUiClientEditWindow::moveFocus(int step) {
    const int n = static_cast<int>(order_.size());
    int at = 0;
    for (int i = 0; i < n; ++i)
        if (order_[i]->IsCurrent()) at = i;
    // The focus wraps at both ends. With nine entries, stepping -1 from 0 gives (-1 % 9 + 9) % 9 =
    // 8, and +1 from 8 gives 0. Adding n is needed because % keeps the negative sign in C++. If no
    // entry is current, the step counts from the list.
    focus(order_[((at + step) % n + n) % n]);
}

// Leave keys are sorted out first, since they mean different things with a pop-up open, with
// unsaved changes and on an unchanged form. Enter, the arrows and soft key 5 follow, and the
// remaining keys go to the base class.
void VelmorUiClientEditWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    const bool popUp = questionOpen_ || timedOpen_ || failureOpen_;
    if (key == MoxUiKeys::TestPressed || key == MoxUiKeys::TestReleased) return;
    if (isLeaveKey(key)) {
        if (popUp) {
            // Esc takes back the question and forgets the key that raised it. With any other
            // pop-up, or with a timed message over the question, the leave keys are ignored.
            if (key == MoxUiKeys::Esc && questionOpen_ && !timedOpen_) {
                questionOpen_ = false;
                popUpKey_ = 0;
            }
            return;
        }
        if (changed_) {
            questionOpen_ = true;
            // The key is remembered so that Enter can carry out that very action: Home pressed now
            // still leads to the main menu after the question.
            popUpKey_ = key;
            if (MoxUiScreen* s = getScreen())
                s->showPopUp(kAbortText, kWarningTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc,
                             kPopUpStyle, 0);
            return;
        }
        leave(key);
        return;
    }
    switch (key) {
        case MoxUiKeys::Enter:
            if (questionOpen_) {
                // The key is copied before the state is cleared, since leave needs it afterwards.
                const int remembered = popUpKey_;
                questionOpen_ = false;
                popUpKey_ = 0;
                leave(remembered);
                return;
            }
            if (failureOpen_) {
                failureOpen_ = false;
                return;
            }
            break;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            // With a pop-up open the arrows are still consumed, so the focus behind it does not
            // move.
            if (!popUp) moveFocus(key == MoxUiKeys::Up ? -1 : 1);
            return;
        case MoxUiKeys::SoftKey5:
            // changed_ becomes true only with a client selected and a name in the field, so it
            // also stands for those two conditions here.
            if (!popUp && changed_) save();
            return;
        default:
            break;
    }
    MoxUiWindow::keyHandler(msg);
}

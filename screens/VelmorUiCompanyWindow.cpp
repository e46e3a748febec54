/*
 * Shows the company record in eight text fields and writes it back when a supervisor saves. The
 * constructor builds the fields and then reads the row into them; stored_ keeps what they held
 * after that, and an edit signal compares the fields with it to set changed_ and the save key. An
 * open pop-up, tracked in popUpState_, blocks saving, moving and leaving until it is answered,
 * while pendingKey_ holds the key that raised the question. Once a save or a leave has cleared
 * active_, keyHandler ignores further keys.
 */
#include "screens/VelmorUiCompanyWindow.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "screens/VelmorUiClientFormSupport.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiEditField.h"

using velmorclients::currentUserIsSupervisor;
using velmorclients::sendToMainMenu;
using velmorclients::setFieldText;
using velmorclients::setFormSoftKey;
using velmorclients::textOf;

namespace {

constexpr int16_t kTab = txt::Company;
// These labels, column() and kRoom share one row order. A row moved in one of them has to move in
// all, or a text would land in another column; the town and county labels stand for Address3 and
// Address4.
constexpr int16_t kRowLabels[VelmorUiCompanyWindow::kRows] = {txt::Name,      txt::Address1,    txt::Address2,
                                                              txt::TownCity,  txt::CountyState, txt::PostcodeZip,
                                                              txt::ContactNo, txt::LabelText};
constexpr int16_t kSaveLabel = txt::K;
constexpr int16_t kAbortText = txt::CompanyInformationHasNotBeen;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;

// Rows relative to the client area: labels at the left, fields from x 125
// to 260, 18 pixels apart; the label text stands apart, 38 pixels down.
constexpr int kLabelX = 4;
constexpr int kFieldLeft = 125;
constexpr int kFieldRight = 260;
constexpr int kFirstRowY = 4;
constexpr int kRowPitch = 18;
constexpr int kLastRowGap = 38;
constexpr int kFieldHeight = 16;
constexpr int kLabelFont = 35;
constexpr int kFieldFont = 34;

// Keys that would drop unsaved texts. keyHandler sorts them out before the others, so that each
// meets the check for changes.
bool isLeaveKey(int key) {
    return key == MoxUiKeys::Esc || key == MoxUiKeys::QuickTest || key == MoxUiKeys::Home || key == MoxUiKeys::Power;
}

// The record's text of row 0..7.
MoxString& column(CompanyRecord& r, int row) {
    // The result refers into `r`, so callers can both read and assign a column through it. `row`
    // is not checked and counts from 0, one less than the rows of getField and focusRow.
    MoxString* const columns[VelmorUiCompanyWindow::kRows] = {&r.Name,     &r.Address1, &r.Address2,  &r.Address3,
                                                              &r.Address4, &r.Postcode, &r.ContactNo, &r.LabelText};
    return *columns[row];
}

}  // namespace

VelmorUiCompanyWindow::VelmorUiCompanyWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(kTab);
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, kNoText);
    // Has to come before read(), which fills the fields or, when the row cannot be read, locks
    // them.
    build();
    read();
}

VelmorUiCompanyWindow::~VelmorUiCompanyWindow() {
    PegLockGuard g;
    // Nothing queued for the form, nor a timer of its, reaches it once gone.
    if (PegMessageQueue* q = PegKit::Queue()) {
        q->KillTimers(this);
        q->Purge(this);
    }
    // Uses the screen remembered at PM_SHOW, so the request is withdrawn from the screen that got
    // it; it is null if the form was never shown.
    if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(false);
}

void VelmorUiCompanyWindow::build() {
    editable_ = currentUserIsSupervisor();
    const PegRect& c = GetClient();
    for (int row = 0; row < kRows; ++row) {
        // Rows 0 to 6 lie at 4 + 18 * row and the last one adds 20: row 6 is at 112 and row 7 at
        // 150, which makes the gap of 38.
        const int y = c.wTop + kFirstRowY + kRowPitch * row + (row == kRows - 1 ? kLastRowGap - kRowPitch : 0);
        auto* label =
            new PegPrompt(c.wLeft + kLabelX, y, kRowLabels[row], 0, AF_ENABLED | TJ_LEFT | FF_NONE, kLabelFont);
        label->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        AddToEnd(label, false);
        auto* field = new VelmorUiEditField(
            PegRect(c.wLeft + kFieldLeft, y, c.wLeft + kFieldRight, y + kFieldHeight - 1), -1,
            static_cast<uint16_t>(row + 1), AF_ENABLED | FF_THIN | TJ_LEFT, kRoom[row], false, false, false);
        field->SetFont(kFieldFont);
        field->SetColor(PCI_NORMAL, editable_ ? WHITE : LIGHTGRAY);
        field->SetColor(PCI_SELECTED, BLUE);
        field->SetColor(PCI_NTEXT, BLACK);
        field->SetColor(PCI_STEXT, WHITE);
        // Only the edit style is taken away. The focus status is not touched, so Up and Down still
        // go through the rows of a read-only form.
        if (!editable_) field->SetStyle(static_cast<uint16_t>(field->Style() & ~EF_EDIT));
        fields_[row] = field;
        AddToEnd(field, false);
    }
}

VelmorUiEditField* VelmorUiCompanyWindow::getField(int row) const {
    return row >= 1 && row <= kRows ? fields_[row - 1] : nullptr;
}

void VelmorUiCompanyWindow::read() {
    CompanyRecord record;
    if (MoxCompanyTable::readCompany(record) != 0) {
        // Nothing to edit from: a save would write empty texts over the row.
        readFailed_ = true;
        editable_ = false;
        for (VelmorUiEditField* field : fields_) {
            field->SetStyle(static_cast<uint16_t>(field->Style() & ~EF_EDIT));
            field->SetColor(PCI_NORMAL, LIGHTGRAY);
        }
        showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, 1, DatabaseFailure);
        return;
    }
    // Each field takes its text cut to its room; what it holds then is what
    // counts as stored, so a text longer than the room is no change the user made.
    for (int row = 0; row < kRows; ++row) {
        // A Name of 35 characters, for example, leaves 30 in the field and the same 30 in stored_,
        // so textChanged finds no difference.
        setFieldText(fields_[row], column(record, row));
        column(stored_, row) = textOf(fields_[row]);
    }
}

void VelmorUiCompanyWindow::showPopUp(int16_t text, int16_t title, uint32_t mask, int colourType, int state) {
    // Set even when there is no screen yet. A read that fails in the constructor is remembered
    // this way until PM_SHOW can put up its pop-up.
    popUpState_ = state;
    if (MoxUiScreen* s = getScreen()) s->showPopUp(text, title, mask, kPopUpStyle, colourType);
}

int VelmorUiCompanyWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW: {
            shownOn_ = getScreen();
            // Lasts until the save key first changes, when setFormSoftKey withdraws the request,
            // or else until the form is destroyed.
            if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(true);
            const int result = MoxUiWindow::Message(msg);
            // A read that failed before the window had its screen is told now.
            if (popUpState_ == DatabaseFailure && shownOn_ != nullptr && shownOn_->getPopUp() == nullptr)
                shownOn_->showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, 1);
            return result;
        }
        case PM_CURRENT:
            // Only the first time the window becomes current does the focus go to row 1; later
            // ones leave focus_ as it is.
            if (firstFocus_) {
                firstFocus_ = false;
                focusRow(1);
            }
            return MoxUiWindow::Message(msg);
        case PM_KEY:
            return MoxUiWindow::Message(msg);
        default:
            break;
    }
    for (int row = 0; row < kRows; ++row) {
        // Field ids start at 1, as given in build(), so the signal of fields_[0] is made from id
        // 1.
        if (msg.pSource == fields_[row] && msg.wType == SignalType(static_cast<uint16_t>(row + 1), PSF_TEXT_EDIT)) {
            textChanged();
            return 0;
        }
    }
    return MoxUiWindow::Message(msg);
}

void VelmorUiCompanyWindow::textChanged() {
    bool changed = false;
    for (int row = 0; row < kRows; ++row)
        if (textOf(fields_[row]) != column(stored_, row)) changed = true;
    // All rows were compared afresh, so typing a letter and deleting it again brings the flag back
    // to false and takes the save key away. While the flag stays the same the soft keys are not
    // redrawn.
    if (changed == changed_) return;
    changed_ = changed;
    updateSaveKey();
}

void VelmorUiCompanyWindow::updateSaveKey() {
    setFormSoftKey(this, 5, changed_ && editable_ ? kSaveLabel : kNoText);
}

void VelmorUiCompanyWindow::focusRow(int row) {
    // `row` counts from 1 and is not checked, so callers must keep it within 1..8.
    focus_ = row;
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(fields_[row - 1]);
}

void VelmorUiCompanyWindow::save() {
    // The user's rights are asked for again, because editable_ only tells what they were when the
    // form was built.
    if (!editable_ || readFailed_ || !currentUserIsSupervisor()) return;
    CompanyRecord record;
    for (int row = 0; row < kRows; ++row) {
        // Never more than the row's room, whatever the field holds.
        MoxString text = textOf(fields_[row]);
        if (text.length() > kRoom[row])
            text.substring(column(record, row), 0, kRoom[row]);
        else
            column(record, row) = text;
    }
    if (MoxCompanyTable::writeCompany(record) != 0) {
        // The form stays with what was typed: the save can be tried again.
        showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, 1, DatabaseFailure);
        return;
    }
    // Reached only after a write that worked. The form counts as unchanged and inactive before the
    // event is queued, so a further key cannot save or leave a second time.
    stored_ = record;
    changed_ = false;
    active_ = false;
    sendToMainMenu(new EvMoxUiBack());
}

void VelmorUiCompanyWindow::leave(int key) {
    // Unsaved changes have been dealt with by the caller.
    active_ = false;
    switch (key) {
        case MoxUiKeys::Esc:
            sendToMainMenu(new EvMoxUiBack());
            break;
        case MoxUiKeys::Home:
            sendToMainMenu(new EvMoxUiMainMenu());
            break;
        default:
            // Quick test and power go to the base class as a new key message, because after the
            // question the key being handled is Enter and not the one to carry out.
            MoxUiWindow::keyHandler(PegMessage::Key(key, 0, this));
            break;
    }
}

void VelmorUiCompanyWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    if (isLeaveKey(key)) {
        // Esc means "stay" here. It has to be caught before the next test, which drops leave keys
        // while a pop-up is open.
        if (popUpState_ == AbortQuestion && key == MoxUiKeys::Esc) {
            // The form stays, from its first field again.
            popUpState_ = NoPopUp;
            pendingKey_ = 0;
            focusRow(1);
            return;
        }
        if (popUpState_ != NoPopUp) return;
        if (changed_) {
            // Home pressed with changes, for example, is kept here; Enter on the question then
            // calls leave() with Home.
            pendingKey_ = key;
            showPopUp(kAbortText, kWarningTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc, 0, AbortQuestion);
            return;
        }
        leave(key);
        return;
    }
    switch (key) {
        case MoxUiKeys::Enter:
            if (popUpState_ == AbortQuestion) {
                // Copied first, since the member is reset before leave() runs.
                const int pending = pendingKey_;
                popUpState_ = NoPopUp;
                pendingKey_ = 0;
                leave(pending);
            } else if (popUpState_ == DatabaseFailure) {
                // Only the state is cleared. After a failed save the typed texts and changed_ are
                // still there, so soft key 5 can save again.
                popUpState_ = NoPopUp;
            }
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            // focus_ runs from 1 to 8, so Up from 1 gives 8 and Down from 8 gives 1.
            if (popUpState_ == NoPopUp)
                focusRow(key == MoxUiKeys::Up ? (focus_ == 1 ? kRows : focus_ - 1)
                                              : (focus_ == kRows ? 1 : focus_ + 1));
            return;
        case MoxUiKeys::TestPressed:
        case MoxUiKeys::TestReleased:
            // Swallowed, so the base class does not get the test key while this form is active.
            return;
        case MoxUiKeys::SoftKey5:
            if (popUpState_ == NoPopUp && changed_) save();
            return;
        default:
            break;
    }
    MoxUiWindow::keyHandler(msg);
}

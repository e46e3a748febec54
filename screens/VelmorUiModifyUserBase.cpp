/*
 * Builds and runs a form for a user record, whose kind decides which rows it lists and whether
 * they can be changed. loaded_ holds the record as read; comparing the widgets with it gives
 * saveable_, which governs the save key and the question asked before unsaved changes are dropped.
 * Widget signals pass from a FormRow to Message, then through rowChanged to updateSoftKeys. Keys
 * are judged by popUpState_, with heldKey_ keeping the key that raised the question. save hands a
 * new record and the PIN text to saveRecord, and once active_ is cleared the form takes no further
 * edits.
 */
#include "screens/VelmorUiModifyUserBase.h"

#include <cstdio>
#include <string>

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxIdentification.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegNormalList.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegScreen.h"
#include "platform/oxf/OMEvent.h"
#include "screens/VelmorUiPinField.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

// Stands in both PIN fields for a PIN that exists, since the record has just its hash.
// isFormChanged takes exactly this text as untouched, so whatever fills the fields has to use the
// same constant.
const char16_t VelmorUiModifyUserBase::kPinPlaceholder[] = u"****";

namespace {

constexpr int16_t kSaveLabel = txt::K;
constexpr int16_t kChangesText = txt::AnyChangesToThisScreen;
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
// The pop-up closes itself on these two keys, and keyHandler resets popUpState_ on the same two.
// The sets must match, or the form would go on behaving as if a pop-up were open.
constexpr uint32_t kEnterOrEsc = MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc;
constexpr uint16_t kClosePopUpTimer = 1;

// The user manager's own refusals (their texts say what to put right);
// any other number is a failure of the database underneath.
constexpr int kFirstUserError = err::UserExists;
constexpr int kLastUserError = err::PinMismatch;
constexpr int kPinMismatch = err::PinMismatch;

// This table, the check-box labels and the field rooms are indexed by the field and check numbers,
// so their order has to follow those enums.
constexpr int16_t kFieldLabels[VelmorUiModifyUserBase::kFields] = {txt::Username919, txt::Pin, txt::ConfirmPin,
                                                                   txt::LicenceNumber};
constexpr int16_t kCheckLabels[VelmorUiModifyUserBase::kChecks] = {txt::ExpertOptions936, txt::Supervisor937,
                                                                   txt::ReverseLNPolarity};
constexpr int kFieldRooms[VelmorUiModifyUserBase::kFields] = {
    VelmorUiModifyUserBase::kNameRoom, VelmorUiModifyUserBase::kPinRoom, VelmorUiModifyUserBase::kPinRoom,
    VelmorUiModifyUserBase::kLicenceRoom};
// Text fields get ids 1 to 4 and check boxes 5 to 7. Message tells them apart by these ranges, so
// a fifth field would run into the first check box unless kFirstCheckId moved too.
constexpr uint16_t kFirstFieldId = 1;
constexpr uint16_t kFirstCheckId = 5;

constexpr int kLabelFont = 35;
constexpr int kTextFont = 35;
constexpr int kMarkerFont = 36;
constexpr int kItemFont = 34;

// Geometry, relative to the window's client area (the page is about 278
// wide while the soft keys show): a label column, a value column, the "*"
// after the Username field.
constexpr int kListLeft = 2, kListTop = 2, kListRight = 272;
constexpr int kRowHeight = 18;
constexpr int kComboHeight = 20;
constexpr int kGapHeight = 8;
constexpr int kRowGap = 2;
constexpr int kLabelX = 2;
constexpr int kFieldX = 142;
constexpr int kFieldRight = 258;
constexpr int kMarkerX = 261;
constexpr int kComboRight = 258;
constexpr int kBoxSize = 18;

// The two tones of a refusal: 200 Hz then 150 Hz, each waited for.
void refusalTones() {
    if (Buzzer_Beep(200, 45) == 0) Buzzer_Wait();
    if (Buzzer_Beep(150, 35) == 0) Buzzer_Wait();
}

// Copies length() units into a string of its own, so c_str() is zero-terminated; a null text
// becomes an empty string.
std::u16string unitsOf(const MoxString& text) {
    const unsigned short* units = text.getText();
    return units != nullptr
               ? std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(text.length()))
               : std::u16string();
}

// One row of the form's list: a label on the left and its widget (or
// nothing, for the gap). The list stacks the rows and moves the focus from
// row to row; the row hands the focus on to its widget, and the widget's
// signals on to the form.
class FormRow : public PegThing {
public:
    // A row that is not focusable, such as the gap, cannot be selected either, so moving through
    // the list passes over it.
    FormRow(const PegRect& rect, PegThing* form, bool focusable) : PegThing(rect, 0, FF_NONE), form_(form) {
        SetColor(PCI_NORMAL, WHITE);
        RemoveStatus(PSF_SHOW_FOCUS);
        if (focusable)
            AddStatus(PSF_ACCEPTS_FOCUS | PSF_KEEPS_CHILD_FOCUS);
        else
            RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SELECTABLE);
    }

    int Message(const PegMessage& msg) override {
        // Signals are readdressed in a copy and handed straight to the form. pSource is left
        // alone, because the form uses it to recognise the widget that spoke.
        if (msg.wType >= FIRST_SIGNAL) {
            if (form_ == nullptr) return 0;
            PegMessage m = msg;
            m.pTarget = form_;
            return form_->Message(m);
        }
        // The row paints the same white bar whether it is current or not, so these two messages
        // end here.
        if (msg.wType == PM_CURRENT || msg.wType == PM_NONCURRENT) return 0;
        return PegThing::Message(msg);
    }

    void Draw() override {
        BeginDraw();
        Bar(mReal, WHITE);
        DrawChildren();
        EndDraw();
    }

private:
    PegThing* form_;
};

MoxUiPrompt* makeLabel(int x, int y, int16_t textId, int font) {
    auto* label = new MoxUiPrompt(x, y, textId, 0, static_cast<uint16_t>(AF_ENABLED | TJ_LEFT | FF_NONE), font);
    label->SetColor(PCI_NTEXT, BLACK);
    label->SetColor(PCI_STEXT, BLACK);
    label->SetColor(PCI_NORMAL, WHITE);
    label->SetColor(PCI_SELECTED, WHITE);
    // A label must not take the focus, or a row handing its focus on could give it to the label
    // instead of the widget.
    label->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS | PSF_SELECTABLE);
    return label;
}

}  // namespace

VelmorUiModifyUserBase::VelmorUiModifyUserBase(const PegRect& rect, uint16_t style, Kind kind)
    : MoxUiWindow(rect, style), kind_(kind) {
    // The focus, given to the window, goes on to the row it was on last.
    AddStatus(PSF_KEEPS_CHILD_FOCUS);
    // The delete form has its label from the start, as updateSoftKeys returns early for it. The
    // other kinds stay blank until a change can be saved.
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, kind == DeleteForm ? int16_t{txt::J} : kNoText);
    buildRows();
}

VelmorUiModifyUserBase::~VelmorUiModifyUserBase() {
    // Uses the screen remembered at PM_SHOW to withdraw the request to keep the soft-key panel,
    // which would otherwise outlive this form.
    if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(false);
    // The rows never put into the list (the change-PIN window's) are ours.
    for (PegThing*& row : rows_) {
        // Rows inside the list go with the list; a row without a parent takes its own label and
        // widget with it.
        if (row != nullptr && row->Parent() == nullptr) delete row;
        row = nullptr;
    }
    if (userBox_ != nullptr && userBox_->Parent() == nullptr) delete userBox_;
    userBox_ = nullptr;
}

void VelmorUiModifyUserBase::buildRows() {
    MoxIdentification& id = MoxIdentification::getInstance();
    // Without the relay the polarity row is not built and its slot in checks_ stays null, which
    // getCheckBox callers have to allow for.
    const bool relayFitted = id.getRelayFitted();
    const PegRect& c = GetClient();
    const int left = c.wLeft + kListLeft;
    const int top = c.wTop + kListTop;
    list_ = new PegNormalList(PegRect(left, top, c.wLeft + kListRight, c.wBottom - 2), 0, FF_NONE);
    list_->SetColor(PCI_NORMAL, WHITE);
    list_->SetGap(kRowGap);
    const int rowRight = c.wLeft + kListRight;

    // Each row is made at the top of the list and moved into place when the list stacks it. rows_
    // also records the rows that are never listed, so that the destructor finds them. An edit form
    // with the relay fitted makes 1 + 4 + 1 + 3 = 9 rows, and rows_ needs room for that many.
    auto makeRow = [&](int height, bool focusable) {
        auto* row = new FormRow(PegRect(left, top, rowRight, top + height - 1), this, focusable);
        rows_[rowCount_++] = row;
        return row;
    };

    // The user combo box (edit and delete windows).
    PegThing* comboRow = nullptr;
    if (kind_ == EditForm || kind_ == DeleteForm) {
        comboRow = makeRow(kComboHeight, true);
        userBox_ = new VelmorUiComboBox(PegRect(left + kLabelX, top, left + kComboRight, top + kComboHeight - 1),
                                        kUserBoxId, AF_ENABLED | FF_THIN, true);
        userBox_->SetFont(kItemFont);
        userBox_->SetColor(PCI_NORMAL, WHITE);
        userBox_->SetColor(PCI_SELECTED, BLUE);
        userBox_->SetColor(PCI_NTEXT, BLACK);
        userBox_->SetColor(PCI_STEXT, WHITE);
        userBox_->setPassKeysToParent(true);
        comboRow->Add(userBox_, false);
    }

    // The four text rows.
    PegThing* fieldRows[kFields] = {};
    for (int f = 0; f < kFields; ++f) {
        PegThing* row = makeRow(kRowHeight, true);
        fieldRows[f] = row;
        row->Add(makeLabel(left + kLabelX, top + 1, kFieldLabels[f], kLabelFont), false);
        const PegRect r(left + kFieldX, top, left + kFieldRight, top + kRowHeight - 1);
        const uint16_t fieldId = static_cast<uint16_t>(kFirstFieldId + f);
        if (f == PinField || f == ConfirmPinField) {
            // PIN fields keep the font they are built with; the plain edit fields are given theirs
            // below.
            fields_[f] = new VelmorUiPinField(r, fieldId, AF_ENABLED | TJ_LEFT | FF_THIN, kPinRoom);
        } else {
            fields_[f] = new VelmorUiEditField(r, -1, fieldId, AF_ENABLED | TJ_LEFT | FF_THIN, kFieldRooms[f], false,
                                               false, false);
            fields_[f]->SetFont(kTextFont);
        }
        fields_[f]->SetText(u"");
        row->AddToEnd(fields_[f], false);
        if (f == UsernameField) {
            // The star marks the name as required: updateSoftKeys gives no save label while it is
            // shorter than kMinNameLength.
            auto* marker = new MoxUiPrompt(left + kMarkerX, top, -1, 0,
                                           static_cast<uint16_t>(AF_ENABLED | TJ_LEFT | FF_NONE), kMarkerFont);
            marker->SetText(u"*");
            marker->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS | PSF_SELECTABLE);
            row->AddToEnd(marker, false);
        }
    }
    PegThing* gap = makeRow(kGapHeight, false);

    // The check-box rows.
    PegThing* checkRows[kChecks] = {};
    for (int k = 0; k < kChecks; ++k) {
        if (k == PolarityCheck && !relayFitted) continue;
        PegThing* row = makeRow(kRowHeight, true);
        checkRows[k] = row;
        row->Add(makeLabel(left + kLabelX, top + 1, kCheckLabels[k], kLabelFont), false);
        checks_[k] = new MoxUiCheckBox(PegRect(left + kFieldX, top, left + kFieldX + kBoxSize + 2, top + kBoxSize - 1),
                                       -1, static_cast<uint16_t>(kFirstCheckId + k), AF_ENABLED, false, 0);
        checks_[k]->SetFont(kLabelFont);
        row->AddToEnd(checks_[k], false);
    }

    // The list: the rows in focus order. The change-PIN window shows only
    // its two PIN rows; the others stay built (they carry the user's values).
    if (kind_ == ChangePinForm) {
        list_->AddToEnd(fieldRows[PinField], false);
        list_->AddToEnd(fieldRows[ConfirmPinField], false);
    } else {
        if (comboRow != nullptr) list_->AddToEnd(comboRow, false);
        for (PegThing* row : fieldRows) list_->AddToEnd(row, false);
        list_->AddToEnd(gap, false);
        for (PegThing* row : checkRows)
            if (row != nullptr) list_->AddToEnd(row, false);
    }
    Add(list_, false);

    // Comes after the rows are built, because filling the form writes into the fields, check boxes
    // and combo box.
    switch (kind_) {
        case EditForm:
        case DeleteForm:
            fillUsers();
            break;
        case ChangePinForm: {
            const int result = MoxUserManager::getInstance().getCurrentUser(loaded_);
            if (result != 0) {
                // Starts again from a default record, so nothing half read reaches the form.
                loaded_ = UserRecord();
                std::printf("%d\n", result);
                std::fflush(stdout);
            }
            recordToForm(loaded_);
            break;
        }
        // loaded_ is left as constructed, so whatever is typed is compared with a fresh record.
        case AddForm:
            break;
    }

    if (kind_ == DeleteForm) {
        // Nothing here changes: grey read-only fields, check boxes that do not toggle.
        for (VelmorUiEditField* f : fields_) {
            // Clearing the edit style makes the fields read-only, while their rows can still take
            // the focus.
            f->SetStyle(static_cast<uint16_t>(f->Style() & ~EF_EDIT));
            f->SetColor(PCI_NORMAL, LIGHTGRAY);
            f->SetColor(PCI_SELECTED, LIGHTGRAY);
        }
        // The polarity check may be missing; enableCheck passes over a null box.
        for (int k = 0; k < kChecks; ++k) enableCheck(k, false);
    }
}

void VelmorUiModifyUserBase::fillUsers() {
    MoxUserManager& users = MoxUserManager::getInstance();
    UserListEntry* entries[MoxUserManager::kMaxUsers] = {};
    int32_t count = 0;
    int result = users.listUsers(entries, count);
    // A count beyond the array is handled as an empty list, so the loop below never reads past
    // entries.
    if (result != 0 || count > MoxUserManager::kMaxUsers) count = 0;
    // The last user is asked for only when the listing worked, so result keeps the first error
    // met.
    if (result == 0) result = users.getLastUser(loaded_);
    if (result != 0) {
        loaded_ = UserRecord();
        std::printf("%d\n", result);
        std::fflush(stdout);
    } else {
        recordToForm(loaded_);
    }
    const int itemHeight = PegFontTable::TextHeight(PegFontTable::Get(kItemFont));
    const int itemWidth = userBox_->GetReal().Width() - 4;
    PegThing* selected = nullptr;
    for (int i = 0; i < count; ++i) {
        if (entries[i] == nullptr) continue;
        const std::u16string name = unitsOf(entries[i]->Name);
        auto* item = new PegPrompt(PegRect(0, 0, itemWidth - 1, itemHeight - 1), name.c_str(),
                                   static_cast<uint16_t>(entries[i]->UserIdx), FF_NONE | TJ_LEFT);
        item->SetFont(kItemFont);
        item->SetColor(PCI_NORMAL, WHITE);
        item->SetColor(PCI_SELECTED, BLUE);
        item->SetColor(PCI_NTEXT, BLACK);
        item->SetColor(PCI_STEXT, WHITE);
        userBox_->AddEntry(item);
        // Needs a loaded record: after a failure loaded_ is a default one, and its index could
        // match a real user by chance.
        if (result == 0 && entries[i]->UserIdx == loaded_.UserIdx) selected = item;
    }
    if (selected != nullptr) {
        userBox_->SetSelected(selected);
        userBox_->SetRestoreEntry(selected);
    }
    userBox_->fitListHeight(GetReal(), false);
}

// ---- the record and the rows -----------------------------------------------------

VelmorUiEditField* VelmorUiModifyUserBase::getField(int field) const {
    return field >= 0 && field < kFields ? fields_[field] : nullptr;
}

MoxUiCheckBox* VelmorUiModifyUserBase::getCheckBox(int check) const {
    return check >= 0 && check < kChecks ? checks_[check] : nullptr;
}

// A bad index, a missing field and a null text all give an empty string, so callers can compare
// without a null check.
MoxString VelmorUiModifyUserBase::fieldText(int field) const {
    const VelmorUiEditField* f = getField(field);
    const PEGCHAR* text = f != nullptr ? f->GetText() : nullptr;
    return text != nullptr ? MoxString(text) : MoxString("");
}

bool VelmorUiModifyUserBase::checked(int check) const {
    const MoxUiCheckBox* box = getCheckBox(check);
    return box != nullptr && box->IsChecked();
}

void VelmorUiModifyUserBase::setFieldText(int field, const MoxString& text) {
    VelmorUiEditField* f = getField(field);
    if (f == nullptr) return;
    // recordToForm already holds this guard when it gets here, so the lock has to allow nested
    // taking by one thread.
    PegLockGuard g;
    // The field cuts a text longer than its room.
    f->SetText(unitsOf(text).c_str());
}

void VelmorUiModifyUserBase::setCheck(int check, bool on) {
    if (MoxUiCheckBox* box = getCheckBox(check)) box->SetChecked(on);
}

// The test for the delete form sits here rather than with the callers, because recordToForm
// enables boxes each time another user is chosen.
void VelmorUiModifyUserBase::enableCheck(int check, bool on) {
    MoxUiCheckBox* box = getCheckBox(check);
    if (box == nullptr) return;
    // Nothing on the delete form is changeable.
    if (kind_ == DeleteForm) on = false;
    if (on)
        box->SetStyle(static_cast<uint16_t>(box->Style() | AF_ENABLED));
    else
        box->SetStyle(static_cast<uint16_t>(box->Style() & ~AF_ENABLED));
}

void VelmorUiModifyUserBase::redrawList() {
    // The constructor fills the form before it is visible, and the list needs no drawing then.
    if (list_ != nullptr && list_->IsVisible()) list_->Redraw();
}

void VelmorUiModifyUserBase::recordToForm(const UserRecord& record) {
    PegLockGuard g;
    setFieldText(UsernameField, record.Name);
    setFieldText(LicenceField, record.LicenceNumber);
    // Both PIN fields are set from the record's hash, never from what was typed, so an earlier
    // user's digits do not remain.
    resetPinFieldsFor(record);
    setCheck(ExpertCheck, (record.Permissions & 1) != 0);
    const bool supervisor = record.Type == MoxUserManager::TypeSupervisor;
    setCheck(SupervisorCheck, supervisor);
    // A supervisor's expert box is locked, which agrees with what rowChanged does when the
    // Supervisor box is ticked.
    enableCheck(ExpertCheck, !supervisor);
    enableCheck(SupervisorCheck, true);
    enableCheck(PolarityCheck, true);
    setCheck(PolarityCheck, (record.Settings & 2) != 0);
    redrawList();
}

// Writes the visible values into a record but leaves the PIN out, as save passes that to
// saveRecord separately. The index comes from loaded_, since no widget shows it.
void VelmorUiModifyUserBase::formToRecord(UserRecord& record) const {
    record.UserIdx = loaded_.UserIdx;
    record.Name = fieldText(UsernameField);
    record.LicenceNumber = fieldText(LicenceField);
    // The expert box sets or clears the two lowest bits together and keeps the others: 4 becomes 7
    // when it is ticked, and 7 becomes 4 when it is not. Reading back tests the lowest bit alone.
    record.Permissions = (record.Permissions & ~3) | (checked(ExpertCheck) ? 3 : 0);
    record.Type = checked(SupervisorCheck) ? MoxUserManager::TypeSupervisor : MoxUserManager::TypeUser;
    // Bit value 2 is the polarity; the other bits stay, so 3 with the box unticked becomes 1.
    // Without the row Settings is not touched.
    if (hasPolarityRow()) record.Settings = (record.Settings & ~2) | (checked(PolarityCheck) ? 2 : 0);
}

// Compares values instead of remembering that something was edited, so typing a letter and
// deleting it again counts as no change.
bool VelmorUiModifyUserBase::isFormChanged(const UserRecord& record) const {
    if (fieldText(UsernameField) != record.Name) return true;
    const MoxString pin = fieldText(PinField);
    const MoxString confirm = fieldText(ConfirmPinField);
    // With a PIN on record both fields must still hold the four stars, so emptying them counts as
    // a change. Without one both must be empty.
    if (record.PinHash.length() != 0) {
        const MoxString stars(kPinPlaceholder);
        if (pin != stars || confirm != stars) return true;
    } else if (pin.length() != 0 || confirm.length() != 0) {
        return true;
    }
    if (fieldText(LicenceField) != record.LicenceNumber) return true;
    if (checked(ExpertCheck) != ((record.Permissions & 1) != 0)) return true;
    if (checked(SupervisorCheck) != (record.Type == MoxUserManager::TypeSupervisor)) return true;
    if (hasPolarityRow() && checked(PolarityCheck) != ((record.Settings & 2) != 0)) return true;
    return false;
}

void VelmorUiModifyUserBase::updateSoftKeys() {
    if (kind_ == DeleteForm) return;
    saveable_ = isFormChanged(loaded_);
    // The change-PIN form is exempt because its name row is not listed and the user could not
    // correct it there.
    if (kind_ != ChangePinForm) saveable_ = saveable_ && fieldText(UsernameField).length() >= kMinNameLength;
    const int16_t label = saveable_ ? kSaveLabel : kNoText;
    // saveable_ is already up to date by now; an unchanged label just saves redrawing the panel at
    // each keystroke.
    if (getSoftKey(4)->label == label) return;
    setSoftKeyLabel(4, label);
    if (MoxUiScreen* screen = getScreen()) {
        // The request to keep the panel, made at PM_SHOW, is withdrawn before the new label is
        // drawn. The refresh is left out while another window is current.
        screen->setKeepSoftKeyPanel(false);
        if (screen->getCurrentWindow() == this) screen->refreshSoftKeys(false);
    }
}

void VelmorUiModifyUserBase::resetPinFields() {
    resetPinFieldsFor(loaded_);
    redrawList();
}

void VelmorUiModifyUserBase::resetPinFieldsFor(const UserRecord& record) {
    // The same text goes into both fields, so they match each other and isFormChanged sees the PIN
    // as untouched.
    const MoxString shown = record.PinHash.length() != 0 ? MoxString(kPinPlaceholder) : MoxString("");
    setFieldText(PinField, shown);
    setFieldText(ConfirmPinField, shown);
}

PegThing* VelmorUiModifyUserBase::rowOf(PegThing* widget) const {
    return widget != nullptr ? widget->Parent() : nullptr;
}

// Turns an error into the widget that has to be corrected and selects its row. Errors tied to no
// widget, such as a database failure, leave the focus where it is.
void VelmorUiModifyUserBase::focusForError(int error) {
    PegThing* widget = nullptr;
    switch (error) {
        case err::UserExists:
        case err::UserNameLength:
            widget = fields_[UsernameField];
            break;
        case err::PinLength:
        case err::PinNotDigits:
        case kPinMismatch:
            widget = fields_[PinField];
            break;
        case err::LastSupervisor:
            widget = checks_[SupervisorCheck];
            break;
        default:
            return;
    }
    PegThing* row = rowOf(widget);
    // Only a row of the list (the change-PIN window lists the PIN rows only).
    // While the form is not current the list remembers the row, and the
    // focus lands there when the form is current again.
    if (row == nullptr || row->Parent() != list_) return;
    PegLockGuard g;
    list_->SetSelected(row);
}

PegThing* VelmorUiModifyUserBase::focusedRow() const {
    PegPresentationManager* pm = Presentation();
    PegThing* focus = pm != nullptr ? pm->GetCurrentThing() : nullptr;
    for (PegThing* f : fields_)
        if (f != nullptr && f == focus) return f;
    for (PegThing* k : checks_)
        if (k != nullptr && k == focus) return k;
    // The combo box also counts when the focus is on something inside it. Despite the method's
    // name, what comes back is the widget and not its FormRow.
    if (userBox_ != nullptr && focus != nullptr && (focus == userBox_ || userBox_->IsAncestorOf(focus)))
        return userBox_;
    return nullptr;
}

// ---- messages --------------------------------------------------------------------

void VelmorUiModifyUserBase::chooseUser(int userIdx) {
    // Read into a local record, so after a failure loaded_ and the form still belong to the same
    // user.
    UserRecord chosen;
    const int result = MoxUserManager::getInstance().readUser(userIdx, chosen);
    if (result != 0) {
        std::printf("%d\n", result);
        std::fflush(stdout);
        return;
    }
    // loaded_ has to change before updateSoftKeys, which compares the form with it. As the form is
    // refilled from the same record, edits made for the former user are not carried over.
    loaded_ = chosen;
    recordToForm(loaded_);
    updateSoftKeys();
}

void VelmorUiModifyUserBase::rowChanged(PegThing* source, bool becameChecked) {
    // Text fields come through here as well, and for them just the soft key is worked out again.
    const bool fromCheck = source != nullptr && source->Type() == TYPE_CHECKBOX;
    if (fromCheck && becameChecked && checked(SupervisorCheck)) {
        // A supervisor always has the expert options.
        setCheck(ExpertCheck, true);
        enableCheck(ExpertCheck, false);
        redrawList();
    }
    // Unticking Supervisor unlocks the expert box but leaves it ticked, so the user decides
    // whether to keep the options.
    if (fromCheck && !checked(SupervisorCheck)) {
        enableCheck(ExpertCheck, true);
        redrawList();
    }
    updateSoftKeys();
}

int VelmorUiModifyUserBase::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW:
            // Remembered so that the destructor can withdraw the request from the same screen.
            shownOn_ = getScreen();
            if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(true);
            return MoxUiWindow::Message(msg);
        case PM_TIMER:
            if (msg.iData != kClosePopUpTimer) return MoxUiWindow::Message(msg);
            // Stopped at its first tick, so the pop-up is closed once and not again at each
            // period.
            KillTimer(kClosePopUpTimer);
            if (MoxUiScreen* screen = getScreen()) screen->closePopUp();
            return 0;
        case PM_KEY:
            return MoxUiWindow::Message(msg);
        default:
            break;
    }
    if (msg.wType < FIRST_SIGNAL) return MoxUiWindow::Message(msg);
    // Signals still arriving after the form has been left are dropped, so they cannot change the
    // record or the soft keys.
    if (!active_) return 0;
    // A signal number is FIRST_SIGNAL + id * 16 + code. An offset of 83 gives id 83 / 16 = 5, the
    // first check box, and code 83 % 16 = 3.
    const int code = (msg.wType - FIRST_SIGNAL) % 16;
    const int id = (msg.wType - FIRST_SIGNAL) / 16;
    if (id == kUserBoxId) {
        // The source is checked as well as the id, so a selection sent by another widget does not
        // load a user.
        if (code == PSF_LIST_SELECT && msg.pSource == userBox_ && userBox_ != nullptr) chooseUser(msg.iData);
        return 0;
    }
    // The delete form changes nothing; the change-PIN form has its PIN rows only.
    if (kind_ == DeleteForm) return 0;
    const bool fromField = id >= kFirstFieldId && id < kFirstFieldId + kFields;
    const bool fromCheck = id >= kFirstCheckId && id < kFirstCheckId + kChecks;
    // Reacting during typing as well as at its end lets the save label come and go as the text
    // changes.
    if (fromField && (code == PSF_TEXT_EDIT || code == PSF_TEXT_EDITDONE)) {
        rowChanged(msg.pSource, false);
        return 0;
    }
    if (fromCheck && (code == PSF_CHECK_ON || code == PSF_CHECK_OFF)) {
        rowChanged(msg.pSource, code == PSF_CHECK_ON);
        return 0;
    }
    return 0;
}

// ---- keys ------------------------------------------------------------------------

void VelmorUiModifyUserBase::openPopUp(int16_t textId, int16_t titleId, uint32_t closeMask, int state) {
    // Set before the pop-up opens, because keys still come to this form while it is up and
    // keyHandler sorts them by this state.
    popUpState_ = state;
    if (MoxUiScreen* screen = getScreen()) screen->showPopUp(textId, titleId, closeMask, kPopUpStyle, 0);
}

void VelmorUiModifyUserBase::askFirst(int key) {
    // Kept so that Enter can replay the key that was held back, be it Esc, home, quick test or
    // power.
    heldKey_ = key;
    openPopUp(kChangesText, kWarningTitle, kEnterOrEsc, ChangesQuestion);
}

void VelmorUiModifyUserBase::refuse(int error) {
    // Kept until the pop-up is closed, when keyHandler passes it to focusForError.
    lastError_ = error;
    if (error >= kFirstUserError && error <= kLastUserError)
        openPopUp(getErrorTextId(error), kWarningTitle, kEnterOrEsc, ErrorPopUp);
    else
        openPopUp(kFailureText, kErrorTitle, kEnterOrEsc, ErrorPopUp);
    // The tones come after the pop-up has been asked for, as waiting for them first would delay
    // it.
    refusalTones();
}

void VelmorUiModifyUserBase::sendToMainMenu(OMEvent* event) {
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, event);
}

void VelmorUiModifyUserBase::showUserList() {
    // Cleared before the next window is asked for, so keys and signals arriving during the change
    // are ignored.
    active_ = false;
    if (MoxUiScreen* screen = getScreen()) screen->showVelmorManageUserWindow(getController());
}

void VelmorUiModifyUserBase::leave() {
    showUserList();
}

void VelmorUiModifyUserBase::save() {
    const MoxString pin = fieldText(PinField);
    // Compared before a record is built, so a mismatch never reaches saveRecord. If an existing
    // PIN was left alone both fields hold "****" and match, and saveRecord then receives those
    // stars as the PIN text.
    if (pin != fieldText(ConfirmPinField)) {
        resetPinFields();
        refuse(kPinMismatch);
        return;
    }
    UserRecord record;
    formToRecord(record);
    const int error = saveRecord(record, pin);
    // After a refusal the form stays active with its contents, so the user can correct them and
    // save again.
    if (error != 0) {
        refuse(error);
        return;
    }
    active_ = false;
    leave();
}

void VelmorUiModifyUserBase::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    if (!active_) {
        // Gone from here: only the power key still does what it always does.
        if (key == MoxUiKeys::Power) MoxUiWindow::keyHandler(msg);
        return;
    }
    switch (key) {
        case MoxUiKeys::Esc:
            // With a pop-up open Esc cancels just that: the held key is forgotten and the changes
            // stay. After an error the focus moves first, while lastError_ still holds the number.
            if (popUpState_ == ChangesQuestion || popUpState_ == ErrorPopUp) {
                // The pop-up closes itself; the form stays.
                if (popUpState_ == ErrorPopUp) focusForError(lastError_);
                popUpState_ = NoPopUp;
                heldKey_ = 0;
                lastError_ = 0;
                return;
            }
            // Any other pop-up state swallows the key, so the form cannot be left from under it.
            if (popUpState_ != NoPopUp) return;
            if (!saveable_) {
                leave();
                return;
            }
            askFirst(key);
            return;
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // Checked before saveable_, or a key pressed during the question would overwrite
            // heldKey_ and ask again.
            if (popUpState_ != NoPopUp) return;
            if (saveable_) {
                askFirst(key);
                return;
            }
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Enter:
            if (popUpState_ == ChangesQuestion) {
                // Leave after all: the held-back key once more, now with nothing to lose.
                const int held = heldKey_;
                // Both must be reset before the replay. After Esc on a changed form, Enter calls
                // keyHandler with Esc again; it finds no pop-up and nothing to save, and so
                // reaches leave(). With saveable_ still set it would ask the same question once
                // more.
                saveable_ = false;
                popUpState_ = NoPopUp;
                heldKey_ = 0;
                keyHandler(PegMessage::Key(held, 0, this));
                return;
            }
            if (popUpState_ == ErrorPopUp) {
                focusForError(lastError_);
                popUpState_ = NoPopUp;
                lastError_ = 0;
                return;
            }
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            // Keeps the focus from moving in the form behind an open pop-up.
            if (popUpState_ != NoPopUp) return;
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::SoftKey5:
            // Does nothing while the key has no save label, as saveable_ governs both.
            if (popUpState_ == NoPopUp && saveable_) save();
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

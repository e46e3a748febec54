/*
 * Shows one location of a client as a table of seven rows and adds, changes or deletes it, in a
 * mode settled by the constructor. Edits come back through the table to textChanged, which keeps
 * savable_ and the label of soft key 5 in step. That key leads through keyHandler to save or,
 * after a question, to deleteLocation. state_ records which pop-up is open, and keys act on the
 * form itself only while it is Idle. Once active_ has been cleared on the way to another screen,
 * later keys and edits are ignored.
 */
#include "screens/VelmorUiEditLocationWindow.h"

#include <algorithm>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxEventLog.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/widgets/MoxUiTable.h"
#include "ui/widgets/VelmorUiEditField.h"

using namespace velmorclients;

namespace {

constexpr int16_t kAddTab = txt::AddLocation;
constexpr int16_t kEditTab = txt::EditLocation;
constexpr int16_t kDeleteTab = txt::DeleteLocation;
// Indexed by table row, so the order must match rowText: row 4, labelled TownCity, is stored in
// Address3 and row 5, CountyState, in Address4.
constexpr int16_t kRowLabels[VelmorUiEditLocationWindow::kRows] = {
    txt::Client, txt::Location, txt::Address1, txt::Address2, txt::TownCity, txt::CountyState, txt::PostcodeZip};
constexpr int16_t kLocationReadFailed = txt::DatabaseErrorFailedToRetreiveData;
constexpr int16_t kClientReadFailed = txt::DatabaseErrorFailedToRetreiveDataFor;
constexpr int16_t kSaveLabel = txt::K;
constexpr int16_t kDeleteLabel = txt::J;
constexpr int16_t kLeaveText = txt::AnyChangesToThisScreen;
constexpr int16_t kWriteFailedText = txt::ErrorWhileWritingToThe;
constexpr int16_t kEmptyNameText = txt::InvalidParametersPleaseMakeSure;
constexpr int16_t kDeleteQuestionText = txt::YouAreAboutToDelete;
constexpr int16_t kDeleteFailedText = txt::ErrorWhileDeletingItemsIn;
constexpr int16_t kProgressText = txt::DatabaseOperationInProgressPlease;
constexpr int16_t kExistsText = txt::LocationAlreadyExists;
constexpr int16_t kWarningTitle = txt::Warning342;
constexpr int16_t kLeaveTitle = txt::Warning;
constexpr int16_t kMessageTitle = txt::Message;
constexpr int16_t kInformationTitle = txt::Information346;
constexpr uint16_t kPopUpStyle = 4;
constexpr uint16_t kTimerId = 1;
constexpr int kTimedTicks = 60;
constexpr int kLabelFont = 34;
constexpr int kMinFieldWidth = 125;
constexpr int kMarkerWidth = 15;
constexpr int kLabelColumn = 96;
constexpr int kRowHeight = 20;
// Row 0 is the read-only client, so the location's own texts start at row 1. This row holds the
// name that decides whether the form can be saved.
constexpr int kLocationRow = 1;
constexpr int kDuplicate = err::Duplicate;
constexpr int kLimitReached = err::LocationsFull;
constexpr int kNotFound = err::NotFound;
// This and the next value are the options deleteLocation sends to the main menu when the current
// location itself was deleted.
constexpr int kAddLocationForced = 2;
constexpr int kChooseLocationForced = 4;

constexpr uint32_t kEnterOrEsc = MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc;

bool isLeaveKey(int key) {
    return key == MoxUiKeys::Esc || key == MoxUiKeys::QuickTest || key == MoxUiKeys::Home || key == MoxUiKeys::Power;
}

// The table hands its cells' signals on to the form.
class LocationTable : public MoxUiTable {
public:
    using MoxUiTable::MoxUiTable;
    // textChanged depends on this hand-over, because the edit fields sit in the table and not
    // directly in the form. Without a parent the signal is dropped.
    int Message(const PegMessage& msg) override {
        if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
            if (PegThing* parent = Parent()) return parent->Message(msg);
            return 0;
        }
        return MoxUiTable::Message(msg);
    }
};

// The location's text of a row (1..6).
MoxString* rowText(LocationRecord& r, int row) {
    switch (row) {
        case 1:
            return &r.LocationId;
        case 2:
            return &r.Address1;
        case 3:
            return &r.Address2;
        case 4:
            return &r.Address3;
        case 5:
            return &r.Address4;
        case 6:
            return &r.Postcode;
        default:
            return nullptr;
    }
}

}  // namespace

// A negative locationIndex means a new location for the current client and overrides deleteMode.
// Otherwise the stored row supplies both the texts and the client. If a read fails, the window
// holds only an error text and build is not run, so table_ has to be checked before the form is
// used.
VelmorUiEditLocationWindow::VelmorUiEditLocationWindow(const PegRect& rect, uint16_t style, int locationIndex,
                                                       bool deleteMode, bool forced)
    : MoxUiWindow(rect, style), deleteMode_(deleteMode), forced_(forced), supervisor_(currentUserIsSupervisor()) {
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, kNoText);
    int32_t clientIndex = 0;
    if (locationIndex < 0) {
        setTabTextId(kAddTab);
        deleteMode_ = false;
        location_.LocationIndex = -1;
        clientIndex = MoxAssetCache::getInstance().getCurrentClient();
    } else {
        setTabTextId(deleteMode ? kDeleteTab : kEditTab);
        // Read into a local record first, so that location_ takes over the row only when the read
        // succeeded and the key matches.
        LocationRecord read;
        read.LocationIndex = 0;
        // A row that is not there reads as nothing: its key stays 0.
        if (MoxLocationTable::getInstance().readLocation(locationIndex, &read, true) != 0 ||
            read.LocationIndex != locationIndex) {
            errorText_ = kLocationReadFailed;
        } else {
            location_ = read;
            clientIndex = read.ClientIndex;
        }
    }
    // Skipped after a failed location read, which keeps the first error and avoids looking up a
    // client that was never found.
    if (errorText_ < 0 && readClient(clientIndex, client_) != 0) errorText_ = kClientReadFailed;
    if (errorText_ >= 0) {
        const PegRect& c = GetClient();
        error_ =
            new PegTextBox(PegRect(c.wLeft + 8, c.wTop + 8, c.wRight - 8, c.wTop + 60), 0, FF_NONE | TJ_LEFT | TT_WRAP);
        error_->SetTextId(errorText_);
        error_->SetFont(35);
        error_->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        AddToEnd(error_, false);
        return;
    }
    build();
    // Other users see the delete form without this label, and keyHandler makes the same supervisor
    // check before it asks the question.
    if (deleteMode_ && supervisor_) setSoftKeyLabel(4, kDeleteLabel);
}

// Takes back the setting made at PM_SHOW on the very screen that was remembered there; a window
// that was never shown has nothing to undo.
VelmorUiEditLocationWindow::~VelmorUiEditLocationWindow() {
    KillTimer(kTimerId);
    if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(false);
}

PegThing* VelmorUiEditLocationWindow::getField(int row) const {
    return row >= 1 && row < kRows ? fields_[row] : nullptr;
}

void VelmorUiEditLocationWindow::build() {
    const PegRect& c = GetClient();
    const bool addMode = isAddMode();
    const int columns = addMode ? 3 : 2;
    table_ = new LocationTable(PegRect(c.wLeft + 4, c.wTop + 4, c.wRight - 4, c.wTop + 4 + kRows * kRowHeight - 1),
                               columns, kRows, FF_NONE);
    table_->setTopEdgeMode(MoxUiTable::EdgeWrap);
    table_->setBottomEdgeMode(MoxUiTable::EdgeWrap);
    // The field gets what the label column, margins and marker leave over. A client width of 308
    // gives 308 - 8 - 96 - 4 = 200, or 185 with the marker in add mode; below 233 (248 in add
    // mode) the minimum of 125 applies.
    const int fieldWidth = std::max(kMinFieldWidth, (c.Width() - 8) - kLabelColumn - (addMode ? kMarkerWidth : 0) - 4);
    for (int row = 0; row < kRows; ++row) {
        auto* label = new MoxUiPrompt(0, 0, kRowLabels[row], 0, AF_ENABLED | TJ_LEFT | FF_NONE, kLabelFont);
        label->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        table_->setCellWidget(0, row, label, true);
        table_->setCellAlignment(0, row, MoxUiTable::AlignLeft, MoxUiTable::AlignMiddle);
        const PegRect cell(0, 0, fieldWidth - 1, kFieldHeight - 1);
        PegThing* field = nullptr;
        // The client cannot be changed in any mode, and in delete mode no row can, so these rows
        // get a plain prompt instead of an edit field.
        if (row == 0 || deleteMode_) {
            const MoxString text = row == 0 ? client_.ClientId : *rowText(location_, row);
            PegPrompt* shown = makeReadOnlyField(cell, text);
            if (!deleteMode_) {
                shown->SetColor(PCI_NORMAL, WHITE);
                shown->SetColor(PCI_SELECTED, WHITE);
            }
            field = shown;
        } else {
            auto* edit = new VelmorUiEditField(fieldWidth, static_cast<uint16_t>(row + 1));
            edit->SetMaxLength(kTextRoom);
            if (!addMode) setFieldText(edit, *rowText(location_, row));
            field = edit;
        }
        fields_[row] = field;
        table_->setCellWidget(1, row, field, true);
        table_->setCellAlignment(1, row, MoxUiTable::AlignLeft, MoxUiTable::AlignMiddle);
        // Keeps the selection off the client row, and off the whole table when the form only shows
        // what is to be deleted.
        table_->setCellSelectable(1, row, row > 0 && !deleteMode_);
    }
    // The marker stands beside the location name, the one row a new location cannot be saved
    // without.
    if (addMode) {
        auto* marker = new MoxUiPrompt(0, 0, -1, 0, AF_ENABLED | TJ_LEFT | FF_NONE, kLabelFont);
        marker->SetText(u"*");
        marker->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        table_->setCellWidget(2, kLocationRow, marker, true);
    }
    AddToEnd(table_, false);
    table_->layout();
}

int VelmorUiEditLocationWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW:
            shownOn_ = getScreen();
            if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(true);
            return MoxUiWindow::Message(msg);
        // The timer ends only a TimedInfo pop-up. The state is checked so that a late tick cannot
        // close a question or an error that has opened since.
        case PM_TIMER:
            if (msg.iData != kTimerId) return 0;
            KillTimer(kTimerId);
            if (state_ == TimedInfo) {
                state_ = Idle;
                if (MoxUiScreen* s = getScreen()) s->closePopUp();
            }
            return 0;
        case PM_KEY:
            return MoxUiWindow::Message(msg);
        default:
            break;
    }
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
        // The low four bits of a signal number hold its kind, the rest the widget's ID. The row is
        // found by comparing the source pointer, not by that ID.
        if (active_ && ((msg.wType - FIRST_SIGNAL) & 0xf) == PSF_TEXT_EDIT)
            for (int row = 1; row < kRows; ++row)
                if (msg.pSource != nullptr && msg.pSource == fields_[row]) textChanged(row);
        return 0;
    }
    return MoxUiWindow::Message(msg);
}

// The name row alone decides both ways: savable with a name, not savable without. An address
// change makes an existing location savable if it is named, but never a new one, which becomes
// savable through its name. Clearing the name and then editing Address1 therefore leaves the form
// unsavable.
void VelmorUiEditLocationWindow::textChanged(int row) {
    const bool named = textOf(fields_[kLocationRow]).length() > 0;
    bool savable = savable_;
    if (row == kLocationRow)
        savable = named;
    else if (!isAddMode() && named)
        savable = true;
    // The soft key is redrawn only on a real change, not at each typed character.
    if (savable == savable_) return;
    savable_ = savable;
    setFormSoftKey(this, 5, savable ? kSaveLabel : kNoText);
}

// The state is set along with the pop-up because keyHandler reads the next key by it. The mask
// names the keys that close the pop-up; keyHandler must reset the state for those same keys.
void VelmorUiEditLocationWindow::showPopUp(int16_t text, int16_t title, uint32_t mask, int colourType, State state) {
    state_ = state;
    if (MoxUiScreen* s = getScreen()) s->showPopUp(text, title, mask, kPopUpStyle, colourType);
}

// A timed refusal has no closing keys in its callers' masks: keyHandler swallows keys during
// TimedInfo until the timer closes it. An untimed one waits for Enter or Esc.
void VelmorUiEditLocationWindow::refuse(int16_t text, int16_t title, uint32_t mask, bool timed) {
    showPopUp(text, title, mask, 0, timed ? TimedInfo : ErrorShown);
    if (timed) SetTimer(kTimerId, kTimedTicks, 0);
    refusedTones();
}

void VelmorUiEditLocationWindow::save() {
    const MoxString name = textOf(fields_[kLocationRow]);
    if (name.length() == 0) {
        refuse(kEmptyNameText, kInformationTitle, 0, true);
        return;
    }
    // The fields go into a fresh record, so location_ keeps the stored name, which is needed again
    // if a rename is refused.
    LocationRecord record;
    record.LocationIndex = location_.LocationIndex;
    record.ClientIndex = client_.ClientIndex;
    for (int row = 1; row < kRows; ++row) *rowText(record, row) = textOf(fields_[row]);
    MoxLocationTable& table = MoxLocationTable::getInstance();
    int result = 0;
    if (isAddMode()) {
        result = table.addLocation(record);
        if (result == 0) {
            // The new row is looked up by client and name to learn its key, which then becomes the
            // current location. A key below 1 counts as not found.
            LocationRecord added;
            added.LocationIndex = 0;
            result = table.findLocation(record.ClientIndex, name, &added);
            if (result == 0 && added.LocationIndex < 1) result = kNotFound;
            if (result == 0) result = MoxAssetCache::getInstance().setCurrentLocation(added.LocationIndex);
        }
    } else {
        // Another location of the client with this name: the rename is refused.
        LocationRecord other;
        other.LocationIndex = 0;
        result = table.findLocation(record.ClientIndex, name, &other);
        // Finding the location itself is no clash: location 7 saved under its own name finds 7 and
        // is updated, while finding 9 gives kDuplicate.
        if (result == 0 && other.LocationIndex > 0 && other.LocationIndex != location_.LocationIndex)
            result = kDuplicate;
        if (result == 0) result = table.updateLocation(&record);
    }
    if (result == 0) {
        active_ = false;
        if (MoxUiScreen* s = getScreen()) s->showVelmorLocationOptionsWindow(getController());
        return;
    }
    if (result == kDuplicate) {
        if (isAddMode()) {
            setFieldText(fields_[kLocationRow], MoxString(""));
            // With the name emptied the form must not be savable, so the flag and the key label
            // are reset together.
            savable_ = false;
            setFormSoftKey(this, 5, kNoText);
        } else {
            // The stored name comes back; the other changes stay to be saved.
            setFieldText(fields_[kLocationRow], location_.LocationId);
        }
        refuse(kExistsText, kInformationTitle, 0, true);
        return;
    }
    if (result == kLimitReached) {
        refuse(getErrorTextId(kLimitReached), kLeaveTitle, kEnterOrEsc, false);
        return;
    }
    showPopUp(kWriteFailedText, kWarningTitle, kEnterOrEsc, 1, ErrorShown);
}

// Runs after Enter on the delete question. That pop-up closes by itself only on Esc, so it is
// closed here before the progress text opens.
void VelmorUiEditLocationWindow::deleteLocation() {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    s->closePopUp();
    showPopUp(kProgressText, kMessageTitle, 0, 0, Deleting);
    MoxLocationTable& table = MoxLocationTable::getInstance();
    const int result = table.deleteLocation(location_.LocationIndex);
    s->closePopUp();
    state_ = Idle;
    if (result != 0) {
        // Nothing was deleted (the batch is one transaction): not logged.
        showPopUp(kDeleteFailedText, kWarningTitle, kEnterOrEsc, 1, ErrorShown);
        return;
    }
    // Set before the log entry and the change of screen, so that no further key can start a second
    // deletion.
    active_ = false;
    MoxEventLog::getInstance().write(2, true, 0, MoxString("Location Deleted"),
                                     MoxString("Location: ") + location_.LocationId + MoxString(" <--> Client: ") +
                                         client_.ClientId + MoxString(" <--> Deleted By: ") + currentUserName());
    // The current location is gone, so the user is sent to pick another of this client's
    // locations, or to add one when none is left.
    if (location_.LocationIndex == MoxAssetCache::getInstance().getCurrentLocation()) {
        int32_t left = 0;
        table.countLocations(client_.ClientIndex, left);
        sendToMainMenu(new EvMoxUiSetupMenuOption(left > 0 ? kChooseLocationForced : kAddLocationForced));
        return;
    }
    s->showVelmorLocationOptionsWindow(getController());
}

// Carries out a leave key without asking again. Keys other than Esc and Home are rebuilt as a
// message for the base class, since the original message is gone once the question has been
// answered.
void VelmorUiEditLocationWindow::leave(int key) {
    if (key == MoxUiKeys::Esc) {
        active_ = false;
        if (MoxUiScreen* s = getScreen()) s->showVelmorLocationOptionsWindow(getController());
        return;
    }
    if (key == MoxUiKeys::Home) {
        active_ = false;
        sendToController(new EvMoxUiMainMenu());
        return;
    }
    MoxUiWindow::keyHandler(PegMessage::Key(key, 0, this));
}

void VelmorUiEditLocationWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    switch (state_) {
        case Idle:
            break;
        case LeaveQuestion:
            if (key == MoxUiKeys::Enter) {
                // Copied before stateKey_ is cleared, and the state returns to Idle first, so
                // leave starts with no question pending.
                const int remembered = stateKey_;
                state_ = Idle;
                stateKey_ = 0;
                leave(remembered);
            } else if (key == MoxUiKeys::Esc) {
                state_ = Idle;
                stateKey_ = 0;
            }
            return;
        case DeleteQuestion:
            if (key == MoxUiKeys::Enter) deleteLocation();
            if (key == MoxUiKeys::Esc) state_ = Idle;
            return;
        case ErrorShown:
            if (key == MoxUiKeys::Enter || key == MoxUiKeys::Esc) state_ = Idle;
            return;
        // TimedInfo and Deleting end up here: no key has an effect until the timer or the deletion
        // ends the state.
        default:
            return;
    }
    if (key == MoxUiKeys::TestPressed || key == MoxUiKeys::TestReleased) return;
    if (isLeaveKey(key)) {
        // A forced form with nothing it can show may still be left.
        if (forced_ && errorText_ < 0) return;
        // The question depends on savable_, so a new location with addresses but no name is left
        // without asking.
        if (!deleteMode_ && savable_) {
            stateKey_ = key;
            showPopUp(kLeaveText, kLeaveTitle, kEnterOrEsc, 0, LeaveQuestion);
            return;
        }
        if (key == MoxUiKeys::Esc) {
            leave(key);
            return;
        }
        MoxUiWindow::keyHandler(msg);
        return;
    }
    // The same key deletes or saves depending on the mode. It does nothing on the error form,
    // which has no table, and saving needs savable_.
    if (key == MoxUiKeys::SoftKey5) {
        if (table_ == nullptr) return;
        if (deleteMode_) {
            if (supervisor_) showPopUp(kDeleteQuestionText, kWarningTitle, MoxUiPopUp::kCloseOnEsc, 0, DeleteQuestion);
            return;
        }
        if (savable_) save();
        return;
    }
    MoxUiWindow::keyHandler(msg);
}

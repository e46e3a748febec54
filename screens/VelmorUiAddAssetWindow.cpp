/*
 * Runs the form that adds an asset to the current client and location, or picks the asset a
 * finished test run is saved to. The constructor reads the selections, test groups and newest
 * asset, from which buildForm() makes the widgets. Edits, scans and list choices pass through
 * checkRow(), which keeps accepted values in newAsset_ and the state of the rows as bits in
 * filled_. Once these are complete, saveAnd() makes the last checks, saveAsset() writes the row
 * and an event tells the controller what comes next. popUpState_ decides what a key answers, and
 * active_ is false once the form has ended.
 */
#include "screens/VelmorUiAddAssetWindow.h"

#include <initializer_list>

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "storage/MoxAssetCache.h"
#include "storage/StorageClock.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"

using namespace VelmorAssetForm;

namespace {

constexpr int16_t kTabText = txt::AddAsset;
constexpr int16_t kSelectTestGroup = txt::SelectTestGroup;
constexpr int16_t kHelpEnter = txt::EnterAssetIdAndSelect;
constexpr int16_t kTextExists = txt::AssetAlreadyExists;
constexpr int16_t kTextExistsOtherGroup = txt::AssetAlreadyExistsWithA;
constexpr int16_t kTextExistsQuestion = txt::AssetAlreadyExistsDoYou;
constexpr int16_t kSoftKeyCopy = txt::Y;
constexpr int16_t kSoftKeyCopyNext = txt::A1018;
constexpr int kSoftKey1 = 0;
constexpr int kSoftKey2 = 1;
constexpr int kSoftKey5 = 4;

// Geometry (relative to the window's client area).
constexpr int kLabelLeft = 3;
constexpr int kValueLeft = 128;
constexpr int kValueRight = 258;
constexpr int kStarLeft = 261;

// Rows 2..6 are text rows whose field can be edited; 0 is the asset ID.
constexpr uint16_t kAlwaysFilled = 0x7c;  // rows 2..6
// 0x1fe: bits 1 to 8 are set and bit 0, the asset ID's, is clear.
constexpr uint16_t kAllButId = 510;

// True for the rows that own a FormField. saveAnd(), signal() and scanned() ask this before they
// index fields_; it is false for the -1 that getFocusedRow() returns when no row has the focus.
bool isTextRow(int row) {
    return row == RowAssetId || (row >= RowDescription && row <= RowRetest);
}

}  // namespace

// A test group name that is not empty selects save-results mode: the group is then fixed to the
// run's, and an asset ID that already exists may be taken over instead of being refused.
VelmorUiAddAssetWindow::VelmorUiAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId,
                                               const MoxString& testGroupName)
    : MoxUiWindow(rect, style), saveResultsMode_(testGroupName.length() > 0), testGroupName_(testGroupName) {
    testGroupPreset_ = saveResultsMode_;
    newAsset_.LocationIndex = 1;
    newAsset_.TestGroupIndex = 1;
    newAsset_.RoomId = MoxString("-");
    newAsset_.RetestFrequency = 12;
    // previousAsset_ starts as the defaults without a room, so the room is carried over below only
    // from an asset that was really read. Its empty asset ID tells fillFromPreviousAsset() that
    // there is nothing to copy.
    previousAsset_ = newAsset_;
    previousAsset_.RoomId.clear();

    // The order matters: the newest asset is looked up by the location found here, and buildForm()
    // needs the names, the test groups and the room that are set before it.
    readCurrentSelections();
    testGroups_ = readTestGroups();
    // The newest asset of the current location: soft keys 1 and 2 copy it.
    if (currentLocation_ > 0) {
        AssetRecord newest;
        bool found = false;
        if (readNewestAsset(currentLocation_, newest, found) == 0 && found) previousAsset_ = newest;
    }
    if (previousAsset_.RoomId.length() > 0) newAsset_.RoomId = previousAsset_.RoomId;

    setTabTextId(kTabText);
    setSoftKeyLabels(kSoftKeyCopy, kSoftKeyCopyNext, kNoText, kNoText, kNoText);
    buildForm(assetId);
}

// The timer and the messages still queued for this window go with it, so that neither is delivered
// to a window that no longer exists.
VelmorUiAddAssetWindow::~VelmorUiAddAssetWindow() {
    PegLockGuard g;
    KillTimer(kInfoTimer);
    if (PegMessageQueue* q = PegKit::Queue()) q->Purge(this);
}

void VelmorUiAddAssetWindow::readCurrentSelections() {
    MoxAssetCache& cache = MoxAssetCache::getInstance();
    currentClient_ = cache.getCurrentClient();
    if (currentClient_ > 0) readClientName(currentClient_, clientText_);
    currentLocation_ = cache.getCurrentLocation();
    int32_t owner = 0;
    // A location without a name is not taken: the empty text keeps the location's bit in filled_
    // clear, and the form cannot be completed.
    if (currentLocation_ > 0 && readLocationName(currentLocation_, locationText_, &owner) == 0 &&
        locationText_.length() > 0) {
        if (owner == currentClient_) {
            newAsset_.LocationIndex = currentLocation_;
        } else {
            // A location of another client (the selections were written only
            // in part): the asset would be filed, and its ID checked, under
            // the wrong client. The form has no location until one is chosen.
            locationText_.clear();
            // Zero also keeps the constructor from offering the other client's newest asset for
            // copying.
            currentLocation_ = 0;
        }
    }
}

void VelmorUiAddAssetWindow::buildForm(const PEGCHAR* assetId) {
    PegLockGuard g;
    const PegRect c = GetClient();
    const int left = c.wLeft;
    const int top = c.wTop;

    for (int row = 0; row < kRows; ++row) {
        const int y = top + kRowTop + kRowPitch * row;
        labels_[row] =
            makePrompt(PegRect(left + kLabelLeft, y, left + kValueLeft - 2, y + kRowPitch - 1), kLabelIds[row], 0);
        labels_[row]->RemoveStatus(PSF_ACCEPTS_FOCUS);
        Add(labels_[row], false);
    }

    // The value column: the first row 10 pixels below the top, the list's
    // gap above it.
    const int listTop = top + kRowTop - kRowGap;
    // The gap taken off listTop is added back here, so the list ends on the same pixel line as the
    // last label, at top + kRowTop + kRows * kRowPitch - 1.
    const int listBottom = listTop + kRows * kRowPitch + kRowGap - 1;
    list_ = new RowList(PegRect(left + kValueLeft, listTop, left + kValueRight, listBottom));
    // Each value widget gets this same rectangle at 0,0; its place on the page comes from the
    // list.
    const PegRect cell(0, 0, kValueRight - kValueLeft, kRowHeight - 1);
    for (int row = 0; row < kRows; ++row) {
        if (row == RowTestGroup) {
            testGroupBox_ = makeComboBox(cell, rowId(row));
            list_->AddToEnd(testGroupBox_, false);
        } else if (row == RowClient || row == RowLocation) {
            displays_[row] = makePrompt(cell, row == RowClient ? clientText_ : locationText_, rowId(row));
            // Client and location are shown only. Without PSF_ACCEPTS_FOCUS, focusRow() passes
            // over them.
            setBackground(displays_[row], kGrey);
            displays_[row]->SetColor(PCI_STEXT, kBlack);
            displays_[row]->RemoveStatus(PSF_ACCEPTS_FOCUS);
            list_->AddToEnd(displays_[row], false);
        } else {
            fields_[row] = new FormField(cell, rowId(row), row == RowAssetId ? kAssetIdLength : kTextLength);
            list_->AddToEnd(fields_[row], false);
        }
    }
    Add(list_, false);

    // The stars stand beside rows 0 and 1, the two whose bits kAlwaysFilled leaves clear and which
    // therefore have to be filled in.
    for (int k = 0; k < 2; ++k) {
        const int y = top + kRowTop + kRowPitch * k;
        stars_[k] = new PegPrompt(PegRect(left + kStarLeft, y, left + kStarLeft + 10, y + kRowPitch - 1), u"*", 0,
                                  static_cast<uint16_t>(FF_NONE | TJ_LEFT));
        stars_[k]->SetFont(kStarFont);
        stars_[k]->RemoveStatus(PSF_ACCEPTS_FOCUS);
        Add(stars_[k], false);
    }

    const int helpTop = listBottom + 3;
    help_ = new PegTextBox(PegRect(left + kLabelLeft, helpTop, c.wRight - 3, helpTop + 3 * 15 + 5), kHelpId,
                           static_cast<uint16_t>(FF_NONE | TJ_LEFT | TT_WRAP), 1000);
    help_->SetFont(kFont);
    help_->RemoveStatus(PSF_ACCEPTS_FOCUS);
    help_->SetTextId(kHelpEnter);
    Add(help_, false);

    // The test groups: all of them after "Select test group" in add mode;
    // in save-results mode only the run's.
    if (!saveResultsMode_) {
        testGroupBox_->AddEntry(makePrompt(cell, kSelectTestGroup, 1));
        // entryPlaces_ gives for each entry of the box its 1-based place in testGroups_, with 0
        // for the "Select test group" line. The two differ in save-results mode: if the run's
        // group is the third one, the box has a single entry and entryPlaces_ holds just 3.
        entryPlaces_.push_back(0);
    }
    for (size_t k = 0; k < testGroups_.size(); ++k) {
        const int place = static_cast<int>(k) + 1;
        if (saveResultsMode_ && testGroups_[k].TestGroupId != testGroupName_) continue;
        // The widget ID is the place plus 1, as 1 belongs to the "Select test group" line;
        // signal() takes the 1 off again.
        testGroupBox_->AddEntry(makePrompt(cell, testGroups_[k].TestGroupId, static_cast<uint16_t>(place + 1)));
        entryPlaces_.push_back(place);
        // The first group with the run's name is the preset one, should the name occur twice. If
        // no group has it, the index stays 0, the test group's bit stays clear and the form cannot
        // be completed.
        if (saveResultsMode_ && presetTestGroupIndex_ == 0) {
            presetTestGroupIndex_ = testGroups_[k].TestGroupIndex;
            newAsset_.TestGroupIndex = presetTestGroupIndex_;
        }
    }
    testGroupBox_->SetSelectedIndex(0);
    testGroupBox_->SetRestoreEntry(testGroupBox_->GetSelected());
    testGroupBox_->fitListHeight(PegRect(0, 0, PegKit::kScreenWidth - 1, PegKit::kScreenHeight - 1), true);

    // Description, serial number, rating, room and retest count as filled even when empty. The
    // other bits depend on what was found above, so this has to come after the test group loop.
    filled_ = kAlwaysFilled;
    if (presetTestGroupIndex_ > 0) filled_ |= rowBit(RowTestGroup);
    if (clientText_.length() > 0) filled_ |= rowBit(RowClient);
    if (locationText_.length() > 0) filled_ |= rowBit(RowLocation);

    // A room of "-" is shown as an empty field, while the record keeps the "-".
    fields_[RowRoom]->SetText(kitText(newAsset_.RoomId == "-" ? MoxString() : newAsset_.RoomId).c_str());
    fields_[RowRetest]->SetText(kitText(numberText(newAsset_.RetestFrequency)).c_str());
    // An asset ID given by the opener is taken as it is (cut to the field).
    if (assetId != nullptr && assetId[0] != 0) {
        fields_[RowAssetId]->SetText(assetId);
        // Read back from the field rather than taken from assetId, so that the record holds the
        // text as the field cut it. The ID has not been looked up in the database yet; with the
        // focus set on its row below, saveAnd() does that at the latest.
        newAsset_.AssetId = textOf(fields_[RowAssetId]);
        if (newAsset_.AssetId.length() > 0) filled_ |= rowBit(RowAssetId);
    }
    list_->SetSelected(fields_[RowAssetId]);
}

// ---- rows ------------------------------------------------------------------------

MoxString VelmorUiAddAssetWindow::getRowText(int row) const {
    PegLockGuard g;
    if (row == RowTestGroup)
        return testGroupBox_ != nullptr && testGroupBox_->GetSelected() != nullptr
                   ? textOf(testGroupBox_->GetSelected())
                   : MoxString();
    if (row == RowClient || row == RowLocation) return textOf(displays_[row]);
    return row >= 0 && row < kRows ? textOf(fields_[row]) : MoxString();
}

// Null for a row outside the form. Test group, client and location have no field either, and
// setRowText() and rejected() count on getting null for them.
FormField* VelmorUiAddAssetWindow::getField(int row) const {
    return row >= 0 && row < kRows ? fields_[row] : nullptr;
}

// The one place that knows which kind of widget stands in a row: the combo box, a display prompt
// or a field.
PegThing* VelmorUiAddAssetWindow::rowWidget(int row) const {
    if (row == RowTestGroup) return testGroupBox_;
    if (row == RowClient || row == RowLocation) return displays_[row];
    return row >= 0 && row < kRows ? fields_[row] : nullptr;
}

int VelmorUiAddAssetWindow::rowOf(const PegThing* widget) const {
    // Tested first, as a null pointer would otherwise match a row that has no widget.
    if (widget == nullptr) return -1;
    for (int row = 0; row < kRows; ++row)
        if (rowWidget(row) == widget) return row;
    return -1;
}

int VelmorUiAddAssetWindow::getFocusedRow() const {
    PegLockGuard g;
    return list_ != nullptr ? rowOf(list_->GetSelected()) : -1;
}

void VelmorUiAddAssetWindow::setRowText(int row, const MoxString& text) {
    if (FormField* f = getField(row)) {
        f->SetText(kitText(text).c_str());
        f->Redraw();
    }
}

void VelmorUiAddAssetWindow::focusRow(int row) {
    PegThing* w = rowWidget(row);
    if (w != nullptr && list_ != nullptr && (w->Status() & PSF_ACCEPTS_FOCUS)) list_->SetSelected(w);
}

// Moves the focus one row without wrapping. The limits leave out the client and location rows, so
// a step up from the asset ID or down from the retest row does nothing.
void VelmorUiAddAssetWindow::moveFocus(int row, int step) {
    const int to = row + step;
    if (to < RowAssetId || to > RowRetest) return;
    focusRow(to);
}

// Positions count from 1, because 0 is the "Select test group" line: with three groups 1 to 3 are
// valid, and testGroups_ is indexed with position - 1.
bool VelmorUiAddAssetWindow::hasTestGroupAt(int position) const {
    return position >= 1 && position <= static_cast<int>(testGroups_.size());
}

// ---- the help text, soft keys and pop-ups ------------------------------------------------

void VelmorUiAddAssetWindow::setHelp(int16_t textId) {
    helpTextId_ = textId;
    if (help_ == nullptr) return;
    help_->SetTextId(textId);
    help_->Redraw();
}

void VelmorUiAddAssetWindow::refreshSoftKeys() {
    if (MoxUiScreen* s = getScreen()) s->refreshSoftKeys(false);
}

// The visible side of a complete form: the save help and the label of soft key 5. uncompleted()
// takes both back; neither changes filled_, which is up to the callers.
void VelmorUiAddAssetWindow::completed() {
    setHelp(kTextSaveHelp);
    setSoftKeyLabel(kSoftKey5, kSoftKeySave);
    refreshSoftKeys();
}

void VelmorUiAddAssetWindow::uncompleted() {
    setHelp(kHelpEnter);
    setSoftKeyLabel(kSoftKey5, kNoText);
    refreshSoftKeys();
}

// Sets the row's bit and announces the complete form once, at the bit that completes it. The early
// return saves redrawing the help and the soft keys on every later keystroke.
void VelmorUiAddAssetWindow::accepted(int row) {
    if (filled_ == kComplete) return;
    filled_ |= rowBit(row);
    if (filled_ == kComplete) completed();
}

// Empties the row's field and, for the asset ID and the test group, clears the bit. The other text
// rows keep theirs, since an empty value is valid there.
void VelmorUiAddAssetWindow::rejected(int row) {
    if (FormField* f = getField(row)) {
        f->SetText(u"");
        f->Redraw();
    }
    if (row != RowAssetId && row != RowTestGroup) return;
    // Asked before the bit is cleared: afterwards filled_ could not equal kComplete, and the save
    // label would stay.
    if (filled_ == kComplete) uncompleted();
    filled_ &= static_cast<uint16_t>(~rowBit(row));
}

// Shows a pop-up only when the screen has none, and returns whether it did. popUpState_ changes
// only on success, so it never names a pop-up that was not opened.
bool VelmorUiAddAssetWindow::openPopUp(int16_t messageId, int16_t titleId, uint32_t mask, int state) {
    MoxUiScreen* s = getScreen();
    if (s == nullptr || s->getPopUp() != nullptr) return false;
    s->showPopUp(messageId, titleId, mask, kPopUpStyle, 0);
    popUpState_ = state;
    return true;
}

// For pop-ups closed from here. Those opened with kCloseOnEnter or kCloseOnEsc close on the key
// themselves, and keyHandler() then only resets the state.
void VelmorUiAddAssetWindow::closePopUp() {
    if (MoxUiScreen* s = getScreen()) s->closePopUp();
    popUpState_ = NoPopUp;
    popUpKey_ = 0;
}

void VelmorUiAddAssetWindow::databaseFailure() {
    openPopUp(kTextDatabaseFailure, kTitleError, MoxUiPopUp::kCloseOnEnter, DatabaseFailure);
}

// ---- checking a row --------------------------------------------------------------------

bool VelmorUiAddAssetWindow::checkRow(int row, const MoxString* text, int position, bool final) {
    // The single gate for values entered in the form. `text` is used by the text rows and
    // `position` by the test group; `final` is false while the user is still typing. The result is
    // passed on to accepted() or rejected(), so a refused value also empties its field.
    PegLockGuard g;
    const MoxString value = text != nullptr ? *text : MoxString();
    bool ok = false;
    switch (row) {
        case RowAssetId: {
            setBackground(fields_[RowAssetId], kWhite);
            if (value.length() == 0) break;
            // While typing, a non-empty ID sets the row's bit without a database query, but is not
            // put into newAsset_. saveAnd() notices the difference and makes the final check.
            if (!final) {
                ok = true;
                break;
            }
            int32_t count = 0;
            if (countAssetsOfCurrentClient(value, count) != 0) {
                databaseFailure();
                break;
            }
            // The ID has to be unique among the current client's assets, not only within the
            // location.
            if (count == 0) {
                newAsset_.AssetId = value;
                ok = true;
                break;
            }
            // In add mode a used ID is simply refused. The timer is started only if the message
            // was really opened, since it closes whatever pop-up is there when it ends.
            if (!testGroupPreset_) {
                if (openPopUp(kTextExists, kTitleInformation, 0, TimedInformation)) SetTimer(kInfoTimer, kInfoTicks, 0);
                refusedTones();
                break;
            }
            // The ID under review belongs to an existing asset, so finding it in the database is
            // expected.
            if (reviewing_) {
                ok = true;
                break;
            }
            bool found = false;
            if (findClientAsset(value, currentClient_, existingAsset_, found) != 0 || !found) break;
            // Only an asset with the run's own test group can receive its results, so only then is
            // the question asked. `ok` stays false, which empties the ID field while the question
            // is open; reviewExisting() writes the ID back if the answer is yes.
            if (existingAsset_.TestGroupIndex == newAsset_.TestGroupIndex) {
                openPopUp(kTextExistsQuestion, kTitleWarning, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc,
                          ExistingQuestion);
            } else {
                if (openPopUp(kTextExistsOtherGroup, kTitleInformation, 0, TimedInformation))
                    SetTimer(kInfoTimer, kInfoTicks, 0);
                refusedTones();
            }
            break;
        }
        case RowTestGroup:
            if (hasTestGroupAt(position)) {
                newAsset_.TestGroupIndex = testGroups_[position - 1].TestGroupIndex;
                ok = true;
            }
            break;
        case RowDescription:
            newAsset_.Description = storedText(value);
            ok = true;
            break;
        case RowSerialNumber:
            newAsset_.SerialNumber = storedText(value);
            ok = true;
            break;
        case RowRoom:
            newAsset_.RoomId = storedText(value);
            ok = true;
            break;
        case RowRating:
        case RowRetest: {
            // Both number rows share the code below; `stored` refers to the member that belongs to
            // the row.
            int32_t& stored = row == RowRating ? newAsset_.FuseRating : newAsset_.RetestFrequency;
            if (value.length() == 0) {
                stored = 0;
                ok = true;
                break;
            }
            // An unfinished number is neither parsed nor stored: the record keeps its last value
            // until the final check.
            if (!final) {
                ok = true;
                break;
            }
            int32_t number = 0;
            // Only the retest frequency has an upper limit here; a rating just has to be readable
            // by parseDigits().
            ok = parseDigits(value, number) && (row == RowRating || number <= kMaxRetestFrequency);
            // A refused number leaves its row empty, which stands for 0.
            stored = ok ? number : 0;
            break;
        }
        default:
            break;
    }
    if (ok)
        accepted(row);
    else
        rejected(row);
    return ok;
}

// ---- the previous asset and the next free ID -----------------------------------------------

int VelmorUiAddAssetWindow::nextAssetId(const MoxString& id, MoxString& next) {
    // Candidates are counted with the same function checkRow() uses, so an ID found here is free
    // by the same rule. A positive result is a database error; other results than NextIdFound mean
    // that no ID was found.
    return nextFreeAssetId(
        id, next,
        [](const MoxString& candidate, int32_t& count) { return countAssetsOfCurrentClient(candidate, count); },
        kNextIdTries);
}

// Copies previousAsset_ into the form, with the next free asset ID if `nextId` is set. Returns
// true only if such an ID was found; the caller then has to run checkRow() on it, as the ID's bit
// is left clear here.
bool VelmorUiAddAssetWindow::fillFromPreviousAsset(bool nextId) {
    PegLockGuard g;
    // Kept aside because the copy overwrites the whole record. The index of the copied row is
    // dropped as well, since this will be a new asset.
    const int32_t location = newAsset_.LocationIndex;
    newAsset_ = previousAsset_;
    newAsset_.AssetIndex = 0;
    newAsset_.LocationIndex = location;
    // The run's group wins over the group of the copied asset.
    if (saveResultsMode_ && presetTestGroupIndex_ > 0) newAsset_.TestGroupIndex = presetTestGroupIndex_;
    bool freeId = false;
    if (previousAsset_.AssetId.length() == 0) {
        // The location has no asset: an empty form.
        testGroupBox_->SetSelectedIndex(0);
        for (int row : {RowAssetId, RowDescription, RowSerialNumber, RowRating, RowRoom, RowRetest})
            setRowText(row, MoxString());
        setBackground(fields_[RowAssetId], kWhite);
        // The emptied number rows stand for 0.
        newAsset_.FuseRating = 0;
        newAsset_.RetestFrequency = 0;
        // Back to the state of a fresh form: the test group has to be chosen again unless it is
        // preset.
        filled_ = kAlwaysFilled;
        if (clientText_.length() > 0) filled_ |= rowBit(RowClient);
        if (locationText_.length() > 0) filled_ |= rowBit(RowLocation);
        if (presetTestGroupIndex_ > 0) filled_ |= rowBit(RowTestGroup);
    } else {
        // Starts with everything but the ID filled; the bits of rows that turn out to have no
        // value are taken off below.
        filled_ = kAllButId;
        if (!saveResultsMode_) {
            // Entry 0 stands for not found. With group indexes 4, 9 and 11 in the box and 9 in the
            // copied asset, entry 2 has place 2, testGroups_[1] matches and entry 2 is selected.
            int entry = 0;
            for (size_t e = 0; e < entryPlaces_.size(); ++e) {
                const int place = entryPlaces_[e];
                if (place > 0 && testGroups_[place - 1].TestGroupIndex == newAsset_.TestGroupIndex) {
                    entry = static_cast<int>(e);
                    break;
                }
            }
            testGroupBox_->SetSelectedIndex(entry);
            // A group that no longer exists has to be chosen again.
            if (entry == 0) filled_ &= static_cast<uint16_t>(~rowBit(RowTestGroup));
        } else if (presetTestGroupIndex_ == 0) {
            filled_ &= static_cast<uint16_t>(~rowBit(RowTestGroup));
        }
        if (clientText_.length() == 0) filled_ &= static_cast<uint16_t>(~rowBit(RowClient));
        if (locationText_.length() == 0) filled_ &= static_cast<uint16_t>(~rowBit(RowLocation));
        if (nextId) {
            MoxString next;
            const int r = nextAssetId(previousAsset_.AssetId, next);
            if (r == NextIdFound) {
                newAsset_.AssetId = next;
                freeId = true;
            } else if (r > 0) {
                databaseFailure();
            } else {
                // No free ID fits the field: the copied one has to be changed.
                refusedTones();
            }
        }
        // A copied ID is already in use, so its field is marked until checkRow() sees a change and
        // turns it white again.
        setBackground(fields_[RowAssetId], freeId ? kWhite : kMarked);
        setRowText(RowAssetId, newAsset_.AssetId);
        setRowText(RowDescription, newAsset_.Description);
        setRowText(RowSerialNumber, newAsset_.SerialNumber);
        setRowText(RowRating, numberText(newAsset_.FuseRating));
        setRowText(RowRoom, newAsset_.RoomId);
        setRowText(RowRetest, numberText(newAsset_.RetestFrequency));
    }
    // Both branches leave the ID's bit clear, so the form is incomplete here even if it was
    // complete before the copy.
    setHelp(kHelpEnter);
    setSoftKeyLabel(kSoftKey5, kNoText);
    if (MoxUiScreen* s = getScreen()) s->refresh();
    return freeId;
}

// ---- saving ----------------------------------------------------------------------------

int VelmorUiAddAssetWindow::saveAsset() {
    // A reviewed asset is already stored and its rows are read-only, so there is nothing to write.
    if (reviewing_) return 0;
    int r = 0;
    // Remembered before the insert below sets the flag, to tell a first attempt from a repeated
    // one.
    const bool retry = pendingInsert_;
    if (!pendingInsert_) {
        newAsset_.DateTimeAdded = storageNow();
        r = insertAsset(newAsset_);
        if (r == 0) {
            // From here on the row exists. If reading it back fails, the flag stays set and the
            // next attempt skips the insert, so the asset is not added twice. inserted_ keeps the
            // values as written, because the form may change before then.
            pendingInsert_ = true;
            inserted_ = newAsset_;
        }
    }
    AssetRecord back;
    if (r == 0) {
        // The new row has the highest AssetIndex of its location: read back,
        // and taken only when it is the row just written.
        bool found = false;
        r = readNewestAsset(inserted_.LocationIndex, back, found);
        const bool ours = r == 0 && found && back.AssetId == inserted_.AssetId &&
                          back.DateTimeAdded == inserted_.DateTimeAdded &&
                          back.LocationIndex == inserted_.LocationIndex;
        if (!ours) {
            // The newest row was another one or could not be read, so the row is searched for by
            // the values written. Not finding it counts as a database error.
            r = findInsertedAsset(inserted_, back, found);
            if (r == 0 && !found) r = err::DbOperation;
        }
    }
    if (r == 0 && retry) {
        // Written by an earlier attempt whose read-back failed: the values
        // on the form now go into that row.
        newAsset_.AssetIndex = back.AssetIndex;
        newAsset_.DateTimeAdded = back.DateTimeAdded;
        r = updateAsset(newAsset_);
        if (r == 0) back = newAsset_;
    }
    if (r != 0) {
        databaseFailure();
        refusedTones();
        return r;
    }
    // The record now carries the AssetIndex given by the database, which saveAnd() sends on.
    newAsset_ = back;
    pendingInsert_ = false;
    return 0;
}

// Saves and then leaves: with `test` to the test of this asset, otherwise to saving the run's
// results or to the main menu, depending on the mode. A check or save that fails leaves the form
// open.
void VelmorUiAddAssetWindow::saveAnd(bool test) {
    // After an insert that could not be read back, the checks are skipped: the ID is in the
    // database by then, and checkRow() would refuse it as a duplicate of itself.
    if (!pendingInsert_) {
        const int row = getFocusedRow();
        // The focused field may hold text that had no final check yet, as the save key does not
        // move the focus. Fields made read-only by a review are left out.
        if (isTextRow(row) && (fields_[row]->Style() & EF_EDIT) != 0) {
            const MoxString text = textOf(fields_[row]);
            if (!checkRow(row, &text, 0, true)) return;
        }
        // An asset ID typed but never checked in final mode is checked now.
        if (!reviewing_ && textOf(fields_[RowAssetId]) != newAsset_.AssetId) {
            const MoxString text = textOf(fields_[RowAssetId]);
            if (!checkRow(RowAssetId, &text, 0, true)) return;
        }
        if (!isComplete()) return;
    }
    if (saveAsset() != 0 || getController() == nullptr) return;
    // Set before the event is sent, so that a further key cannot save or leave a second time.
    active_ = false;
    const int32_t index = reviewing_ ? existingAsset_.AssetIndex : newAsset_.AssetIndex;
    if (test)
        sendToController(new EvMoxUiStartTest(index, 0));
    else if (saveResultsMode_)
        sendToController(new EvTGCSaveResults(index));
    else
        sendToController(new EvMoxUiMainMenu());
}

// ---- reviewing an existing asset ---------------------------------------------------------

void VelmorUiAddAssetWindow::reviewExisting() {
    // Shows the existing asset in place of the new one, with only the asset ID still editable.
    // newAsset_ is left alone, so leaveReview() can bring the user's own values back.
    reviewing_ = true;
    focusRow(RowAssetId);
    setBackground(fields_[RowAssetId], kWhite);
    setRowText(RowAssetId, existingAsset_.AssetId);
    setRowText(RowDescription, existingAsset_.Description);
    setRowText(RowSerialNumber, existingAsset_.SerialNumber);
    setRowText(RowRating, numberText(existingAsset_.FuseRating));
    setRowText(RowRoom, existingAsset_.RoomId);
    setRowText(RowRetest, numberText(existingAsset_.RetestFrequency));
    for (int row = RowDescription; row <= RowRetest; ++row) {
        fields_[row]->setEditable(false, kGrey);
        fields_[row]->Redraw();
    }
    // The same colour selected or not makes the box look inactive. Its entry need not change, as
    // the question is asked only for an asset of the preset group.
    testGroupBox_->SetColor(PCI_NORMAL, kWhite);
    testGroupBox_->SetColor(PCI_SELECTED, kWhite);
    testGroupBox_->SetColor(PCI_STEXT, kBlack);
    testGroupBox_->Redraw();
    // Set directly instead of through accepted(), since the stored asset needs no row checks.
    filled_ = kComplete;
    setHelp(kTextSaveHelp);
    setSoftKeyLabels(kNoText, kNoText, kKeepLabel, kKeepLabel, kSoftKeySave);
    if (MoxUiScreen* s = getScreen()) {
        s->setKeepSoftKeyPanel(false);
        s->refreshSoftKeys(false);
    }
}

// Undoes reviewExisting(): the rows are editable again and show newAsset_. The ID field is not
// touched, because it usually holds the different ID that ended the review; its bit is left to the
// check that follows.
void VelmorUiAddAssetWindow::leaveReview() {
    reviewing_ = false;
    // Soft key 2 gets its label back below, so it has to work again too.
    copyNext_ = false;
    testGroupBox_->SetColor(PCI_NORMAL, kWhite);
    testGroupBox_->SetColor(PCI_SELECTED, kBlue);
    testGroupBox_->SetColor(PCI_STEXT, kWhite);
    testGroupBox_->Redraw();
    for (int row = RowDescription; row <= RowRetest; ++row) fields_[row]->setEditable(true, kWhite);
    setRowText(RowDescription, newAsset_.Description);
    setRowText(RowSerialNumber, newAsset_.SerialNumber);
    setRowText(RowRating, numberText(newAsset_.FuseRating));
    setRowText(RowRoom, newAsset_.RoomId);
    setRowText(RowRetest, numberText(newAsset_.RetestFrequency));
    setSoftKeyLabels(kSoftKeyCopy, kSoftKeyCopyNext, kKeepLabel, kKeepLabel, kKeepLabel);
    if (MoxUiScreen* s = getScreen()) {
        s->setKeepSoftKeyPanel(false);
        s->refreshSoftKeys(false);
    }
}

// Reopens the form that saveAnd() ended, so that its keys work again after the results could not
// be saved.
void VelmorUiAddAssetWindow::resumeAfterFailedSave() {
    saveErrorShown_ = false;
    active_ = true;
}

void VelmorUiAddAssetWindow::emptyAssetId() {
    // The asset the form names is given up with its ID: the form is no
    // longer complete until another is entered.
    if (reviewing_) leaveReview();
    // Without this, the same ID typed again would equal the record's, and saveAnd() would not see
    // it as unchecked.
    newAsset_.AssetId.clear();
    rejected(RowAssetId);
}

// ---- messages and keys ----------------------------------------------------------------------

int VelmorUiAddAssetWindow::Message(const PegMessage& msg) {
    // Comes before the active_ test because the form has already ended when this error is shown.
    if (msg.wType == PM_KEY && saveErrorShown_) {
        const int key = msg.iData;
        if (key == MoxUiKeys::Enter || key == MoxUiKeys::TestPressed || key == MoxUiKeys::Esc) {
            // The key answers the test-group controller's error and nothing else.
            saveErrorShown_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorTestGroup, new EvMoxUiOkKey());
            return 0;
        }
    }
    if (!active_) return MoxUiWindow::Message(msg);
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
        signal(msg);
        return 0;
    }
    switch (msg.wType) {
        case PM_TIMER:
            if (msg.iData == kInfoTimer) {
                // The timer is stopped at its first tick, as it serves one message only.
                KillTimer(kInfoTimer);
                closePopUp();
            }
            return MoxUiWindow::Message(msg);
        case PM_KEY:
            keyHandler(msg);
            return 0;
        case FIRST_USER_MESSAGE:
            scanned(msg);
            return MoxUiWindow::Message(msg);
        default:
            return MoxUiWindow::Message(msg);
    }
}

void VelmorUiAddAssetWindow::signal(const PegMessage& msg) {
    // A signal number is FIRST_SIGNAL + 16 * widget ID + code: an offset of 53 is code 5 from
    // widget 3.
    const int id = (msg.wType - FIRST_SIGNAL) / 16;
    const int code = (msg.wType - FIRST_SIGNAL) % 16;
    const int row = rowOfId(id);
    if (row < 0) return;
    if (row == RowTestGroup) {
        if (code == PSF_LIST_SELECT) {
            // The entry's ID less 1 is the group's position. The "Select test group" line gives 0,
            // which checkRow() refuses, so choosing it makes a complete form incomplete again.
            checkRow(RowTestGroup, nullptr, msg.iData - 1, true);
        } else if (code == PSF_KEY_RECEIVED) {
            if (msg.iData == MoxUiKeys::Up) moveFocus(row, -1);
            if (msg.iData == MoxUiKeys::Down) moveFocus(row, 1);
        }
        return;
    }
    if (!isTextRow(row)) return;
    if (code != PSF_TEXT_EDIT && code != PSF_TEXT_EDITDONE && code != PSF_FOCUS_RECEIVED) return;
    // During a review an edited ID ends it and is then checked like any other; while the ID is
    // unchanged, the focus is brought back to its row.
    if (reviewing_) {
        if (textOf(fields_[RowAssetId]) != existingAsset_.AssetId)
            leaveReview();
        else
            focusRow(RowAssetId);
    }
    const MoxString text = textOf(fields_[row]);
    // Typing gets the light check, a finished edit the final one. Focus arriving on a row is a
    // final check only for the asset ID or an empty row; on other rows with text nothing is
    // checked.
    if (code == PSF_TEXT_EDIT)
        checkRow(row, &text, 0, false);
    else if (code == PSF_TEXT_EDITDONE || row == RowAssetId || text.length() == 0)
        checkRow(row, &text, 0, true);
}

void VelmorUiAddAssetWindow::scanned(const PegMessage& msg) {
    // A pop-up is about the form as it stands (the existing asset's
    // question, the abort question, the test-group controller's own over
    // the form): a scan waits until it is answered.
    MoxUiScreen* s = getScreen();
    if (popUpState_ != NoPopUp || (s != nullptr && s->getPopUp() != nullptr)) return;
    // A scan goes into the focused row, provided that it is a text row that can be edited now.
    const int row = getFocusedRow();
    if (!isTextRow(row) || (fields_[row]->Style() & EF_EDIT) == 0) return;
    const MoxString text =
        scannedText(static_cast<const char*>(msg.pData), row == RowAssetId ? kAssetIdLength : kTextLength);
    // Another ID than the reviewed asset's names another asset.
    if (reviewing_ && row == RowAssetId && text != existingAsset_.AssetId) leaveReview();
    // Checked before it is shown: a refused scan leaves the row empty, and an accepted one is
    // already in the record when the field gets it.
    if (!checkRow(row, &text, 0, true)) return;
    fields_[row]->SetText(kitText(text).c_str());
    fields_[row]->Redraw();
}

void VelmorUiAddAssetWindow::leaving(const PegMessage& msg) {
    const int key = msg.iData;
    if (popUpState_ != NoPopUp) return;
    if (saveResultsMode_) {
        if (key == MoxUiKeys::Esc) {
            // In save-results mode the controller decides about leaving, so the form stays active
            // and only gives up its asset ID.
            sendToController(new EvMoxUiBack());
            emptyAssetId();
        } else if (key == MoxUiKeys::Home) {
            sendToController(new EvMoxUiMainMenu());
        }
        return;  // the run's results wait: quick test and power do nothing
    }
    // Only a complete form is worth a question. The key is remembered so that Enter can carry out
    // what was asked for; an incomplete form is left at once and the base handles the key.
    if (isComplete()) {
        if (openPopUp(kTextAbortQuestion, kTitleWarning, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc,
                      AbortQuestion))
            popUpKey_ = key;
        return;
    }
    active_ = false;
    MoxUiWindow::keyHandler(msg);
}

void VelmorUiAddAssetWindow::keyHandler(const PegMessage& msg) {
    // The rest of the method can rely on an active form. popUpState_ then decides for each key
    // whether it answers a pop-up, is ignored or acts on the form.
    if (!active_) {
        passKeyWhenEnded(this, msg);
        return;
    }
    const int key = msg.iData;
    switch (key) {
        case MoxUiKeys::TestPressed:
            if (popUpState_ != NoPopUp) return;
            // With this flag set, TEST belongs to the controller and does not save the asset.
            if (testKeyEnabled_) {
                sendToController(new EvMoxUiTestOn());
                return;
            }
            if (isComplete()) saveAnd(true);
            return;
        case MoxUiKeys::SoftKey5:
            if (popUpState_ == NoPopUp && isComplete()) saveAnd(false);
            return;
        case MoxUiKeys::SoftKey1:
            if (reviewing_ || popUpState_ != NoPopUp) return;
            // Copying the asset again with its own ID makes soft key 2 available once more.
            if (copyNext_) {
                copyNext_ = false;
                setSoftKeyLabel(kSoftKey2, kSoftKeyCopyNext);
            }
            fillFromPreviousAsset(false);
            return;
        case MoxUiKeys::SoftKey2: {
            // Works once: copyNext_ blocks a second press until soft key 1 or the end of a review
            // clears it.
            if (reviewing_ || popUpState_ != NoPopUp || copyNext_) return;
            // Cleared before the copy, which ends by refreshing the screen.
            setSoftKeyLabel(kSoftKey2, kNoText);
            const bool freeId = fillFromPreviousAsset(true);
            copyNext_ = true;
            if (freeId) {
                const MoxString text = textOf(fields_[RowAssetId]);
                // The light check is enough, as the ID was just found free and is already in
                // newAsset_. It sets the last missing bit and may complete the form.
                checkRow(RowAssetId, &text, 0, false);
            }
            return;
        }
        case MoxUiKeys::Enter:
            switch (popUpState_) {
                case AbortQuestion: {
                    const int remembered = popUpKey_;
                    active_ = false;
                    popUpState_ = NoPopUp;
                    popUpKey_ = 0;
                    // Power and quick test go on to the base as a new key message, since the
                    // original key was held back for the question. Esc and home both lead to the
                    // main menu.
                    if (remembered == MoxUiKeys::Power || remembered == MoxUiKeys::QuickTest)
                        MoxUiWindow::keyHandler(PegMessage::Key(remembered, 0, this));
                    else
                        sendToController(new EvMoxUiMainMenu());
                    return;
                }
                case DatabaseFailure:
                    popUpState_ = NoPopUp;
                    return;
                case ExistingQuestion:
                    popUpState_ = NoPopUp;
                    reviewExisting();
                    return;
                case NoPopUp:
                    if (saveResultsMode_) {
                        // Without a pop-up, Enter in save-results mode ends the form and leaves
                        // the next step to the controller.
                        active_ = false;
                        sendToController(new EvMoxUiOkKey());
                    }
                    MoxUiWindow::keyHandler(msg);
                    return;
                default:
                    MoxUiWindow::keyHandler(msg);
                    return;
            }
        case MoxUiKeys::Esc:
            // Esc is the "no" to either question: the form stays open. After the question about an
            // existing asset, the ID field is empty and waits for another ID.
            if (popUpState_ == AbortQuestion || popUpState_ == ExistingQuestion) {
                popUpState_ = NoPopUp;
                popUpKey_ = 0;
                return;
            }
            // The database error is answered with Enter and the timed message ends by itself, so
            // Esc does nothing on them.
            if (popUpState_ != NoPopUp) return;
            leaving(msg);
            return;
        case MoxUiKeys::Home:
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Power:
            leaving(msg);
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            // The focus stays where it is while a pop-up is open, so its answer meets the form as
            // it was when the question was asked.
            if (popUpState_ != NoPopUp) return;
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

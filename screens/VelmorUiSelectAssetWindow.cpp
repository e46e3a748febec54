/*
 * Lets the user pick an asset, or in test mode a test group instead, by typing, scanning or
 * choosing from a list, shows the asset's data in nine rows and hands the choice to the controller
 * as an event. Message and keyHandler take the input and pass it to the look-ups, which leave
 * their result in shownAsset_ or selectedGroup_; the display and action methods work from those
 * two. entryState_ tells which widgets stand in rows 0 and 1, and popUpState_ which pop-up of this
 * window still waits for its end and holds most keys back. Groups and the current client must be
 * loaded before an asset is looked up or shown. Once leave has sent an event, active_ is false and
 * the window acts on no further input but the power key.
 */
#include "screens/VelmorUiSelectAssetWindow.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/DatabaseQuery.h"
#include "core/MoxEvents.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegNormalList.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegTextTable.h"
#include "screens/TestGroupEditBuffer.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace {

// ---- texts ----------------------------------------------------------------------
constexpr int16_t kTabTest = txt::TestAsset;
constexpr int16_t kTabView = txt::ViewTestResults;
constexpr int16_t kHelpTest = txt::EnterAssetIdOrTest;
constexpr int16_t kHelpView = txt::EnterAssetIdPressSearch;
constexpr int16_t kLabels[VelmorUiSelectAssetWindow::kRows] = {
    txt::AssetId, txt::TestGroup,        txt::Description, txt::SerialNumber, txt::FuseOrVaRating,
    txt::RoomId,  txt::RetestFrequencyM, txt::Client,      txt::Location};
constexpr int16_t kTextDatabaseFailure = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kTextAssetMissing = txt::AssetDoesNotExistDo;
constexpr int16_t kTextReading = txt::ReadingTestResultsPleaseWait;
constexpr int16_t kTextGroupMissing = txt::TestGroupDoesNotExist;
constexpr int16_t kTextNext = txt::Next;
constexpr int16_t kTextPrevious = txt::Previous;
constexpr int16_t kTitleMessage = txt::Message;
constexpr int16_t kTitleError = txt::Error345;
constexpr int16_t kTitleInformation = txt::Information346;
// Soft-key glyphs.
constexpr int16_t kKeyList = txt::V;
constexpr int16_t kKeyView = txt::W;
constexpr int16_t kKeyGroup = txt::Z;
constexpr int16_t kKeyAdd = txt::E;
constexpr int16_t kKeyEdit = txt::G;

// ---- layout ------------------------------------------------------------------------
constexpr int kLabelFont = 33;
constexpr int kValueFont = 34;
constexpr int kRowHeight = 16;
constexpr int kRowGap = 1;  // rows 17 pixels apart
constexpr int kHelpFont = 33;
constexpr int kHelpChars = 1000;
constexpr uint16_t kPopUpStyle = FF_RAISED;  // 4
constexpr int kErrorColours = 1;
constexpr int kPlainColours = 0;

// ---- the asset database ---------------------------------------------------------------
// Reads do not ask for a remount: the manager mounts the partition when it
// is not mounted read-write already.
constexpr bool kReadMount = false;
// Values for the kind and subKind of a DatabaseQuery, then column counts and positions. In the
// queries by row id and in the group query, the output pointers are placed by column position, so
// a wrong position here writes a value into the wrong variable.
constexpr int kQueryByRowId = 1;
constexpr int kQueryOrdered = 4;
constexpr int kQueryCount = 11;
constexpr int kQueryJoined = 12;
// The subKind values go with kQueryJoined only; the other kinds used here leave subKind alone.
constexpr int kSubCountClientAssets = 13;
constexpr int kSubClientAssetPage = 9;
constexpr int kSubAssetById = 10;
constexpr int kClientColumns = 9;
constexpr int kClientIdColumn = 5;
constexpr int kLocationColumns = 8;
constexpr int kLocationClientColumn = 5;
constexpr int kLocationIdColumn = 6;
constexpr int kGroupColumns = 5;
constexpr int kGroupIndexColumn = 0;
constexpr int kGroupIdColumn = 3;
constexpr int kParameterColumns = 2;
// Rows of the current-parameters table: row 1 holds the index of the current client, row 2 that of
// the current location.
constexpr int kCurrentClientRow = 1;
constexpr int kCurrentLocationRow = 2;

// The two tones of a refused input.
void refusalTones() {
    // Waits only for a tone that was accepted (result 0), so that the second one starts after the
    // first has ended. The caller is held up for both.
    if (Buzzer_Beep(200, 45) == 0) Buzzer_Wait();
    if (Buzzer_Beep(150, 35) == 0) Buzzer_Wait();
}

// Points into the string's own buffer: the result is good only while the string lives unchanged. A
// string without a buffer gives an empty text, so that the widgets get no null pointer.
const PEGCHAR* kitText(const MoxString& s) {
    const unsigned short* units = s.getBuffer();
    return units != nullptr ? reinterpret_cast<const PEGCHAR*>(units) : u"";
}

// A null text becomes an empty string, so that callers need to test length() only.
MoxString fromKit(const PEGCHAR* text) {
    return text != nullptr ? MoxString(reinterpret_cast<const char16_t*>(text)) : MoxString();
}

// Texts handed to the controller by pointer: copies that outlive the window
// (the controller copies each as it takes the event).
MoxString* handOff(const MoxString& text) {
    // Four slots used in turn: hand-offs 0, 1, 2, 3 take slots 0 to 3 and hand-off 4 writes slot 0
    // again. A pointer therefore keeps its text until the fourth hand-off after it. The counter is
    // atomic so that two threads do not draw the same number.
    static MoxString ring[4];
    static std::atomic<unsigned> next{0};
    MoxString* slot = &ring[next++ % 4];
    *slot = text;
    return slot;
}

// Only the resting background differs between widgets; a selected one is white on blue throughout.
void setColours(PegThing* t, PegColorValue background) {
    t->SetColor(PCI_NORMAL, background);
    t->SetColor(PCI_SELECTED, BLUE);
    t->SetColor(PCI_NTEXT, BLACK);
    t->SetColor(PCI_STEXT, WHITE);
}

// The value column: a vertical list whose rows' signals go on to the window.
class ValueList : public PegNormalList {
public:
    explicit ValueList(const PegRect& rect) : PegNormalList(rect, 0, FF_NONE) {
        SetGap(kRowGap);
        RemoveStatus(PSF_SHOW_FOCUS);
    }
    int Message(const PegMessage& msg) override {
        // Signals of the rows go to the window, whose Message tells them apart by widget id and
        // source. The list's own signals and everything outside the signal range stay with the
        // list, as does everything while it has no parent.
        if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE && msg.pSource != this && Parent() != nullptr)
            return Parent()->Message(msg);
        return PegNormalList::Message(msg);
    }
};

}  // namespace

// ============================================================================ building

VelmorUiSelectAssetWindow::VelmorUiSelectAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* text,
                                                     bool testMode)
    : MoxUiWindow(rect, style), testMode_(testMode) {
    area_ = GetReal();
    // Sized once for a whole page: loadAssetList writes into the entries by index and binds
    // pointers to them, and does not grow the vector.
    assets_.resize(kPageSize);
    // Groups and parameters come first: readAssetById passes currentClient_ on, and showAsset
    // looks the group's name up in groups_ and shows clientId_.
    loadTestGroups();
    readCurrentParameters();

    // An initial text (a scanned ID) is taken when the field can hold it.
    MoxString initial = fromKit(text);
    // A text that is too long is dropped whole, not cut, since a shortened ID could be that of
    // another asset.
    if (initial.length() > kAssetIdLength) initial.clear();
    // Only the record is read here, because the widgets do not exist yet; showAsset follows after
    // buildWidgets. An ID that is not found opens no pop-up and simply stays in the field.
    const bool found = initial.length() > 0 && readAssetById(initial) == 0;

    setTabTextId(testMode_ ? kTabTest : kTabView);
    if (testMode_)
        setSoftKeyLabels(kKeyList, kKeyGroup, kNoText, kKeyAdd, kKeyEdit);
    else
        setSoftKeyLabels(kKeyList, kNoText, kNoText, kKeyAdd, kKeyEdit);
    // softKey2_ mirrors the label of the second key; fieldTextChanged compares against it to see
    // whether the label has to change.
    softKey2_ = getSoftKey(1)->label;

    buildWidgets(initial.length() > 0 ? kitText(initial) : nullptr);
    if (found) showAsset(shownAsset_.AssetIndex);
}

void VelmorUiSelectAssetWindow::buildWidgets(const PEGCHAR* text) {
    // The label column is as wide as its widest text in the current language table, plus 6 pixels;
    // the values take the rest of the width.
    const PegFont* labelFont = PegFontTable::Get(kLabelFont);
    int labelWidth = 0;
    for (int16_t id : kLabels) labelWidth = std::max(labelWidth, PegFontTable::TextWidth(lookupUiText(id), labelFont));
    labelWidth += 6;
    const int left = area_.wLeft + 2;
    const int top = area_.wTop + 3;
    const int valueLeft = left + labelWidth;
    const int valueRight = area_.wRight - 3;
    const int pitch = kRowHeight + kRowGap;

    for (int row = 0; row < kRows; ++row) {
        // With a pitch of 17, row 0 starts at top + 1 and row 8 at top + 137. The value list
        // spaces its entries by the same height and gap, so both have to change together or labels
        // and values drift apart.
        const int y = top + kRowGap + row * pitch;
        auto* label =
            new PegPrompt(PegRect(left, y, valueLeft - 2, y + kRowHeight - 1), kLabels[row], 0, FF_NONE | TJ_LEFT);
        label->SetFont(kLabelFont);
        setColours(label, WHITE);
        // The labels are kept out of the focus, so that the arrows move through the values only.
        label->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SELECTABLE | PSF_SHOW_FOCUS);
        labels_[row] = label;
        Add(label, false);
    }

    const int valueWidth = valueRight - valueLeft + 1;
    // The position 0, 0 is a placeholder: the list lays its entries out itself, and only the size
    // counts.
    assetField_ = new VelmorUiEditField(PegRect(0, 0, valueWidth - 1, kRowHeight - 1), -1, kAssetFieldId,
                                        AF_ENABLED | EF_EDIT | FF_THIN, kAssetIdLength, false, false, false);
    setColours(assetField_, WHITE);
    // The signals are given as a bit mask. PSF_TEXT_EDIT reports each change of the text and
    // drives fieldTextChanged; PSF_TEXT_EDITDONE reports the finished entry and starts the
    // look-up.
    assetField_->SetSignals(static_cast<uint16_t>((1u << PSF_TEXT_EDIT) | (1u << PSF_TEXT_EDITDONE)));
    if (text != nullptr) assetField_->SetText(text);
    // Rows 1 to 8 start out as prompts. A prompt for row 0 and a group field are made in test mode
    // only, as only there can row 1 become the input; both start outside the list and wait for
    // setRowWidget.
    for (int row = 1; row < kRows; ++row) prompts_[row] = makeValuePrompt(row);
    if (testMode_) {
        prompts_[0] = makeValuePrompt(0);
        groupField_ = new VelmorUiEditField(PegRect(0, 0, valueWidth - 1, kRowHeight - 1), -1, kGroupFieldId,
                                            AF_ENABLED | EF_EDIT | FF_THIN, kGroupIdLength, false, false, false);
        setColours(groupField_, WHITE);
        groupField_->SetSignals(static_cast<uint16_t>((1u << PSF_TEXT_EDIT) | (1u << PSF_TEXT_EDITDONE)));
        if (text != nullptr) groupField_->SetText(text);
    }

    values_ = new ValueList(PegRect(valueLeft, top, valueRight, top + kRows * pitch + kRowGap));
    // Added in row order: rowWidget takes the entry's position for the row number, so each row
    // must stay exactly one entry.
    values_->AddToEnd(assetField_, false);
    for (int row = 1; row < kRows; ++row) values_->AddToEnd(prompts_[row], false);
    values_->SetSelected(assetField_);

    const int helpTop = top + kRows * pitch + 6;
    helpBox_ = new PegTextBox(PegRect(left, helpTop, valueRight, helpTop + 48), 0, FF_NONE | TJ_LEFT, kHelpChars);
    helpBox_->SetTextId(testMode_ ? kHelpTest : kHelpView);
    helpBox_->SetFont(kHelpFont);
    helpBox_->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SELECTABLE | PSF_SHOW_FOCUS);
    Add(helpBox_, false);
    // Last, so that the value list is the first child and takes the focus.
    Add(values_, false);
}

PegPrompt* VelmorUiSelectAssetWindow::makeValuePrompt(int row) {
    (void)row;
    const int width = area_.Width();
    auto* prompt = new PegPrompt(PegRect(0, 0, width - 1, kRowHeight - 1), u"", 0, FF_NONE | TJ_LEFT);
    prompt->SetFont(kValueFont);
    // Light grey is the resting colour of a value; displayShownAsset and clearDisplay bring the
    // location row back to it after yellow.
    setColours(prompt, LIGHTGRAY);
    prompt->RemoveStatus(PSF_SHOW_FOCUS);
    return prompt;
}

// Makes an empty box the size of a row; the caller fills it, owns it and puts it into its row.
VelmorUiComboBox* VelmorUiSelectAssetWindow::makeListBox(uint16_t id) {
    const int width = values_ != nullptr ? values_->GetClient().Width() : area_.Width();
    auto* box =
        new VelmorUiComboBox(PegRect(0, 0, width - 1, kRowHeight - 1), id, AF_ENABLED | FF_THIN | PS_NOTIFY, true);
    box->SetFont(kValueFont);
    setColours(box, WHITE);
    box->setPassKeysToParent(true);
    return box;
}

VelmorUiSelectAssetWindow::~VelmorUiSelectAssetWindow() {
    // Stopped first, so that no tick is addressed to a window that is going away.
    KillTimer(kPopUpTimer);
    // A pop-up of this window does not stay behind it (its keys would reach
    // nobody, and the one of the reading results closes on no key).
    MoxUiScreen* screen = MoxUiScreen::getInstance();
    // The screen may show another pop-up by now, so it is closed only when it is still the one
    // opened here. popUp_ is merely compared, as the pop-up it points to may already be gone.
    if (popUp_ != nullptr && screen != nullptr && screen == popUpScreen_ && screen->getPopUp() == popUp_)
        screen->closePopUp();
    popUp_ = nullptr;
    // The row widgets that are not in the value list now are this window's.
    PegThing* kept[] = {assetField_, assetList_, prompts_[0], prompts_[1], groupField_, groupList_};
    for (PegThing* t : kept)
        if (t != nullptr && t->Parent() == nullptr) delete t;
}

// ============================================================================ rows

PegThing* VelmorUiSelectAssetWindow::rowWidget(int row) const {
    return values_ != nullptr ? values_->EntryAt(row) : nullptr;
}

// Puts another widget into a row. The one it replaces is only detached: it stays alive without a
// parent, to be used again, deleted by a list builder or freed in the destructor.
void VelmorUiSelectAssetWindow::setRowWidget(int row, PegThing* widget, bool focus) {
    if (values_ == nullptr || widget == nullptr || row < 0 || row >= kRows) return;
    // Held over the whole exchange, during which rows are missing and the positions do not match
    // the row numbers.
    PegLockGuard g;
    if (rowWidget(row) != widget) {
        // The list inserts in front only: the rows above go and come back.
        PegThing* above[kRows] = {};
        // For row 1: entries 0 and 1 are taken out, the new widget goes in front of row 2, and the
        // old entry 0 in front of that. The old entry 1 stays out. The rows below the exchanged
        // one are not touched.
        for (int r = 0; r <= row; ++r) above[r] = rowWidget(r);
        for (int r = 0; r <= row; ++r)
            if (above[r] != nullptr) values_->Remove(above[r], false);
        values_->Add(widget, false);
        for (int r = row - 1; r >= 0; --r)
            if (above[r] != nullptr) values_->Add(above[r], false);
    }
    // Only after the list is complete again, since the focus is set by position.
    if (focus) focusRow(row);
    if (values_->IsVisible()) values_->Redraw();
}

void VelmorUiSelectAssetWindow::focusRow(int row) {
    if (values_ != nullptr) values_->SetSelectedIndex(row);
}

int VelmorUiSelectAssetWindow::getFocusedRow() const {
    return values_ != nullptr ? values_->GetSelectedIndex() : -1;
}

const PEGCHAR* VelmorUiSelectAssetWindow::getRowText(int row) const {
    PegThing* t = rowWidget(row);
    if (t == nullptr) return u"";
    // The text of a combo box is that of its selected entry; with nothing selected the row reads
    // as empty.
    if (t->IsComboBox()) {
        PegThing* selected = static_cast<PegComboBox*>(t)->GetSelected();
        return selected != nullptr && selected->GetText() != nullptr ? selected->GetText() : u"";
    }
    return t->GetText() != nullptr ? t->GetText() : u"";
}

int VelmorUiSelectAssetWindow::getRowColour(int row) const {
    PegThing* t = rowWidget(row);
    return t != nullptr ? t->GetColor(PCI_NORMAL) : -1;
}

// Writes to the row's prompt even when a field or list box stands in the row at the moment, so
// that the text is there once the prompt comes back. A prompt out of the list is not visible and
// is not redrawn. Row 0 has no prompt outside test mode, and the call then does nothing.
void VelmorUiSelectAssetWindow::setRowText(int row, const MoxString& text) {
    PegPrompt* p = row >= 0 && row < kRows ? prompts_[row] : nullptr;
    if (p == nullptr) return;
    p->SetText(kitText(text));
    if (p->IsVisible()) p->Redraw();
}

void VelmorUiSelectAssetWindow::setRowColour(int row, int colour) {
    PegPrompt* p = row >= 0 && row < kRows ? prompts_[row] : nullptr;
    if (p == nullptr) return;
    p->SetColor(PCI_NORMAL, static_cast<PegColorValue>(colour));
    if (p->IsVisible()) p->Redraw();
}

MoxString VelmorUiSelectAssetWindow::fieldText(const VelmorUiEditField* field) const {
    return field != nullptr ? fromKit(field->GetText()) : MoxString();
}

// ============================================================================ database

void VelmorUiSelectAssetWindow::readCurrentParameters() {
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    static const int32_t valueColumn[1] = {1};
    // targets and rows go together by position: client first, location second.
    int32_t* targets[2] = {&currentClient_, &currentLocation_};
    const int rows[2] = {kCurrentClientRow, kCurrentLocationRow};
    for (int k = 0; k < 2; ++k) {
        MoxString value;
        // The value column is number 1, so its target is the second pointer; column 0 is not asked
        // for.
        void* c[kParameterColumns] = {nullptr, &value};
        DatabaseQuery q;
        q.kind = kQueryByRowId;
        q.index = rows[k];
        q.selectCount = 1;
        q.selectColumns = valueColumn;
        *targets[k] = 0;
        if (db.selectRows(DatabaseAsset, MoxAssetDatabase::TableCurrentParameters, &q, c, kReadMount, nullptr,
                          nullptr) != 0)
            continue;
        // The index is stored as text. "12" gives 12, while "0", "-3", "abc" or a missing text
        // give 0, which the rest of the window takes as none. A failed read also leaves 0.
        const char* a = value.toAscii();
        const long n = a != nullptr ? std::strtol(a, nullptr, 10) : 0;
        *targets[k] = n >= 1 && n <= 0x7fffffff ? static_cast<int32_t>(n) : 0;
    }
    clientId_.clear();
    // The client's ID is read once here and shown for every asset, as the assets come from the
    // current client. Without a client it stays empty.
    if (currentClient_ >= 1) {
        static const int32_t idColumn[1] = {kClientIdColumn};
        void* c[kClientColumns] = {};
        // Only the pointer at the wanted column is set; selectColumns names the same column, and
        // the two must agree.
        c[kClientIdColumn] = &clientId_;
        DatabaseQuery q;
        q.kind = kQueryByRowId;
        q.index = currentClient_;
        q.selectCount = 1;
        q.selectColumns = idColumn;
        if (db.selectRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, c, kReadMount, nullptr, nullptr) != 0)
            clientId_.clear();
    }
}

bool VelmorUiSelectAssetWindow::loadTestGroups() {
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    // Set to 0 before anything can fail, so that after a false result the loops over groups_ find
    // nothing, whatever was loaded earlier.
    groupCount_ = 0;
    DatabaseQuery count;
    count.kind = kQueryCount;
    int32_t n = 0;
    // The count only settles whether there is anything to read; how many groups are held comes
    // from the select's own row count.
    if (db.countRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &count, &n, kReadMount) != 0 || n <= 0)
        return false;
    std::vector<void*> c(static_cast<size_t>(kGroupColumns * kMaxGroups), nullptr);
    for (int i = 0; i < kMaxGroups; ++i) {
        groups_[i] = TestGroupEntry();
        // One flat array with five pointers per row: the ID of group 2 is at 5 * 2 + 3 = 13. The
        // columns not needed keep their null pointer.
        c[kGroupColumns * i + kGroupIndexColumn] = &groups_[i].TestGroupIndex;
        c[kGroupColumns * i + kGroupIdColumn] = &groups_[i].TestGroupId;
    }
    DatabaseQuery q;
    q.kind = kQueryOrdered;
    // Sorted by ID, which is then the order in groups_ and in the list box made from it.
    q.orderColumn = kGroupIdColumn;
    q.index = 0;
    q.maxRows = kMaxGroups;
    SelectStatus status;
    if (db.selectRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q, c.data(), kReadMount, &status, nullptr) != 0)
        return false;
    // Limited to the size of groups_, since the other methods index it up to groupCount_.
    groupCount_ = std::clamp<int32_t>(status.rows, 0, kMaxGroups);
    return true;
}

int VelmorUiSelectAssetWindow::readAssetById(const MoxString& id) {
    // Returns 0 when the asset was read, 1 when there is none with that ID and 2 when the database
    // failed. The record shown before is lost in each case, so a caller that gets 1 or 2 has to
    // clear the display as well.
    shownAsset_ = AssetRecord();
    void* c[11];
    // The pointers lead straight into shownAsset_, so the select fills the record without a copy.
    MoxAssetReader::bind(shownAsset_, c);
    DatabaseQuery q;
    q.kind = kQueryJoined;
    q.subKind = kSubAssetById;
    q.value = &id;
    // In this query index carries the client, not a row number as in the queries by row id.
    q.index = currentClient_;
    SelectStatus status;
    if (MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c, kReadMount,
                                                     &status, nullptr) != 0) {
        shownAsset_ = AssetRecord();
        return 2;
    }
    // A select can succeed without finding a row. The record was emptied above, so an ID that is
    // still empty means no such asset.
    return shownAsset_.AssetId.length() > 0 ? 0 : 1;
}

void VelmorUiSelectAssetWindow::loadAssetList() {
    // Both counts start at 0, so that every early return leaves an empty page rather than the rows
    // of the page before.
    pageRows_ = 0;
    totalAssets_ = 0;
    if (currentClient_ < 1) return;
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    // Both queries hold a pointer to this copy, which has to live until the select is done.
    int32_t client = currentClient_;
    DatabaseQuery count;
    count.kind = kQueryJoined;
    count.subKind = kSubCountClientAssets;
    count.value = &client;
    if (db.countRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &count, &totalAssets_, kReadMount) != 0) {
        totalAssets_ = 0;
        return;
    }
    if (totalAssets_ <= 0 || pageOffset_ >= totalAssets_) return;
    // A full page, or what is left behind the offset on the last one; the check above keeps the
    // result at 1 or more.
    const int32_t rows = std::min<int32_t>(totalAssets_ - pageOffset_, kPageSize);
    std::vector<void*> c(static_cast<size_t>(2 * rows));
    for (int32_t i = 0; i < rows; ++i) {
        assets_[i] = AssetListEntry();
        // Two pointers per asset here, not one per table column: asset 3 has its index at 6 and
        // its ID at 7.
        c[2 * i] = &assets_[i].AssetIndex;
        c[2 * i + 1] = &assets_[i].AssetId;
    }
    DatabaseQuery q;
    q.kind = kQueryJoined;
    q.subKind = kSubClientAssetPage;
    q.value = &client;
    q.index = pageOffset_;
    q.maxRows = rows;
    SelectStatus status;
    if (db.selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c.data(), kReadMount, &status, nullptr) != 0)
        return;
    // The rows really delivered count, and no more than were bound.
    pageRows_ = std::clamp<int32_t>(status.rows, 0, rows);
}

void VelmorUiSelectAssetWindow::readLocation() {
    // Works on the LocationIndex of shownAsset_, so the record must be read first. An index below
    // 1 means no location and leaves the row empty.
    locationClient_ = 0;
    locationId_.clear();
    if (shownAsset_.LocationIndex < 1) return;
    static const int32_t columns[2] = {kLocationClientColumn, kLocationIdColumn};
    void* c[kLocationColumns] = {};
    c[kLocationClientColumn] = &locationClient_;
    c[kLocationIdColumn] = &locationId_;
    DatabaseQuery q;
    q.kind = kQueryByRowId;
    q.index = shownAsset_.LocationIndex;
    q.selectCount = 2;
    q.selectColumns = columns;
    if (MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, c, kReadMount,
                                                     nullptr, nullptr) != 0) {
        // Cleared again, in case the failed select had already written one of the two.
        locationClient_ = 0;
        locationId_.clear();
    }
}

// ============================================================================ look-ups

bool VelmorUiSelectAssetWindow::lookUpAsset(const MoxString& text, bool popUps) {
    // True only when the asset was found and is now shown. An empty text asks nothing and leaves
    // the display as it is.
    if (text.length() == 0) return false;
    const int r = readAssetById(text);
    if (r == 2) {
        if (popUps)
            openPopUp(kTextDatabaseFailure, kTitleError, MoxUiPopUp::kCloseOnEnter, DatabaseFailure, kErrorColours);
        clearDisplay();
        return false;
    }
    if (r == 1) {
        // Kept apart because clearDisplay empties the field below; Enter on the question, or soft
        // key 4 later on, hands this ID to the add-asset form.
        pendingAssetId_ = text;
        if (popUps)
            openPopUp(kTextAssetMissing, kTitleInformation, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc,
                      AssetNotFound, kPlainColours);
        clearDisplay();
        return false;
    }
    showAsset(shownAsset_.AssetIndex);
    return true;
}

bool VelmorUiSelectAssetWindow::lookUpTestGroup(const MoxString& text) {
    // Dropped before the search, so that an empty or unknown name leaves 0, which start takes as
    // no group.
    selectedGroup_ = 0;
    if (text.length() == 0) return false;
    // Named as the editor names a group, at most the field's 100 characters.
    MoxString typed;
    typed.assign(text.getBuffer(), std::min(text.length(), static_cast<int>(kGroupIdLength)));
    const MoxString upper = TestGroupRules::groupName(typed);
    for (int i = 0; i < groupCount_; ++i) {
        // Groups without an ID cannot be matched, not even by a name that groupName turns into an
        // empty text.
        if (groups_[i].TestGroupId.length() == 0 || groups_[i].TestGroupId != upper) continue;
        selectedGroup_ = groups_[i].TestGroupIndex;
        if (groupField_ != nullptr) {
            // The field then shows the name in the form in which it is stored, not as it was
            // typed.
            groupField_->SetText(kitText(upper));
            if (groupField_->IsVisible()) groupField_->Redraw();
        }
        return true;
    }
    if (groupField_ != nullptr) {
        groupField_->SetText(u"");
        if (groupField_->IsVisible()) groupField_->Redraw();
    }
    // The close mask is 0, so no key takes this pop-up away; the timer does.
    openPopUp(kTextGroupMissing, kTitleInformation, 0, GroupNotFound, kPlainColours);
    // openPopUp does nothing while another pop-up is up. The state shows whether this one was
    // opened, and only then is a timer needed.
    if (popUpState_ == GroupNotFound) SetTimer(kPopUpTimer, kPopUpTicks, 0);
    return false;
}

// ============================================================================ display

void VelmorUiSelectAssetWindow::showAsset(int32_t assetIndex) {
    bool found = false;
    // Read again by index, so that a choice from the list, which has only index and ID, and a
    // typed ID end up with the same full record.
    MoxAssetReader::getInstance().readAsset(assetIndex, &found, &shownAsset_);
    shownAssetIndex_ = shownAsset_.AssetIndex;
    // The location belongs to the record just read and has to be there before the rows are
    // written.
    readLocation();
    displayShownAsset();
    if (!testMode_) setViewLabel(kKeyView);
    Redraw();
}

void VelmorUiSelectAssetWindow::displayShownAsset() {
    // The asset holds the group's index only; the name comes from the loaded groups, and an index
    // not among them leaves the row empty.
    MoxString group;
    for (int i = 0; i < groupCount_; ++i)
        if (groups_[i].TestGroupIndex == shownAsset_.TestGroupIndex) {
            group = groups_[i].TestGroupId;
            break;
        }
    setRowText(1, group);
    setRowText(2, shownAsset_.Description);
    setRowText(3, shownAsset_.SerialNumber);
    // Numbers are written out even when they are 0. That is why clearDisplay empties the rows
    // itself instead of showing an empty record through this method.
    setRowText(4, MoxString(static_cast<long>(shownAsset_.FuseRating), "%ld"));
    setRowText(5, shownAsset_.RoomId);
    setRowText(6, MoxString(static_cast<long>(shownAsset_.RetestFrequency), "%ld"));
    setRowText(7, clientId_);
    setRowText(8, locationId_);
    // Yellow marks an asset that belongs to another location than the current one: location 7 with
    // 3 current is yellow, 3 with 3 light grey. An empty record is not marked.
    const bool elsewhere = shownAsset_.AssetId.length() > 0 && shownAsset_.LocationIndex != currentLocation_;
    setRowColour(8, elsewhere ? YELLOW : LIGHTGRAY);
}

void VelmorUiSelectAssetWindow::clearDisplay() {
    // Empties the record, both input fields and all value rows. selectedGroup_, entryState_ and
    // the pop-up state are left alone, so callers that leave the group entry reset selectedGroup_
    // themselves.
    shownAsset_ = AssetRecord();
    shownAssetIndex_ = 0;
    locationClient_ = 0;
    locationId_.clear();
    if (assetField_ != nullptr) {
        assetField_->SetText(u"");
        if (assetField_->IsVisible()) assetField_->Redraw();
    }
    for (int row = 1; row < kRows; ++row) setRowText(row, MoxString());
    if (testMode_) {
        setRowText(0, MoxString());
        if (groupField_ != nullptr) {
            groupField_->SetText(u"");
            if (groupField_->IsVisible()) groupField_->Redraw();
        }
    }
    setRowColour(8, LIGHTGRAY);
    // With no asset there are no results to view, so the second key loses its label.
    if (!testMode_) setViewLabel(kNoText);
    Redraw();
}

void VelmorUiSelectAssetWindow::setViewLabel(int16_t label) {
    softKey2_ = label;
    setSoftKeyLabel(1, label);
    // The key bar belongs to the current window; a window behind it only remembers the new label.
    if (MoxUiScreen* s = getScreen())
        if (s->getCurrentWindow() == this) s->refreshSoftKeys(false);
}

// ============================================================================ lists

void VelmorUiSelectAssetWindow::buildAssetListBox() {
    // A choice made in the previous box may still be queued; with the new number Message
    // recognises it as outdated and drops it.
    ++listGeneration_;
    VelmorUiComboBox* box = makeListBox(kAssetListId);
    // Ids run from 1 without gaps, as Message subtracts 1 to get an entry's place. Order and
    // conditions of the entries must match assetChosen: on a later page place 0 is "Previous" and
    // place 1 the first asset, on the first page place 0 is the first asset.
    uint16_t id = 1;
    if (pageOffset_ > 0) box->AddEntry(new PegPrompt(PegRect(0, 0, 10, kRowHeight - 1), kTextPrevious, id++));
    if (pageRows_ == 0) {
        // An empty page still gets one blank entry; assetChosen ignores it, as its place is not
        // below pageRows_.
        box->AddEntry(new PegPrompt(PegRect(0, 0, 10, kRowHeight - 1), u"", id++));
    } else {
        for (int32_t i = 0; i < pageRows_; ++i)
            box->AddEntry(new PegPrompt(PegRect(0, 0, 10, kRowHeight - 1), kitText(assets_[i].AssetId), id++));
    }
    if (pageOffset_ + pageRows_ < totalAssets_)
        box->AddEntry(new PegPrompt(PegRect(0, 0, 10, kRowHeight - 1), kTextNext, id++));
    for (int i = 0; i < box->EntryCount(); ++i) {
        PegThing* entry = box->EntryAt(i);
        entry->SetFont(kValueFont);
        setColours(entry, WHITE);
        entry->RemoveStatus(PSF_SHOW_FOCUS);
    }
    // Skips "Previous", so that the box starts on the asset whose data is shown.
    if (pageOffset_ > 0) box->SetSelectedIndex(1);
    box->SetRestoreEntry(box->GetSelected());

    VelmorUiComboBox* old = assetList_;
    // Replaced before the row is exchanged, so that late signals of the old box fail the source
    // check in Message. The old box is deleted only after the new one has taken its row.
    assetList_ = box;
    setRowWidget(0, box, true);
    box->fitListHeight(GetReal(), true);
    if (old != nullptr) {
        if (old->Parent() != nullptr) old->Parent()->Remove(old, false);
        delete old;
    }
}

void VelmorUiSelectAssetWindow::fillTestGroupListBox() {
    VelmorUiComboBox* box = makeListBox(kGroupListId);
    for (int i = 0; i < groupCount_; ++i) {
        // Entry i carries id i + 1 and stands for groups_[i]; the selection signal is turned back
        // into a group that way. groups_ must not be reloaded without making the box anew.
        auto* entry = new PegPrompt(PegRect(0, 0, 10, kRowHeight - 1), kitText(groups_[i].TestGroupId),
                                    static_cast<uint16_t>(i + 1));
        entry->SetFont(kValueFont);
        setColours(entry, WHITE);
        entry->RemoveStatus(PSF_SHOW_FOCUS);
        box->AddEntry(entry);
    }
    if (groupCount_ > 0) box->SetSelectedIndex(0);
    box->SetRestoreEntry(box->GetSelected());
    VelmorUiComboBox* old = groupList_;
    // Unlike the asset list, the box is not put into its row here; the caller does that.
    groupList_ = box;
    if (old != nullptr) {
        if (old->Parent() != nullptr) old->Parent()->Remove(old, false);
        delete old;
    }
}

// ============================================================================ soft keys 1 and 2

void VelmorUiSelectAssetWindow::assetListOrEntry() {
    // Soft key 1 goes back from either group state or from the list to the asset field, and from
    // the asset field to the list.
    if (entryState_ == GroupEntry || entryState_ == GroupList) {
        // Back to the asset entry.
        entryState_ = AssetEntry;
        // Row 1 gets its prompt back before the asset field takes row 0 and the focus.
        setRowWidget(1, prompts_[1], false);
        setRowWidget(0, assetField_, true);
        selectedGroup_ = 0;
        clearDisplay();
        return;
    }
    if (entryState_ == AssetList) {
        // Makes a choice that is still queued from the closed list outdated.
        ++listGeneration_;
        entryState_ = AssetEntry;
        setRowWidget(0, assetField_, true);
        clearDisplay();
        return;
    }
    // The list: reloaded unless the page loaded before can serve again.
    const bool reuse = listedClient_ == currentClient_ && (!testMode_ || totalAssets_ > 100);
    // Outside test mode the page stays as long as the client is the same; in test mode that also
    // takes more than 100 assets. With 80 assets a test-mode list is therefore read anew from the
    // start, with 250 it reopens on the page left last.
    if (!reuse) {
        pageOffset_ = 0;
        loadAssetList();
        listedClient_ = currentClient_;
    }
    loadTestGroups();
    // Set before the box appears, because assetChosen refuses choices in any other state.
    entryState_ = AssetList;
    buildAssetListBox();
    if (MoxUiScreen* s = getScreen()) s->refresh();
    if (pageRows_ > 0)
        showAsset(assets_[0].AssetIndex);
    else
        clearDisplay();
}

// Soft key 2 in test mode: from the asset side to the group field, from there to the group list,
// and from the list back to the field.
void VelmorUiSelectAssetWindow::testGroupEntryOrList() {
    switch (entryState_) {
        case AssetEntry:
        case AssetList:
            ++listGeneration_;
            entryState_ = GroupEntry;
            // Row 0 becomes a plain prompt, so that only one of the two rows takes input at a
            // time.
            setRowWidget(0, prompts_[0], false);
            setRowWidget(1, groupField_, true);
            clearDisplay();
            selectedGroup_ = 0;
            return;
        case GroupEntry:
            entryState_ = GroupList;
            // Loaded just before the box is filled, so that entries and groups_ agree.
            loadTestGroups();
            fillTestGroupListBox();
            setRowWidget(1, groupList_, true);
            groupList_->fitListHeight(GetReal(), true);
            // The box starts on its first entry, so that group counts as chosen without a
            // selection signal. With no groups, or a first one without an ID, nothing is chosen.
            selectedGroup_ = groupCount_ > 0 && groups_[0].TestGroupId.length() > 0 ? groups_[0].TestGroupIndex : 0;
            return;
        default:
            entryState_ = GroupEntry;
            setRowWidget(1, groupField_, true);
            clearDisplay();
            selectedGroup_ = 0;
            return;
    }
}

void VelmorUiSelectAssetWindow::assetChosen(int place) {
    if (entryState_ != AssetList || assetList_ == nullptr) return;
    int p = place;
    // The same condition under which buildAssetListBox appended "Next"; it must be worked out
    // before the offset changes.
    const bool more = pageOffset_ + pageRows_ < totalAssets_;
    if (more && p == assetList_->EntryCount() - 1) {
        // Moves on by the rows really shown, so that none is skipped after a short page.
        pageOffset_ += pageRows_;
        loadAssetList();
        buildAssetListBox();
        if (pageRows_ > 0) showAsset(assets_[0].AssetIndex);
        return;
    }
    if (pageOffset_ > 0) {
        if (p == 0) {
            // Back by one full page, but not to before the first asset.
            pageOffset_ = pageOffset_ > kPageSize ? pageOffset_ - kPageSize : 0;
            loadAssetList();
            buildAssetListBox();
            if (pageRows_ > 0) showAsset(assets_[0].AssetIndex);
            return;
        }
        // Takes "Previous" out of the count: on a later page place 3 is assets_[2].
        p -= 1;
    }
    if (p >= 0 && p < pageRows_) {
        if (assetList_->IsOpen()) assetList_->Close();
        showAsset(assets_[p].AssetIndex);
    }
}

// ============================================================================ actions

void VelmorUiSelectAssetWindow::start() {
    // TEST may come while a typed text is not confirmed yet, so the focused field is looked up
    // first. If that fails, the display or the group is cleared, and the check below sends
    // nothing.
    if (entryState_ == AssetEntry && getFocusedRow() == 0)
        lookUpAsset(fieldText(assetField_), true);
    else if (entryState_ == GroupEntry && getFocusedRow() == 1)
        lookUpTestGroup(fieldText(groupField_));
    const bool asset = shownAsset_.AssetId.length() > 0;
    const bool group = selectedGroup_ != 0;
    // Exactly one of the two is run.
    if (asset == group || getController() == nullptr) return;
    // The unused one is 0: asset 12 goes out as (12, 0), group 3 as (0, 3).
    leave(new EvMoxUiStartTest(asset ? shownAsset_.AssetIndex : 0, group ? selectedGroup_ : 0));
}

void VelmorUiSelectAssetWindow::viewResults() {
    if (entryState_ == AssetEntry && getFocusedRow() == 0) lookUpAsset(fieldText(assetField_), true);
    // The look-up above may just have opened a question, which has to be answered first.
    if (shownAsset_.AssetId.length() == 0 || getController() == nullptr || popUpOpen()) return;
    leave(
        new EvMoxUiViewTestResults(shownAsset_.AssetIndex, handOff(shownAsset_.AssetId), shownAsset_.RetestFrequency));
    // active_ is already false here, but that only shuts out messages and keys, so the pop-up
    // still opens. It has no closing key and stays until the destructor or the screen removes it.
    openPopUp(kTextReading, kTitleMessage, 0, ReadingResults, kPlainColours);
}

void VelmorUiSelectAssetWindow::leave(OMEvent* event) {
    // Cleared before sending, so that a key arriving while the controller is at work cannot send a
    // second event.
    active_ = false;
    sendToController(event);
}

void VelmorUiSelectAssetWindow::openPopUp(int16_t messageId, int16_t titleId, uint32_t closeMask, int state,
                                          int colourType) {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    // Check, opening and fetching the pointer happen under one lock, so that popUp_ is the pop-up
    // opened here and not one put up in between.
    MoxUiScreen::Lock guard(*s);
    // The request is dropped when a pop-up is already up, and popUpState_ keeps its value; callers
    // can tell from it that theirs did not open.
    if (s->getPopUp() != nullptr) return;
    s->showPopUp(messageId, titleId, closeMask, kPopUpStyle, colourType);
    popUp_ = s->getPopUp();
    popUpScreen_ = s;
    if (popUp_ != nullptr) popUpState_ = state;
}

bool VelmorUiSelectAssetWindow::popUpOpen() const {
    // Counts every pop-up of the screen, not just those opened by this window.
    MoxUiScreen* s = getScreen();
    return s != nullptr && s->getPopUp() != nullptr;
}

void VelmorUiSelectAssetWindow::refuse() {
    refusalTones();
}

void VelmorUiSelectAssetWindow::scanned(const PegMessage& msg) {
    MoxString text;
    // Message lets only a scan with data through, so the pointer is not checked again.
    text.fromUtf8(static_cast<const unsigned char*>(msg.pData));
    const int row = getFocusedRow();
    if (row == 0 && entryState_ == AssetEntry) {
        // Longer than the field holds: no asset of the instrument has it.
        if (text.length() > kAssetIdLength) {
            refuse();
            return;
        }
        // The field is written after the look-up: showAsset does not fill it, and on a failure
        // clearDisplay has emptied it, which then stays so.
        if (lookUpAsset(text, true)) {
            assetField_->SetText(kitText(text));
            if (assetField_->IsVisible()) assetField_->Redraw();
        }
        return;
    }
    if (row == 1 && entryState_ == GroupEntry) {
        // Refused here before lookUpTestGroup would cut it to the field's length and perhaps find
        // a different group.
        if (text.length() > kGroupIdLength) {
            refuse();
            return;
        }
        lookUpTestGroup(text);
    }
}

void VelmorUiSelectAssetWindow::fieldTextChanged(const PegMessage& msg) {
    // In view mode the second key is labelled while the field holds a text to look up. The label
    // is set only when this changes, not at every keystroke.
    if (testMode_ || msg.pSource != assetField_) return;
    const bool empty = assetField_->GetText() == nullptr || assetField_->GetText()[0] == 0;
    if (empty && softKey2_ != kNoText)
        setViewLabel(kNoText);
    else if (!empty && softKey2_ == kNoText)
        setViewLabel(kKeyView);
}

// ============================================================================ messages and keys

int VelmorUiSelectAssetWindow::Message(const PegMessage& msg) {
    // Handled ahead of the active_ check, so that the notice goes away even after the window has
    // sent its event.
    if (msg.wType == PM_TIMER && msg.iData == kPopUpTimer) {
        KillTimer(kPopUpTimer);
        if (popUpState_ == GroupNotFound) {
            MoxUiScreen* s = getScreen();
            // Closed only if it is still the same pop-up; the state is reset in any case, as
            // otherwise the keys would stay blocked.
            if (s != nullptr && popUp_ != nullptr && s->getPopUp() == popUp_) s->closePopUp();
            popUp_ = nullptr;
            popUpState_ = NoPopUp;
        }
        return 0;
    }
    if (!active_) return MoxUiWindow::Message(msg);
    switch (msg.wType) {
        case PM_KEY:
            keyHandler(msg);
            return 0;
        // Carries out a choice posted by the list signal below. If it was made in build 4 of the
        // box and soft key 1 has since raised the number to 5, it is ignored.
        case kAssetChosenMessage:
            // lData: the build of the list box the choice was made in.
            if (msg.lData == static_cast<long>(listGeneration_) && !popUpOpen()) assetChosen(msg.iData);
            return 0;
        case kScanMessage: {
            // Taken by the row's edit field; any other row passes it on.
            const int row = getFocusedRow();
            // A scan counts only where a field has the focus; elsewhere it goes on to the base
            // class.
            const bool taken = (row == 0 && entryState_ == AssetEntry) || (row == 1 && entryState_ == GroupEntry);
            if (!taken || msg.pData == nullptr) break;
            // An open question is answered first.
            if (!popUpOpen() && popUpState_ == NoPopUp) scanned(msg);
            return 0;
        }
        case SignalType(kAssetFieldId, PSF_TEXT_EDIT):
            fieldTextChanged(msg);
            break;
        case SignalType(kAssetFieldId, PSF_TEXT_EDITDONE):
            if (entryState_ == AssetEntry && msg.pSource == assetField_) lookUpAsset(fieldText(assetField_), true);
            break;
        case SignalType(kGroupFieldId, PSF_TEXT_EDITDONE):
            if (entryState_ == GroupEntry && msg.pSource == groupField_) lookUpTestGroup(fieldText(groupField_));
            break;
        case SignalType(kGroupListId, PSF_LIST_SELECT):
            if (msg.pSource == groupList_) {
                // Ids start at 1, places at 0; a place out of range or a group without an ID
                // clears the selection.
                const int place = msg.iData - 1;
                selectedGroup_ = place >= 0 && place < groupCount_ && groups_[place].TestGroupId.length() > 0
                                     ? groups_[place].TestGroupIndex
                                     : 0;
            }
            break;
        case SignalType(kAssetListId, PSF_LIST_SELECT):
            if (msg.pSource == assetList_) {
                // The list box may be rebuilt: not from inside its own handler.
                PegMessage later(kAssetChosenMessage, this, static_cast<int16_t>(msg.iData - 1));
                // Carries the number of the current build, by which the later handling tells
                // whether the box is still the same.
                later.lData = static_cast<long>(listGeneration_);
                PegKit::Post(later);
            }
            break;
        default:
            break;
    }
    return MoxUiWindow::Message(msg);
}

void VelmorUiSelectAssetWindow::keyHandler(const PegMessage& msg) {
    if (!active_) {
        // Its event is sent: a second Esc, home or TEST must not reach the
        // controller, which may be in the run the first one started. Only
        // the power key still goes on.
        if (msg.iData == MoxUiKeys::Power) MoxUiWindow::keyHandler(msg);
        return;
    }
    const int key = msg.iData;
    // The state counts as well as the visible pop-up: a pop-up that closes itself on a key may be
    // gone when that key arrives here, and its answer is still to be handled.
    const bool blocked = popUpOpen() || popUpState_ != NoPopUp;
    switch (key) {
        case MoxUiKeys::TestPressed:
            if (!blocked && testMode_) start();
            return;
        case MoxUiKeys::SoftKey1:
            if (!blocked) assetListOrEntry();
            return;
        case MoxUiKeys::SoftKey2:
            if (blocked) return;
            if (testMode_)
                testGroupEntryOrList();
            else
                viewResults();
            return;
        case MoxUiKeys::SoftKey3:
            return;
        case MoxUiKeys::SoftKey4:
            // The ID is a member and would go with the window, so a copy is handed over; the same
            // holds for the edit key below.
            if (!blocked && getController() != nullptr) leave(new EvMoxUiAddAsset(handOff(pendingAssetId_)));
            return;
        case MoxUiKeys::SoftKey5:
            if (!blocked && getController() != nullptr) leave(new EvMoxUiEditAsset(handOff(shownAsset_.AssetId)));
            return;
        case MoxUiKeys::Esc:
            // Checked ahead of blocked, which is true while this question is unanswered and would
            // swallow the answer.
            if (popUpState_ == AssetNotFound) {
                // Declined; the pop-up closes itself.
                popUpState_ = NoPopUp;
                popUp_ = nullptr;
                return;
            }
            if (blocked) return;
            // As in leave, cleared before the base class passes the key on, so that a second Esc
            // finds the window closed to input.
            active_ = false;
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Enter:
            if (popUpState_ == AssetNotFound) {
                popUpState_ = NoPopUp;
                popUp_ = nullptr;
                // The add-asset form follows; until it replaces this window
                // the window keeps its keys.
                if (getController() != nullptr) sendToController(new EvMoxUiAddAsset(handOff(pendingAssetId_)));
                return;
            }
            // The failure notice only needs acknowledging; resetting the state frees the other
            // keys.
            if (popUpState_ == DatabaseFailure) {
                popUpState_ = NoPopUp;
                popUp_ = nullptr;
                return;
            }
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Home:
            if (blocked) return;
            active_ = false;
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            // Keeps the focus where it is underneath an open pop-up, since the look-ups depend on
            // the focused row.
            if (blocked) return;
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            // Keys not named above go on even while a pop-up is open.
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

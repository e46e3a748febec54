/*
 * Finds an asset by typed or scanned ID or from a paged list, lets its rows be edited, and saves
 * it, deletes it or passes an unknown ID on to be added. Widget signals and scans go through
 * updateRow, which changes the working copy edited_ and returns an Outcome; outcome then turns
 * that into changeFlags_, help text and soft keys. loaded_ holds the record as read and supplies
 * what an edit must not change. popUpState_ gives Enter and Esc their meaning, and active_ is
 * cleared before the window hands over, so later keys no longer act on the form.
 */
#include "screens/VelmorUiEditAssetWindow.h"

#include <algorithm>

#include "core/DatabaseQuery.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxUserManager.h"
#include "storage/StorageClock.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"

using namespace VelmorAssetForm;

namespace {

constexpr int16_t kTabText = txt::EditAsset;
constexpr int16_t kHelpEdit = txt::EditAssetInformationPressAdd;
constexpr int16_t kBlankEntry = txt::Space;
constexpr int16_t kTextDeleteQuestion = txt::AssetAndItsResultsWill;
constexpr int16_t kTextDeleting = txt::DatabaseOperationInProgressPlease;
constexpr int16_t kTextAddQuestion = txt::AssetDoesNotExistDo;
constexpr int16_t kEntryNext = txt::Next;
constexpr int16_t kEntryPrevious = txt::Previous;
constexpr int16_t kSoftKeyList = txt::V;
constexpr int16_t kSoftKeyDelete = txt::J;
constexpr int16_t kSoftKeyAdd = txt::E;
constexpr int kSoftKey3 = 2;
constexpr int kSoftKey4 = 3;
// Soft key positions count from zero, so soft key 5 is position 4 for getSoftKey.
constexpr int kSoftKey5 = 4;

constexpr int kLabelLeft = 3;
constexpr int kValueLeft = 130;
constexpr int kValueRight = 270;
// The user type that may edit all rows and delete assets; other types get the restricted form.
constexpr int kSupervisor = 2;

const PegRect kScreenRect(0, 0, PegKit::kScreenWidth - 1, PegKit::kScreenHeight - 1);

MoxDatabaseManager& manager() {
    return MoxDatabaseManager::getInstance();
}

// Each cell starts from this same rectangle at the origin, so it fixes the size alone and the row
// list gives the place. With 270 and 130 it runs from 0 to 140 across.
PegRect cellRect() {
    return PegRect(0, 0, kValueRight - kValueLeft, kRowHeight - 1);
}

// A combo box of the value column holding `texts` (one blank entry when empty).
VelmorUiComboBox* listBox(int row, const std::vector<MoxString>& texts) {
    // The widget's ID is made from its row, which lets signal find the row again through rowOfId.
    VelmorUiComboBox* box = makeComboBox(cellRect(), rowId(row));
    fillComboBox(box, texts, kBlankEntry);
    return box;
}

}  // namespace

// The order matters: user type, current client and lists are settled first, because buildForm
// chooses widgets by supervisor_ and fills the combo boxes from the lists. Only then can an asset
// be looked up and shown.
VelmorUiEditAssetWindow::VelmorUiEditAssetWindow(const PegRect& rect, uint16_t style, const MoxString& assetId)
    : MoxUiWindow(rect, style) {
    const MoxString dash("-");
    // Placeholders until an asset is read; showAsset and clearForm both replace the whole record.
    edited_.AssetId = dash;
    edited_.Description = dash;
    edited_.SerialNumber = dash;
    edited_.RoomId = dash;
    edited_.LocationIndex = 1;
    edited_.TestGroupIndex = 1;
    edited_.RetestFrequency = 12;

    UserRecord user;
    // If the current user cannot be read, the form stays in its restricted shape.
    supervisor_ = MoxUserManager::getInstance().getCurrentUser(user) == 0 && user.Type == kSupervisor;
    MoxAssetCache& cache = MoxAssetCache::getInstance();
    currentClient_ = cache.getCurrentClient();
    currentLocation_ = cache.getCurrentLocation();
    readLists();
    if (currentClient_ > 0) {
        formClient_ = currentClient_;
        readLocations();
    }

    setTabTextId(kTabText);
    setSoftKeyLabels(kSoftKeyList, kNoText, supervisor_ ? kSoftKeyDelete : kNoText, kSoftKeyAdd, kNoText);
    buildForm(assetId);

    // Read back from the field rather than from the argument, so the search uses the ID that the
    // user sees.
    const MoxString id = textOf(idField_);
    if (id.length() > 0) {
        bool found = false;
        if (findClientAsset(id, formClient_, loaded_, found) == 0 && found) {
            // showAsset reads nothing while pageCount_ is below 1, so the single asset found
            // counts as a page of one.
            pageCount_ = 1;
            if (showAsset(-1, loaded_.AssetIndex)) changeFlags_ |= 1;
        }
    }
}

VelmorUiEditAssetWindow::~VelmorUiEditAssetWindow() {
    PegLockGuard g;
    KillTimer(kInfoTimer);
    // A page message posted by listChoice may still be queued for this window and must not arrive
    // after it is gone.
    if (PegMessageQueue* q = PegKit::Queue()) q->Purge(this);
    // The widget of row 0 that is not in the list now.
    if (listMode_)
        delete idField_;
    else
        delete assetList_;
}

// ---- reading the lists ------------------------------------------------------------

void VelmorUiEditAssetWindow::readLists() {
    // Starts empty, so a failed count or select leaves no clients and the combo box shows its
    // blank entry.
    clients_.clear();
    int32_t n = 0;
    DatabaseQuery cq;
    cq.kind = 11;
    if (manager().countRows(DatabaseAsset, MoxAssetDatabase::TableClient, &cq, &n, false) == 0 && n > 0) {
        std::vector<int32_t> index(kMaxClients);
        std::vector<MoxString> name(kMaxClients);
        // One pointer for each column of each row, in the order of the column list: row 3 puts its
        // ClientIndex through slot 6 and its ClientId through slot 7. The buffers must not be
        // resized after this, since the pointers would go stale.
        std::vector<void*> c(2 * kMaxClients);
        for (int i = 0; i < kMaxClients; ++i) {
            c[2 * i] = &index[i];
            c[2 * i + 1] = &name[i];
        }
        DatabaseQuery q;
        q.kind = 4;
        q.orderColumn = 5;
        q.maxRows = kMaxClients;
        SelectStatus st;
        if (manager().selectRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, c.data(), false, &st,
                                 "ClientIndex, ClientId") == 0) {
            for (int i = 0; i < std::min(st.rows, static_cast<int32_t>(kMaxClients)); ++i)
                clients_.push_back({index[i], name[i]});
        }
    }
    testGroups_ = readTestGroups();
}

void VelmorUiEditAssetWindow::readLocations() {
    // Locations belong to one client, so the old ones are dropped even when the new client has
    // none or the read fails.
    locations_.clear();
    if (formClient_ < 1) return;
    std::vector<LocationListEntry*> entries(MoxLocationTable::kMaxLocations, nullptr);
    int32_t count = 0;
    if (MoxLocationTable::getInstance().listLocations(formClient_, entries.data(), count, false, true) != 0) return;
    // The count reported is held to the size of the pointer array before it is used as a loop
    // limit.
    count = std::min<int32_t>(count, MoxLocationTable::kMaxLocations);
    for (int i = 0; i < count && entries[i] != nullptr; ++i)
        locations_.push_back({entries[i]->LocationId, entries[i]->LocationIndex});
}

void VelmorUiEditAssetWindow::readClientAssetPage() {
    // Reads one page of the form's client: first the total, then the IDs and indexes from
    // pageOffset_ on. A failure at either step leaves page_ empty and pageCount_ at 0.
    page_.clear();
    pageCount_ = 0;
    clientAssetTotal_ = 0;
    if (formClient_ >= 1) {
        int32_t total = 0;
        DatabaseQuery cq;
        cq.kind = 12;
        cq.subKind = 13;
        cq.value = &formClient_;
        if (manager().countRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &cq, &total, false) == 0 && total > 0) {
            clientAssetTotal_ = total;
            // The last page may be short: with 25 assets and an offset of 20, at most 5 rows are
            // requested. An offset at or past the total gives zero or less, and the select is
            // skipped.
            const int wanted = std::min(total - pageOffset_, kPage);
            if (wanted > 0) {
                std::vector<int32_t> index(wanted);
                std::vector<MoxString> id(wanted);
                std::vector<void*> c(2 * static_cast<size_t>(wanted));
                for (int i = 0; i < wanted; ++i) {
                    c[2 * i] = &index[i];
                    c[2 * i + 1] = &id[i];
                }
                DatabaseQuery q;
                q.kind = 12;
                q.subKind = 9;
                q.value = &formClient_;
                q.index = pageOffset_;
                q.maxRows = wanted;
                SelectStatus st;
                if (manager().selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c.data(), false, &st,
                                         nullptr) == 0) {
                    for (int i = 0; i < std::min(st.rows, static_cast<int32_t>(wanted)); ++i)
                        page_.push_back({id[i], index[i]});
                }
            }
        }
    }
    pageCount_ = static_cast<int>(page_.size());
    if (pageCount_ > 0) {
        bool found = false;
        MoxAssetReader::getInstance().readAsset(page_[0].AssetIndex, &found, &loaded_);
    }
}

// ---- the form ----------------------------------------------------------------------

void VelmorUiEditAssetWindow::buildForm(const MoxString& assetId) {
    // Builds the labels and the value column. The value widgets are appended in row order, asset
    // ID first and location last, and the rebuild methods depend on those two standing at the
    // ends.
    PegLockGuard g;
    const PegRect c = GetClient();
    const int left = c.wLeft;
    const int top = c.wTop;
    for (int row = 0; row < kRows; ++row) {
        const int y = top + kRowTop + kRowPitch * row;
        labels_[row] =
            makePrompt(PegRect(left + kLabelLeft, y, left + kValueLeft - 2, y + kRowPitch - 1), kLabelIds[row], 0);
        // Labels are kept out of the focus order, so the focus moves among the values alone.
        labels_[row]->RemoveStatus(PSF_ACCEPTS_FOCUS);
        Add(labels_[row], false);
    }

    const int listTop = top + kRowTop - kRowGap;
    const int listBottom = listTop + kRows * kRowPitch + kRowGap - 1;
    list_ = new RowList(PegRect(left + kValueLeft, listTop, left + kValueRight, listBottom));
    const PegRect cell = cellRect();

    idField_ = new FormField(cell, rowId(RowAssetId), kAssetIdLength);
    idField_->SetText(kitText(assetId).c_str());
    list_->AddToEnd(idField_, false);

    // Either testGroupBox_ or fields_[RowTestGroup] is created, never both; getRowWidget makes the
    // same choice by supervisor_.
    if (supervisor_) {
        std::vector<MoxString> names;
        for (const TestGroupEntry& t : testGroups_) names.push_back(t.TestGroupId);
        testGroupBox_ = listBox(RowTestGroup, names);
        list_->AddToEnd(testGroupBox_, false);
    } else {
        fields_[RowTestGroup] = new FormField(cell, rowId(RowTestGroup), kTextLength);
        fields_[RowTestGroup]->setEditable(false, kGrey);
        list_->AddToEnd(fields_[RowTestGroup], false);
    }
    for (int row = RowDescription; row <= RowRetest; ++row) {
        fields_[row] = new FormField(cell, rowId(row), kTextLength);
        // The room is the one text row below the test group that an ordinary user can still type
        // into.
        if (!supervisor_ && row != RowRoom) fields_[row]->setEditable(false, kGrey);
        list_->AddToEnd(fields_[row], false);
    }
    std::vector<MoxString> clientNames;
    for (const ClientEntry& e : clients_) clientNames.push_back(e.ClientId);
    clientBox_ = listBox(RowClient, clientNames);
    list_->AddToEnd(clientBox_, false);
    std::vector<MoxString> locationNames;
    for (const LocationEntry& e : locations_) locationNames.push_back(e.LocationId);
    locationBox_ = listBox(RowLocation, locationNames);
    list_->AddToEnd(locationBox_, false);
    Add(list_, false);
    // testGroupBox_ is null on an ordinary user's form, hence the check inside the loop.
    for (VelmorUiComboBox* box : {testGroupBox_, clientBox_, locationBox_})
        if (box != nullptr) box->fitListHeight(kScreenRect, true);
    selectClient(currentClient_);
    selectLocation(currentLocation_);

    const int helpTop = listBottom + 3;
    help_ = new PegTextBox(PegRect(left + kLabelLeft, helpTop, c.wRight - 3, helpTop + 3 * 15 + 5), kHelpId,
                           static_cast<uint16_t>(FF_NONE | TJ_LEFT | TT_WRAP), 1000);
    help_->SetFont(kFont);
    help_->RemoveStatus(PSF_ACCEPTS_FOCUS);
    help_->SetTextId(kHelpEdit);
    Add(help_, false);
    list_->SetSelected(idField_);
}

void VelmorUiEditAssetWindow::rebuildLocationBox() {
    // Replaces the location box after a change of client. The new box is filled from locations_,
    // so readLocations has to run first.
    PegLockGuard g;
    std::vector<MoxString> names;
    for (const LocationEntry& e : locations_) names.push_back(e.LocationId);
    // Noted before the old box is removed, because afterwards the list can no longer tell whether
    // it had the focus.
    const bool focused = list_->GetSelected() == locationBox_;
    VelmorUiComboBox* box = listBox(RowLocation, names);
    // Remove with false just detaches the box, which is why it is deleted separately.
    list_->Remove(locationBox_, false);
    delete locationBox_;
    locationBox_ = box;
    // Location is the last row, so appending puts the new box back where the old one stood.
    list_->AddToEnd(locationBox_, false);
    locationBox_->fitListHeight(kScreenRect, true);
    if (focused) list_->SetSelected(locationBox_);
    list_->Redraw();
}

void VelmorUiEditAssetWindow::rebuildAssetList(int select) {
    // Lists the page with an entry for the previous page before it and one for the next page after
    // it, when those pages exist. `select` is a position in page_, not in the box.
    PegLockGuard g;
    std::vector<MoxString> texts;
    if (hasPrevious()) texts.push_back(MoxString(static_cast<short>(kEntryPrevious)));
    for (const PageEntry& e : page_) texts.push_back(e.AssetId);
    if (hasNext()) texts.push_back(MoxString(static_cast<short>(kEntryNext)));
    // An empty page keeps its Previous entry when there is one, so the user can get back; with
    // neither, the box gets one blank entry.
    VelmorUiComboBox* box = listBox(RowAssetId, page_.empty() && !hasPrevious() ? std::vector<MoxString>() : texts);
    if (assetList_ != nullptr) {
        // An open list is closed before its box is detached and deleted.
        if (assetList_->IsOpen()) assetList_->Close();
        list_->Remove(assetList_, false);
        delete assetList_;
    }
    assetList_ = box;
    // Add, not AddToEnd, because the asset ID row stands first in the column.
    list_->Add(assetList_, false);
    assetList_->fitListHeight(kScreenRect, true);
    // The entry of page position `select`.
    const int entry = page_.empty() ? 0 : select + (hasPrevious() ? 1 : 0);
    // Held within the entries that exist, so an empty page selects entry 0.
    assetList_->SetSelectedIndex(std::clamp(entry, 0, assetList_->EntryCount() - 1));
    assetList_->SetRestoreEntry(assetList_->GetSelected());
    list_->SetSelected(assetList_);
    list_->Redraw();
}

int VelmorUiEditAssetWindow::pagePositionOfEntry(int index) const {
    // The reverse of the shift in rebuildAssetList: entry 3 is position 2 when there is a Previous
    // entry. That entry itself would give -1, so listChoice deals with it before calling this.
    return index - (hasPrevious() ? 1 : 0);
}

void VelmorUiEditAssetWindow::selectClient(int32_t clientIndex) {
    // An index that is not listed falls back to entry 0, which is the blank entry when there are
    // no clients.
    int entry = 0;
    for (size_t i = 0; i < clients_.size(); ++i)
        if (clients_[i].ClientIndex == clientIndex) entry = static_cast<int>(i);
    clientBox_->SetSelectedIndex(entry);
    clientBox_->SetRestoreEntry(clientBox_->GetSelected());
}

void VelmorUiEditAssetWindow::selectLocation(int32_t locationIndex) {
    // Changes what the box shows and nothing else; edited_.LocationIndex keeps its value.
    int entry = 0;
    for (size_t i = 0; i < locations_.size(); ++i)
        if (locations_[i].LocationIndex == locationIndex) entry = static_cast<int>(i);
    locationBox_->SetSelectedIndex(entry);
    locationBox_->SetRestoreEntry(locationBox_->GetSelected());
}

void VelmorUiEditAssetWindow::setRowText(int row, const MoxString& text) {
    // Rows held by a combo box have no field here, so the call does nothing for them, and neither
    // does a row number out of range.
    FormField* f = row == RowAssetId ? idField_ : (row >= 0 && row < kRows ? fields_[row] : nullptr);
    if (f == nullptr) return;
    f->SetText(kitText(text).c_str());
    f->Redraw();
}

PegThing* VelmorUiEditAssetWindow::getRowWidget(int row) const {
    // The one place that knows which widget stands for a row now; the answer changes with
    // listMode_ and supervisor_ and may be null, so it should not be kept across a switch or
    // rebuild.
    switch (row) {
        case RowAssetId:
            return listMode_ ? static_cast<PegThing*>(assetList_) : idField_;
        case RowTestGroup:
            return supervisor_ ? static_cast<PegThing*>(testGroupBox_) : fields_[RowTestGroup];
        case RowClient:
            return clientBox_;
        case RowLocation:
            return locationBox_;
        default:
            return row > 0 && row < kRows ? fields_[row] : nullptr;
    }
}

int VelmorUiEditAssetWindow::rowOf(const PegThing* widget) const {
    // Without this check a null widget would match the first row that has no widget.
    if (widget == nullptr) return -1;
    for (int row = 0; row < kRows; ++row)
        if (getRowWidget(row) == widget) return row;
    return -1;
}

int VelmorUiEditAssetWindow::getFocusedRow() const {
    PegLockGuard g;
    return list_ != nullptr ? rowOf(list_->GetSelected()) : -1;
}

bool VelmorUiEditAssetWindow::isRowEditable(int row) const {
    const PegThing* w = getRowWidget(row);
    if (w == nullptr || (w->Status() & PSF_ACCEPTS_FOCUS) == 0) return false;
    // Combo boxes count as editable by their kind, text fields by their edit style. A greyed field
    // on an ordinary user's form therefore fails, and typing and scans skip it.
    return w->IsComboBox() || (w->Style() & EF_EDIT) != 0;
}

MoxString VelmorUiEditAssetWindow::getRowText(int row) const {
    PegLockGuard g;
    const PegThing* w = getRowWidget(row);
    if (w == nullptr) return MoxString();
    // A combo box answers with the text of its selected entry, or an empty string when nothing is
    // selected.
    if (w->IsComboBox()) {
        const PegThing* selected = static_cast<const VelmorUiComboBox*>(w)->GetSelected();
        return selected != nullptr ? textOf(selected) : MoxString();
    }
    return textOf(w);
}

void VelmorUiEditAssetWindow::focusRow(int row) {
    PegThing* w = getRowWidget(row);
    if (w != nullptr && (w->Status() & PSF_ACCEPTS_FOCUS)) list_->SetSelected(w);
}

void VelmorUiEditAssetWindow::moveFocus(int row, int key) {
    // Moves on from a combo box when it passes on an Up or Down key; other keys are ignored. The
    // ends wrap round: for a supervisor, Up on the asset ID goes to the location.
    const bool up = key == MoxUiKeys::Up;
    if (!up && key != MoxUiKeys::Down) return;
    int to = row;
    if (supervisor_) {
        to = up ? (row == RowAssetId ? RowLocation : row - 1) : (row == RowLocation ? RowAssetId : row + 1);
    } else {
        // An ordinary user's ring skips the greyed rows: going down it is asset ID, room, client,
        // location and back to asset ID. The room is a text field and does not come through here,
        // so it has no case.
        switch (row) {
            case RowAssetId:
                to = up ? RowLocation : RowRoom;
                break;
            case RowClient:
                to = up ? RowRoom : RowLocation;
                break;
            case RowLocation:
                to = up ? RowClient : RowAssetId;
                break;
            default:
                return;
        }
    }
    focusRow(to);
}

// ---- showing an asset -----------------------------------------------------------------

void VelmorUiEditAssetWindow::clearForm() {
    // Empties the form and the working copy but leaves changeFlags_ alone; callers that need the
    // flags cleared do it themselves.
    edited_ = AssetRecord();
    selectClient(formClient_);
    if (!listMode_) {
        // While the user is typing an ID the field is kept, or the first keystroke would wipe out
        // what was typed.
        if (!idTyped_) setRowText(RowAssetId, MoxString());
        // Without the list, 0 means that no asset is on show, and outcome then ignores edits to
        // the other rows.
        pageCount_ = 0;
    }
    if (!supervisor_) setRowText(RowTestGroup, MoxString());
    for (int row = RowDescription; row <= RowRetest; ++row) setRowText(row, MoxString());
    Redraw();
}

bool VelmorUiEditAssetWindow::showAsset(int position, int32_t assetIndex) {
    // Shows an asset by position in page_, or by assetIndex when position is -1. A position past
    // the page becomes index 0, which is not read, so the form is cleared and false returned.
    PegLockGuard g;
    if (position >= 0) assetIndex = position < static_cast<int>(page_.size()) ? page_[position].AssetIndex : 0;
    bool found = false;
    if (pageCount_ >= 1 && assetIndex >= 1) MoxAssetReader::getInstance().readAsset(assetIndex, &found, &loaded_);
    if (!found) {
        clearForm();
        return false;
    }
    // The working copy keeps its own time through the change of record; saveAnd stamps it anew
    // before writing.
    const int64_t added = edited_.DateTimeAdded;
    edited_ = loaded_;
    edited_.DateTimeAdded = added;
    selectLocation(edited_.LocationIndex);
    selectClient(formClient_);
    int group = -1;
    for (size_t i = 0; i < testGroups_.size(); ++i)
        if (testGroups_[i].TestGroupIndex == edited_.TestGroupIndex) group = static_cast<int>(i);
    if (supervisor_) {
        // A test group that is not listed leaves group at -1: the box then shows its first entry,
        // while an ordinary user's field stays empty.
        testGroupBox_->SetSelectedIndex(std::max(group, 0));
        testGroupBox_->SetRestoreEntry(testGroupBox_->GetSelected());
    } else {
        setRowText(RowTestGroup, group >= 0 ? testGroups_[group].TestGroupId : MoxString());
    }
    setRowText(RowDescription, edited_.Description);
    setRowText(RowSerialNumber, edited_.SerialNumber);
    setRowText(RowRating, numberText(edited_.FuseRating));
    setRowText(RowRoom, edited_.RoomId);
    setRowText(RowRetest, numberText(edited_.RetestFrequency));
    Redraw();
    return true;
}

// ---- updating a row ----------------------------------------------------------------------

VelmorUiEditAssetWindow::Outcome VelmorUiEditAssetWindow::updateRow(int row, const MoxString* text, int position,
                                                                    bool final) {
    // Applies one row's new value to edited_ and reports the result; callers hand that to outcome,
    // which handles flags and keys. Text rows use `text`, combo boxes use `position`, and `final`
    // is false while the user is still typing.
    PegLockGuard g;
    // Typing an ID ends when the entry is completed or another row is touched.
    if (final || row >= 1) idTyped_ = false;
    const MoxString value = text != nullptr ? *text : MoxString();
    switch (row) {
        case RowAssetId:
            if (listMode_) {
                if (position < 0 || position >= pageCount_) return Rejected;
                // Choosing the asset already on show must not reload it, since that would throw
                // away edits not yet saved.
                if ((changeFlags_ & 1) != 0 && page_[position].AssetId == edited_.AssetId &&
                    page_[position].AssetIndex == edited_.AssetIndex)
                    return Unchanged;
                showAsset(position, 0);
                return AcceptedOther;
            }
            if (!final) {
                // The first keystroke in the ID field empties the other rows, as they belong to
                // the previous asset. idTyped_ is set before clearForm so that the typed text
                // survives; later keystrokes change nothing here.
                if (!idTyped_) {
                    idTyped_ = true;
                    clearForm();
                    changeFlags_ = 0;
                }
                return Rejected;
            }
            if (value.length() == 0) {
                clearForm();
                changeFlags_ = 0;
                return Rejected;
            }
            {
                AssetRecord found;
                bool exists = false;
                // A non-zero result is a failed search, kept apart from a search that worked and
                // found nothing, which leads to the add question below.
                if (findClientAsset(value, formClient_, found, exists) != 0) {
                    clearForm();
                    changeFlags_ = 0;
                    failure();
                    return Rejected;
                }
                if (exists) {
                    // Set before showAsset, which would otherwise read nothing and clear the form.
                    pageCount_ = 1;
                    if ((changeFlags_ & 1) != 0 && found.AssetIndex == edited_.AssetIndex) return Unchanged;
                    showAsset(-1, found.AssetIndex);
                    return AcceptedOther;
                }
            }
            // Kept in a member because the answer comes later, by key, after clearForm has emptied
            // the field.
            pendingAddId_ = value;
            openPopUp(kTextAddQuestion, kTitleInformation, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc,
                      AddQuestion);
            clearForm();
            changeFlags_ = 0;
            return Rejected;
        case RowTestGroup:
            // Positions match testGroups_, from which the box was filled. With no groups the box
            // has one blank entry, and choosing it is rejected here because position 0 is past the
            // end.
            if (!supervisor_ || position < 0 || position >= static_cast<int>(testGroups_.size())) return Rejected;
            if (testGroups_[position].TestGroupIndex == edited_.TestGroupIndex) return Unchanged;
            edited_.TestGroupIndex = testGroups_[position].TestGroupIndex;
            return Accepted;
        case RowDescription:
        case RowSerialNumber:
        case RowRoom: {
            // The three text rows share one path; the reference picks the member to be changed.
            MoxString& stored = row == RowDescription    ? edited_.Description
                                : row == RowSerialNumber ? edited_.SerialNumber
                                                         : edited_.RoomId;
            // Compared in its stored form, so a difference that storing removes does not count as
            // a change.
            const MoxString t = storedText(value);
            if (t == stored) return Unchanged;
            stored = t;
            return Accepted;
        }
        case RowRating:
        case RowRetest: {
            int32_t& stored = row == RowRating ? edited_.FuseRating : edited_.RetestFrequency;
            // An empty number field stands for 0, so it is a change only when another number was
            // stored.
            if (value.length() == 0) {
                if (stored == 0) return Unchanged;
                stored = 0;
                return Accepted;
            }
            // A half-typed number is reported as a change without being parsed. With 12 stored and
            // "24" being typed, edited_ holds 12 until the entry is final, and 24 after that.
            if (!final) return Accepted;
            int32_t number = 0;
            // Text that is not a number, or a retest value over the limit, stores 0, and outcome
            // empties the field to match.
            if (!parseDigits(value, number) || (row == RowRetest && number > kMaxRetestFrequency)) {
                stored = 0;
                return Rejected;
            }
            if (number == stored) return Unchanged;
            stored = number;
            return Accepted;
        }
        case RowClient: {
            if (position < 0 || position >= static_cast<int>(clients_.size())) return Rejected;
            const int32_t client = clients_[position].ClientIndex;
            if (client == formClient_) return Unchanged;
            formClient_ = client;
            // The location box is rebuilt before any asset of the new client is shown, because
            // showAsset selects its location in that box.
            readLocations();
            rebuildLocationBox();
            if (!listMode_) {
                clearForm();
                return AcceptedOther;
            }
            pageOffset_ = 0;
            // listedClient_ tells whose assets page_ holds, so the database is asked again just
            // when the client differs.
            if (listedClient_ != formClient_) {
                readClientAssetPage();
                listedClient_ = formClient_;
            }
            // The last entry of the page read.
            const int last = pageCount_ - 1;
            // A page of three assets gives last = 2 and shows the third; an empty page gives -1,
            // so the box gets 0 and the form is cleared.
            rebuildAssetList(std::max(last, 0));
            if (last >= 0)
                showAsset(last, 0);
            else
                clearForm();
            return AcceptedOther;
        }
        case RowLocation:
            if (position < 0 || position >= static_cast<int>(locations_.size())) return Rejected;
            if (locations_[position].LocationIndex == edited_.LocationIndex) return Unchanged;
            edited_.LocationIndex = locations_[position].LocationIndex;
            return Accepted;
        default:
            return Rejected;
    }
}

void VelmorUiEditAssetWindow::outcome(int row, Outcome o) {
    // Keeps two things in changeFlags_: bit 0 says an asset is on show, and the row bits say which
    // rows differ from it.
    switch (o) {
        case Unchanged:
            return;
        case AcceptedOther:
            setHelp(kHelpEdit);
            restoreKeys();
            // Another asset, or none, is on show now, so all row bits go and bit 0 follows from
            // whether the record has an index.
            changeFlags_ = edited_.AssetIndex > 0 ? 1 : 0;
            return;
        case Accepted:
            if (pageCount_ < 1) return;
            // Exactly 1 means an asset without changes, so the keys switch to saving at the first
            // edit. The row bit must be added after this test: it makes the flags differ from 1,
            // and further edits leave the keys alone.
            if (changeFlags_ == 1) changedKeys();
            if ((changeFlags_ & 1) != 0) changeFlags_ |= rowBit(row);
            return;
        case Rejected:
            // The asset ID row is left out, because an unfinished ID also comes back as Rejected
            // and must stay in its field.
            if (row >= RowTestGroup && row < kRows && fields_[row] != nullptr && isRowEditable(row))
                setRowText(row, MoxString());
            changeFlags_ &= static_cast<uint16_t>(~rowBit(row));
            // With the last changed row taken back, the delete and add keys return; while other
            // rows are still changed, the save key stays.
            if (getSoftKey(kSoftKey5)->label == kSoftKeySave && !hasUnsavedChanges()) {
                setHelp(kHelpEdit);
                restoreKeys();
            }
            return;
    }
}

// ---- help, soft keys, pop-ups -----------------------------------------------------------------

void VelmorUiEditAssetWindow::setHelp(int16_t textId) {
    // Recorded even when the help box has not been built yet.
    helpTextId_ = textId;
    if (help_ == nullptr) return;
    help_->SetTextId(textId);
    help_->Redraw();
}

void VelmorUiEditAssetWindow::refreshSoftKeys() {
    if (MoxUiScreen* s = getScreen()) s->refreshSoftKeys(false);
}

void VelmorUiEditAssetWindow::restoreKeys() {
    // The first two labels are kept as they are; the delete key comes back for a supervisor alone.
    setSoftKeyLabels(kKeepLabel, kKeepLabel, supervisor_ ? kSoftKeyDelete : kNoText, kSoftKeyAdd, kNoText);
    refreshSoftKeys();
}

void VelmorUiEditAssetWindow::changedKeys() {
    setHelp(kTextSaveHelp);
    // Delete and add lose their labels while there are changes to save; askDelete and the soft key
    // 4 branch refuse in that state too.
    setSoftKeyLabels(kKeepLabel, kKeepLabel, kNoText, kNoText, kSoftKeySave);
    refreshSoftKeys();
}

bool VelmorUiEditAssetWindow::openPopUp(int16_t messageId, int16_t titleId, uint32_t mask, int state) {
    MoxUiScreen* s = getScreen();
    // One pop-up at a time: the state is set only when the pop-up really went up, so popUpState_
    // never names a question that was not shown. leaving relies on the result before it remembers
    // a key.
    if (s == nullptr || s->getPopUp() != nullptr) return false;
    s->showPopUp(messageId, titleId, mask, kPopUpStyle, 0);
    popUpState_ = state;
    return true;
}

void VelmorUiEditAssetWindow::closePopUp() {
    if (MoxUiScreen* s = getScreen()) s->closePopUp();
    popUpState_ = NoPopUp;
    popUpKey_ = 0;
}

void VelmorUiEditAssetWindow::failure() {
    // Closed first, since openPopUp refuses while another pop-up is up, such as the wait message
    // of a deletion.
    closePopUp();
    openPopUp(kTextDatabaseFailure, kTitleError, MoxUiPopUp::kCloseOnEnter, Failure);
    refusedTones();
}

// ---- soft keys ------------------------------------------------------------------------------

void VelmorUiEditAssetWindow::switchListMode() {
    PegLockGuard g;
    if (!listMode_) {
        if (listedClient_ != formClient_) {
            pageOffset_ = 0;
            readClientAssetPage();
            listedClient_ = formClient_;
        } else if (!page_.empty()) {
            bool found = false;
            MoxAssetReader::getInstance().readAsset(page_[0].AssetIndex, &found, &loaded_);
        }
        listMode_ = true;
        idTyped_ = false;
        // The ID field is detached but not deleted; it goes back into the list on return, and in
        // list mode the destructor deletes it.
        list_->Remove(idField_, false);
        rebuildAssetList(0);
        const bool shown = !page_.empty() && showAsset(0, 0);
        changeFlags_ = shown ? 1 : 0;
    } else {
        listMode_ = false;
        if (assetList_ != nullptr) {
            if (assetList_->IsOpen()) assetList_->Close();
            list_->Remove(assetList_, false);
            delete assetList_;
            // Set to null so that the next rebuildAssetList does not try to remove a deleted box,
            // and deleting it in the destructor does nothing.
            assetList_ = nullptr;
        }
        list_->Add(idField_, false);
        idTyped_ = false;
        list_->SetSelected(idField_);
        clearForm();
        changeFlags_ = 0;
    }
    setHelp(kHelpEdit);
    setSoftKeyLabels(kKeepLabel, kKeepLabel, supervisor_ ? kSoftKeyDelete : kNoText, kSoftKeyAdd, kNoText);
    if (MoxUiScreen* s = getScreen()) s->refresh();
    list_->Redraw();
}

void VelmorUiEditAssetWindow::saveAnd(bool test) {
    // Text still being typed may not have reached edited_: a rating of "13" under the cursor is
    // only in its field. The focused row is therefore completed first, and saving stops if that is
    // rejected or leaves nothing to save.
    const int row = getFocusedRow();
    if ((row == RowAssetId && !listMode_) || (row >= RowDescription && row <= RowRetest && isRowEditable(row))) {
        const MoxString text = textOf(getRowWidget(row));
        const Outcome o = updateRow(row, &text, 0, true);
        outcome(row, o);
        if (o == Rejected || !hasUnsavedChanges()) return;
    }
    if (!supervisor_) {
        // Only the room, the client shown and the location are this user's to change.
        edited_.TestGroupIndex = loaded_.TestGroupIndex;
        edited_.Description = loaded_.Description;
        edited_.SerialNumber = loaded_.SerialNumber;
        edited_.FuseRating = loaded_.FuseRating;
        edited_.RetestFrequency = loaded_.RetestFrequency;
    }
    // What identifies the record comes from loaded_, so the update goes to the asset that was
    // read, whatever the rows contain.
    edited_.AssetId = loaded_.AssetId;
    edited_.LoadVARating = loaded_.LoadVARating;
    edited_.AssetIndex = loaded_.AssetIndex;
    edited_.DateTimeAdded = storageNow();
    // On failure the window stays active with the edits in place, so the user can try again.
    if (updateAsset(edited_) != 0) {
        failure();
        return;
    }
    if (getController() == nullptr) return;
    // Cleared before the message goes out, so that keys arriving during the change of screen no
    // longer act on this form.
    active_ = false;
    if (test)
        sendToController(new EvMoxUiStartTest(edited_.AssetIndex, 0));
    else
        sendToController(new EvMoxUiMainMenu());
}

void VelmorUiEditAssetWindow::askDelete() {
    // A typed ID is looked up first, so the question concerns the asset it names. Rejected means
    // it was empty, not found or unreadable, and then there is nothing to ask.
    if (idTyped_) {
        const MoxString text = textOf(idField_);
        const Outcome o = updateRow(RowAssetId, &text, 0, true);
        outcome(RowAssetId, o);
        if (o == Rejected) return;
    }
    if ((changeFlags_ & 1) == 0 || hasUnsavedChanges() || loaded_.AssetIndex < 1) return;
    // The mask names Esc alone; for Enter, deleteShownAsset closes the question itself before it
    // starts.
    openPopUp(kTextDeleteQuestion, kTitleWarning, MoxUiPopUp::kCloseOnEsc, DeleteQuestion);
}

void VelmorUiEditAssetWindow::deleteShownAsset() {
    closePopUp();
    if (!supervisor_ || loaded_.AssetIndex < 1) return;
    // No key closes this message; it stays until closePopUp or failure takes it down. It goes to
    // the screen directly, so popUpState_ stays at NoPopUp.
    if (MoxUiScreen* s = getScreen()) s->showPopUp(kTextDeleting, kTitleMessage, 0, kPopUpStyle, 0);
    if (deleteAsset(loaded_.AssetIndex) != 0) {
        failure();
        return;
    }
    UserRecord user;
    MoxUserManager::getInstance().getCurrentUser(user);
    // Taken from loaded_, which still holds the ID after the record is gone; the log entry is
    // written only once the deletion has succeeded.
    MoxString parameters = MoxString("Asset ID: ") + loaded_.AssetId + " <--> Deleted By: " + user.Name;
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Asset Deleted"), parameters);
    closePopUp();
    if (getController() == nullptr) return;
    active_ = false;
    sendToController(new EvMoxUiMainMenu());
}

// ---- messages and keys --------------------------------------------------------------------------

int VelmorUiEditAssetWindow::Message(const PegMessage& msg) {
    // Once the window has handed over, messages go to the base class without touching the form.
    if (!active_) return MoxUiWindow::Message(msg);
    // Signals of the form's widgets fill this range of types and are used up here.
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
        signal(msg);
        return 0;
    }
    switch (msg.wType) {
        case PM_TIMER:
            if (msg.iData == kInfoTimer) {
                // The timer is stopped at its first tick, so the information pop-up is closed
                // once.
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
        case kPageMessage: {
            // The user may have left the list between the posting of this message and its arrival;
            // then there is no list to rebuild.
            if (!listMode_) return 0;
            readClientAssetPage();
            rebuildAssetList(0);
            const Outcome o = updateRow(RowAssetId, nullptr, 0, true);
            outcome(RowAssetId, o);
            return 0;
        }
        default:
            return MoxUiWindow::Message(msg);
    }
}

void VelmorUiEditAssetWindow::listChoice(int index) {
    // Takes the entry chosen in the asset list. With Previous, five assets and Next there are
    // entries 0 to 6: 0 goes a page back, 6 a page on, and 3 shows page position 2.
    const int last = assetList_ != nullptr ? assetList_->EntryCount() - 1 : -1;
    if (hasNext() && index == last) {
        pageOffset_ += pageCount_;
    } else if (hasPrevious() && index == 0) {
        // Never goes below the first asset, even when the offset is smaller than a page.
        pageOffset_ = std::max(0, pageOffset_ - kPage);
    } else {
        const int position = pagePositionOfEntry(index);
        const Outcome o = updateRow(RowAssetId, nullptr, position, true);
        outcome(RowAssetId, o);
        return;
    }
    // The list is rebuilt once its own handler is over.
    PegKit::Post(PegMessage(kPageMessage, this));
}

void VelmorUiEditAssetWindow::signal(const PegMessage& msg) {
    // A signal type holds the widget's ID times 16 plus the code: 37 above FIRST_SIGNAL is ID 2,
    // code 5.
    const int id = (msg.wType - FIRST_SIGNAL) / 16;
    const int code = (msg.wType - FIRST_SIGNAL) % 16;
    const int row = rowOfId(id);
    if (row < 0) return;
    const PegThing* source = msg.pSource;
    if (source != nullptr && source->IsComboBox()) {
        if (code == PSF_KEY_RECEIVED) {
            moveFocus(row, msg.iData);
            return;
        }
        if (code != PSF_LIST_SELECT) return;
        if (row == RowAssetId) {
            // Selections arrive counted from 1, while the entries count from 0.
            if (listMode_) listChoice(msg.iData - 1);
            return;
        }
        const Outcome o = updateRow(row, nullptr, msg.iData - 1, true);
        outcome(row, o);
        return;
    }
    if (row == RowAssetId && listMode_) return;
    if (!isRowEditable(row)) return;
    const MoxString text = textOf(getRowWidget(row));
    Outcome o = Unchanged;
    // Each edit is passed on as not final. Leaving the edit makes it final, and so does entering
    // an empty field, which brings edited_ into line with it: an empty rating becomes 0.
    if (code == PSF_TEXT_EDIT)
        o = updateRow(row, &text, 0, false);
    else if (code == PSF_TEXT_EDITDONE || (code == PSF_FOCUS_RECEIVED && text.length() == 0))
        o = updateRow(row, &text, 0, true);
    else
        return;
    outcome(row, o);
}

void VelmorUiEditAssetWindow::scanned(const PegMessage& msg) {
    // A pop-up asks about the asset on show (delete it, leave it, add the
    // ID): a scan must not put another asset under it.
    MoxUiScreen* s = getScreen();
    if (popUpState_ != NoPopUp || (s != nullptr && s->getPopUp() != nullptr)) return;
    const int row = getFocusedRow();
    // Only into a row this user may change.
    const bool idRow = row == RowAssetId && !listMode_;
    if (!idRow && !(row >= RowDescription && row <= RowRetest && isRowEditable(row))) return;
    const MoxString text =
        scannedText(static_cast<const char*>(msg.pData), row == RowAssetId ? kAssetIdLength : kTextLength);
    // A scan counts as a completed entry, so an ID is searched for at once.
    const Outcome o = updateRow(row, &text, 0, true);
    outcome(row, o);
    if (o == Rejected) return;
    // updateRow shows the asset's other rows but does not write the ID field, so the scanned text
    // is put in here, after it has been accepted.
    setRowText(row, text);
}

void VelmorUiEditAssetWindow::leaveWith(int key) {
    // Carries out the key held back by the abort question. Cleared first, so the edits are dropped
    // and the form takes no more keys.
    active_ = false;
    switch (key) {
        case MoxUiKeys::Power:
        case MoxUiKeys::QuickTest:
            // Handed straight to the base class, because this window's own handler now treats
            // itself as ended.
            MoxUiWindow::keyHandler(PegMessage::Key(key, 0, this));
            return;
        case MoxUiKeys::Home:
            sendToController(new EvMoxUiMainMenu());
            return;
        default:
            sendToController(new EvMoxUiBack());
            return;
    }
}

void VelmorUiEditAssetWindow::leaving(const PegMessage& msg) {
    if (hasUnsavedChanges()) {
        // The key is remembered only if the question really appeared; with another pop-up in the
        // way the key is dropped and the form stays.
        if (openPopUp(kTextAbortQuestion, kTitleWarning, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc,
                      AbortQuestion))
            popUpKey_ = msg.iData;
        return;
    }
    active_ = false;
    MoxUiWindow::keyHandler(msg);
}

void VelmorUiEditAssetWindow::keyHandler(const PegMessage& msg) {
    if (!active_) {
        passKeyWhenEnded(this, msg);
        return;
    }
    const int key = msg.iData;
    switch (key) {
        case MoxUiKeys::TestPressed:
        case MoxUiKeys::SoftKey5:
            // Saving needs a change and no open question; the test key also starts a test of the
            // asset just saved.
            if (popUpState_ != NoPopUp || !hasUnsavedChanges()) return;
            saveAnd(key == MoxUiKeys::TestPressed);
            return;
        case MoxUiKeys::SoftKey1:
            if (popUpState_ == NoPopUp) switchListMode();
            return;
        case MoxUiKeys::SoftKey3:
            if (supervisor_ && popUpState_ == NoPopUp) askDelete();
            return;
        case MoxUiKeys::SoftKey4:
            // Changes must be saved or given up before the form is left for adding an asset.
            if (popUpState_ != NoPopUp || hasUnsavedChanges() || getController() == nullptr) return;
            active_ = false;
            sendToController(new EvMoxUiAddAsset(&pendingAddId_));
            return;
        case MoxUiKeys::Enter:
            switch (popUpState_) {
                case AbortQuestion: {
                    // Copied before the member is reset, because leaveWith needs the key that was
                    // first pressed.
                    const int remembered = popUpKey_;
                    popUpState_ = NoPopUp;
                    popUpKey_ = 0;
                    leaveWith(remembered);
                    return;
                }
                case DeleteQuestion:
                    deleteShownAsset();
                    return;
                case AddQuestion:
                    popUpState_ = NoPopUp;
                    // The add-asset form takes this page; until then the
                    // window keeps its keys.
                    if (getController() == nullptr) return;
                    sendToController(new EvMoxUiAddAsset(&pendingAddId_));
                    return;
                case Failure:
                    // This pop-up was opened to close on Enter, so only the state is left to
                    // reset.
                    popUpState_ = NoPopUp;
                    return;
                default:
                    MoxUiWindow::keyHandler(msg);
                    return;
            }
        case MoxUiKeys::Esc:
            // These three questions close themselves on Esc; clearing the state keeps the edits
            // and forgets the remembered key.
            if (popUpState_ == AbortQuestion || popUpState_ == DeleteQuestion || popUpState_ == AddQuestion) {
                popUpState_ = NoPopUp;
                popUpKey_ = 0;
                return;
            }
            // The failure message closes on Enter alone, so Esc must neither clear its state nor
            // leave the form under it.
            if (popUpState_ != NoPopUp) return;
            leaving(msg);
            return;
        case MoxUiKeys::Home:
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Power:
            if (popUpState_ != NoPopUp) return;
            leaving(msg);
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            // The focus stays where it is under a pop-up, so the row does not change while a
            // question is open.
            if (popUpState_ != NoPopUp) return;
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

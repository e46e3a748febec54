/*
 * Builds the rows of the asset forms, turns their texts into values and carries the forms' reads
 * and writes to the asset database. A signal from a row goes to RowList, which readdresses it to
 * the form; FormField adds an end-of-edit signal of its own when the focus moves to another row.
 * The database functions bind a record's fields to an array of pointers, describe the wanted rows
 * in a DatabaseQuery and let the database manager work through those pointers, so the record has
 * to live until the call returns. Failures come back as result codes, and showing them is left to
 * the caller.
 */
#include "screens/VelmorUiAddAssetWindowParts.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxLocationTable.h"
#include "storage/SqlBuffer.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiWindow.h"

namespace VelmorAssetForm {

namespace {

MoxDatabaseManager& manager() {
    return MoxDatabaseManager::getInstance();
}

// Length of the pointer arrays handed to MoxAssetReader::bind; it has to change together with the
// columns bind fills in.
constexpr int kAssetColumns = 11;
constexpr int kClientColumns = 9;
// The tones of a refused save.
constexpr int kLowHz = 200;
constexpr int kLowTicks = 45;
constexpr int kHighHz = 150;
constexpr int kHighTicks = 35;

// Accepts ASCII digits only, so a digit of another script makes parseDigits fail and ends the
// trailing number in incrementAssetId.
bool isDigit(unsigned short unit) {
    return unit >= '0' && unit <= '9';
}

}  // namespace

// ---- widgets -------------------------------------------------------------------

RowList::RowList(const PegRect& rect) : PegNormalList(rect) {
    SetGap(kRowGap);
}

// Signals are handed straight to the parent and the list itself does not process them; other
// messages, user messages included, keep the list's normal handling. Without a parent the signal
// is dropped.
int RowList::Message(const PegMessage& msg) {
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
        PegThing* form = Parent();
        if (form == nullptr) return 0;
        // The message is const, so a copy gets the form as its new target; pSource still names the
        // row that sent it.
        PegMessage m = msg;
        m.pTarget = form;
        return form->Message(m);
    }
    return PegNormalList::Message(msg);
}

FormField::FormField(const PegRect& rect, uint16_t id, int maxLength)
    : VelmorUiEditField(rect, -1, id, static_cast<uint16_t>(AF_ENABLED | FF_THIN | TJ_LEFT), maxLength, false, false,
                        false) {
    SetFont(kFont);
    setBackground(this, kWhite);
}

// A text set by the program counts as already reported, so leaving the row without typing sends no
// signal. The text is read back from the field, so that reported_ matches what the field really
// holds.
void FormField::SetText(const PEGCHAR* text) {
    VelmorUiEditField::SetText(text);
    reported_ = GetText() != nullptr ? GetText() : u"";
}

// The edit style and the acceptance of focus change together, so the focus cannot be given to a
// row that takes no typing.
void FormField::setEditable(bool editable, PegColorValue background) {
    if (editable) {
        SetStyle(static_cast<uint16_t>(Style() | EF_EDIT));
        AddStatus(PSF_ACCEPTS_FOCUS);
    } else {
        SetStyle(static_cast<uint16_t>(Style() & ~EF_EDIT));
        RemoveStatus(PSF_ACCEPTS_FOCUS);
    }
    setBackground(this, background);
}

int FormField::Message(const PegMessage& msg) {
    // reported_ is updated before the base class handles Enter: if the form moves the focus in
    // response, the PM_NONCURRENT that follows finds the text unchanged and sends no second
    // signal.
    if (msg.wType == PM_KEY && msg.iData == MoxUiKeys::Enter && isEditing()) {
        // Enter reports this text itself.
        reported_ = GetText() != nullptr ? GetText() : u"";
        return VelmorUiEditField::Message(msg);
    }
    if (msg.wType != PM_NONCURRENT) return VelmorUiEditField::Message(msg);
    const int result = VelmorUiEditField::Message(msg);
    const std::u16string now = GetText() != nullptr ? GetText() : u"";
    if (now == reported_) return result;
    // Only a move to another row of the form ends the edit: a pop-up taking
    // the focus, or the form leaving its page, does not.
    PegPresentationManager* pm = Presentation();
    PegThing* focus = pm != nullptr ? pm->GetCurrentThing() : nullptr;
    PegThing* list = Parent();
    PegThing* form = list != nullptr ? list->Parent() : nullptr;
    // Returning here leaves reported_ as it was, so the change stays pending and is reported when
    // the focus later moves on to another row.
    if (focus == nullptr || form == nullptr || !IsVisible() || !form->IsAncestorOf(focus)) return result;
    // Recorded before the signal goes out, so a further loss of focus while the form handles it
    // does not report the same text again.
    reported_ = now;
    SendSignal(PSF_TEXT_EDITDONE);
    return result;
}

PegPrompt* makePrompt(const PegRect& rect, const MoxString& text, uint16_t id) {
    const std::u16string t = kitText(text);
    auto* p = new PegPrompt(rect, t.c_str(), id, static_cast<uint16_t>(FF_NONE | TJ_LEFT));
    p->SetFont(kFont);
    return p;
}

PegPrompt* makePrompt(const PegRect& rect, int16_t textId, uint16_t id) {
    auto* p = new PegPrompt(rect, static_cast<int>(textId), id, static_cast<uint16_t>(FF_NONE | TJ_LEFT));
    p->SetFont(kFont);
    return p;
}

VelmorUiComboBox* makeComboBox(const PegRect& rect, uint16_t id) {
    auto* box = new VelmorUiComboBox(rect, id, static_cast<uint16_t>(AF_ENABLED | FF_THIN), true);
    box->SetFont(kFont);
    box->SetColor(PCI_NORMAL, kWhite);
    box->SetColor(PCI_SELECTED, kBlue);
    box->SetColor(PCI_NTEXT, kBlack);
    box->SetColor(PCI_STEXT, kWhite);
    // Up and Down of a closed list come to the form as signal 13.
    return box;
}

// The lock is held for the whole refill, and an open list is closed before its entries go. Entries
// are taken from the end, and each one removed is deleted here.
void fillComboBox(VelmorUiComboBox* box, const std::vector<MoxString>& texts, int16_t emptyTextId) {
    if (box == nullptr) return;
    PegLockGuard g;
    if (box->IsOpen()) box->Close();
    while (box->EntryCount() > 0) delete box->RemoveEntry(box->EntryAt(box->EntryCount() - 1));
    const int width = box->GetReal().Width();
    const PegRect entry(0, 0, width - 1, kRowHeight);
    if (texts.empty()) {
        // The placeholder has the same id 1 as a first real entry, so the caller must remember
        // that its list was empty and not go by the id.
        box->AddEntry(makePrompt(entry, emptyTextId, 1));
    } else {
        uint16_t id = 1;
        for (const MoxString& t : texts) box->AddEntry(makePrompt(entry, t, id++));
    }
    // The selection comes first because the restore entry is taken from it. Both must be renewed
    // after a refill, since the prompts they referred to before have been deleted.
    box->SetSelectedIndex(0);
    box->SetRestoreEntry(box->GetSelected());
}

void setBackground(PegThing* thing, PegColorValue colour) {
    if (thing == nullptr) return;
    thing->SetColor(PCI_NORMAL, colour);
    thing->SetColor(PCI_NTEXT, kBlack);
    // White rows show the focus in blue; a coloured row keeps its colour.
    thing->SetColor(PCI_SELECTED, colour == kWhite ? kBlue : colour);
    thing->SetColor(PCI_STEXT, colour == kWhite ? kWhite : kBlack);
}

// ---- texts ---------------------------------------------------------------------

std::u16string kitText(const MoxString& text) {
    const unsigned short* units = text.getText();
    // Null and empty both give an empty string, so callers need no null check of their own.
    if (units == nullptr || text.length() <= 0) return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(text.length()));
}

MoxString fromKit(const PEGCHAR* text) {
    return text != nullptr ? MoxString(text) : MoxString();
}

MoxString textOf(const PegThing* thing) {
    return thing != nullptr ? fromKit(thing->GetText()) : MoxString();
}

MoxString scannedText(const char* utf8, int room) {
    MoxString text;
    if (utf8 == nullptr) return text;
    if (text.fromUtf8(reinterpret_cast<const unsigned char*>(utf8)) == 0) return MoxString();
    if (text.length() <= room) return text;
    int keep = room;
    // A high surrogate at the cut would lose its partner.
    const unsigned short last = text.getText()[keep - 1];
    // With room 20 and a high surrogate in unit 19, keep drops to 19 and the whole pair is left
    // out.
    if (keep > 0 && last >= 0xD800 && last <= 0xDBFF) --keep;
    MoxString cut;
    text.substring(cut, 0, keep);
    return cut;
}

MoxString storedText(const MoxString& text) {
    return text.length() > 0 ? text : MoxString("-");
}

// An empty text is refused, and value is written only on success, so a caller's earlier value
// survives a refusal. Leading zeros are accepted: "0012" gives 12.
bool parseDigits(const MoxString& text, int32_t& value) {
    const int n = std::min(text.length(), kTextLength);
    if (n <= 0) return false;
    const unsigned short* units = text.getText();
    int64_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(units[i])) return false;
        v = v * 10 + (units[i] - '0');
        // Checked after each digit, so v never exceeds 2147483647 before it is multiplied and the
        // 64-bit sum cannot overflow. "2147483648" is refused at its tenth digit.
        if (v > std::numeric_limits<int32_t>::max()) return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

MoxString numberText(int32_t value) {
    return MoxString(static_cast<long>(value), "%ld");
}

// Works on a copy of the units and writes next last, so both arguments may be the same string.
bool incrementAssetId(const MoxString& id, MoxString& next) {
    std::u16string units = kitText(id);
    size_t start = units.size();
    while (start > 0 && isDigit(units[start - 1])) --start;
    // No trailing digit was found; an empty ID also comes here and becomes "1".
    if (start == units.size()) {
        units.push_back(u'1');
    } else {
        // Decimal increment of the trailing digits: leading zeros give way
        // to a carry, and a carry out of the first digit adds one.
        size_t i = units.size();
        // For "A0099" both nines turn to 0 and the zero before them becomes 1, giving "A0100". For
        // "A99" the carry is still set when i reaches start, so a 1 is inserted there: "A100".
        bool carry = true;
        while (carry && i > start) {
            --i;
            if (units[i] == u'9') {
                units[i] = u'0';
            } else {
                ++units[i];
                carry = false;
            }
        }
        if (carry) units.insert(units.begin() + static_cast<std::ptrdiff_t>(start), u'1');
    }
    // Tested on the finished text, because an appended 1 or a carry can make it one unit longer
    // than the ID it came from.
    if (static_cast<int>(units.size()) > kAssetIdLength) return false;
    next = MoxString(units.c_str());
    return true;
}

// Each taken ID becomes the start of the next step. From "A9" with A10 and A11 taken, the third
// try finds "A12"; with maxTries 2 the same search ends in NextIdExhausted. next is written only
// when a free ID is found.
int nextFreeAssetId(const MoxString& id, MoxString& next, const std::function<int(const MoxString&, int32_t&)>& count,
                    int maxTries) {
    MoxString candidate = id;
    for (int tries = 0; tries < maxTries; ++tries) {
        MoxString following;
        if (!incrementAssetId(candidate, following)) return NextIdNoRoom;
        int32_t taken = 0;
        const int r = count(following, taken);
        // A failed count ends the search at once, since taken says nothing about the ID then.
        if (r != 0) return r;
        if (taken == 0) {
            next = following;
            return NextIdFound;
        }
        candidate = following;
    }
    return NextIdExhausted;
}

// ---- the asset database ----------------------------------------------------------

int readClientName(int32_t clientIndex, MoxString& name) {
    name.clear();
    if (clientIndex < 1) return err::DbParam;
    int32_t index = 0, printDate = 0, printNextDate = 0;
    MoxString a1, a2, a3, a4, clientId, postcode;
    // The order of the pointers decides which column lands where; clientId is sixth, and the other
    // targets are only read and dropped.
    void* c[kClientColumns] = {&index, &a1, &a2, &a3, &a4, &clientId, &postcode, &printDate, &printNextDate};
    DatabaseQuery q;
    q.kind = 1;
    q.index = clientIndex;
    SelectStatus st;
    const int r = manager().selectRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, c, false, &st, nullptr);
    // A client that does not exist gives result 0 with an empty name, so callers have to look at
    // both.
    if (r == 0 && st.rows > 0) name = clientId;
    return r;
}

int readLocationName(int32_t locationIndex, MoxString& name, int32_t* clientIndex) {
    name.clear();
    if (clientIndex != nullptr) *clientIndex = 0;
    if (locationIndex < 1) return err::DbParam;
    LocationRecord record;
    const int r = MoxLocationTable::getInstance().readLocation(locationIndex, &record, false);
    // The index is compared as well, so a read that succeeds without delivering this location
    // leaves the name empty and the client 0.
    if (r == 0 && record.LocationIndex == locationIndex) {
        name = record.LocationId;
        if (clientIndex != nullptr) *clientIndex = record.ClientIndex;
    }
    return r;
}

int countAssetsOfCurrentClient(const MoxString& assetId, int32_t& count) {
    // A failed count can also leave 0 here, which would look like a free ID; the result has to be
    // checked first.
    count = 0;
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 7;
    q.value = &assetId;
    return manager().countRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, &count, false);
}

int findClientAsset(const MoxString& assetId, int32_t clientIndex, AssetRecord& asset, bool& found) {
    // The select writes straight into the caller's record, so it is reset first and its old
    // contents are lost even when nothing is found.
    asset = AssetRecord();
    found = false;
    void* c[kAssetColumns];
    MoxAssetReader::bind(asset, c);
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 10;
    q.value = &assetId;
    q.index = clientIndex;
    SelectStatus st;
    const int r = manager().selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c, false, &st, nullptr);
    found = r == 0 && st.rows > 0 && asset.AssetId.length() > 0;
    return r;
}

// Reads into a local record and copies it only on success, so the caller's asset keeps its
// contents when the location has none.
int readNewestAsset(int32_t locationIndex, AssetRecord& asset, bool& found) {
    found = false;
    AssetRecord read;
    void* c[kAssetColumns];
    MoxAssetReader::bind(read, c);
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 12;
    q.index = locationIndex;
    SelectStatus st;
    const int r = manager().selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c, false, &st, nullptr);
    found = r == 0 && st.rows > 0;
    if (found) asset = read;
    return r;
}

// The record is not const because bind hands out pointers to its fields. findInsertedAsset reads
// the new row back afterwards.
int insertAsset(AssetRecord& asset) {
    void* c[kAssetColumns];
    MoxAssetReader::bind(asset, c);
    DatabaseQuery q;
    q.kind = 7;
    return manager().writeRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c);
}

int updateAsset(AssetRecord& asset) {
    // A record without a valid key names no row to update and is refused before the database is
    // asked.
    if (asset.AssetIndex < 1) return err::DbParam;
    void* c[kAssetColumns];
    MoxAssetReader::bind(asset, c);
    DatabaseQuery q;
    q.kind = 5;
    q.index = asset.AssetIndex;
    return manager().writeRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c);
}

int deleteAsset(int32_t assetIndex) {
    if (assetIndex < 1) return err::DbParam;
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 1;
    q.index = assetIndex;
    return manager().deleteRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q);
}

int findInsertedAsset(const AssetRecord& written, AssetRecord& asset, bool& found) {
    found = false;
    MoxString id(written.AssetId);
    const char* utf8 = id.toUtf8();
    SqlBuffer sql;
    // Should several rows share ID, location and time of adding, the descending order picks the
    // one with the highest AssetIndex.
    sql.add("SELECT * FROM %s WHERE %s = '%q' AND %s = %d AND %s = %lld ORDER BY %s DESC LIMIT 1;", "Asset", "AssetId",
            utf8 != nullptr ? utf8 : "", "LocationIndex", written.LocationIndex, "DateTimeAdded",
            static_cast<long long>(written.DateTimeAdded), "AssetIndex");
    // A statement that did not fit the buffer is incomplete and must not be run.
    if (sql.overflowed()) return err::DbParam;
    AssetRecord read;
    void* c[kAssetColumns];
    MoxAssetReader::bind(read, c);
    int32_t rows = 0;
    const MoxString text(reinterpret_cast<const unsigned char*>(sql.c_str()));
    const int r = manager().selectSql(text, MoxAssetDatabase::TableAsset, c, &rows, DatabaseAsset, 1);
    found = r == 0 && rows > 0;
    if (found) asset = read;
    return r;
}

std::vector<TestGroupEntry> readTestGroups() {
    // readAll gets only a pointer and no length, so the buffer is made for the largest number of
    // groups beforehand.
    std::vector<TestGroupListEntry> entries(MoxTestGroupTable::kMaxGroups);
    int32_t n = 0;
    std::vector<TestGroupEntry> groups;
    if (MoxTestGroupTable::readAll(entries.data(), n) != 0 || n < 1) return groups;
    // Keeps the loop inside the buffer whatever count came back.
    n = std::min<int32_t>(n, MoxTestGroupTable::kMaxGroups);
    for (int i = 0; i < n; ++i) groups.push_back({entries[i].record.TestGroupIndex, entries[i].record.TestGroupId});
    return groups;
}

void passKeyWhenEnded(MoxUiWindow* window, const PegMessage& msg) {
    if (window == nullptr || msg.wType != PM_KEY) return;
    // The qualified call goes directly to the base class, so the form's own keyHandler is not
    // entered again.
    if (msg.iData == MoxUiKeys::Power || msg.iData == MoxUiKeys::TestReleased) window->MoxUiWindow::keyHandler(msg);
}

void refusedTones() {
    // The wait is made only for a tone that started. The caller is held up until both tones are
    // over, so anything it wants done before them must come first.
    if (Buzzer_Beep(kLowHz, kLowTicks) == 0) Buzzer_Wait();
    if (Buzzer_Beep(kHighHz, kHighTicks) == 0) Buzzer_Wait();
}

}  // namespace VelmorAssetForm

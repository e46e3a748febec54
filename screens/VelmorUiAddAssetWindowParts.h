// What the add-asset and edit-asset forms share: their nine rows, the
// widgets of the value column, the checks of the numeric rows, the next free
// asset ID and the asset-database operations both make.
//
// The value column is a RowList (the kit's vertical list, which moves the
// focus between its rows with Up and Down) whose rows report to the form
// itself: the list hands the signals of its rows on to its parent. Text rows
// are FormFields, which also report the end of an edit when the focus
// leaves them for another row of the form with their text changed, so that
// a typed value is always checked in final mode before it counts (the kit's
// field reports only Enter).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/MoxString.h"
#include "platform/gui/PegNormalList.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxTestGroupTable.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

class MoxUiWindow;
class PegPrompt;
class PegTextBox;

namespace VelmorAssetForm {

enum Row {
    RowAssetId = 0,
    RowTestGroup = 1,
    RowDescription = 2,
    RowSerialNumber = 3,
    RowRating = 4,
    RowRoom = 5,
    RowRetest = 6,
    RowClient = 7,
    RowLocation = 8,
    kRows = 9,
};

// The labels of the nine rows.
constexpr int16_t kLabelIds[kRows] = {txt::AssetId,          txt::TestGroup,      txt::Description,
                                      txt::SerialNumber,     txt::FuseOrVaRating, txt::RoomId,
                                      txt::RetestFrequencyM, txt::Client,         txt::Location};
// Room of the asset ID field and of the other text rows.
constexpr int kAssetIdLength = 20;
constexpr int kTextLength = 100;
// Highest retest frequency the forms take (months).
constexpr int32_t kMaxRetestFrequency = 228;
// Widget ids: row + 1 (a signal of id 0 is never sent).
constexpr uint16_t kFirstRowId = 1;
// Help text box id.
constexpr uint16_t kHelpId = 20;

// Geometry of the forms (relative to the window's client area).
constexpr int kRowTop = 10;
constexpr int kRowPitch = 17;
constexpr int kRowGap = 1;
constexpr int kRowHeight = kRowPitch - kRowGap;
constexpr int kFont = 34;
constexpr int kStarFont = 36;

// Colours.
constexpr PegColorValue kWhite = 15;
constexpr PegColorValue kBlue = 4;
constexpr PegColorValue kBlack = 0;
constexpr PegColorValue kGrey = 7;
constexpr PegColorValue kMarked = 9;

// UI texts both forms use.
constexpr int16_t kTextDatabaseFailure = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kTextSaveHelp = txt::PressSaveToStoreAsset;
constexpr int16_t kTextAbortQuestion = txt::AssetInformationHasNotBeen;
constexpr int16_t kTitleWarning = txt::Warning;
constexpr int16_t kTitleError = txt::Error345;
constexpr int16_t kTitleInformation = txt::Information346;
constexpr int16_t kTitleMessage = txt::Message;
constexpr int16_t kSoftKeySave = txt::K;
constexpr int16_t kNoText = txt::Undefined;
constexpr uint16_t kPopUpStyle = 4;
// The window's GUI timer of its timed information pop-ups: 60 ticks, 3 s.
constexpr uint16_t kInfoTimer = 1;
constexpr int kInfoTicks = 60;

inline uint16_t rowBit(int row) {
    return static_cast<uint16_t>(1u << row);
}
inline uint16_t rowId(int row) {
    return static_cast<uint16_t>(kFirstRowId + row);
}
// The row of a widget id, or -1.
inline int rowOfId(int id) {
    const int row = id - kFirstRowId;
    return row >= 0 && row < kRows ? row : -1;
}

// ---- widgets -------------------------------------------------------------------

// The value column: the kit's list without a frame, whose rows' signals go
// on to the form.
class RowList : public PegNormalList {
public:
    explicit RowList(const PegRect& rect);
    int Message(const PegMessage& msg) override;
};

// A text row: reports the end of an edit also when the focus moves on to
// another row of the same form with the text changed since it was last
// reported or set.
class FormField : public VelmorUiEditField {
public:
    FormField(const PegRect& rect, uint16_t id, int maxLength);
    int Message(const PegMessage& msg) override;
    void SetText(const PEGCHAR* text) override;
    // Editable, or a grey read-only row that takes no focus.
    void setEditable(bool editable, PegColorValue background);

private:
    std::u16string reported_;
};

// A prompt entry of a combo box or a display row.
PegPrompt* makePrompt(const PegRect& rect, const MoxString& text, uint16_t id);
PegPrompt* makePrompt(const PegRect& rect, int16_t textId, uint16_t id);
// A combo box of the value column (keys on, signals with id `id`).
VelmorUiComboBox* makeComboBox(const PegRect& rect, uint16_t id);
// Empties the box and fills it with `texts` (entry ids 1..n); an empty list
// gets the one entry `emptyText` (id 1).
void fillComboBox(VelmorUiComboBox* box, const std::vector<MoxString>& texts, int16_t emptyTextId);
// A row's background: white rows in blue with white text while they have
// the focus, other colours in that colour with black text.
void setBackground(PegThing* thing, PegColorValue colour);

// ---- texts ---------------------------------------------------------------------

// The kit's text of a string ("" for an empty one).
std::u16string kitText(const MoxString& text);
MoxString fromKit(const PEGCHAR* text);
// The text of a widget.
MoxString textOf(const PegThing* thing);
// A scanned code as text: the UTF-8 the barcode reader posts (an invalid
// one gives an empty text), cut to `room` code units (a surrogate pair is
// never split).
MoxString scannedText(const char* utf8, int room);
// "-" for an empty text row.
MoxString storedText(const MoxString& text);
// A number row's text: digits only (of its first 100 characters) with a
// value that fits an int32. False otherwise.
bool parseDigits(const MoxString& text, int32_t& value);
// "%ld" of a value.
MoxString numberText(int32_t value);

// The ID after `id`: its trailing decimal number one higher, keeping its
// leading zeros as long as they have room ("A0012" "A0013", "A0099" "A0100",
// "A99" "A100"), or "1" appended when it has none ("TOOL" "TOOL1"). False,
// with `next` untouched, when the result would not fit the asset ID field.
bool incrementAssetId(const MoxString& id, MoxString& next);

enum NextIdResult { NextIdFound = 0, NextIdNoRoom = -1, NextIdExhausted = -2 };
// The first ID after `id` that `count` (0 or an error number, and the number
// of assets with that ID) finds free. NextIdFound; a count's error number;
// NextIdNoRoom when the next ID would not fit the field; NextIdExhausted
// after `maxTries` taken IDs. The search asks at most maxTries times.
int nextFreeAssetId(const MoxString& id, MoxString& next, const std::function<int(const MoxString&, int32_t&)>& count,
                    int maxTries);

// ---- the asset database ----------------------------------------------------------

// ClientId of a client (102 for an index below 1).
int readClientName(int32_t clientIndex, MoxString& name);
// LocationId of a location (102 for an index below 1); with `clientIndex`,
// also the client it belongs to (0 when not read).
int readLocationName(int32_t locationIndex, MoxString& name, int32_t* clientIndex = nullptr);
// Assets of the current client (CurrentParameters row 1) with this ID.
int countAssetsOfCurrentClient(const MoxString& assetId, int32_t& count);
// The asset with this ID among the client's locations; `found` false when none.
int findClientAsset(const MoxString& assetId, int32_t clientIndex, AssetRecord& asset, bool& found);
// The asset of a location with the highest AssetIndex; `found` false when none.
int readNewestAsset(int32_t locationIndex, AssetRecord& asset, bool& found);
// Inserts every column but the key (the database gives AssetIndex).
int insertAsset(AssetRecord& asset);
// Writes every column but the key into the row asset.AssetIndex.
int updateAsset(AssetRecord& asset);
// The asset with its results and their individual results.
int deleteAsset(int32_t assetIndex);
// The newest asset of that location with that ID and time of adding (the
// row an insert made); `found` false when none.
int findInsertedAsset(const AssetRecord& written, AssetRecord& asset, bool& found);

struct TestGroupEntry {
    int32_t TestGroupIndex = 0;
    MoxString TestGroupId;
};
// Every test group (at most 100), ordered by TestGroupId without regard to
// case; empty when the count fails or finds none.
std::vector<TestGroupEntry> readTestGroups();

// A key that reaches a form after it has sent the event that ends it: only
// power and the release of TEST (a test held by TEST ends with it) go on to
// the window manager. A second Esc, home or TEST would reach the
// controller, which may already be in the run the first one started.
void passKeyWhenEnded(MoxUiWindow* window, const PegMessage& msg);

// Two tones of a refused save: 200 Hz for 45 ticks, then 150 Hz for 35, each waited for.
void refusedTones();

}  // namespace VelmorAssetForm

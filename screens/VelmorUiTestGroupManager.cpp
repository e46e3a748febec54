/*
 * Shows one category's numbered positions in a table, each with a combo box to assign a test
 * group, and starts a run for a chosen position. The constructor reads the groups, then the
 * positions, then builds the table; if a read fails there is no table, only working keys. A box's
 * choice travels from the table to Message and on to assign, which stores it and reads the
 * positions back. Digits and TEST go through keyHandler to a highlight-then-confirm selection that
 * ends in start. The rows hold indexes into the group list, so that list must stay unchanged while
 * the page lives. Clearing active_ ends all input once a request is sent.
 */
#include "screens/VelmorUiTestGroupManager.h"

#include <algorithm>
#include <cstdio>

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPrompt.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiTable.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace {

constexpr int kCategories = 4;
constexpr int16_t kCategoryTabs[kCategories] = {txt::Class1, txt::Class2, txt::ExtLead, txt::Rcd516};
constexpr int16_t kCategoryKeys[kCategories] = {txt::A, txt::B, txt::C, txt::D};
constexpr int16_t kAddAssetKey = txt::E;
constexpr int16_t kNameHeading = txt::Name511;
constexpr int16_t kDescriptionHeading = txt::Description512;
constexpr int16_t kDatabaseFailure = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kErrorColours = 1;
constexpr int kLineStart = 602;

constexpr int kHeadingFont = 37;
constexpr int kCellFont = 33;
constexpr uint8_t kHeadingBackground = LIGHTBLUE;  // 12
constexpr uint8_t kDescriptionBackground = LIGHTGRAY;
constexpr uint8_t kHighlight = YELLOW;  // 11
constexpr uint8_t kConfirmed = 1;

constexpr int kColumns = 3;
// Row 0 is the heading and position p sits in row p, so the positions must stay below this count.
constexpr int kRows = 10;
constexpr int kNumberWidth = 22;
constexpr int kBoxWidth = 100;
constexpr int kMaxRowHeight = 20;
constexpr int kLine = 1;

// The box's entry ids: 1 the blank, then 2.. the groups in list order.
constexpr uint16_t kBlankEntry = 1;

// The pointer borrows the string's buffer and is good only as long as that string is alive and
// unchanged. A string without a buffer gives an empty text instead of null.
const PEGCHAR* peg(const MoxString& s) {
    const unsigned short* b = s.getBuffer();
    return b != nullptr ? reinterpret_cast<const PEGCHAR*>(b) : u"";
}

// A text cell: a prompt of a fixed size (the table places it).
PegPrompt* textCell(const PEGCHAR* text, int font, uint8_t textColour, uint8_t background) {
    auto* p = new PegPrompt(PegRect(0, 0, 9, 9), text, 0, FF_NONE | TJ_LEFT);
    p->SetFont(font);
    p->SetColor(PCI_NORMAL, background);
    p->SetColor(PCI_SELECTED, BLUE);
    p->SetColor(PCI_NTEXT, textColour);
    p->SetColor(PCI_STEXT, WHITE);
    return p;
}

// The table of the page: hands the boxes' signals (a choice made) on to the
// page, which the kit's window would drop.
class ManagerTable : public MoxUiTable {
public:
    explicit ManagerTable(const PegRect& rect) : MoxUiTable(rect, kColumns, kRows, FF_NONE) {}
    int Message(const PegMessage& msg) override {
        if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
            if (PegThing* parent = Parent()) return parent->Message(msg);
            return 0;
        }
        return MoxUiTable::Message(msg);
    }
};

}  // namespace

VelmorUiTestGroupManager::VelmorUiTestGroupManager(const PegRect& rect, uint16_t style, int category)
    : MoxUiWindow(rect, style), category_(category), groups_(new TestGroupListEntry[MoxTestGroupTable::kMaxGroups]) {
    // The keys work whatever can be shown.
    setSoftKeyLabels(kCategoryKeys[0], kCategoryKeys[1], kCategoryKeys[2], kCategoryKeys[3], kAddAssetKey);
    // From here on each early return leaves table_ null, which hasGroup, placeCells and testKey
    // check for, so digits and TEST do nothing on such a page while the soft keys and Esc still
    // work.
    if (category < 1 || category > kCategories) return;
    setTabTextId(kCategoryTabs[category - 1]);
    if (MoxTestGroupTable::readAll(groups_.get(), groupCount_) != 0) {
        groupCount_ = 0;
        return;
    }
    // The count bounds the loops over the array, so it is held to the array's size whatever the
    // read reported.
    groupCount_ = std::clamp<int32_t>(groupCount_, 0, MoxTestGroupTable::kMaxGroups);
    if (readPositions() != 0) return;
    buildTable();
}

VelmorUiTestGroupManager::~VelmorUiTestGroupManager() = default;

// Rebuilds the link from each position to a group by matching TestGroupIndex, and keeps the place
// in groups_, not the stored index. If the row for position 3 names index 17 and groups_[4] has
// that index, rows_[3].group becomes 4; -1 means empty. A failed read returns before any row is
// touched, so the page keeps its earlier assignments.
int VelmorUiTestGroupManager::readPositions() {
    int32_t n = 0;
    const int r = MoxTestGroupPositionTable::readAll(positions_, n);
    if (r != 0) return r;
    positionCount_ = std::clamp<int32_t>(n, 0, MoxTestGroupPositionTable::kMaxPositions);
    assignedCount_ = 0;
    for (int p = 1; p <= kPositions; ++p) {
        rows_[p].group = -1;
        for (int i = 0; i < positionCount_; ++i) {
            const TestGroupPositionRecord& row = positions_[i];
            if (row.Category != category_ || row.Position != p) continue;
            // A row naming a group that is not stored leaves the position empty.
            for (int g = 0; g < groupCount_; ++g)
                if (groups_[g].record.TestGroupIndex == row.TestGroupIndex) {
                    rows_[p].group = g;
                    ++assignedCount_;
                    break;
                }
            break;  // the first row of the position counts
        }
    }
    return 0;
}

void VelmorUiTestGroupManager::buildTable() {
    PegLockGuard guard;
    auto* table = new ManagerTable(GetClient());
    table->setGridLines(kLine, GetColor(PCI_NORMAL));
    table->setCurrentCellFrame(false);
    // Stretching is off because placeCells works out the cell sizes itself.
    table->setStretchColumns(false);
    table->setStretchRows(false);
    table->setTopEdgeMode(MoxUiTable::EdgeWrap);
    table->setBottomEdgeMode(MoxUiTable::EdgeWrap);

    table->setCellWidget(0, 0, textCell(u"     ", kHeadingFont, WHITE, kHeadingBackground), true);
    for (int c = 1; c < kColumns; ++c) {
        PegPrompt* heading = textCell(u"", kHeadingFont, WHITE, kHeadingBackground);
        heading->SetTextId(c == 1 ? kNameHeading : kDescriptionHeading);
        table->setCellWidget(c, 0, heading, true);
    }
    for (int p = 1; p <= kPositions; ++p) {
        Row& row = rows_[p];
        char number[16];
        std::snprintf(number, sizeof number, "%d", p);
        const MoxString numberText(number);
        row.number = textCell(peg(numberText), kHeadingFont, WHITE, kHeadingBackground);
        // The box's id is its position, which is how Message tells from the signal alone which row
        // was changed.
        auto* box = new VelmorUiComboBox(PegRect(0, 0, kBoxWidth - 1, 17), static_cast<uint16_t>(p),
                                         AF_ENABLED | FF_THIN, true);
        box->SetFont(kCellFont);
        box->SetSignals((1u << PSF_LIST_SELECT) | (1u << PSF_KEY_RECEIVED));
        box->setPassKeysToParent(true);
        box->setDigitShortcuts(true);
        // The blank comes first, so list index 0 means no group and group g is at index g + 1.
        // showRow and assign both count on this order.
        box->AddEntry(new PegPrompt(PegRect(0, 0, kBoxWidth - 1, 13), u"", kBlankEntry, FF_NONE | TJ_LEFT));
        for (int g = 0; g < groupCount_; ++g)
            box->AddEntry(new PegPrompt(PegRect(0, 0, kBoxWidth - 1, 13), peg(groups_[g].record.TestGroupId),
                                        static_cast<uint16_t>(kBlankEntry + 1 + g), FF_NONE | TJ_LEFT));
        for (int i = 0; i < box->EntryCount(); ++i) box->EntryAt(i)->SetFont(kCellFont);
        row.box = box;
        row.description = textCell(u"", kCellFont, BLACK, kDescriptionBackground);
        table->setCellWidget(0, p, row.number, true);
        table->setCellWidget(1, p, row.box, true);
        table->setCellWidget(2, p, row.description, true);
        showRow(p);
    }
    for (int c = 0; c < kColumns; ++c) table->setCellSelectable(c, 0, false);
    for (int p = 1; p <= kPositions; ++p) {
        // Only the box and description columns are opened for the cursor here, the same two that
        // testKey accepts.
        table->setCellSelectable(1, p, true);
        table->setCellSelectable(2, p, true);
    }
    // Set before placeCells, which does nothing while table_ is null. The table is added last,
    // with its cells already filled and sized.
    table_ = table;
    placeCells();
    Add(table, false);
}

void VelmorUiTestGroupManager::placeCells() {
    if (table_ == nullptr) return;
    PegLockGuard guard;
    const PegRect client = GetClient();
    table_->Resize(client);
    const PegRect inner = table_->GetClient();
    // Four grid lines surround three columns, and eleven surround ten rows. An inner area of 320
    // by 200 leaves 316 pixels of width, so the description gets 316 - 22 - 100 = 194, and a row
    // is (200 - 11) / 10 = 18 high. At a height of 240 the result, 22, is cut to 20.
    const int width = inner.Width() - (kColumns + 1) * kLine;
    const int rowHeight = std::min(kMaxRowHeight, (inner.Height() - (kRows + 1) * kLine) / kRows);
    const int widths[kColumns] = {kNumberWidth, kBoxWidth, std::max(10, width - kNumberWidth - kBoxWidth)};
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            if (PegThing* w = table_->getCellWidget(c, r)) {
                // Only the size is set here, the corner stays as it was; the layout call at the
                // end moves the cells to their places.
                const PegRect at = w->GetReal();
                w->Resize(PegRect(at.wLeft, at.wTop, at.wLeft + widths[c] - 1, at.wTop + rowHeight - 1));
            }
    for (int p = 1; p <= kPositions; ++p)
        if (rows_[p].box != nullptr) rows_[p].box->fitListHeight(PegRect(0, 0, 319, 239), true);
    table_->layout();
}

void VelmorUiTestGroupManager::Resize(const PegRect& rect) {
    // The base goes first because placeCells reads the client area that results from it.
    MoxUiWindow::Resize(rect);
    placeCells();
}

VelmorUiComboBox* VelmorUiTestGroupManager::getBox(int position) const {
    return position >= 1 && position <= kPositions ? rows_[position].box : nullptr;
}

// The common gate for starting and highlighting: it also rejects position 0, which is what
// highlighted_ holds when nothing is selected.
bool VelmorUiTestGroupManager::hasGroup(int position) const {
    return table_ != nullptr && position >= 1 && position <= kPositions && rows_[position].group >= 0 &&
           rows_[position].group < groupCount_;
}

MoxString VelmorUiTestGroupManager::getAssignedId(int position) const {
    return hasGroup(position) ? groups_[rows_[position].group].record.TestGroupId : MoxString();
}

void VelmorUiTestGroupManager::showRow(int position) {
    Row& row = rows_[position];
    if (row.box == nullptr) return;
    PegLockGuard guard;
    const int g = row.group >= 0 && row.group < groupCount_ ? row.group : -1;
    // An empty position has g = -1 and so selects index 0, the blank. The restore entry is set to
    // the same choice, so that it too matches what rows_ holds.
    row.box->SetSelectedIndex(g + 1);
    row.box->SetRestoreEntry(row.box->GetSelected());
    row.description->SetText(g >= 0 ? peg(groups_[g].record.Description) : u"");
    row.description->Redraw();
}

// ---- messages and keys ----------------------------------------------------------------

int VelmorUiTestGroupManager::Message(const PegMessage& msg) {
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
        // Each id owns 16 signal codes: an offset of 53 is id 3, code 5. Signals are used up here
        // whether or not they lead to an assignment.
        const int id = (msg.wType - FIRST_SIGNAL) / 16;
        const int code = (msg.wType - FIRST_SIGNAL) % 16;
        if (code == PSF_LIST_SELECT && id >= 1 && id <= kPositions && table_ != nullptr) {
            // Taking off the blank's id turns the entry id into an item: 0 for the blank, g + 1
            // for group g. Entry 6 is item 5, which is groups_[4].
            if (active_) assign(id, msg.iData - kBlankEntry);
            return 0;
        }
        return 0;
    }
    return MoxUiWindow::Message(msg);
}

void VelmorUiTestGroupManager::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    if (errorShown_) {
        // The database pop-up: OK or Esc closes it and nothing else happens.
        MoxUiScreen* screen = getScreen();
        if (screen != nullptr && screen->getPopUp() != nullptr) {
            // Only the flag is cleared here; the pop-up closes through the close mask it was shown
            // with. Other keys are swallowed while it is up.
            if (key == MoxUiKeys::Enter || key == MoxUiKeys::Esc) errorShown_ = false;
            return;
        }
        // The pop-up has already gone, so this key is handled as usual.
        errorShown_ = false;
    }
    if (key >= '1' && key <= '9') {
        digit(key - '0');
        return;
    }
    switch (key) {
        case MoxUiKeys::TestPressed:
            testKey();
            return;
        case MoxUiKeys::SoftKey1:
        case MoxUiKeys::SoftKey2:
        case MoxUiKeys::SoftKey3:
        case MoxUiKeys::SoftKey4: {
            // Soft keys 1 to 4 have indexes 0 to 3 and stand for categories 1 to 4. The key of the
            // category already shown is ignored and leaves the page active.
            const int category = MoxUiKeys::softKeyIndex(key) + 1;
            if (category == category_) return;
            active_ = false;
            sendToController(new EvTestGroupTest(category));
            return;
        }
        case MoxUiKeys::SoftKey5:
            active_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiAddAsset(nullptr));
            return;
        case MoxUiKeys::Esc:
        case kLineStart:
            active_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

// ---- assignments ------------------------------------------------------------------------

void VelmorUiTestGroupManager::assign(int position, int item) {
    Row& row = rows_[position];
    const int group = item >= 1 && item <= groupCount_ ? item - 1 : -1;
    if (item != 0 && group < 0) {
        showRow(position);
        return;
    }
    const int32_t index = group >= 0 ? groups_[group].record.TestGroupIndex : 0;
    int r = MoxTestGroupPositionTable::assign(category_, position, index);
    if (r == 0) {
        // Stored: the page follows the table (and the other rows with it).
        row.group = group;
        const int reread = readPositions();
        if (reread != 0) r = reread;
    }
    // What the box shows is what is stored, so the digit starts what is seen.
    showRow(position);
    // A highlighted position that has just lost its group is deselected, otherwise the selection
    // would stay on a row that can no longer be started. If it was given another group, the
    // highlight stays and the next press starts the new one.
    if (highlighted_ == position && !hasGroup(position)) {
        paintRow(position, kHeadingBackground, kDescriptionBackground);
        highlighted_ = 0;
        selection_ = SelectNone;
    }
    if (r != 0) showDatabaseError();
}

void VelmorUiTestGroupManager::showDatabaseError() {
    MoxUiScreen* screen = getScreen();
    if (screen == nullptr) return;
    // Raised only when there is a screen to show the pop-up on; keyHandler uses it to hold back
    // the page's keys.
    errorShown_ = true;
    screen->showPopUp(kDatabaseFailure, kErrorTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc, kPopUpStyle,
                      kErrorColours);
}

// ---- starting a run ---------------------------------------------------------------------

void VelmorUiTestGroupManager::digit(int position) {
    if (!hasGroup(position)) return;
    switch (selection_) {
        case SelectNone:
            highlight(position);
            selection_ = SelectHighlighted;
            return;
        case SelectHighlighted:
            if (position == highlighted_) {
                selection_ = SelectConfirmed;
                paintRow(position, kConfirmed, kConfirmed);
                start(position);
            } else {
                highlight(position);
            }
            return;
        default:
            paintRow(highlighted_, kHeadingBackground, kDescriptionBackground);
            highlighted_ = 0;
            selection_ = SelectNone;
            return;
    }
}

// With a row highlighted, TEST counts as the second press of its digit. With nothing selected, it
// starts the row under the table's cursor at once, without the highlight step; the cell's row
// number is the position.
void VelmorUiTestGroupManager::testKey() {
    if (selection_ != SelectNone && hasGroup(highlighted_)) {
        digit(highlighted_);
        return;
    }
    if (selection_ != SelectNone || table_ == nullptr) return;
    int column = 0, row = 0;
    if (table_->getCurrentCell(column, row) == 0) return;
    if ((column == 1 || column == 2) && hasGroup(row)) start(row);
}

void VelmorUiTestGroupManager::highlight(int position) {
    // The earlier row gets its normal colours back first, so that a single row is highlighted at a
    // time.
    if (highlighted_ != 0 && highlighted_ != position)
        paintRow(highlighted_, kHeadingBackground, kDescriptionBackground);
    highlighted_ = position;
    paintRow(position, kHighlight, kHighlight);
}

// Changes only the normal background of the number and description cells; the box and the colours
// for selected cells stay as they are. The null check covers a page whose table was not built.
void VelmorUiTestGroupManager::paintRow(int position, uint8_t numberColour, uint8_t descriptionColour) {
    if (position < 1 || position > kPositions) return;
    Row& row = rows_[position];
    if (row.number == nullptr) return;
    PegLockGuard guard;
    row.number->SetColor(PCI_NORMAL, numberColour);
    row.description->SetColor(PCI_NORMAL, descriptionColour);
    row.number->Redraw();
    row.description->Redraw();
}

void VelmorUiTestGroupManager::start(int position) {
    if (!hasGroup(position)) return;
    // Cleared before sending, so a key or box signal that comes after it can neither start a
    // second run nor change an assignment.
    active_ = false;
    // The event keeps its own copy of the name: the page may go first.
    sendToController(new EvStartTGMTest(
        reinterpret_cast<const unsigned short*>(peg(groups_[rows_[position].group].record.TestGroupId))));
}

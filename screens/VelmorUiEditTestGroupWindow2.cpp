/*
 * Shows the ticked tests as a grid of drop-down lists and, for a supervisor, writes the group with
 * its tests to the database. The constructor first brings the specification list in line with the
 * ticks, then builds the cells, then selects the stored values in them. After that a choice
 * arrives as a signal in Message and goes straight into the shared buffer, while keyHandler moves
 * the focus, saves or leaves. dialog_ holds the keys back while a notice is up, and once active_
 * is false keys and messages go to the base class alone.
 */
#include "screens/VelmorUiEditTestGroupWindow2.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxString.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace Rules = TestGroupRules;

namespace {

constexpr int16_t kTabText = txt::SelectedTests;  // "Selected Tests"
// Column headings: test, option, pass limit, time, cycles.
constexpr int16_t kHeadings[] = {txt::Test491, txt::Option, txt::PassLimit, txt::Time494, txt::Cycles};
// Row names by test number 1..11.
constexpr int16_t kTestNames[] = {0,
                                  txt::Visual464,
                                  txt::EarthBond,
                                  txt::Continuity,
                                  txt::Insulation,
                                  txt::Leakage467,
                                  txt::Load469,
                                  txt::Flash465,
                                  txt::Polarity,
                                  txt::Rcd471,
                                  txt::TouchLeak,
                                  txt::SubsLeak};
// Takes the place of the Leakage row's name on a multi-leak model; buildCells makes the same
// choice when it measures the column and when it draws it.
constexpr int16_t kDiffLeakName = txt::DiffLeak;

constexpr int16_t kBackIcon = txt::T;
constexpr int16_t kSaveIcon = txt::K;
constexpr int16_t kUnsavedQuestion = txt::TestGroupDataHasNot;
constexpr int16_t kDatabaseFailure = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kExistsText = txt::TestGroupAlreadyExists;
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kPlainColours = 0;
constexpr int kErrorColours = 1;
// Error numbers of a refused save.
constexpr int kErrorDatabaseFull = err::DbFull;
// Used for two refusals in save(): a new group without a name, and a stored group with more rows
// than the editor can hold.
constexpr int kErrorInvalidGroup = err::InvalidTestData;

constexpr int kSupervisor = 2;
constexpr int kFont = 33;
constexpr uint16_t kLabelStyle = 0x8041;  // enabled, left-aligned, no frame
constexpr uint16_t kEntryStyle = 0xa041;  // enabled, own copy, left-aligned, no frame
constexpr uint16_t kComboStyle = AF_ENABLED | FF_THIN;

// Layout (the notebook's page is about 276 x 215 of the client's 280 x 215,
// the soft-key panel beside it: the columns keep clear of its edge).
constexpr int kLeft = 2;
constexpr int kTop = 2;
constexpr int kPitch = 18;
constexpr int kHeight = 15;
constexpr int kGap = 2;
// A label draws its text one pixel in from each side: two more than the text.
constexpr int kLabelMargin = 2;
constexpr int kRightMargin = 4;

// Corner coordinates are inclusive, so this is 320 x 240; the drop-down lists are fitted into it
// rather than into the page.
const PegRect kScreenRect(0, 0, 319, 239);

// A literal text wins over a text id, and the unit is appended to either. With neither, the result
// is just the unit or an empty string.
std::u16string optionText(const Rules::Option& o) {
    std::u16string out;
    if (o.text != nullptr)
        out = o.text;
    else if (const PEGCHAR* t = lookupUiText(o.textId))
        out = t;
    if (o.unit != nullptr) out += o.unit;
    return out;
}

// The text of a stored value that none of the options names.
std::u16string valueText(int column, double value, const Rules::Column& c) {
    // Only the pass limit can carry a fraction: %g prints 0.50 as "0.5" and 25.0 as "25". The
    // other columns hold whole numbers and are printed as integers.
    char buffer[32];
    if (column == Rules::LimitColumn)
        std::snprintf(buffer, sizeof buffer, "%g", value);
    else
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    std::u16string out;
    // The printed number is plain ASCII, so each char widens to one UTF-16 unit unchanged.
    for (const char* p = buffer; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
    // The unit of the column's numbers (the option column's differ per item).
    if (column != Rules::OptionColumn && c.count > 0 && c.options[0].unit != nullptr) out += c.options[0].unit;
    return out;
}

// Measures in the font that labels and list entries are drawn with; the column widths are right
// only while all of them use kFont.
int textWidth(const std::u16string& text) {
    return PegFontTable::TextWidth(text.c_str(), PegFontTable::Get(kFont));
}

PegPrompt* makeLabel(const PegRect& rect, const std::u16string& text) {
    auto* label = new PegPrompt(rect, text.c_str(), 0, kLabelStyle);
    label->SetFont(kFont);
    // Normal and selected colours are the same, so a label looks alike in both states.
    label->SetColor(PCI_NORMAL, WHITE);
    label->SetColor(PCI_SELECTED, WHITE);
    label->SetColor(PCI_NTEXT, BLACK);
    label->SetColor(PCI_STEXT, BLACK);
    label->RemoveStatus(PSF_SHOW_FOCUS | PSF_ACCEPTS_FOCUS);
    return label;
}

// The panel drops the keys of the previous page without drawing over them:
// drawn again once this page is shown.
void redrawSoftKeyPanel(MoxUiWindow* window) {
    MoxUiScreen* s = window->getScreen();
    if (s == nullptr) return;
    if (PegWindow* panel = s->getSoftKeyPanel(); panel != nullptr && panel->IsVisible()) panel->Invalidate();
}

void twoTones() {
    // The wait is skipped when a tone was not started (a non-zero result), and the second tone is
    // tried in either case.
    if (Buzzer_Beep(200, 45) == 0) Buzzer_Wait();
    if (Buzzer_Beep(150, 35) == 0) Buzzer_Wait();
}

}  // namespace

VelmorUiEditTestGroupWindow2::VelmorUiEditTestGroupWindow2(const PegRect& rect, uint16_t style, TestGroupRecord* group,
                                                           uint8_t* flags, TestSpecificationRecord* specifications)
    : MoxUiWindow(rect, style), record_(group), selected_(flags), specifications_(specifications) {
    // Both conditions must hold: when the current user cannot be read, the page is read-only, with
    // no save key and no focusable list.
    UserRecord user;
    supervisor_ = MoxUserManager::getInstance().getCurrentUser(user) == 0 && user.Type == kSupervisor;
    multiLeak_ = MoxIdentification::getInstance().getMultiLeak();
    // Must come before buildCells, since rowTests_ decides which test each grid row stands for.
    Rules::rowTests(multiLeak_, rowTests_);
    // The list follows page 1's ticks; below 230 V no load limit above 1800 VA.
    Rules::capLoadLimit(*record_, specifications_);
    // The cap runs again after this call because the update can change the list, and a load entry
    // it brings in has to obey the same limit.
    Rules::updateSpecifications(*record_, selected_, specifications_, multiLeak_);
    Rules::capLoadLimit(*record_, specifications_);

    setTabTextId(kTabText);
    setSoftKeyLabels(kBackIcon, kNoText, kNoText, kNoText, supervisor_ ? kSaveIcon : kNoText);
    // The order matters: selectStoredValues looks for its values in the boxes and value lists that
    // buildCells creates.
    buildCells();
    selectStoredValues();
    // The first combo box (top row, leftmost) is where the focus starts.
    for (int r = 0; r < kRows && row_ < 0; ++r)
        for (int c = 0; c < kColumns && row_ < 0; ++c)
            if (getComboBox(r, c) != nullptr) {
                // Setting row_ ends both loops. When no ticked test has a list, row_ stays
                // negative, and neither PM_CURRENT nor navigate then tries to set a focus.
                row_ = r;
                column_ = c;
            }
}

VelmorUiEditTestGroupWindow2::~VelmorUiEditTestGroupWindow2() {
    // Takes back the request made on PM_SHOW, so that the panel is not kept beyond this page's
    // life.
    if (MoxUiScreen* s = getScreen()) s->setKeepSoftKeyPanel(false);
}

// ---- building -------------------------------------------------------------------------------

int VelmorUiEditTestGroupWindow2::headerWidth(int column) const {
    // A missing heading counts as width 0, and the column is then sized by its items alone.
    const PEGCHAR* t = lookupUiText(kHeadings[column]);
    return t != nullptr ? textWidth(t) + kLabelMargin : 0;
}

// Lays the grid out in two passes: first the column widths, then the widgets. Drawn column 0 holds
// the test names, so option column col of a cell sits at widths[col + 1] and x[col + 1]. Every row
// gets its name, but only ticked tests get lists.
void VelmorUiEditTestGroupWindow2::buildCells() {
    PegLockGuard g;
    const PegRect& c = GetClient();
    const int buttonWidth = kHeight - 2;
    const int volts = record_->VoltageOutput;

    // Column widths: the widest text of each column (a combo box adds its button).
    int widths[kColumns + 1] = {};
    widths[0] = headerWidth(0);
    for (int r = 0; r < kRows; ++r) {
        const int test = rowTests_[r];
        const int16_t name = test == Rules::Leakage && multiLeak_ ? kDiffLeakName : kTestNames[test];
        if (const PEGCHAR* t = lookupUiText(name)) widths[0] = std::max(widths[0], textWidth(t) + kLabelMargin);
    }
    for (int col = 0; col < kColumns; ++col) {
        widths[col + 1] = headerWidth(col + 1);
        for (int r = 0; r < kRows; ++r) {
            // Widths are measured over all rows, ticked or not, and at a fixed 230 V, so the
            // columns stay in the same place whatever the group's ticks and supply are.
            const Rules::Column options = Rules::columnOf(rowTests_[r], col, multiLeak_, 230);
            for (int i = 0; i < options.count; ++i)
                widths[col + 1] =
                    std::max(widths[col + 1], textWidth(optionText(options.options[i])) + buttonWidth + 4);
        }
    }
    // Room left over goes to the test names; too little is taken from them.
    int total = 0;
    for (int w : widths) total += w + kGap;
    // With a client 280 wide, 280 - 4 - 4 = 272 is usable: a total of 250 widens the names by 22,
    // a total of 290 narrows them by 18. They never go below 30, and from there on the columns to
    // the right may pass the margin.
    widths[0] = std::max(30, widths[0] + (c.Width() - 2 * kLeft - kRightMargin - total));
    int x[kColumns + 2] = {};
    x[0] = c.wLeft + kLeft;
    // Fills one element more than there are drawn columns, the position after the last one, which
    // is why x has kColumns + 2 elements.
    for (int col = 0; col <= kColumns; ++col) x[col + 1] = x[col] + widths[col] + kGap;

    // Row 0 is the heading line, so grid row r is drawn at top(r + 1): the headings start 2 pixels
    // below the client's top, the first test 20 below.
    auto top = [&](int row) { return c.wTop + kTop + row * kPitch; };
    for (int col = 0; col <= kColumns; ++col) {
        const PEGCHAR* t = lookupUiText(kHeadings[col]);
        Add(makeLabel(PegRect(x[col], top(0), x[col] + widths[col] - 1, top(0) + kHeight - 1), t != nullptr ? t : u""),
            false);
    }
    for (int r = 0; r < kRows; ++r) {
        const int test = rowTests_[r];
        const int16_t name = test == Rules::Leakage && multiLeak_ ? kDiffLeakName : kTestNames[test];
        const PEGCHAR* t = lookupUiText(name);
        const int y = top(r + 1);
        Add(makeLabel(PegRect(x[0], y, x[0] + widths[0] - 1, y + kHeight - 1), t != nullptr ? t : u""), false);
        // An unticked test keeps its name on the page but its cells stay null, and the focus and
        // read-out methods treat a null cell as absent.
        if (!Rules::isSelected(selected_, test)) continue;
        for (int col = 0; col < kColumns; ++col) {
            // Here the group's own supply counts, so the offered items can differ from those
            // measured above.
            const Rules::Column options = Rules::columnOf(test, col, multiLeak_, volts);
            if (!options.has()) continue;
            const PegRect cellRect(x[col + 1], y, x[col + 1] + widths[col + 1] - 1, y + kHeight - 1);
            Cell& cell = cells_[r][col];
            // A fixed option is not offered: its cell stays empty.
            if (options.fixed) continue;
            // The id encodes the cell and starts at 1: with four option columns, row 2, column 1
            // gets 1 + 2 * 4 + 1 = 10. Message turns it back into row and column, so both must use
            // the same formula.
            auto* box =
                new VelmorUiComboBox(cellRect, static_cast<uint16_t>(1 + r * kColumns + col), kComboStyle, supervisor_);
            box->RemoveStatus(PSF_SHOW_FOCUS);
            box->SetFont(kFont);
            box->setPassKeysToParent(true);
            box->SetColor(PCI_NORMAL, WHITE);
            box->SetColor(PCI_SELECTED, BLUE);
            box->SetColor(PCI_NTEXT, supervisor_ ? BLACK : LIGHTGRAY);
            box->SetColor(PCI_STEXT, WHITE);
            // focusCell refuses a box without this flag, which keeps the focus out of the grid for
            // a user who may only view.
            if (!supervisor_) box->RemoveStatus(PSF_ACCEPTS_FOCUS);
            for (int i = 0; i < options.count; ++i) {
                // Entry ids run from 1, and Message subtracts 1 from the selected id to get the
                // index into cell.values. The text is a temporary, so the entry needs the style
                // with its own copy.
                auto* entry =
                    new PegPrompt(PegRect(0, 0, cellRect.Width() - 1, kHeight - 3),
                                  optionText(options.options[i]).c_str(), static_cast<uint16_t>(i + 1), kEntryStyle);
                entry->SetFont(kFont);
                entry->SetColor(PCI_NORMAL, WHITE);
                entry->SetColor(PCI_SELECTED, BLUE);
                entry->SetColor(PCI_NTEXT, supervisor_ ? BLACK : LIGHTGRAY);
                entry->SetColor(PCI_STEXT, WHITE);
                box->AddEntry(entry);
                // Pushed in step with the entries: values[i] must be the number behind entry i, or
                // a choice would store another item's value.
                cell.values.push_back(options.options[i].value);
            }
            // A starting selection only; selectStoredValues replaces it when the test has a
            // specification.
            box->SetSelectedIndex(0);
            box->SetRestoreEntry(box->EntryAt(0));
            box->fitListHeight(kScreenRect, false);
            cell.widget = box;
            Add(box, false);
        }
    }
}

// Null for a row outside the grid and for a test that has no entry in the list, so callers check
// the result before using it.
TestSpecificationRecord* VelmorUiEditTestGroupWindow2::specificationOf(int row) {
    if (row < 0 || row >= kRows) return nullptr;
    return Rules::findSpecification(specifications_, rowTests_[row]);
}

void VelmorUiEditTestGroupWindow2::selectStoredValues() {
    for (int r = 0; r < kRows; ++r) {
        const TestSpecificationRecord* s = specificationOf(r);
        if (s == nullptr) continue;
        // Must follow the column order option, limit, time, cycles, the same mapping that
        // itemChosen uses to write back.
        const double stored[kColumns] = {static_cast<double>(s->Subtype), s->TestLimit,
                                         static_cast<double>(s->Duration), static_cast<double>(s->Repetition)};
        for (int col = 0; col < kColumns; ++col) {
            VelmorUiComboBox* box = getComboBox(r, col);
            if (box == nullptr) continue;
            Cell& cell = cells_[r][col];
            int found = -1;
            for (size_t i = 0; i < cell.values.size() && found < 0; ++i)
                if (Rules::sameValue(stored[col], cell.values[i])) found = static_cast<int>(i);
            if (found < 0) {
                // A value none of the options names: shown as one more item,
                // kept as it is until another item is chosen.
                const Rules::Column options = Rules::columnOf(rowTests_[r], col, multiLeak_, record_->VoltageOutput);
                const std::u16string text = valueText(col, stored[col], options);
                auto* entry = new PegPrompt(PegRect(0, 0, box->GetReal().Width() - 1, kHeight - 3), text.c_str(),
                                            static_cast<uint16_t>(cell.values.size() + 1), kEntryStyle);
                entry->SetFont(kFont);
                entry->SetColor(PCI_NORMAL, WHITE);
                entry->SetColor(PCI_SELECTED, BLUE);
                entry->SetColor(PCI_NTEXT, supervisor_ ? BLACK : LIGHTGRAY);
                entry->SetColor(PCI_STEXT, WHITE);
                box->AddEntry(entry);
                // Appended last, so the existing ids and indexes stay valid. With three options
                // the extra entry gets id 4 and index 3, and choosing it again stores the same
                // number.
                cell.values.push_back(stored[col]);
                found = static_cast<int>(cell.values.size()) - 1;
                // The list has grown by one entry since it was last fitted.
                box->fitListHeight(kScreenRect, true);
            }
            box->SetSelectedIndex(found);
            box->SetRestoreEntry(box->EntryAt(found));
        }
    }
}

// ---- choices and navigation -----------------------------------------------------------------

void VelmorUiEditTestGroupWindow2::itemChosen(int row, int column, int item) {
    // Writes straight into the shared buffer, so there is nothing to collect before saving or
    // going back to page 1. An item outside the cell's values, or a row without a specification,
    // is ignored.
    TestSpecificationRecord* s = specificationOf(row);
    if (s == nullptr || column < 0 || column >= kColumns) return;
    const Cell& cell = cells_[row][column];
    if (item < 0 || item >= static_cast<int>(cell.values.size())) return;
    const double value = cell.values[item];
    switch (column) {
        case Rules::OptionColumn:
            s->Subtype = static_cast<int32_t>(value);
            break;
        case Rules::LimitColumn:
            s->TestLimit = value;
            break;
        case Rules::TimeColumn:
            s->Duration = static_cast<int32_t>(value);
            std::printf("duration = %d\n", static_cast<int>(s->Duration));
            std::fflush(stdout);
            break;
        default:
            s->Repetition = static_cast<int32_t>(value);
            break;
    }
}

// On refusal row_ and column_ stay as they were; navigate relies on the false result to go on to
// the next candidate.
bool VelmorUiEditTestGroupWindow2::focusCell(int row, int column) {
    VelmorUiComboBox* box = getComboBox(row, column);
    if (box == nullptr || (box->Status() & PSF_ACCEPTS_FOCUS) == 0) return false;
    row_ = row;
    column_ = column;
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(box);
    return true;
}

void VelmorUiEditTestGroupWindow2::navigate(int key) {
    int row = row_, column = column_;
    // Starts from the cell that really has the focus. When none has, the call leaves both
    // variables alone and the remembered cell is used.
    getCurrentCell(row, column);
    if (row < 0 || column < 0) return;
    const int cells = kRows * kColumns;
    switch (key) {
        case MoxUiKeys::Left:
        case MoxUiKeys::Right: {
            // Along the rows, on to the previous or next row, round at the ends.
            const int step = key == MoxUiKeys::Right ? 1 : -1;
            int at = row * kColumns + column;
            for (int n = 1; n < cells; ++n) {
                // Adding cells before the second remainder is needed because % can be negative in
                // C++: Left from cell 0 gives -1, which becomes the last cell. With four columns,
                // Right from row 0, column 3 goes from 3 to 4, that is row 1, column 0.
                const int k = ((at + step * n) % cells + cells) % cells;
                if (focusCell(k / kColumns, k % kColumns)) return;
            }
            return;
        }
        case MoxUiKeys::Up:
        case MoxUiKeys::Down: {
            const int step = key == MoxUiKeys::Down ? 1 : -1;
            // Stays in the same column and skips rows without a list there. Each other row is
            // tried once, so when none fits the focus does not move.
            for (int n = 1; n < kRows; ++n) {
                const int r = ((row + step * n) % kRows + kRows) % kRows;
                if (focusCell(r, column)) return;
            }
            return;
        }
        default:
            return;
    }
}

// ---- saving -------------------------------------------------------------------------------------

void VelmorUiEditTestGroupWindow2::refuseSave(int16_t textId) {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    s->showPopUp(textId, kWarningTitle, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, kPlainColours);
    // Shares its state with failure(), so Enter ends either notice in the same way. Without a
    // screen no state is set, and the keys are not blocked by a notice that was never shown.
    dialog_ = DialogFailure;
    twoTones();
}

void VelmorUiEditTestGroupWindow2::failure() {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    s->showPopUp(kDatabaseFailure, kErrorTitle, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, kErrorColours);
    dialog_ = DialogFailure;
}

// Checks first and writes last, so a refusal leaves the database untouched and the page open with
// the buffer as it was. Index 0 means a new group, whose name is checked; any other index means a
// stored group, whose row count is checked.
void VelmorUiEditTestGroupWindow2::save() {
    const int32_t index = record_->TestGroupIndex;
    if (index != 0) {
        // Rows the editor never read would go with the rewrite.
        int32_t stored = 0;
        if (MoxTestGroupTable::countSpecifications(index, stored) != 0) {
            failure();
            return;
        }
        if (stored > MoxTestGroupTable::kMaxSpecifications) {
            refuseSave(getErrorTextId(kErrorInvalidGroup));
            return;
        }
    } else {
        if (record_->TestGroupId.length() == 0) {
            refuseSave(getErrorTextId(kErrorInvalidGroup));
            return;
        }
        bool exists = false;
        // Asked for a new group only: a stored one would find its own name and be refused.
        if (MoxTestGroupTable::idExists(record_->TestGroupId, exists) != 0) {
            failure();
            return;
        }
        if (exists) {
            refuseSave(kExistsText);
            return;
        }
    }
    const int count = Rules::specificationCount(specifications_);
    // Every entry carries the group's index before the write, 0 for a new group; entries that the
    // update added may not have it yet.
    for (int i = 0; i < count; ++i) specifications_[i].TestGroupIndex = index;
    const int r = MoxTestGroupTable::writeTestGroup(*record_, specifications_, count, index);
    if (r == 0) {
        leave(new EvMoxUiTestGroupMenu(), false);
        return;
    }
    // A full database gets its own message; any other error ends in the general failure notice.
    if (r == kErrorDatabaseFull) {
        refuseSave(getErrorTextId(r));
        return;
    }
    failure();
}

void VelmorUiEditTestGroupWindow2::unsavedWarning(int key) {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    s->showPopUp(kUnsavedQuestion, kWarningTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc, kPopUpStyle,
                 kPlainColours);
    dialog_ = DialogUnsaved;
    // Only remembered here; keyHandler acts on it when Enter confirms the question.
    savedKey_ = key;
}

void VelmorUiEditTestGroupWindow2::leave(OMEvent* event, bool toMainMenu) {
    // Cleared before the event goes out, so that keys and messages arriving from then on no longer
    // reach this page's own handling.
    active_ = false;
    if (toMainMenu)
        MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, event);
    else
        sendToController(event);
}

// ---- keys and messages ----------------------------------------------------------------------------

void VelmorUiEditTestGroupWindow2::keyHandler(const PegMessage& msg) {
    if (!active_) {
        MoxUiWindow::keyHandler(msg);
        return;
    }
    const int key = msg.iData;
    switch (key) {
        case MoxUiKeys::Enter:
            if (dialog_ == DialogUnsaved) {
                // Enter means yes to leaving: the remembered key is now carried out, and the
                // buffer is not saved.
                const int saved = savedKey_;
                dialog_ = DialogNone;
                if (saved == MoxUiKeys::Esc) {
                    leave(new EvMoxUiTestGroupMenu(), false);
                } else if (saved == MoxUiKeys::Home) {
                    leave(new EvMoxUiMainMenu(), false);
                } else {
                    active_ = false;
                    // Quick test and power are handled by the base class, so it gets a copy of the
                    // message with the remembered key in place of Enter.
                    PegMessage pass = msg;
                    pass.iData = static_cast<int16_t>(saved);
                    MoxUiWindow::keyHandler(pass);
                }
                return;
            }
            if (dialog_ == DialogFailure) {
                dialog_ = DialogNone;
                return;
            }
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Esc:
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // Esc answers the question with no and stays on the page. For a failure notice it
            // falls through to the next check and is swallowed, as that notice closes on Enter
            // only.
            if (dialog_ == DialogUnsaved && key == MoxUiKeys::Esc) {
                dialog_ = DialogNone;
                return;
            }
            if (dialog_ != DialogNone) return;
            // The page keeps no record of changes, so a supervisor is asked even when nothing was
            // altered here; other users cannot change anything and leave at once.
            if (supervisor_) {
                unsavedWarning(key);
            } else if (key == MoxUiKeys::Esc) {
                leave(new EvMoxUiBack(), true);  // the main menu comes back on its set-up page
            } else if (key == MoxUiKeys::Home) {
                leave(new EvMoxUiMainMenu(), false);
            } else {
                MoxUiWindow::keyHandler(msg);
            }
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            if (supervisor_ && dialog_ == DialogNone) navigate(key);
            return;
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            if (supervisor_ && dialog_ == DialogNone) navigate(key);
            return;
        case MoxUiKeys::SoftKey1:
            // Needs no question: the choices are already in the shared buffer, which page 1 goes
            // on using.
            if (dialog_ == DialogNone) leave(new EvMoxUiTestGroupMain(0), false);
            return;
        case MoxUiKeys::SoftKey5:
            if (supervisor_ && dialog_ == DialogNone) save();
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

int VelmorUiEditTestGroupWindow2::Message(const PegMessage& msg) {
    if (!active_) return MoxUiWindow::Message(msg);
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
        // A signal is 16 times the widget's id plus a code below 16. Box id 10 gives an offset of
        // 160 plus the code, so id becomes 160 / 16 - 1 = 9, which with four columns is row 2,
        // column 1.
        const int id = (msg.wType - FIRST_SIGNAL) / 16 - 1;
        const int code = (msg.wType - FIRST_SIGNAL) % 16;
        const int row = id / kColumns, column = id % kColumns;
        // The range checks must stand before the array access: an offset below 16 gives id -1 and
        // a negative column. The source is compared too, so a signal from another widget with the
        // same number goes to the base class.
        if (id >= 0 && row < kRows && msg.pSource != nullptr && msg.pSource == cells_[row][column].widget) {
            // Other signals of a cell's box are consumed without effect.
            if (code == PSF_LIST_SELECT && supervisor_) {
                row_ = row;
                column_ = column;
                itemChosen(row, column, msg.iData - 1);
            }
            return 0;
        }
        return MoxUiWindow::Message(msg);
    }
    switch (msg.wType) {
        case PM_SHOW:
            if (MoxUiScreen* s = getScreen()) s->setKeepSoftKeyPanel(true);
            break;
        case PM_CURRENT: {
            // The base class handles the message first; the focus is set afterwards so that it
            // ends on the cell.
            const int result = MoxUiWindow::Message(msg);
            // The focus goes to the current cell (at first the top row's leftmost list).
            if (firstFocus_) redrawSoftKeyPanel(this);
            int r = -1, c = -1;
            // After the first time the focus is moved only when no cell has it, so a cell that is
            // already focused keeps it.
            if (supervisor_ && row_ >= 0 && (firstFocus_ || !getCurrentCell(r, c))) focusCell(row_, column_);
            firstFocus_ = false;
            return result;
        }
        default:
            break;
    }
    return MoxUiWindow::Message(msg);
}

// ---- read-outs -------------------------------------------------------------------------------------

int VelmorUiEditTestGroupWindow2::rowOf(int test) const {
    for (int r = 0; r < kRows; ++r)
        if (rowTests_[r] == test) return r;
    return -1;
}

PegThing* VelmorUiEditTestGroupWindow2::getCell(int row, int column) const {
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return nullptr;
    return cells_[row][column].widget;
}

VelmorUiComboBox* VelmorUiEditTestGroupWindow2::getComboBox(int row, int column) const {
    // The cast gives null for a null pointer as well, so a bad index and an empty cell both come
    // back as null.
    return dynamic_cast<VelmorUiComboBox*>(getCell(row, column));
}

std::string VelmorUiEditTestGroupWindow2::cellText(int row, int column) const {
    const PegThing* t = getCell(row, column);
    // For a list the text is that of its selected entry, which may be null; the result is then an
    // empty string.
    if (const auto* box = dynamic_cast<const VelmorUiComboBox*>(t)) t = box->GetSelected();
    if (t == nullptr || t->GetText() == nullptr) return std::string();
    MoxString s(t->GetText());
    const char* u = s.toUtf8();
    // Copied into a std::string because s, which the UTF-8 text comes from, ends with this
    // function.
    return u != nullptr ? std::string(u) : std::string();
}

int VelmorUiEditTestGroupWindow2::getItemCount(int row, int column) const {
    const VelmorUiComboBox* box = getComboBox(row, column);
    return box != nullptr ? box->EntryCount() : 0;
}

// A cell counts as current when the focus is on its box or on anything inside it. row and column
// are written only on success, which navigate relies on.
bool VelmorUiEditTestGroupWindow2::getCurrentCell(int& row, int& column) const {
    PegPresentationManager* pm = Presentation();
    PegThing* focus = pm != nullptr ? pm->GetCurrentThing() : nullptr;
    if (focus == nullptr) return false;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            PegThing* w = cells_[r][c].widget;
            if (w != nullptr && (w == focus || w->IsAncestorOf(focus))) {
                row = r;
                column = c;
                return true;
            }
        }
    return false;
}

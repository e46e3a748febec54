/*
 * Builds and runs settings pages made of rows, each a label and a combo box showing one
 * configuration value. buildOptionLists has to run before addRows, which fills the boxes from
 * those lists. A choice comes back as a signal to Message, goes through choiceMade to the virtual
 * saveSetting, and can be stored there with saveBoundSetting. A row's position is its index in
 * rows_, used for focus and lookup, while its row id names the setting; the two must not be mixed
 * up.
 */
#include "ui/windows/TesskaUiSetupTestGroupBase.h"

#include <cstring>

#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "core/MoxString.h"
#include "measurement/Mains.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace {

constexpr uint16_t kComboStyle = 0x8002;        // enabled, thin frame
constexpr uint16_t kEntryStyle = 0xa041;        // enabled, own text copy, left-aligned, no frame
constexpr uint16_t kLabelStyle = 0x8041;        // enabled, left-aligned, no frame
constexpr int16_t kErrorTitle = txt::Error345;  // "Error"
constexpr uint16_t kPopUpStyle = 4;
constexpr int kErrorColours = 1;

// One list entry before its label is expanded; value is the number that is stored in the
// configuration.
struct AsciiOption {
    const char* label;
    int16_t value;
};

// Values are hundredths of a megohm, so 0.25 is stored as 25. The $R in a label stands for the ohm
// sign.
const AsciiOption kInsulationLimits[] = {{"0.25 M$R", 25}, {"0.3 M$R", 30},  {"0.5 M$R", 50},  {"1 M$R", 100},
                                         {"2 M$R", 200},   {"4 M$R", 400},   {"5 M$R", 500},   {"7 M$R", 700},
                                         {"8 M$R", 800},   {"10 M$R", 1000}, {"20 M$R", 2000}, {"50 M$R", 5000}};
const AsciiOption kInsulationTimes[] = {{"1 s", 1}, {"2 s", 2},   {"3 s", 3},   {"4 s", 4},
                                        {"5 s", 5}, {"10 s", 10}, {"15 s", 15}, {"20 s", 20}};
// Values are thousandths of an ohm: 0.05 is 50 and 10 is 10000.
const AsciiOption kBondLimits[] = {{"0.05 $R", 50},  {"0.1 $R", 100},  {"0.2 $R", 200},  {"0.3 $R", 300},
                                   {"0.4 $R", 400},  {"0.5 $R", 500},  {"0.6 $R", 600},  {"0.75 $R", 750},
                                   {"1.0 $R", 1000}, {"1.5 $R", 1500}, {"2.0 $R", 2000}, {"2.5 $R", 2500},
                                   {"5.0 $R", 5000}, {"7.5 $R", 7500}, {"10 $R", 10000}};
// Bond, load and leakage durations.
const AsciiOption kTestTimes[] = {{"1 s", 1},   {"2 s", 2},   {"3 s", 3},   {"4 s", 4},   {"5 s", 5},   {"6 s", 6},
                                  {"7 s", 7},   {"8 s", 8},   {"9 s", 9},   {"10 s", 10}, {"15 s", 15}, {"20 s", 20},
                                  {"25 s", 25}, {"30 s", 30}, {"40 s", 40}, {"50 s", 50}, {"1 m", 60}};
// The load limits up to what the 110 V socket can supply, then the rest.
const AsciiOption kLoadLimits110V[] = {{"50 VA", 50},     {"100 VA", 100},  {"200 VA", 200},   {"350 VA", 350},
                                       {"500 VA", 500},   {"750 VA", 750},  {"1000 VA", 1000}, {"1200 VA", 1200},
                                       {"1500 VA", 1500}, {"1800 VA", 1800}};
const AsciiOption kLoadLimitsAbove[] = {{"2000 VA", 2000}, {"2500 VA", 2500}, {"3000 VA", 3000}, {"3700 VA", 3700}};
// Values are hundredths of a milliampere: 0.25 is 25 and 15 is 1500.
const AsciiOption kLeakageLimits[] = {{"0.25 mA", 25}, {"0.5 mA", 50},  {"0.75 mA", 75}, {"1.0 mA", 100},
                                      {"1.5 mA", 150}, {"2.0 mA", 200}, {"3.5 mA", 350}, {"5.0 mA", 500},
                                      {"7.0 mA", 700}, {"7.5 mA", 750}, {"10 mA", 1000}, {"15 mA", 1500}};

// N comes from the array itself, so the tables need no end marker. The list is not cleared first:
// an entry already in it stays in front.
template <size_t N>
void append(TesskaUiSetupTestGroupBase::OptionList& list, const AsciiOption (&options)[N]) {
    for (const AsciiOption& o : options) list.push_back({TesskaUiSetupTestGroupBase::expandLabel(o.label), o.value});
}

// Only the 110 V socket may be used: the supply offers it and not the 230 V one.
bool only110VSocket() {
    Mains* mains = Mains::getInstance();
    bool sockets[4] = {};
    // A failed query counts as no restriction, so the load list then keeps its higher limits.
    if (mains == nullptr || mains->getAvailableLiveTestSockets(sockets) != 0) return false;
    return sockets[Mains::Socket110V] && !sockets[Mains::Socket230V];
}

void useRowColours(PegThing* t) {
    t->SetColor(PCI_NORMAL, WHITE);
    t->SetColor(PCI_SELECTED, BLUE);
    t->SetColor(PCI_NTEXT, BLACK);
    t->SetColor(PCI_STEXT, WHITE);
}

}  // namespace

// Edges are inclusive, which makes this 320 by 240 pixels.
const PegRect TesskaUiSetupTestGroupBase::kScreen(0, 0, 319, 239);

TesskaUiSetupTestGroupBase::TesskaUiSetupTestGroupBase(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {}

TesskaUiSetupTestGroupBase::~TesskaUiSetupTestGroupBase() = default;

// ---- Helpers ----------------------------------------------------------------

std::u16string TesskaUiSetupTestGroupBase::expandLabel(const char* ascii) {
    // "0.5 $R" becomes 0.5, a space and one ohm sign. A $ without an R after it is kept, and a
    // null pointer gives an empty string.
    std::u16string out;
    for (const char* p = ascii; p != nullptr && *p != 0; ++p) {
        // Reading p[1] is in bounds because p[0] is not the terminator; at the end of the text it
        // is the closing zero.
        if (p[0] == '$' && p[1] == 'R') {
            out.push_back(u'\u03a9');
            ++p;
            continue;
        }
        out.push_back(static_cast<char16_t>(*p & 0x7f));
    }
    return out;
}

std::u16string TesskaUiSetupTestGroupBase::uiText(int16_t textId) {
    const PEGCHAR* t = PegTextTable::Lookup(textId);
    // A std::u16string must not be built from a null pointer, so an id without text gives an empty
    // string.
    return t != nullptr ? std::u16string(t) : std::u16string();
}

int TesskaUiSetupTestGroupBase::comboBoxHeight() {
    // The entry's line, its inset and the thin frame.
    return PegFontTable::TextHeight(PegFontTable::Get(kEntryFont)) + 4;
}

int TesskaUiSetupTestGroupBase::labelHeight() {
    return PegFontTable::TextHeight(PegFontTable::Get(kLabelFont)) + 2;
}

// The label is returned without a parent; addRow adds it to the window.
PegPrompt* TesskaUiSetupTestGroupBase::makeLabel(const PegRect& rect, int16_t textId, uint16_t id) {
    auto* label = new PegPrompt(rect, textId, id, kLabelStyle);
    label->SetFont(kLabelFont);
    useRowColours(label);
    // A label never takes the focus: the rows' combo boxes do.
    label->RemoveStatus(PSF_SHOW_FOCUS | PSF_ACCEPTS_FOCUS);
    return label;
}

// Makes the box with one prompt per option, selects the entry whose value is present, and then
// limits the list to the room below. Like the label, the box is returned unattached.
VelmorUiComboBox* TesskaUiSetupTestGroupBase::makeComboBox(PegPoint at, int right, uint16_t id,
                                                           const OptionList& options, int present, int bottom,
                                                           int margin) {
    auto* box = new VelmorUiComboBox(PegRect(at.x, at.y, right, at.y + comboBoxHeight() - 1), id, kComboStyle, true);
    box->RemoveStatus(PSF_SHOW_FOCUS);
    useRowColours(box);
    box->SetFont(kEntryFont);
    const int entryHeight = PegFontTable::TextHeight(PegFontTable::Get(kEntryFont)) + 2;
    int selected = -1;
    for (size_t i = 0; i < options.size(); ++i) {
        const Option& o = options[i];
        // The option's value travels as the entry's id. choiceMade casts it back to int16_t, so a
        // negative value survives the unsigned id: -1 goes in as 65535 and comes out as -1.
        auto* entry = new PegPrompt(PegRect(0, 0, right - at.x, entryHeight - 1), o.label.c_str(),
                                    static_cast<uint16_t>(o.value), kEntryStyle);
        entry->SetFont(kEntryFont);
        useRowColours(entry);
        box->AddEntry(entry);
        // The first match wins if a value occurs twice.
        if (selected < 0 && o.value == present) selected = static_cast<int>(i);
    }
    // A value in no list shows the first entry; nothing is stored for it.
    if (selected < 0) selected = 0;
    box->SetSelectedIndex(selected);
    box->SetRestoreEntry(box->EntryAt(selected));
    // With the box at 60, bottom at 200 and a margin of 10, the limit is 130 pixels. A box close
    // to the bottom still gets at least 1, never zero or a negative height.
    box->limitListHeight(std::max(1, bottom - at.y - margin));
    box->fitListHeight(kScreen, false);
    return box;
}

int TesskaUiSetupTestGroupBase::configurationRow(const char* settingName) {
    // Configuration rows count from 1, which leaves 0 free to mean that no row has this name. A
    // null name ends there too.
    for (int row = 1; row <= MoxConfiguration::RowCount; ++row)
        if (settingName != nullptr && std::strcmp(MoxConfiguration::rowName(row), settingName) == 0) return row;
    return 0;
}

// The accessors come as member pointers, so one routine serves every setting. The value is set
// before the save because save receives the row alone, not the value.
int TesskaUiSetupTestGroupBase::saveConfiguration(int configRow, int value, int (MoxConfiguration::*get)() const,
                                                  void (MoxConfiguration::*set)(int)) {
    MoxConfiguration& c = MoxConfiguration::getInstance();
    const int previous = (c.*get)();
    // An unchanged value counts as success and skips the save.
    if (previous == value) return 0;
    (c.*set)(value);
    int row = configRow;
    const int result = c.save(row);
    // Nothing half-saved stays in force.
    if (result != 0) (c.*set)(previous);
    return result;
}

void TesskaUiSetupTestGroupBase::showSaveError(MoxUiWindow* window, int error) {
    MoxUiScreen* screen = window != nullptr ? window->getScreen() : nullptr;
    // Without a screen the error goes unshown; the caller has already put its row back.
    if (screen == nullptr) return;
    const uint32_t close = MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc;
    const short textId = getErrorTextId(error);
    // A negative id means there is no text id to show, so the popup takes the string from
    // getErrorText.
    if (textId >= 0)
        screen->showPopUp(static_cast<int16_t>(textId), kErrorTitle, close, kPopUpStyle, kErrorColours);
    else
        screen->showPopUp(MoxString(getErrorText(error)), kErrorTitle, close, kPopUpStyle, kErrorColours);
}

// ---- Lists and rows ---------------------------------------------------------

void TesskaUiSetupTestGroupBase::buildOptionLists(int groupKind, bool classILabels) {
    // Emptying the lists first lets this run again for another group without doubling entries.
    for (OptionList& l : lists_) l.clear();
    append(lists_[InsulationLimit], kInsulationLimits);
    const bool withOff = groupKind == GroupClassI || groupKind == GroupClassII;
    for (ListKind times : {InsulationTime, BondTime, LoadTime, LeakageTime})
        if (withOff) lists_[times].push_back({uiText(kOffText), kOffValue});
    append(lists_[InsulationTime], kInsulationTimes);
    append(lists_[BondTime], kTestTimes);
    append(lists_[LoadTime], kTestTimes);
    append(lists_[LeakageTime], kTestTimes);
    const bool classI = groupKind == GroupClassI || classILabels;
    // The class changes just the wording; the stored values are 1 for 250 V and 2 for 500 V either
    // way.
    lists_[InsulationVoltage] = {{uiText(classI ? txt::ClassI250V : txt::ClassIi250V), 1},
                                 {uiText(classI ? txt::ClassI500V : txt::ClassIi500V), 2}};
    // The entries are not in order of value. That does no harm, since boxes are matched and saved
    // by value and not by index.
    lists_[BondCurrent] = {
        {uiText(txt::N200mAContinuity), 3}, {uiText(txt::N10AmpEarthBond), 1}, {uiText(txt::N25AmpEarthBond), 2}};
    append(lists_[BondLimit], kBondLimits);
    append(lists_[LoadLimit], kLoadLimits110V);
    // The sockets are looked at once, while the list is built. With the 110 V socket alone, a
    // stored limit of 2000 VA is in no entry: the box shows 50 VA and the configuration keeps 2000
    // until the user chooses.
    if (!only110VSocket()) append(lists_[LoadLimit], kLoadLimitsAbove);
    append(lists_[LeakageLimit], kLeakageLimits);
}

void TesskaUiSetupTestGroupBase::addRow(int rowId, int16_t labelTextId, const PegRect& labelRect,
                                        const OptionList& options, int present, PegPoint boxAt, int boxRight) {
    // A row beyond the fixed array is dropped without a message; hasRow then denies its id.
    if (rowCount_ >= kMaxRows) return;
    PegLockGuard g;
    Row& row = rows_[rowCount_];
    row.rowId = rowId;
    row.labelTextId = labelTextId;
    // The label's id is its position plus 1, whereas the box carries the row id.
    row.label = makeLabel(labelRect, labelTextId, static_cast<uint16_t>(rowCount_ + 1));
    // The drop-down may reach down to the window's lower edge less the margin.
    row.box = makeComboBox(boxAt, boxRight, static_cast<uint16_t>(rowId), options, present, GetReal().wBottom,
                           kListRoomMargin);
    // This is the index choiceMade returns to when a save is refused, so it has to match what the
    // box shows now.
    row.storedIndex = row.box->GetSelectedIndex();
    ++rowCount_;
    Add(row.label, false);
    Add(row.box, false);
}

void TesskaUiSetupTestGroupBase::addRows(const RowBinding* rows, int count, const RowLayout& layout) {
    const bool keypad0 = MoxIdentification::getInstance().getKeypadType() == 0;
    const ModelCapabilities* caps = MoxIdentification::getInstance().getModelCapabilities();
    // Missing capabilities count as no earth bond, which hides the rows that need it.
    const bool earthBond = caps != nullptr && caps->hasFeature(ModelCapabilities::EarthBond);
    const MoxConfiguration& cfg = MoxConfiguration::getInstance();
    const PegRect& c = GetClient();
    // Counts the rows placed, while k counts the bindings, so a skipped binding leaves no gap.
    // With a pitch of 30 and the second of three skipped, the third sits at offset 30 and not 60.
    int i = 0;
    for (int k = 0; k < count; ++k) {
        const RowBinding& r = rows[k];
        if (r.needsEarthBond && !earthBond) continue;
        const int labelTop = c.wTop + layout.labelY + layout.pitch * i;
        const int boxTop = c.wTop + layout.boxY + layout.pitch * i;
        // The left and top offsets are added to the client corner, but labelRight and boxRight are
        // taken as they stand, as absolute coordinates.
        addRow(r.rowId, keypad0 ? r.labelInt : r.labelOther,
               PegRect(c.wLeft + layout.labelX, labelTop, layout.labelRight, labelTop + labelHeight() - 1),
               lists_[r.list], (cfg.*r.get)(),
               PegPoint{static_cast<int16_t>(c.wLeft + layout.boxX), static_cast<int16_t>(boxTop)}, layout.boxRight);
        ++i;
    }
}

int TesskaUiSetupTestGroupBase::saveBoundSetting(const RowBinding* rows, int count, int rowId, int value) const {
    // Being in the table is not enough: a binding that addRows skipped has no row on the page and
    // is refused here.
    if (!hasRow(rowId)) return kNoSuchRow;
    for (int k = 0; k < count; ++k)
        if (rows[k].rowId == rowId)
            return saveConfiguration(configurationRow(rows[k].settingName), value, rows[k].get, rows[k].set);
    return kNoSuchRow;
}

int TesskaUiSetupTestGroupBase::getRowId(int position) const {
    return position >= 0 && position < rowCount_ ? rows_[position].rowId : 0;
}

bool TesskaUiSetupTestGroupBase::hasRow(int rowId) const {
    for (int i = 0; i < rowCount_; ++i)
        if (rows_[i].rowId == rowId) return true;
    return false;
}

PegPrompt* TesskaUiSetupTestGroupBase::getLabel(int position) const {
    return position >= 0 && position < rowCount_ ? rows_[position].label : nullptr;
}

VelmorUiComboBox* TesskaUiSetupTestGroupBase::getComboBox(int position) const {
    return position >= 0 && position < rowCount_ ? rows_[position].box : nullptr;
}

// Compares pointers, not ids. A box that is not one of the rows gives -1, and Message then passes
// over it.
int TesskaUiSetupTestGroupBase::positionOf(const PegThing* box) const {
    for (int i = 0; i < rowCount_; ++i)
        if (rows_[i].box == box) return i;
    return -1;
}

// The base has no settings of its own. A derived page overrides this and returns 0 for a stored
// value; choiceMade treats any other result as an error number to show.
int TesskaUiSetupTestGroupBase::saveSetting(int, int) {
    return kNoSuchRow;
}

// ---- Messages ---------------------------------------------------------------

void TesskaUiSetupTestGroupBase::choiceMade(int position) {
    // position must be a valid row index; Message checks it before calling.
    Row& row = rows_[position];
    PegThing* selected = row.box->GetSelected();
    if (selected == nullptr) return;
    const int result = saveSetting(row.rowId, static_cast<int16_t>(selected->Id()));
    if (result == 0) {
        // Moves on only after a successful save, so a later refusal goes back to this choice.
        row.storedIndex = row.box->GetSelectedIndex();
        return;
    }
    // Refused: the row shows what is still stored, and the user is told.
    row.box->SetSelectedIndex(row.storedIndex);
    row.box->SetRestoreEntry(row.box->EntryAt(row.storedIndex));
    showSaveError(this, result);
}

void TesskaUiSetupTestGroupBase::moveFocus(int step) {
    // Tries each slot once in the direction of step and passes over unused ones. The last try is
    // the starting row itself, so a page with one row keeps its focus.
    for (int n = 1; n <= kMaxRows; ++n) {
        // The remainder of a negative number is negative in C++, hence the second addition. If
        // kMaxRows were 5, going up from row 0 would give -1, then 4.
        const int position = ((focused_ + step * n) % kMaxRows + kMaxRows) % kMaxRows;
        if (VelmorUiComboBox* box = getComboBox(position)) {
            focused_ = position;
            if (PegPresentationManager* pm = Presentation()) pm->SetFocus(box);
            return;
        }
    }
}

int TesskaUiSetupTestGroupBase::Message(const PegMessage& msg) {
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE && msg.pSource != nullptr &&
        msg.pSource->IsComboBox()) {
        const int position = positionOf(msg.pSource);
        const int code = (msg.wType - FIRST_SIGNAL) & 0xf;
        if (position >= 0) {
            // Any signal from a row's box makes it the current row, so the arrow keys start from
            // the box last used and not from where they last stopped.
            focused_ = position;
            if (code == PSF_LIST_SELECT) {
                choiceMade(position);
            } else if (code == PSF_KEY_RECEIVED) {
                if (msg.iData == MoxUiKeys::Up) moveFocus(-1);
                if (msg.iData == MoxUiKeys::Down) moveFocus(1);
            }
        }
    } else if (msg.wType == PM_CURRENT && firstFocus_) {
        // Applies to the first PM_CURRENT alone; when the window becomes current again, focused_
        // is left as it was.
        firstFocus_ = false;
        focused_ = 0;
        if (VelmorUiComboBox* first = getComboBox(0))
            if (PegPresentationManager* pm = Presentation()) pm->SetFocus(first);
    }
    // Handled signals go on to the base as well; nothing is swallowed here.
    return MoxUiWindow::Message(msg);
}

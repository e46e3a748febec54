/*
 * Lays out a fixed table of calibration options as labels with check boxes and runs the cursor
 * that starts one of them. The constructor skips the entries isHidden rejects and records the
 * rest, row by row, in entries and counts, which the key handling then works on. Keys move
 * currentColumn and currentRow through select, which also moves the GUI focus; choose turns that
 * place into a table entry with entryAt and into an option number with optionOf. Visible row,
 * table entry and option number are three separate numberings, so convert between them only
 * through these methods.
 */
#include "ui/windows/MoxUiManCalOptionsWindow.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiPrompt.h"

namespace {

constexpr int16_t kTabText = txt::ManualCalibrationOptions;       // "Manual Calibration Options"
constexpr uint16_t kEntryStyle = AF_ENABLED | TJ_LEFT | FF_NONE;  // 0x8041
constexpr int kFont = 35;
// A label covers y to y + 16, 17 pixels with both edges, so one pixel stays free between rows.
constexpr int kRowHeight = 18;
constexpr int kEntryHeight = 16;
// Offsets from the column's left edge. 118 meets labelRight in both columns (10 + 118 = 128, 168 +
// 118 = 286), so change these values together.
constexpr int kMarkLeft = 118;
constexpr int kMarkRight = 138;
// One past the last entry number, 13, so it cannot be taken for an entry.
constexpr int kEndOfColumn = 14;
// Labels: neither current nor showing a focus mark until selected.
constexpr uint16_t kLabelStatusOff = PSF_CURRENT | PSF_SHOW_FOCUS;  // 0x500
constexpr uint16_t kMarkStatusOff = PSF_SHOW_FOCUS;                 // 0x400

// The entry number indexes labels and marks and selects the cases in isHidden and optionOf;
// renumbering the table means changing those and the constants below it.
struct LayoutEntry {
    int32_t entry;
    int16_t textId;
};
// Positions are relative to the window's rectangle. The count limits the building loop as well as
// the end marker, so an added row needs a higher count too.
struct ColumnLayout {
    int32_t column;
    int16_t left;
    int16_t top;
    int16_t labelRight;
    int32_t count;
    LayoutEntry entries[MoxUiManCalOptionsWindow::kRowsPerColumn];
};

const ColumnLayout kLayout[MoxUiManCalOptionsWindow::kColumns] = {
    {1,
     10,
     10,
     128,
     7,
     {{0, txt::SupplyV},
      {1, txt::LiveEarthTestV},
      {2, txt::AcTestV},
      {3, txt::InsulationTestV},
      {4, txt::InsulationTestI},
      {5, txt::BondTest},
      {6, txt::ContinuityTest},
      {kEndOfColumn, -1}}},
    {2,
     168,
     10,
     286,
     7,
     {{7, txt::DiffLeakageTestI},
      {8, txt::SubLeakageTestI},
      {9, txt::TouchTestI},
      {10, txt::VaTestI},
      {11, txt::RcdTest728},
      {12, txt::FlashTest729},
      {13, txt::Exit},
      {kEndOfColumn, -1}}},
};

constexpr int kBondEntry = 5;
constexpr int kVaEntry = 10;
constexpr int kRcdEntry = 11;
constexpr int kFlashEntry = 12;

void colour(PegThing* thing) {
    thing->SetColor(PCI_NORMAL, WHITE);
    thing->SetColor(PCI_SELECTED, BLUE);
    thing->SetColor(PCI_NTEXT, BLACK);
    thing->SetColor(PCI_STEXT, WHITE);
}

// Models without the earth-bond test calibrate the 10 A load range instead.
bool withoutBond(int model) {
    return model == 1 || model == 4;
}

// Looks the controller up on each call and keeps no pointer. The cast gives null both for a
// missing controller and for one that does not implement the interface, so the caller has to test
// the result.
const MoxUiManCalProgress* progress() {
    return dynamic_cast<const MoxUiManCalProgress*>(MoxControllerRegistry::get(MoxControllerId::ManualCalibration));
}

}  // namespace

MoxUiManCalOptionsWindow::MoxUiManCalOptionsWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    PegLockGuard guard;
    setTabTextId(kTabText);
    for (int c = 0; c < kColumns; ++c) {
        const ColumnLayout& layout = kLayout[c];
        int y = rect.wTop + layout.top;
        const int left = rect.wLeft + layout.left;
        for (int i = 0; i < layout.count && i < kRowsPerColumn; ++i) {
            const int entry = layout.entries[i].entry;
            if (entry == kEndOfColumn) break;
            // A hidden entry uses up no row, because the skip comes before counts and y advance.
            // On model 1, without entry 5, Continuity Test moves from row 6 to row 5 and its top
            // from 118 to 100.
            if (isHidden(entry)) continue;
            entries[c][counts[c]++] = entry;
            const auto id = static_cast<uint16_t>(entry + 1);
            // In table order to the end of the child list: the window's focus
            // goes to its first child, the first entry of the left column.
            auto* label = new MoxUiPrompt(PegRect(left, y, rect.wLeft + layout.labelRight, y + kEntryHeight), -1, id,
                                          kEntryStyle);
            label->setAutoSize(false);
            label->RemoveStatus(kLabelStatusOff);
            label->setFont(kFont);
            colour(label);
            label->SetTextId(layout.entries[i].textId);
            labels[entry] = label;
            AddToEnd(label, false);
            // Exit starts no option, and marks has slots for entries 0 to 12 only, so this test
            // also keeps the write below inside the array.
            if (entry != kExitEntry) {
                auto* mark = new PegCheckBox(PegRect(left + kMarkLeft, y, left + kMarkRight, y + kEntryHeight), -1, id,
                                             kEntryStyle);
                colour(mark);
                mark->SetFont(kFont);
                mark->RemoveStatus(kMarkStatusOff);
                mark->SetChecked(isChecked(entry));
                marks[entry] = mark;
                AddToEnd(mark, false);
            }
            y += kRowHeight;
        }
    }
    currentColumn = 1;
    currentRow = 0;
    // Entry 0 is hidden on no instrument, so it is the one found here. The loop took PSF_CURRENT
    // off each label; this gives it back to one.
    if (MoxUiPrompt* first = getLabel(entryAt(1, 0))) first->AddStatus(PSF_CURRENT);
}

MoxUiManCalOptionsWindow::~MoxUiManCalOptionsWindow() = default;

bool MoxUiManCalOptionsWindow::isHidden(int entry) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    const int model = id.getModelNumber();
    switch (entry) {
        case kBondEntry:
            return withoutBond(model);
        case kFlashEntry:
            return model != 3 && model != 6;
        case kRcdEntry:
            return id.getWorkingSupplyVoltage() == 120;
        default:
            return false;
    }
}

// Entry and option numbers drift apart at entry 10, which stands for two options: entries 0 to 9
// give 1 to 10, entry 10 gives 11 or 12, and the later ones are two ahead.
int MoxUiManCalOptionsWindow::optionOf(int entry) {
    if (entry < 0 || entry >= kExitEntry) return 0;
    if (entry < kVaEntry) return entry + 1;
    if (entry == kVaEntry) return withoutBond(MoxIdentification::getInstance().getModelNumber()) ? 12 : 11;
    return entry + 2;  // RCD 13, flash 14
}

bool MoxUiManCalOptionsWindow::isChecked(int entry) const {
    const MoxUiManCalProgress* p = progress();
    if (p == nullptr) return false;
    // Either option ticks the shared entry, whichever of the two this model would start.
    if (entry == kVaEntry) return p->isOptionCalibrated(11) != 0 || p->isOptionCalibrated(12) != 0;
    const int option = optionOf(entry);
    return option != 0 && p->isOptionCalibrated(option) != 0;
}

// Columns count from 1, rows from 0 over the visible entries. The -1 carries through: getLabel
// turns it into null and optionOf into 0.
int MoxUiManCalOptionsWindow::entryAt(int column, int row) const {
    if (column < 1 || column > kColumns || row < 0 || row >= counts[column - 1]) return -1;
    return entries[column - 1][row];
}

int MoxUiManCalOptionsWindow::rowsIn(int column) const {
    return column >= 1 && column <= kColumns ? counts[column - 1] : 0;
}

MoxUiPrompt* MoxUiManCalOptionsWindow::getLabel(int entry) const {
    return entry >= 0 && entry < kEntryCount ? labels[entry] : nullptr;
}

PegCheckBox* MoxUiManCalOptionsWindow::getMark(int entry) const {
    return entry >= 0 && entry < kEntryCount - 1 ? marks[entry] : nullptr;
}

// The label is checked before the state changes, so currentColumn and currentRow go on naming a
// visible entry when the place does not exist.
void MoxUiManCalOptionsWindow::select(int column, int row) {
    if (column == currentColumn && row == currentRow) return;
    MoxUiPrompt* label = getLabel(entryAt(column, row));
    if (label == nullptr) return;
    currentColumn = column;
    currentRow = row;
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(label);
}

// Exit goes to the window's own controller; an option goes to the calibration controller by its
// id, whichever controller owns the window.
void MoxUiManCalOptionsWindow::choose() {
    const int entry = entryAt(currentColumn, currentRow);
    if (entry == kExitEntry) {
        sendToController(new EvMoxUiMainMenu());
        return;
    }
    const int option = optionOf(entry);
    if (option != 0) MoxControllerRegistry::send(MoxControllerId::ManualCalibration, new EvMoxUiStartManCal(option));
}

void MoxUiManCalOptionsWindow::keyHandler(const PegMessage& msg) {
    const int rows = rowsIn(currentColumn);
    switch (msg.iData) {
        case MoxUiKeys::Enter:
            choose();
            return;
        case MoxUiKeys::Up:
            if (rows > 0) select(currentColumn, currentRow > 0 ? currentRow - 1 : rows - 1);
            return;
        case MoxUiKeys::Down:
            if (rows > 0) select(currentColumn, currentRow + 1 < rows ? currentRow + 1 : 0);
            return;
        case MoxUiKeys::Left:
        case MoxUiKeys::Right: {
            // With two columns, both keys mean the other one. The row is kept if it exists there,
            // else the last row is taken: with only Flash Test hidden, row 6 on the left leads to
            // row 5 on the right, Exit.
            const int other = currentColumn == 1 ? 2 : 1;
            const int otherRows = rowsIn(other);
            if (otherRows > 0) select(other, currentRow < otherRows ? currentRow : otherRows - 1);
            return;
        }
        default:
            MoxUiWindow::keyHandler(msg);
    }
}

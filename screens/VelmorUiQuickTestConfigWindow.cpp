/*
 * Shows five rows of a label and a combo box, and saves each choice as soon as it is picked; there
 * is no separate save step. The constructor fills every box from optionsFor and keeps values_ in
 * the same order as the entries, so a selected index leads straight to a value. Message turns the
 * boxes' signals into choiceMade or moveFocus. When a save fails, choiceMade puts back the old
 * value and opens a pop-up; popUpOpen_ then holds off the rows until keyHandler gets Enter or Esc.
 * Once active_ is false, the window ignores row signals and keys.
 */
#include "screens/VelmorUiQuickTestConfigWindow.h"

#include <initializer_list>

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "drivers/Buzzer.h"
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

using Config = MoxConfiguration;
using Option = VelmorUiQuickTestConfigWindow::Option;

constexpr int16_t kTab = txt::QuickTestConfig;
constexpr int16_t kInfinite = txt::Infinite;
constexpr int16_t kFullSequence = txt::FullSequence;
constexpr int16_t k30mATest = txt::N30mATest;
constexpr int16_t kDatabaseFailure = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kErrorColours = 1;

constexpr uint16_t kComboStyle = AF_ENABLED | FF_THIN;
// TT_COPY is needed because the entry texts come from an option list that is destroyed at the end
// of each constructor loop turn.
constexpr uint16_t kEntryStyle = AF_ENABLED | TT_COPY | TJ_LEFT | FF_NONE;
constexpr uint16_t kLabelStyle = AF_ENABLED | TJ_LEFT | FF_NONE;
// The screen every list is fitted into.
const PegRect kScreen(0, 0, 319, 239);

constexpr int kLabelX = 8;
constexpr int kBoxX = 166;
constexpr int kBoxRight = 270;
constexpr int kFirstRowY = 12;
constexpr int kRowPitch = 32;

// The order is shared: these numbers index kLabels, kConfigRows and the per-row arrays of the
// window, and are added to kFirstBoxId. A new row has to be placed in all of them, and in the
// switches of stored, setStored and optionsFor.
enum Row { RisoTime = 0, RpeTime, VATime, IpeTime, RcdSequence };

// The labels: keypad type 0, then the others.
constexpr int16_t kLabels[VelmorUiQuickTestConfigWindow::kRows][2] = {{txt::RisoTestTime, txt::InsTestTime},
                                                                      {txt::RpeTestTime, txt::BondTestTime},
                                                                      {txt::VaTestTime, txt::LoadTestTime},
                                                                      {txt::IpeTestTime, txt::LeakageTestTime},
                                                                      {txt::RcdTestType, txt::RcdTestType}};
// The row number given to save() for each Row, so that a choice saves its own row.
constexpr int kConfigRows[VelmorUiQuickTestConfigWindow::kRows] = {3, 4, 5, 6, 24};
// The RCD test runs its full sequence for this value only.
constexpr int kFullSequenceValue = 2;
constexpr int k30mAValue = 1;

// Widens byte by byte, which is right for plain ASCII only; the callers pass digits with "s" or
// "m".
std::u16string ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string uiText(int16_t id) {
    const PEGCHAR* t = lookupUiText(id);
    return t != nullptr ? std::u16string(t) : std::u16string();
}

// Exactly 60 becomes "1m"; every other number keeps seconds, so 50 reads "50s".
std::u16string secondsText(int seconds) {
    return ascii(seconds == 60 ? std::string("1m") : std::to_string(seconds) + "s");
}

// Durations in seconds, then "Infinite" (0: no time limit).
std::vector<Option> durations(std::initializer_list<int> seconds) {
    std::vector<Option> list;
    for (int s : seconds) list.push_back({secondsText(s), s});
    list.push_back({uiText(kInfinite), 0});
    return list;
}

// The RCD sequence is the default case, so a row number outside the enum would read it too.
int stored(int row) {
    const Config& c = Config::getInstance();
    switch (row) {
        case RisoTime:
            return c.getRisoTestTime();
        case RpeTime:
            return c.getRpeTestTime();
        case VATime:
            return c.getVaTestTime();
        case IpeTime:
            return c.getIpeTestTime();
        default:
            return c.getRcdTestSequence();
    }
}

void setStored(int row, int value) {
    Config& c = Config::getInstance();
    switch (row) {
        case RisoTime:
            c.setRisoTestTime(value);
            return;
        case RpeTime:
            c.setRpeTestTime(value);
            return;
        case VATime:
            c.setVaTestTime(value);
            return;
        case IpeTime:
            c.setIpeTestTime(value);
            return;
        default:
            c.setRcdTestSequence(value);
            return;
    }
}

void rowColours(PegThing* t) {
    t->SetColor(PCI_NORMAL, WHITE);
    t->SetColor(PCI_SELECTED, BLUE);
    t->SetColor(PCI_NTEXT, BLACK);
    t->SetColor(PCI_STEXT, WHITE);
}

}  // namespace

VelmorUiQuickTestConfigWindow::VelmorUiQuickTestConfigWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(kTab);
    // Picks the label column: type 0 uses the first text of each pair, every other type the
    // second.
    const int keypad = MoxIdentification::getInstance().getKeypadType() == 0 ? 0 : 1;

    PegLockGuard g;
    const PegRect& c = GetClient();
    const int labelHeight = PegFontTable::TextHeight(PegFontTable::Get(kLabelFont)) + 2;
    const int entryHeight = PegFontTable::TextHeight(PegFontTable::Get(kEntryFont)) + 2;
    const int boxHeight = entryHeight + 2;
    for (int row = 0; row < kRows; ++row) {
        // Rows are 32 pixels apart from 12 below the client top, so row 2 starts at 12 + 64 = 76.
        const int top = c.wTop + kFirstRowY + kRowPitch * row;
        auto* label = new PegPrompt(PegRect(c.wLeft + kLabelX, top, c.wLeft + kBoxX - 4, top + labelHeight - 1),
                                    kLabels[row][keypad], 0, kLabelStyle);
        label->SetFont(kLabelFont);
        rowColours(label);
        label->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        AddToEnd(label, false);
        labels_[row] = label;

        const int value = stored(row);
        // The stored value goes in as well, so that a duration outside the usual choices still
        // gets an entry to select.
        const std::vector<Option> options = optionsFor(row, value);
        const int right = c.wLeft + kBoxRight;
        auto* box = new VelmorUiComboBox(PegRect(c.wLeft + kBoxX, top, right, top + boxHeight - 1),
                                         static_cast<uint16_t>(kFirstBoxId + row), kComboStyle, true);
        box->RemoveStatus(PSF_SHOW_FOCUS);
        rowColours(box);
        box->SetFont(kEntryFont);
        // The RCD test runs the 30 mA test for any value but the full sequence's.
        const int shown = row == RcdSequence && value != kFullSequenceValue ? k30mAValue : value;
        int selected = 0;
        for (size_t i = 0; i < options.size(); ++i) {
            auto* entry = new PegPrompt(PegRect(0, 0, right - (c.wLeft + kBoxX), entryHeight - 1),
                                        options[i].label.c_str(), static_cast<uint16_t>(options[i].value), kEntryStyle);
            entry->SetFont(kEntryFont);
            rowColours(entry);
            box->AddEntry(entry);
            // Pushed in step with AddEntry; skipping or reordering one of the two would make
            // choiceMade store the wrong value.
            values_[row].push_back(options[i].value);
            if (options[i].value == shown) selected = static_cast<int>(i);
        }
        box->SetSelectedIndex(selected);
        box->SetRestoreEntry(box->EntryAt(selected));
        box->fitListHeight(kScreen, false);
        AddToEnd(box, false);
        boxes_[row] = box;
        // The entry to return to if a later save fails.
        storedIndex_[row] = selected;
    }
}

VelmorUiQuickTestConfigWindow::~VelmorUiQuickTestConfigWindow() = default;

// Builds the choices of one row and makes sure that a stored duration is among them. An unknown
// row gives an empty list.
std::vector<Option> VelmorUiQuickTestConfigWindow::optionsFor(int row, int value) {
    std::vector<Option> list;
    switch (row) {
        case RisoTime:
            list = durations({1, 2, 3, 4, 5, 10, 15, 20});
            break;
        case RpeTime:
        case VATime:
            list = durations({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 25, 30, 40, 50, 60});
            break;
        case IpeTime:
            list = durations({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
            break;
        case RcdSequence:
            // Returns before the search below, so an unlisted RCD value gets no entry of its own;
            // the constructor shows it as the 30 mA test.
            return {{uiText(kFullSequence), kFullSequenceValue}, {uiText(k30mATest), k30mAValue}};
        default:
            return list;
    }
    for (const Option& o : list)
        if (o.value == value) return list;
    // A duration no entry has: its own entry among the others, in order
    // (before "Infinite", which is last).
    size_t at = 0;
    while (at + 1 < list.size() && list[at].value < value) ++at;
    // With 7 stored for RisoTime the walk stops at 10, giving 5s, 7s, 10s. With 30 it passes 20
    // and the size bound stops it at "Infinite", whose 0 would otherwise count as smaller.
    list.insert(list.begin() + static_cast<long>(at), Option{ascii(std::to_string(value) + "s"), value});
    return list;
}

int VelmorUiQuickTestConfigWindow::configurationRow(int row) {
    return row >= 0 && row < kRows ? kConfigRows[row] : 0;
}

PegPrompt* VelmorUiQuickTestConfigWindow::getLabel(int row) const {
    return row >= 0 && row < kRows ? labels_[row] : nullptr;
}

VelmorUiComboBox* VelmorUiQuickTestConfigWindow::getComboBox(int row) const {
    return row >= 0 && row < kRows ? boxes_[row] : nullptr;
}

// Gives -1 for null and for widgets other than the five boxes, which makes Message pass their
// signals to the base class.
int VelmorUiQuickTestConfigWindow::rowOf(const PegThing* box) const {
    for (int row = 0; row < kRows; ++row)
        if (box != nullptr && boxes_[row] == box) return row;
    return -1;
}

// Stores the entry now selected in the row's box, or restores the old one if the save fails.
void VelmorUiQuickTestConfigWindow::choiceMade(int row) {
    VelmorUiComboBox* box = boxes_[row];
    const int index = box->GetSelectedIndex();
    if (index < 0 || index >= static_cast<int>(values_[row].size())) return;
    const int value = values_[row][static_cast<size_t>(index)];
    const int previous = stored(row);
    // Picking the value already in force saves nothing. An RCD value of 0 is shown as the 30 mA
    // test but differs from 1, so picking that entry does save 1.
    if (value == previous) {
        storedIndex_[row] = index;
        return;
    }
    // Set before save(), which is given only the row number and not the value.
    setStored(row, value);
    int configRow = kConfigRows[row];
    if (Config::getInstance().save(configRow) == 0) {
        storedIndex_[row] = index;
        return;
    }
    // Not written: the old value stays in force and on screen.
    setStored(row, previous);
    box->SetSelectedIndex(storedIndex_[row]);
    box->SetRestoreEntry(box->EntryAt(storedIndex_[row]));
    box->Redraw();
    refusedSave();
}

void VelmorUiQuickTestConfigWindow::refusedSave() {
    // Set first, so that row signals are dropped from here on and keyHandler treats the next Enter
    // or Esc as the closing key.
    popUpOpen_ = true;
    if (MoxUiScreen* s = getScreen())
        s->showPopUp(kDatabaseFailure, kErrorTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc, kPopUpStyle,
                     kErrorColours);
    // Each tone is waited for only if the buzzer took it (0), and the first wait comes before the
    // second tone is started.
    if (Buzzer_Beep(200, 45) == 0) Buzzer_Wait();
    if (Buzzer_Beep(150, 35) == 0) Buzzer_Wait();
}

// Moves by `step` rows and wraps at both ends. Adding kRows handles the negative remainder: from
// row 0, -1 gives (-1 + 5) % 5 = 4.
void VelmorUiQuickTestConfigWindow::moveFocus(int step) {
    focused_ = ((focused_ + step) % kRows + kRows) % kRows;
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(boxes_[focused_]);
}

int VelmorUiQuickTestConfigWindow::Message(const PegMessage& msg) {
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE && msg.pSource != nullptr) {
        const int row = rowOf(msg.pSource);
        if (row >= 0) {
            // Dropped before focused_ changes, so the focus returns to the refused row when the
            // pop-up closes.
            if (!active_ || popUpOpen_) return 0;
            focused_ = row;
            // The low four bits of a signal hold the notification code; the row is found from
            // pSource instead of the id in the upper bits.
            const int code = (msg.wType - FIRST_SIGNAL) & 0xf;
            if (code == PSF_LIST_SELECT) choiceMade(row);
            if (code == PSF_KEY_RECEIVED && msg.iData == MoxUiKeys::Up) moveFocus(-1);
            if (code == PSF_KEY_RECEIVED && msg.iData == MoxUiKeys::Down) moveFocus(1);
            return 0;
        }
    }
    const int result = MoxUiWindow::Message(msg);
    // Only the first PM_CURRENT puts the focus on the top box; later ones leave focused_ alone, so
    // the user's place is kept.
    if (msg.wType == PM_CURRENT && firstFocus_) {
        firstFocus_ = false;
        focused_ = 0;
        if (PegPresentationManager* pm = Presentation()) pm->SetFocus(boxes_[0]);
    }
    return result;
}

void VelmorUiQuickTestConfigWindow::keyHandler(const PegMessage& msg) {
    // After Esc or Home further keys are ignored, so a second Esc sends no second EvMoxUiBack.
    if (!active_) return;
    const int key = msg.iData;
    if (popUpOpen_) {
        // The pop-up hands its keys here before it closes on Enter or Esc.
        if (key == MoxUiKeys::Enter || key == MoxUiKeys::Esc) {
            popUpOpen_ = false;
            if (PegPresentationManager* pm = Presentation()) pm->SetFocus(boxes_[focused_]);
        }
        // Other keys are swallowed while the pop-up is open, so Up and Down cannot move the focus
        // behind it.
        return;
    }
    switch (key) {
        case MoxUiKeys::Esc:
            active_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            return;
        // Up and Down can also come as signals from a box; Message sends those to moveFocus too.
        case MoxUiKeys::Up:
            moveFocus(-1);
            return;
        case MoxUiKeys::Down:
            moveFocus(1);
            return;
        case MoxUiKeys::Home:
            // Home only shuts this window's input here; the key itself still goes on to the base
            // class below.
            active_ = false;
            break;
        default:
            break;
    }
    MoxUiWindow::keyHandler(msg);
}

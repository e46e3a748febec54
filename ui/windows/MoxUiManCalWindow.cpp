/*
 * Shows one calibration step at a time and, where the step takes a value, lets the keys build a
 * number in separate one-character cells. showStep fills the texts, puts the entry line on or off
 * the window and stores the step; keyHandler then works from that stored step and from the thing
 * that has the focus. The digits are kept nowhere but in the cells' texts: Up and Down rewrite
 * one, and Enter joins and parses them. entryShown tells whether the entry widgets are children of
 * the window, which decides whether showStep has to add them and who deletes them.
 */
#include "ui/windows/MoxUiManCalWindow.h"

#include <cstdio>
#include <cstdlib>

#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiPrompt.h"

namespace {

constexpr int kFont = 35;
constexpr int kMaxChars = 1000;
constexpr uint16_t kTextBoxStyle = TT_COPY | TT_WRAP | TJ_CENTER | FF_NONE;  // 0x2481
constexpr uint16_t kPromptStyle = TT_COPY | TJ_CENTER | FF_NONE;             // 0x2081
constexpr uint16_t kCellStyle = AF_ENABLED | TT_COPY | TJ_CENTER | FF_NONE;  // 0xa081
constexpr uint16_t kNoFocusMark = PSF_SHOW_FOCUS;                            // 0x400
constexpr PEGCHAR kEmpty[] = u"";
constexpr PEGCHAR kZero[] = u"0";
constexpr PEGCHAR kPoint[] = u".";
// The digit cells in the order left and right move through them.
constexpr int kDigitIds[] = {5, 6, 7, 9, 10, 11};
// Has to equal the length of kDigitIds, since moveFocus wraps by it.
constexpr int kDigitCount = 6;

void colours(PegThing* thing, PegColorValue selected) {
    thing->SetColor(PCI_NORMAL, WHITE);
    thing->SetColor(PCI_SELECTED, selected);
    thing->SetColor(PCI_NTEXT, BLACK);
    thing->SetColor(PCI_STEXT, WHITE);
}

// Gives the empty string, not null, for a negative id or an id without text, so such a step clears
// what the step before it showed.
const PEGCHAR* textOf(int16_t id) {
    if (id < 0) return kEmpty;
    const PEGCHAR* text = lookupUiText(id);
    return text != nullptr ? text : kEmpty;
}

// A thin frame in place of the style's frame bits (the two lowest).
void thinFrame(MoxUiPrompt* prompt) {
    prompt->setFrameStyle(FF_THIN);
}

}  // namespace

// Builds the entry line and adds it at once, matching the initial value of entryShown; a first
// step without a value takes it off again.
MoxUiManCalWindow::MoxUiManCalWindow(const PegRect& rect, uint16_t style, int16_t titleTextId)
    : MoxUiWindow(rect, style) {
    PegLockGuard guard;
    setTabTextId(titleTextId);
    const int x = rect.wLeft;
    const int y = rect.wTop;
    // The lower box sits right under the entry line, so that all of its 81
    // pixels lie on the page (the page below the tabs is 213 high): at 143
    // its fifth line was cut in half.
    const PegRect boxes[2] = {PegRect(x + 15, y + 15, x + 299, y + 95), PegRect(x + 15, y + 131, x + 299, y + 211)};
    for (int i = 0; i < 2; ++i) {
        textBoxes[i] = new PegTextBox(boxes[i], static_cast<uint16_t>(i + 1), kTextBoxStyle, kMaxChars);
        colours(textBoxes[i], BLUE);
        textBoxes[i]->SetFont(kFont);
        textBoxes[i]->RemoveStatus(kNoFocusMark);
        Add(textBoxes[i], false);
    }
    auto prompt = [&](const PegRect& r, int id, uint16_t promptStyle) {
        auto* p = new MoxUiPrompt(r, -1, static_cast<uint16_t>(id), promptStyle);
        p->setAutoSize(false);
        colours(p, WHITE);
        p->setFont(kFont);
        p->RemoveStatus(kNoFocusMark);
        // Stored at id - 1, the shift cell() uses: LabelId 3 lands at position 2, UnitId 12 at
        // position 11, and positions 0 and 1 stay null.
        entryWidgets[id - 1] = p;
        Add(p, false);
    };
    // The label reaches left to the page's margin: the longer labels of
    // the other languages (up to 155 pixels) did not fit from x 50.
    prompt(PegRect(x + 4, y + 111, x + 170, y + 127), LabelId, kPromptStyle);
    prompt(PegRect(x + 170, y + 111, x + 233, y + 127), FrameId, kPromptStyle);
    // Here k is the position and k + 1 the id. Cells 8 pixels wide at a pitch of 9 run from x +
    // 171 to x + 232, inside the frame prompt's 170 to 233.
    for (int k = 4; k <= 10; ++k) {
        const int left = x + 171 + 9 * (k - 4);
        prompt(PegRect(left, y + 112, left + 7, y + 126), k + 1, k + 1 == PointCellId ? kPromptStyle : kCellStyle);
    }
    prompt(PegRect(x + 233, y + 111, x + 263, y + 127), UnitId, kPromptStyle);
}

MoxUiManCalWindow::~MoxUiManCalWindow() {
    // Entry prompts taken off the window are not its children: they go here.
    PegLockGuard guard;
    // Widgets still on the window are deleted with it as its children; deleting them here as well
    // would free them twice.
    if (!entryShown) {
        for (MoxUiPrompt*& p : entryWidgets) {
            delete p;
            p = nullptr;
        }
    }
}

MoxUiPrompt* MoxUiManCalWindow::getEntryWidget(int position) const {
    return position >= kFirstEntryWidget && position <= kLastEntryWidget ? entryWidgets[position] : nullptr;
}

void MoxUiManCalWindow::entryText(PEGCHAR* out, int units) const {
    int at = 0;
    for (int id = FirstCellId; id <= LastCellId; ++id) {
        // The last unit is kept for the terminator: a buffer of 8 holds all seven characters, a
        // buffer of 4 gets "012" from 012.345.
        for (const PEGCHAR* t = cell(id)->GetText(); t != nullptr && *t != 0 && at + 1 < units; ++t) out[at++] = *t;
    }
    if (units > 0) out[at] = 0;
}

void MoxUiManCalWindow::showStep(int16_t promptTextId, int16_t keyPromptTextId, const ManCalEntryRecord& entry,
                                 bool flag230V) {
    PegLockGuard guard;
    textBoxes[0]->SetText(textOf(promptTextId));
    textBoxes[0]->Redraw();
    textBoxes[1]->SetText(textOf(keyPromptTextId));
    textBoxes[1]->Redraw();
    if (entry.needsReference) {
        // Read before entryShown changes and used twice below. When one step with a value follows
        // another, the widgets are already children and must not be added again.
        const bool adding = !entryShown;
        if (adding) {
            for (int id : {LabelId, FrameId}) {
                thinFrame(cell(id));
                Add(cell(id), false);
            }
            for (int id = FirstCellId; id <= LastCellId; ++id) {
                cell(id)->SetColor(PCI_SELECTED, BLUE);
                Add(cell(id), false);
            }
        }
        cell(LabelId)->SetText(textOf(entry.labelTextId));
        // Each step with a value starts from 000.000, so digits entered for the step before do not
        // carry over.
        for (int id = FirstCellId; id <= LastCellId; ++id) {
            cell(id)->SetText(id == PointCellId ? kPoint : kZero);
            cell(id)->Redraw();
        }
        if (adding) {
            thinFrame(cell(UnitId));
            Add(cell(UnitId), false);
        }
        cell(UnitId)->SetText(entry.unit != nullptr ? entry.unit : kEmpty);
        focusFirstDigit();
        entryShown = true;
    } else if (entryShown) {
        // Takes the widgets off without deleting them, so a later step can add the same objects
        // again.
        for (int position = kFirstEntryWidget; position <= kLastEntryWidget; ++position)
            Remove(entryWidgets[position], false);
        entryShown = false;
    }
    Redraw();
    // Enter and TEST go by this copy, so the caller's record need not outlive the call; of the
    // unit only the pointer is copied.
    currentEntry = entry;
    uses230V = flag230V;
}

void MoxUiManCalWindow::focusFirstDigit() {
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(cell(FirstCellId));
}

// The entryShown test stops the arrow keys from editing cells that are off the window. The point
// cell is not in kDigitIds and so cannot be changed.
bool MoxUiManCalWindow::isDigitCell(const PegThing* thing) const {
    if (thing == nullptr || !entryShown) return false;
    for (int id : kDigitIds)
        if (thing == cell(id)) return true;
    return false;
}

void MoxUiManCalWindow::changeDigit(PegThing* focused, bool up) {
    if (!isDigitCell(focused)) return;
    const PEGCHAR* text = focused->GetText();
    int d = 0;
    for (; text != nullptr && *text >= u'0' && *text <= u'9'; ++text) d = d * 10 + (*text - u'0');
    // Each digit wraps by itself with no carry to its neighbour: up turns 9 into 0, down turns 0
    // into 9. A null or empty text counts as 0.
    d = up ? (d + 1) % 10 : (d == 0 ? 9 : d - 1);
    const PEGCHAR digit[2] = {static_cast<PEGCHAR>(u'0' + d), 0};
    focused->SetText(digit);
    focused->Redraw();
}

void MoxUiManCalWindow::moveFocus(PegThing* focused, bool right) {
    if (!isDigitCell(focused)) return;
    int at = 0;
    while (at < kDigitCount && cell(kDigitIds[at]) != focused) ++at;
    // Adding kDigitCount - 1 steps left without a negative remainder: from index 0, (0 + 5) % 6
    // gives 5, the last digit. Right from id 7, index 2, gives index 3, which is id 9.
    at = right ? (at + 1) % kDigitCount : (at + kDigitCount - 1) % kDigitCount;
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(cell(kDigitIds[at]));
}

void MoxUiManCalWindow::clearDigits() {
    for (int id : kDigitIds) {
        cell(id)->SetText(kZero);
        cell(id)->Redraw();
    }
    focusFirstDigit();
}

void MoxUiManCalWindow::confirmEntry() {
    PEGCHAR wide[kCells + 1] = {};
    entryText(wide, kCells + 1);
    char narrow[kCells + 1] = {};
    // strtod needs narrow characters. The buffer starts zeroed and is one longer than the cells,
    // so the text stays terminated; a character outside ASCII becomes '?', where strtod stops.
    for (int i = 0; i < kCells && wide[i] != 0; ++i) narrow[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
    char* end = nullptr;
    const double value = std::strtod(narrow, &end);
    // An end still at the start means no number was read. With limits of 10 and 20, 012.345 is
    // sent as 12.345, while 025.000 falls through to clearDigits.
    if (end != narrow && currentEntry.accepts(value, uses230V)) {
        sendToController(new EvMoxUiManCalMeasurement(value));
        return;
    }
    clearDigits();
}

void MoxUiManCalWindow::keyHandler(const PegMessage& msg) {
    PegPresentationManager* pm = Presentation();
    // May be null, without a presentation manager for instance; isDigitCell rejects that, so the
    // arrow keys then do nothing.
    PegThing* focused = pm != nullptr ? pm->GetCurrentThing() : nullptr;
    switch (msg.iData) {
        case MoxUiKeys::Enter:
            // Goes by the stored step, not by entryShown: before the first showStep the entry line
            // is on the window, yet needsReference is 0 and Enter sends EvMoxUiOkKey.
            if (currentEntry.needsReference)
                confirmEntry();
            else
                sendToController(new EvMoxUiOkKey());
            return;
        case MoxUiKeys::Esc:
            sendToController(new EvMoxUiEscKey());
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            changeDigit(focused, msg.iData == MoxUiKeys::Up);
            return;
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            moveFocus(focused, msg.iData == MoxUiKeys::Right);
            return;
        case MoxUiKeys::TestPressed:
            if (currentEntry.needsReference) sendToController(new EvMoxUiTestOn());
            return;
        case MoxUiKeys::Home:
            // The controller is sent its event before the base class handles the key; Power keeps
            // the same order.
            sendToController(new EvMoxUiMainMenu());
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Power:
            sendToController(new EvMoxPowerButtonOff());
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            // Soft keys and every other key: not used here, not passed on.
            return;
    }
}

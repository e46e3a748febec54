/*
 * Collects failed inspection points, notes and a repair code and sends them to the controller as
 * one event. buildContent creates the widgets, and their signals come back through Message: check
 * reports update failureMask_, the end of a code edit triggers a check, and passed-on keys go to
 * navigate, which moves the focus. The mask is kept current report by report, while the two texts
 * are read from their widgets only on TEST. TEST and Esc both end in answer, which sends the
 * event, has the dialog destroyed and sets answered_ so that later keys change nothing.
 */
#include "screens/VelmorUiRepairCode.h"

#include <string>

#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegVertList.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/MoxUiEditBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace {

// The dialog's title bar: a single blank.
constexpr int16_t kTitle = txt::Space;
constexpr int16_t kRepairCodeLabel = txt::RepairCode;
constexpr int16_t kNotesLabel = txt::Notes;
constexpr int16_t kInstructions = txt::UseTheArrowKeysTo;
constexpr int kWidgetFont = 34;
constexpr int kInstructionFont = 33;
constexpr uint8_t kBackground = LIGHTGRAY;  // 7
constexpr uint16_t kNotesStyle = 0x2508;
constexpr uint16_t kCodeStyle = AF_ENABLED | EF_EDIT | FF_RECESSED;
// The form without check boxes is this much lower, its rows this much higher.
constexpr int kCheckBoxRows = 60;
constexpr int kFormHeightWithBoxes = 220;
constexpr int kBoxHeight = 14;

// The check boxes, column by column, top to bottom: text and id (bit id-1).
struct BoxEntry {
    int16_t text;
    uint16_t id;
};
constexpr BoxEntry kColumns[2][4] = {
    {{txt::OnOffSwitch, 4},
     {txt::MainsLead, 3},
     {txt::MainsPlug, 2},
     {txt::Case, 1}},  // On/Off Switch, Mains Lead, Mains Plug, Case
    {{txt::Other, 8},
     {txt::Suitability, 7},
     {txt::Environment, 6},
     {txt::Socket, 5}},  // Other, Suitability, Environment, Socket
};

// A signal's type is FIRST_SIGNAL + id * 16 + code. An offset of 147, for example, is id 9 (147 /
// 16) with code 3 (147 % 16). This and signalCode make sense only after isSignal has said yes.
int signalId(const PegMessage& msg) {
    return (msg.wType - FIRST_SIGNAL) / 16;
}

int signalCode(const PegMessage& msg) {
    return (msg.wType - FIRST_SIGNAL) % 16;
}

bool isSignal(const PegMessage& msg) {
    return msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE;
}

// A check-box column: hands its boxes' reports on to the dialog, which the
// kit's list would keep to itself.
class BoxColumn : public PegVertList {
public:
    BoxColumn(const PegRect& rect, uint16_t id) : PegVertList(rect, id, FF_NONE) {}
    int Message(const PegMessage& msg) override {
        // Signals with the column's own id (99 or 100) stay with the list. Those of a box skip the
        // list and go straight to the parent, or are dropped when there is none.
        if (isSignal(msg) && signalId(msg) != Id()) {
            if (PegThing* parent = Parent()) return parent->Message(msg);
            return 0;
        }
        return PegVertList::Message(msg);
    }
};

// At most `room` UTF-16 units, never splitting a surrogate pair.
std::u16string cut(const PEGCHAR* text, int room) {
    // A null text becomes an empty one, so the caller may pass its argument unchecked.
    std::u16string s = text != nullptr ? std::u16string(text) : std::u16string();
    if (static_cast<int>(s.size()) <= room) return s;
    size_t n = static_cast<size_t>(room);
    // With room for 255 units and a high surrogate at index 254, its partner would be cut off; the
    // pair is then dropped whole and 254 units remain.
    if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    return s.substr(0, n);
}

// The pointer comes from the string itself, so use it only while that string lives unchanged. The
// cast is between two 16-bit unit types.
const PEGCHAR* peg(const MoxString& s) {
    const unsigned short* b = s.getBuffer();
    return b != nullptr ? reinterpret_cast<const PEGCHAR*>(b) : u"";
}

MoxString text(const PEGCHAR* t) {
    return MoxString(t != nullptr ? t : u"");
}

// No width is given here. buildContent reads the label's real right edge afterwards and puts the
// input 6 pixels to the right of it, so the layout follows the length of the translated text.
PegPrompt* label(int x, int y, int16_t textId) {
    auto* p = new PegPrompt(x, y, textId, 0, FF_NONE | TJ_LEFT, kWidgetFont);
    p->SetColor(PCI_NORMAL, kBackground);
    p->RemoveStatus(PSF_ACCEPTS_FOCUS);
    return p;
}

}  // namespace

VelmorUiRepairCode::VelmorUiRepairCode(const PegRect& rect, OMReactive* controller, bool withCheckBoxes,
                                       const PEGCHAR* notes, const PEGCHAR* repairCode)
    : MoxUiDialogBox(rect, kTitle, nullptr, FF_THICK),
      controller_(controller),
      withCheckBoxes_(withCheckBoxes),
      notes_(text(cut(notes, kNotesLength).c_str())),
      // No stored code (an empty text) is code 0, shown as such.
      repairCode_(text(repairCode != nullptr && repairCode[0] != 0 ? repairCode : u"0")) {
    // The notes form is the lower one: the window manager centres what it gets.
    const int height = withCheckBoxes ? kFormHeightWithBoxes : kFormHeightWithBoxes - 40;
    // The bottom edge is inclusive, hence the -1: a height of 220 from top 10 ends at 229. This
    // must come before buildContent, which lays everything out inside the client area of the new
    // size.
    Resize(PegRect(rect.wLeft, rect.wTop, rect.wRight, rect.wTop + height - 1));
    // Called from a constructor, the virtual call runs this class's own version, even if a derived
    // class overrides it.
    buildContent();
}

VelmorUiRepairCode::~VelmorUiRepairCode() = default;

void VelmorUiRepairCode::buildContent() {
    PegLockGuard guard;
    const PegRect c = GetClient();
    const int left = c.wLeft + 4;
    const int right = c.wRight - 4;
    int top = c.wTop + 2;
    if (withCheckBoxes_) {
        // The columns leave a small gap around the middle: with the middle at 150, the left one
        // ends at 148 and the right one starts at 152.
        const int middle = (c.wLeft + c.wRight) / 2;
        for (int column = 0; column < 2; ++column) {
            const int x0 = column == 0 ? left : middle + 2;
            const int x1 = column == 0 ? middle - 2 : right;
            // Four boxes of 14 pixels and three gaps of 1 need 59; with its inclusive bottom edge
            // the list is 60 high, which is the step kCheckBoxRows then adds to top.
            auto* list =
                new BoxColumn(PegRect(x0, top, x1, top + 4 * kBoxHeight + 3), column == 0 ? kLeftListId : kRightListId);
            list->SetGap(1);
            list->SetColor(PCI_NORMAL, kBackground);
            for (int row = 0; row < 4; ++row) {
                const BoxEntry& e = kColumns[column][row];
                auto* box =
                    new MoxUiCheckBox(PegRect(x0, top, x1, top + kBoxHeight - 1), e.text, e.id, AF_ENABLED, true, 0);
                box->SetFont(kWidgetFont);
                box->SetColor(PCI_NORMAL, kBackground);
                // The key signal is what brings a box's arrow keys to navigate; without it the
                // focus could not leave a column that way.
                box->SetSignals((1u << PSF_CHECK_ON) | (1u << PSF_CHECK_OFF) | (1u << PSF_KEY_RECEIVED));
                boxes_[e.id] = box;
                list->AddToEnd(box, false);
            }
            // The boxes were all created at the column's first row, and the layout step is what
            // sets them one below the other.
            list->Layout();
            lists_[column] = list;
            AddToEnd(list, false);
        }
        top += kCheckBoxRows;
    }

    PegPrompt* notesLabel = label(left, top + 2, kNotesLabel);
    AddToEnd(notesLabel, false);
    const int notesLeft = notesLabel->GetReal().wRight + 6;
    notesBox_ = new MoxUiEditBox(PegRect(notesLeft, top, right, top + 37), kNotesId, kNotesStyle, kNotesLength);
    notesBox_->SetFont(kWidgetFont);
    notesBox_->SetText(peg(notes_));
    AddToEnd(notesBox_, false);
    // The notes box covers 38 pixels (top to top + 37), so 42 leaves a gap of 4. The code field
    // below is 20 high and moves on by 24 for the same gap.
    top += 42;

    PegPrompt* codeLabel = label(left, top + 2, kRepairCodeLabel);
    AddToEnd(codeLabel, false);
    const int codeLeft = codeLabel->GetReal().wRight + 6;
    codeField_ = new VelmorUiEditField(PegRect(codeLeft, top, codeLeft + 79, top + 19), -1, kCodeId, kCodeStyle,
                                       kCodeLength, true, false, true);
    const MoxString replacement("0");
    // The limits are set before the stored code goes in, so the field already has its rules when
    // it gets its first text.
    codeField_->setNumericLimits(true, 0.0, kHighestCode, '0', '9', &replacement);
    codeField_->SetText(peg(repairCode_));
    AddToEnd(codeField_, false);
    top += 24;

    auto* instructions = new PegTextBox(PegRect(left, top, right, c.wBottom - 2), 0, FF_NONE | TJ_LEFT);
    instructions->SetTextId(kInstructions);
    instructions->SetFont(kInstructionFont);
    instructions->SetColor(PCI_NORMAL, kBackground);
    instructions->RemoveStatus(PSF_ACCEPTS_FOCUS);
    AddToEnd(instructions, false);

    // Where the focus goes when the window manager gives it to the dialog.
    mpLastFocus = withCheckBoxes_ ? static_cast<PegThing*>(lists_[0]) : codeField_;
}

MoxUiCheckBox* VelmorUiRepairCode::getCheckBox(int id) const {
    return id >= 1 && id <= kBoxes ? boxes_[id] : nullptr;
}

// ---- messages ------------------------------------------------------------------------

int VelmorUiRepairCode::Message(const PegMessage& msg) {
    if (isSignal(msg)) {
        const int id = signalId(msg);
        const int code = signalCode(msg);
        if (id >= 1 && id <= kBoxes && (code == PSF_CHECK_ON || code == PSF_CHECK_OFF)) {
            // Set or clear the box's bit: a second report of the same state changes nothing.
            const int bit = 1 << (id - 1);
            // Box 4 stands for bit value 8 and box 1 for 1: checking both gives 9, and clearing
            // box 4 again leaves 1.
            if (code == PSF_CHECK_ON)
                failureMask_ |= bit;
            else
                failureMask_ &= ~bit;
            return 0;
        }
        if (id == kCodeId && code == PSF_TEXT_EDITDONE) {
            // The verdict is ignored here. The call is made for its effect on the field, which
            // puts a refused code right on display; only TEST lets the result hold back the
            // answer.
            codeValid();
            return 0;
        }
        if (code == PSF_KEY_RECEIVED) {
            navigate(id, msg.iData);
            return 0;
        }
        // Other reports of the dialog's own inputs end here. Signals with different ids, such as
        // those of the two column lists, still reach the base class.
        if (id == kCodeId || id == kNotesId || (id >= 1 && id <= kBoxes)) return 0;
    }
    return MoxUiDialogBox::Message(msg);
}

void VelmorUiRepairCode::navigate(int sourceId, int key) {
    if (answered_) return;
    if (sourceId == kNotesId) {
        // Row -1 asks for the row last selected in that column, and column_ remembers which column
        // the focus was in, so the user comes back to the same box.
        if (key == MoxUiKeys::Up && withCheckBoxes_) focusColumn(column_, -1);
        if (key == MoxUiKeys::Down) focus(codeField_);
        return;
    }
    if (sourceId == kCodeId) {
        if (key == MoxUiKeys::Up) focus(notesBox_);
        return;
    }
    if (sourceId < 1 || sourceId > kBoxes || !withCheckBoxes_) return;
    // Ids 1 to 4 stand in the left column, 5 to 8 in the right one.
    column_ = sourceId > 4 ? 1 : 0;
    PegVertList* list = lists_[column_];
    // Read before any move, since focusColumn changes the selection of the column it enters.
    const int row = list->GetSelectedIndex();
    // focusColumn changes column_, but the next test wants a different key, so one press cannot
    // move over and straight back.
    if (key == MoxUiKeys::Left && column_ == 1) focusColumn(0, row);
    if (key == MoxUiKeys::Right && column_ == 0) focusColumn(1, row);
    if (key == MoxUiKeys::Down && row == list->EntryCount() - 1) focus(notesBox_);
}

// Both columns have four rows, so a row taken from one is valid in the other. A negative row means
// the column's current selection, or its first box if it has none.
void VelmorUiRepairCode::focusColumn(int column, int row) {
    PegVertList* list = lists_[column];
    if (list == nullptr) return;
    column_ = column;
    if (row < 0) row = list->GetSelectedIndex() >= 0 ? list->GetSelectedIndex() : 0;
    // The selection is set before the focus moves, because navigate later takes the current row
    // from it and not from the focused box.
    list->SetSelectedIndex(row, false);
    focus(list->EntryAt(row));
}

void VelmorUiRepairCode::focus(PegThing* what) {
    if (what == nullptr) return;
    // Without a presentation manager, that is, while the dialog is not on display, the request is
    // dropped.
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(what);
}

// ---- keys ----------------------------------------------------------------------------

int VelmorUiRepairCode::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            // Esc skips the code check and reports mask 0 whatever boxes are checked, so a bad
            // code cannot keep the user in the dialog.
            answer(0, MoxString(), MoxString());
            return 0;
        case MoxUiKeys::TestPressed: {
            // answered_ is tested first, so a late TEST does not run the check again. The code is
            // read only after codeValid, because a refusal changes the field's text.
            if (answered_ || !codeValid()) return 0;
            const MoxString notes = text(notesBox_ != nullptr ? notesBox_->GetText() : nullptr);
            const MoxString code = text(codeField_ != nullptr ? codeField_->GetText() : nullptr);
            answer(failureMask_, notes, code);
            return 0;
        }
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // The run waits for this dialog's answer.
            return 0;
        default:
            return MoxUiDialogBox::keyHandler(msg);
    }
}

bool VelmorUiRepairCode::codeValid() {
    if (codeField_ == nullptr) return true;
    const PEGCHAR* typed = codeField_->GetText();
    // No code is a valid answer: the run stores 0 for it.
    if (typed == nullptr || typed[0] == 0) return true;
    // validateText returns its verdict through the reference. After a refusal the field holds "0",
    // which is in range, so a second TEST would go through with code 0.
    bool valid = true;
    codeField_->validateText(valid, false);
    return valid;
}

void VelmorUiRepairCode::answer(int failureMask, const MoxString& notes, const MoxString& repairCode) {
    // A key queued behind the first answer finds the dialog still there
    // until the kit destroys it: it must not answer twice.
    if (answered_) return;
    // Set before the send, so a call that comes back here while the event is on its way already
    // finds the dialog answered.
    answered_ = true;
    if (controller_ != nullptr) controller_->send(new EvMoxUiVisualFail(failureMask, notes, repairCode));
    // Destruction is put off because this runs inside the dialog's own key handling, and the
    // object must outlive that call. It happens with a null controller too, so the dialog cannot
    // get stuck.
    if (PegPresentationManager* pm = Presentation()) pm->DestroyLater(this);
}

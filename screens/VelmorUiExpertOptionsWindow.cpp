/*
 * Shows the current user's option bits as check boxes and writes them back through the user
 * manager. The constructor reads the user once; that copy stays the baseline against which each
 * box signal is compared, and the result decides whether soft key 5 saves and whether leaving asks
 * first. Keys run through a small pop-up state: a question parks either a key to replay or a
 * record to write, and Enter or Esc settles it. A successful write deactivates the window and
 * sends the main menu a back event, while a failed one keeps the edits on screen.
 */
#include "screens/VelmorUiExpertOptionsWindow.h"

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegGroup.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiCheckBox.h"

namespace {

using W = VelmorUiExpertOptionsWindow;

constexpr int16_t kTabText = txt::ExpertOptions;  // "Expert Options"
constexpr int16_t kRowLabels[W::kRows] = {txt::ExpertMode, txt::ReverseLNPolarity, txt::MeasurePeOption};
// Indexed by row like kRowLabels, so the two arrays must keep the same order. Each value is the
// row's bit in the user's Settings.
constexpr int32_t kRowBits[W::kRows] = {1, 2, 4};
constexpr int16_t kSaveLabel = txt::K;
constexpr int16_t kAbandonText = txt::AnyChangesToThisScreen;
constexpr int16_t kExpertText = txt::ExpertModeWillTurnOff;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;  // "Database Operation Failure..."
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kRefused = err::NoAuthority;

constexpr int kLabelFont = 35;
// Layout, relative to the window's top-left corner (the page is 280 pixels
// wide while the soft keys show): one group, a row per option.
constexpr int kGroupLeft = 6, kGroupTop = 8, kGroupRight = 266;
constexpr int kFirstRow = 18;  // below the group's top edge
constexpr int kRowPitch = 28;
constexpr int kLabelX = 10;
constexpr int kBoxX = 230, kBoxSize = 16;

// The two tones of a refusal: 200 Hz then 150 Hz, each waited for.
void refusedTones() {
    // The wait is skipped when the beep call returns non-zero, so a tone that did not start is not
    // waited for.
    if (Buzzer_Beep(200, 45) == 0) Buzzer_Wait();
    if (Buzzer_Beep(150, 35) == 0) Buzzer_Wait();
}

// Keys that leave the page apart from Esc, which keyHandler treats separately because it also
// answers pop-ups.
bool isLeaveKey(int key) {
    return key == MoxUiKeys::QuickTest || key == MoxUiKeys::Home || key == MoxUiKeys::Power;
}

// The options' frame. Its boxes signal it (their parent): the signals go on
// to the window.
class OptionsGroup : public PegGroup {
public:
    explicit OptionsGroup(const PegRect& rect) : PegGroup(rect, u"") { RemoveStatus(PSF_SELECTABLE); }
    int Message(const PegMessage& msg) override {
        // Only the signal range is passed up; other messages stay with the group. Without this the
        // window's Message would not see the boxes change.
        if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE && Parent() != nullptr)
            return Parent()->Message(msg);
        return PegGroup::Message(msg);
    }
};

}  // namespace

VelmorUiExpertOptionsWindow::VelmorUiExpertOptionsWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(kTabText);
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, kNoText);
    // A user that cannot be read has no right: the boxes show the empty word, disabled.
    if (MoxUserManager::getInstance().getCurrentUser(user_) != 0) user_ = UserRecord();
    edited_ = user_;
    // Both a stored user (index above 0) and the expert right are needed; otherwise the boxes are
    // only a display.
    mayChange_ = user_.UserIdx > 0 && (user_.Permissions & kExpertRight) == kExpertRight;

    const MoxIdentification& id = MoxIdentification::getInstance();
    shown_[ExpertRow] = true;
    // The polarity and PE rows depend on the fitted hardware. A row left out gets no box, and its
    // bit is later saved as it was loaded.
    shown_[PolarityRow] = id.getRelayFitted();
    shown_[PeRow] = id.isSchukoFitted();
    int rows = 0;
    for (bool s : shown_) rows += s ? 1 : 0;

    const PegRect& at = GetReal();
    const int top = at.wTop + kGroupTop;
    // The frame's height follows the number of rows shown: with two rows it ends 18 + 2 * 28 + 4 =
    // 78 pixels below its top.
    group_ = new OptionsGroup(
        PegRect(at.wLeft + kGroupLeft, top, at.wLeft + kGroupRight, top + kFirstRow + rows * kRowPitch + 4));
    int y = top + kFirstRow;
    for (int row = 0; row < kRows; ++row) {
        if (!shown_[row]) continue;
        auto* label =
            new PegPrompt(at.wLeft + kLabelX + kGroupLeft, y - 1, kRowLabels[row], 0, FF_NONE | TJ_LEFT, kLabelFont);
        label->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS | PSF_SELECTABLE);
        group_->AddToEnd(label, false);
        const int boxLeft = at.wLeft + kGroupLeft + kBoxX;
        // The id comes from the row, not from the position on screen, so a hidden row does not
        // shift the ids that Message compares. The -1 is there because the rectangle includes its
        // last pixel: 16 pixels run from boxLeft to boxLeft + 15.
        auto* box = new MoxUiCheckBox(PegRect(boxLeft, y, boxLeft + kBoxSize - 1, y + kBoxSize - 1), -1,
                                      static_cast<uint16_t>(kFirstBoxId + row),
                                      static_cast<uint16_t>(mayChange_ ? AF_ENABLED : 0), false, 0);
        box->SetFont(kLabelFont);
        box->SetChecked((user_.Settings & kRowBits[row]) != 0);
        if (!mayChange_) box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS | PSF_SELECTABLE);
        group_->AddToEnd(box, false);
        boxes_[row] = box;
        y += kRowPitch;
    }
    if (!mayChange_) group_->RemoveStatus(PSF_ACCEPTS_FOCUS);
    Add(group_, false);
}

VelmorUiExpertOptionsWindow::~VelmorUiExpertOptionsWindow() {
    // Releases the hold on the soft key panel taken at PM_SHOW, on the screen remembered then. A
    // window that was never shown has nothing to release.
    if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(false);
}

MoxUiCheckBox* VelmorUiExpertOptionsWindow::getBox(int row) const {
    return row >= 0 && row < kRows ? boxes_[row] : nullptr;
}

// Starts from the loaded settings and changes only the bits that have a box. With Settings 6, the
// expert box ticked, the polarity box cleared and no PE row, the result is (6 | 1) & ~2 = 5: bit 4
// survives.
int32_t VelmorUiExpertOptionsWindow::settingsFromBoxes() const {
    int32_t settings = user_.Settings;
    for (int row = 0; row < kRows; ++row) {
        if (boxes_[row] == nullptr) continue;
        if (boxes_[row]->IsChecked())
            settings |= kRowBits[row];
        else
            settings &= ~kRowBits[row];
    }
    return settings;
}

int VelmorUiExpertOptionsWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW:
            shownOn_ = getScreen();
            if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(true);
            return MoxUiWindow::Message(msg);
        case PM_TIMER:
            if (MoxUiScreen* s = getScreen()) s->closePopUp();
            return 0;
        case PM_KEY:
            return MoxUiWindow::Message(msg);
        default:
            break;
    }
    for (int row = 0; row < kRows; ++row) {
        const uint16_t id = static_cast<uint16_t>(kFirstBoxId + row);
        if (msg.wType == SignalType(id, PSF_CHECK_ON) || msg.wType == SignalType(id, PSF_CHECK_OFF)) {
            boxChanged();
            return 0;
        }
    }
    return MoxUiWindow::Message(msg);
}

void VelmorUiExpertOptionsWindow::boxChanged() {
    // Compared with the loaded value rather than just set, so ticking a box and clearing it again
    // counts as unchanged and takes the save label away.
    changed_ = settingsFromBoxes() != user_.Settings;
    setSoftKeyLabel(4, changed_ ? kSaveLabel : kNoText);
    if (MoxUiScreen* s = getScreen()) {
        s->setKeepSoftKeyPanel(false);
        // The panel belongs to whichever window is current, so it is redrawn only when that is
        // this one.
        if (s->getCurrentWindow() == this) s->refreshSoftKeys(false);
    }
}

void VelmorUiExpertOptionsWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    if (!active_) {
        // Leaving: only the power key still works.
        if (key == MoxUiKeys::Power) MoxUiWindow::keyHandler(msg);
        return;
    }
    MoxUiScreen* screen = getScreen();
    switch (key) {
        case MoxUiKeys::Enter:
            if (popUpState_ == AbandonQuestion) {
                const int pending = pendingKey_;
                // Must be cleared before the key is replayed: the nested call then takes the
                // leaving branch instead of asking the same question again.
                changed_ = false;
                popUpState_ = NoPopUp;
                pendingKey_ = 0;
                if (pending != 0) keyHandler(PegMessage::Key(pending, 0, this));
                return;
            }
            if (popUpState_ == ExpertQuestion) {
                // Reset before write(), which sets the state to ErrorShown when it fails;
                // resetting afterwards would lose that.
                popUpState_ = NoPopUp;
                if (screen != nullptr) screen->closePopUp();
                write();
                return;
            }
            popUpState_ = NoPopUp;
            return;
        case MoxUiKeys::Esc:
            if (!changed_) {
                leave(msg);
                return;
            }
            if (popUpState_ != NoPopUp) {
                // The question and the error close on Esc themselves.
                if (popUpState_ == ExpertQuestion && screen != nullptr) screen->closePopUp();
                popUpState_ = NoPopUp;
                pendingKey_ = 0;
                return;
            }
            askBeforeLeaving(key);
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            if (popUpState_ == NoPopUp) moveFocus(key == MoxUiKeys::Up ? -1 : 1);
            return;
        case MoxUiKeys::SoftKey5:
            if (changed_ && popUpState_ == NoPopUp) save();
            return;
        default:
            break;
    }
    if (isLeaveKey(key)) {
        // While a pop-up is open with changes pending, these keys are swallowed, so a question
        // already on screen keeps its pending key.
        if (!changed_)
            leave(msg);
        else if (popUpState_ == NoPopUp)
            askBeforeLeaving(key);
        return;
    }
    MoxUiWindow::keyHandler(msg);
}

void VelmorUiExpertOptionsWindow::leave(const PegMessage& msg) {
    // Esc and home make the main menu replace the window; the quick-test
    // key may be refused there (the window then stays usable) and the power
    // key only asks the power-button controller.
    if (msg.iData == MoxUiKeys::Esc || msg.iData == MoxUiKeys::Home) active_ = false;
    MoxUiWindow::keyHandler(msg);
}

void VelmorUiExpertOptionsWindow::askBeforeLeaving(int key) {
    // Kept until the answer: Enter replays this key through keyHandler, Esc drops it and the edits
    // stay.
    pendingKey_ = key;
    popUpState_ = AbandonQuestion;
    if (MoxUiScreen* s = getScreen())
        s->showPopUp(kAbandonText, kWarningTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc, kPopUpStyle, 0);
}

void VelmorUiExpertOptionsWindow::save() {
    // Copies the whole loaded record so that only Settings can differ from it. The question is
    // asked only when the expert bit goes from 0 to 1: Settings 2 becoming 3 asks, 3 becoming 1 is
    // written at once.
    edited_ = user_;
    edited_.Settings = settingsFromBoxes();
    expertNewlyOn_ = (user_.Settings & kRowBits[ExpertRow]) == 0 && (edited_.Settings & kRowBits[ExpertRow]) != 0;
    if (expertNewlyOn_) {
        // Expert mode turns the advisory messages off: asked first. The
        // question closes on no key of its own; Enter and Esc close it here.
        popUpState_ = ExpertQuestion;
        if (MoxUiScreen* s = getScreen()) s->showPopUp(kExpertText, kWarningTitle, 0, kPopUpStyle, 0);
        return;
    }
    write();
}

void VelmorUiExpertOptionsWindow::write() {
    lastResult_ = MoxUserManager::getInstance().updateUserSettings(edited_);
    if (lastResult_ == 0) {
        // From here keyHandler ignores everything but the power key, so a second save cannot start
        // while the main menu handles the event.
        active_ = false;
        MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
        return;
    }
    // changed_ is left set, so soft key 5 can try again once the error is closed.
    popUpState_ = ErrorShown;
    if (MoxUiScreen* s = getScreen()) {
        const uint32_t mask = MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc;
        // A missing authority gets its own text under the warning title; any other error shows the
        // general database failure.
        if (lastResult_ == kRefused)
            s->showPopUp(getErrorTextId(lastResult_), kWarningTitle, mask, kPopUpStyle, 0);
        else
            s->showPopUp(kFailureText, kErrorTitle, mask, kPopUpStyle, 1);
    }
    // Comes after the pop-up call because each tone is waited for, which would otherwise delay the
    // message.
    refusedTones();
}

// Collects the existing boxes in row order and steps from the current one, wrapping at both ends.
// With three boxes, Up from the first gives ((0 - 1) % 3 + 3) % 3 = 2, the last; the added n is
// needed because % keeps the minus sign in C++. When no box is current, counting starts from the
// first.
void VelmorUiExpertOptionsWindow::moveFocus(int step) {
    PegPresentationManager* pm = Presentation();
    if (pm == nullptr || !mayChange_) return;
    MoxUiCheckBox* order[kRows] = {};
    int n = 0, at = 0;
    for (MoxUiCheckBox* box : boxes_) {
        if (box == nullptr) continue;
        if (box->IsCurrent()) at = n;
        order[n++] = box;
    }
    if (n < 2) return;
    pm->SetFocus(order[((at + step) % n + n) % n]);
}

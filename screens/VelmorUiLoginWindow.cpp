/*
 * Lets a user be picked from a combo box and logs that user in through the user manager, with a
 * PIN when the record has one. The constructor builds the fixed widgets and loads user_; PM_SHOW
 * and a selection in the combo box then add or remove the PIN row, expert note and error line to
 * suit user_. A flag guards each of these rows, so a row that must be rebuilt has to be hidden
 * before it is shown again. Soft key 5 runs logIn, which either reports success to the controller
 * and makes the window inactive, or rebuilds the rows for another try.
 */
#include "screens/VelmorUiLoginWindow.h"

#include <cstdio>
#include <string>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegScreen.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiPinField.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace {

constexpr int16_t kTabText = txt::Login;  // "Login"
constexpr int16_t kUsernameText = txt::Username925;
constexpr int16_t kPinText = txt::Pin926;
constexpr int16_t kExpertText = txt::ExpertModeIsEnabledFor;  // "Expert Mode is enabled for this user"
constexpr int16_t kPleaseWaitText = txt::PleaseWait;
constexpr int16_t kNoLabel = txt::Undefined;
constexpr int16_t kLoginLabel = txt::F1023;  // the soft-key glyph "F"

constexpr int kLabelFont = 37;
constexpr int kNoteFont = 35;
constexpr int kItemFont = 34;
constexpr int kTextLimit = 1024;

// The two tones of a refusal: 200 Hz then 150 Hz, each waited for.
constexpr int kLowHz = 200;
constexpr int kLowTicks = 45;
constexpr int kLowerHz = 150;
constexpr int kLowerTicks = 35;

// Rows, relative to the window's client area (the page is about 278 wide).
constexpr int kLeft = 10;
constexpr int kRight = 268;
constexpr int kExpertTop = 2, kExpertBottom = 19;
constexpr int kUsernameTop = 24, kUsernameBottom = 43;
constexpr int kBoxTop = 46, kBoxBottom = 67, kBoxRight = 250;
constexpr int kPinLabelTop = 78, kPinLabelBottom = 97;
constexpr int kPinTop = 100, kPinBottom = 123, kPinRight = 79;
constexpr int kErrorTop = 134, kErrorBottom = 210;

// A tone is waited for when Buzzer_Beep returned 0; otherwise the wait is skipped and the next
// tone is still tried.
void beepRefused() {
    if (Buzzer_Beep(kLowHz, kLowTicks) == 0) Buzzer_Wait();
    if (Buzzer_Beep(kLowerHz, kLowerTicks) == 0) Buzzer_Wait();
}

}  // namespace

VelmorUiLoginWindow::VelmorUiLoginWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(kTabText);
    Add(makePrompt(UsernamePrompt, PegRect(kLeft, kUsernameTop, kRight, kUsernameBottom), BLACK, kUsernameText,
                   kLabelFont, false),
        false);
    // Must run before the window is shown: it sets user_, and PM_SHOW decides from user_ which
    // optional rows appear.
    fillUsers();
    setSoftKeyLabels(kNoLabel, kNoLabel, kNoLabel, kNoLabel, kLoginLabel);
    // The PIN row and the expert note come when the window is shown, built
    // where the page has put the window by then.
}

VelmorUiLoginWindow::~VelmorUiLoginWindow() {
    // Those not among the children now were built but are not shown.
    for (PegTextBox*& p : prompts_) {
        // A box that still has a parent is left to that parent, since deleting it here as well
        // would free it twice. The usual case for this delete is the expert note, which
        // hideExpertNote removes but keeps for reuse.
        if (p != nullptr && p->Parent() == nullptr) delete p;
        p = nullptr;
    }
    if (pinField_ != nullptr && pinField_->Parent() == nullptr) delete pinField_;
    pinField_ = nullptr;
    userBox_ = nullptr;
}

// Shifts a rectangle given relative to the client area into the window's own coordinates, using
// the client position at the time of the call. With a client corner at (20, 30), place(10, 24,
// 268, 43) gives (30, 54, 288, 73).
PegRect VelmorUiLoginWindow::place(int left, int top, int right, int bottom) const {
    const PegRect& c = GetClient();
    return PegRect(c.wLeft + left, c.wTop + top, c.wLeft + right, c.wTop + bottom);
}

PegTextBox* VelmorUiLoginWindow::makePrompt(int index, const PegRect& rect, PegColorValue colour, int textId, int font,
                                            bool centred) {
    // The index picks the slot in prompts_, so a bad one is turned away before anything is
    // allocated.
    if (index < 0 || index >= kPrompts) return nullptr;
    auto* box = new PegTextBox(place(rect.wLeft, rect.wTop, rect.wRight, rect.wBottom), 0,
                               static_cast<uint16_t>(FF_NONE | (centred ? TJ_CENTER : TJ_LEFT)), kTextLimit);
    box->SetFont(font);
    box->SetTextId(textId);
    box->SetColor(PCI_NORMAL, WHITE);
    box->SetColor(PCI_SELECTED, WHITE);
    box->SetColor(PCI_NTEXT, colour);
    box->SetColor(PCI_STEXT, colour);
    box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    // Frees a former box that is in no window. One that is still a child is merely replaced in the
    // slot, so callers drop a shown row before building it again.
    if (prompts_[index] != nullptr && prompts_[index]->Parent() == nullptr) delete prompts_[index];
    prompts_[index] = box;
    return box;
}

void VelmorUiLoginWindow::fillUsers() {
    MoxUserManager& users = MoxUserManager::getInstance();
    UserListEntry* entries[MoxUserManager::kMaxUsers] = {};
    int32_t count = 0;
    // A failed listing, or a count larger than the array, is treated as no users. listed_ then
    // stays 0, which is what opens the way out through Esc.
    if (users.listUsers(entries, count) != 0 || count > MoxUserManager::kMaxUsers) count = 0;
    userBox_ =
        new VelmorUiComboBox(place(kLeft, kBoxTop, kBoxRight, kBoxBottom), kUserBoxId, AF_ENABLED | FF_THIN, true);
    userBox_->SetFont(kItemFont);
    userBox_->SetColor(PCI_NORMAL, WHITE);
    userBox_->SetColor(PCI_SELECTED, BLUE);
    userBox_->SetColor(PCI_NTEXT, BLACK);
    userBox_->SetColor(PCI_STEXT, WHITE);
    userBox_->setPassKeysToParent(true);

    // A missing last user falls back to the first listed one; with an empty list the result stays
    // UserNotFound. Other errors are printed without trying the fallback.
    int result = users.getLastUser(user_);
    if (result == err::UserNotFound)
        result = count > 0 ? users.readUser(entries[0]->UserIdx, user_) : err::UserNotFound;
    if (result != 0) {
        std::printf("%d\n", result);
        std::fflush(stdout);
    }

    const int itemHeight = PegFontTable::TextHeight(PegFontTable::Get(kItemFont));
    // 250 - 10 - 4 = 236 pixels, so an entry spans 0 to 235, the right edge being inclusive.
    const int itemWidth = kBoxRight - kLeft - 4;
    PegThing* selected = nullptr;
    for (int i = 0; i < count; ++i) {
        if (entries[i] == nullptr) continue;
        // The entry's id is the user index, not its position in the list, because userChosen looks
        // its number up with readUser.
        auto* item = new PegPrompt(PegRect(0, 0, itemWidth - 1, itemHeight - 1),
                                   reinterpret_cast<const PEGCHAR*>(entries[i]->Name.getBuffer()),
                                   static_cast<uint16_t>(entries[i]->UserIdx), FF_NONE | TJ_LEFT);
        item->SetFont(kItemFont);
        item->SetColor(PCI_NORMAL, WHITE);
        item->SetColor(PCI_SELECTED, BLUE);
        item->SetColor(PCI_NTEXT, BLACK);
        item->SetColor(PCI_STEXT, WHITE);
        userBox_->AddEntry(item);
        // Counts the entries really added. It can be lower than count, as null slots are skipped.
        ++listed_;
        if (entries[i]->UserIdx == user_.UserIdx) selected = item;
    }
    // When user_ matches none of the entries, the box is left without a selection from here.
    if (selected != nullptr) {
        userBox_->SetSelected(selected);
        userBox_->SetRestoreEntry(selected);
    }
    Add(userBox_, false);
    userBox_->fitListHeight(GetReal(), false);
}

PegEditField* VelmorUiLoginWindow::getPinField() const {
    return pinRowShown_ ? pinField_ : nullptr;
}

PegTextBox* VelmorUiLoginWindow::getPrompt(int index) const {
    return index >= 0 && index < kPrompts ? prompts_[index] : nullptr;
}

// Takes the widget out first, so it leaves the window at once even when its deletion is put off
// until dispatching is over. Callers clear their own pointer straight afterwards, because the
// object may already be gone.
void VelmorUiLoginWindow::drop(PegThing* thing) {
    if (thing == nullptr) return;
    if (thing->Parent() == this) Remove(thing);
    PegPresentationManager* pm = Presentation();
    if (pm != nullptr && pm->IsDispatching())
        pm->DestroyLater(thing);
    else
        delete thing;
}

void VelmorUiLoginWindow::showPinRow() {
    if (pinRowShown_) return;
    pinRowShown_ = true;
    Add(makePrompt(PinPrompt, PegRect(kLeft, kPinLabelTop, kRight, kPinLabelBottom), BLACK, kPinText, kLabelFont,
                   false));
    // A new field for each showing is what guarantees that it starts empty.
    pinField_ = new VelmorUiPinField(place(kLeft, kPinTop, kPinRight, kPinBottom), kPinFieldId,
                                     AF_ENABLED | FF_RECESSED | TJ_LEFT, kPinLength);
    Add(pinField_);
    // Comes after pinField_ is set and added, since focusPinField ignores a null target.
    focusPinField(true);
}

void VelmorUiLoginWindow::hidePinRow() {
    if (!pinRowShown_) return;
    pinRowShown_ = false;
    // Moves the focus to the combo box while the PIN field still exists, so that it does not stay
    // on a widget about to be deleted.
    if (pinFocus_) focusPinField(false);
    drop(prompts_[PinPrompt]);
    prompts_[PinPrompt] = nullptr;
    drop(pinField_);
    pinField_ = nullptr;
}

void VelmorUiLoginWindow::showExpertNote() {
    if (expertShown_) return;
    // Built once, then only added and removed.
    if (prompts_[ExpertPrompt] == nullptr)
        makePrompt(ExpertPrompt, PegRect(0, kExpertTop, kRight + 6, kExpertBottom), RED, kExpertText, kNoteFont, true);
    expertShown_ = true;
    Add(prompts_[ExpertPrompt]);
}

void VelmorUiLoginWindow::hideExpertNote() {
    if (!expertShown_) return;
    expertShown_ = false;
    // Removed but not deleted: the box stays in prompts_ for the next showing, and the destructor
    // frees it if it is then outside the window.
    Remove(prompts_[ExpertPrompt]);
}

void VelmorUiLoginWindow::showErrorLine(int textId) {
    // While a line is up the new text is not even stored, so a caller who wants to change it calls
    // hideErrorLine first.
    if (errorShown_) return;
    errorTextId_ = textId;
    // A user without a PIN is never asked about a wait; 0 stands for none.
    const int wait = user_.PinHash.length() != 0 ? MoxUserManager::getInstance().loginDelayRemaining(user_.UserIdx) : 0;
    // With textId -1 and a wait of 12 the line reads "Please Wait... 12 s"; with a real text and
    // no wait it shows that text alone; with -1 and no wait nothing is built.
    if (textId < 0 && wait <= 0) return;
    errorShown_ = true;
    // textId can be -1 here only when there is a wait, and then SetText below supplies the words.
    PegTextBox* line =
        makePrompt(ErrorPrompt, PegRect(0, kErrorTop, kRight + 6, kErrorBottom), RED, textId, kNoteFont, true);
    if (wait > 0) {
        // The refusal's text, then how long this user has to wait.
        MoxString text;
        if (textId >= 0) text = MoxString(static_cast<short>(textId)) + "\n";
        text += MoxString(static_cast<short>(kPleaseWaitText)) + " " + MoxString(wait, "%d s");
        line->SetText(reinterpret_cast<const PEGCHAR*>(text.getBuffer()));
        SetTimer(kWaitTimerId, kWaitTimerTicks, kWaitTimerTicks);
    }
    Add(line);
}

void VelmorUiLoginWindow::hideErrorLine() {
    // Stopped before the flag is looked at, so the countdown ends whether or not a line is up.
    KillTimer(kWaitTimerId);
    if (!errorShown_) return;
    errorShown_ = false;
    drop(prompts_[ErrorPrompt]);
    prompts_[ErrorPrompt] = nullptr;
}

// Rebuilds the line from the wait left now, which also starts the timer again. Once the wait
// reaches 0 a stored refusal text comes back alone, while a stored -1 shows nothing; in both cases
// the timer stays off.
void VelmorUiLoginWindow::refreshWaitLine() {
    const int textId = errorTextId_;
    hideErrorLine();
    showErrorLine(textId);
}

MoxString VelmorUiLoginWindow::errorLineText() const {
    if (!errorShown_ || prompts_[ErrorPrompt] == nullptr) return MoxString();
    const PEGCHAR* text = prompts_[ErrorPrompt]->GetText();
    return MoxString(text != nullptr ? text : u"");
}

void VelmorUiLoginWindow::focusPinField(bool pin) {
    PegThing* target = pin ? static_cast<PegThing*>(pinField_) : userBox_;
    // Without a target pinFocus_ keeps its value, so it goes on naming the widget that was last
    // given the focus.
    if (target == nullptr) return;
    pinFocus_ = pin;
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(target);
}

void VelmorUiLoginWindow::userChosen(int userIdx) {
    UserRecord chosen;
    // Read into a local record first, so a failed read leaves user_ as it was.
    if (MoxUserManager::getInstance().readUser(userIdx, chosen) == 0) user_ = chosen;
    // A new user starts with an empty PIN field, never the digits typed for another.
    hidePinRow();
    if (user_.PinHash.length() != 0) showPinRow();
    if (user_.Settings & 1)
        showExpertNote();
    else
        hideExpertNote();
    hideErrorLine();
    // A user who has to wait after wrong PINs is told how long, before trying.
    showErrorLine(-1);
}

int VelmorUiLoginWindow::Message(const PegMessage& msg) {
    // Tested ahead of the switch because the signal number is computed from the box's id and the
    // notification.
    if (msg.wType == SignalType(kUserBoxId, PSF_LIST_SELECT)) {
        userChosen(msg.iData);
        return 0;
    }
    switch (msg.wType) {
        case PM_SHOW:
            // Without a screen the optional rows are not built. A repeated PM_SHOW adds nothing
            // twice, as each show method checks its flag.
            if (getScreen() != nullptr) {
                if (user_.PinHash.length() != 0) showPinRow();
                if (user_.Settings & 1) showExpertNote();
                showErrorLine(-1);
            }
            return MoxUiWindow::Message(msg);
        case PM_TIMER:
            // The countdown's tick ends here; another timer closes the pop-up and then goes on to
            // the base class.
            if (msg.iData == static_cast<int16_t>(kWaitTimerId)) {
                refreshWaitLine();
                return 0;
            }
            if (MoxUiScreen* screen = getScreen()) screen->closePopUp();
            return MoxUiWindow::Message(msg);
        default:
            return MoxUiWindow::Message(msg);
    }
}

void VelmorUiLoginWindow::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            // Nobody to choose: back to the controller, which offers the recovery.
            if (listed_ == 0 && active_) sendToController(new EvMoxUiBack());
            return;
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        // Nothing may reach the main menu behind the login (after a log-out
        // it still stands on its home screen).
        case MoxUiKeys::TestPressed:
        case MoxUiKeys::TestReleased:
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            // With two places for the focus, Up and Down both simply swap them. Without a PIN row
            // there is nowhere to go.
            if (pinRowShown_) focusPinField(!pinFocus_);
            return;
        case MoxUiKeys::SoftKey5:
            if (active_) logIn();
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

void VelmorUiLoginWindow::logIn() {
    const bool hasPin = user_.PinHash.length() != 0;
    MoxString pin;
    // For a user without a PIN, login gets an empty string.
    if (hasPin && pinField_ != nullptr) pin = MoxString(pinField_->GetText() != nullptr ? pinField_->GetText() : u"");
    const int result = MoxUserManager::getInstance().login(user_.UserIdx, pin);
    if (result == 0) {
        // Cleared before the event goes out, so a second press of soft key 5 cannot log in again.
        active_ = false;
        sendToController(new EvMoxUiLoginOk());
        return;
    }
    if (pinField_ != nullptr) pinField_->SetText(u"");
    hideErrorLine();
    // A refusal for the wait says only the wait (with the time left).
    showErrorLine(result == MoxUserManager::kLoginDelayed ? -1 : getErrorTextId(result));
    // Rebuilding the row gives an empty field and brings the focus back to it, even if it was on
    // the combo box when soft key 5 was pressed.
    if (hasPin) {
        hidePinRow();
        showPinRow();
    }
    // Last, because the waits for the tones would otherwise hold up the changes to the rows.
    beepRefused();
}

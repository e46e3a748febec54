/*
 * Builds the factory's test page and runs its checks: rows of label and value prompts with a help
 * box below, their number and wording set by the mode given at construction. A key press is first
 * echoed in the key row, then starts a check or goes on to the window base; the clock and USB
 * checks run to their end inside the key handler and write their outcome into their own rows. In
 * full mode a repeating timer also keeps the USB row in step with the device's presence, and
 * resultShown_ makes it leave a finished check's result standing.
 */
#include "ui/windows/MoxUiProductionTestWindow.h"

#include "core/MoxString.h"
#include "measurement/MoxProductionTest.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegTextBox.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiPrompt.h"

namespace {

constexpr int16_t kTabText = txt::ProductionTest;  // "Production Test"
constexpr int kFullMode = 3;
constexpr int kReducedMode = 2;
constexpr int kFont = 35;
constexpr uint16_t kLabelStyle = TJ_LEFT | FF_NONE;            // 0x41
constexpr uint16_t kValueStyle = TT_COPY | TJ_LEFT | FF_THIN;  // 0x2042
constexpr uint16_t kHelpStyle = TT_WRAP | TJ_LEFT | FF_NONE;   // 0x441
constexpr int kHelpChars = 1000;
constexpr int kLeft = 17;
constexpr int kValueLeft = 97;
constexpr int kValueRight = 222;
constexpr int kTop = 10;
constexpr int kRowHeight = 18;
constexpr int kHelpRight = 275;
constexpr int kHelpHeight = 144;

// Fixed English: the factory's screen is not translated.
const char16_t* const kLabels[MoxUiProductionTestWindow::kMaxRows] = {u"Key Pressed:", u"RTC Test:", u"USB Test:"};
constexpr char16_t kFullHelp[] =
    u"Press key 1 to clear all fields.\r\nPress key 2 to test the LCD backlight.\r\nPress key 3 to sound the "
    u"buzzer.\r\nPress key 4 to test the Real Time Clock.\r\nPress key 5 to test either host USB port.\r\n\r\n"
    u"Please use a PC to test the client USB port.";
constexpr char16_t kReducedHelp[] =
    u"Press key 1 to test the LCD backlight.\r\nPress key 2 to sound the buzzer.\r\n\r\nPlease use a PC to test "
    u"the client USB port.";
constexpr char16_t kNotTested[] = u"Not Tested";
constexpr char16_t kPresent[] = u"Device Present";
constexpr char16_t kNotPresent[] = u"Device Not Present";
constexpr char16_t kPleaseWait[] = u"Please Wait...";
constexpr char16_t kPassed[] = u"Passed";
constexpr char16_t kFailed[] = u"Failed";

struct Echo {
    int key;
    const char16_t* shown;
};
// The instructions number the keys so: power 1, home 2, Esc 3, soft keys 4 to 8.
constexpr Echo kEchoes[] = {
    {MoxUiKeys::Power, u"1"},    {MoxUiKeys::Home, u"2"},     {MoxUiKeys::Esc, u"3"},      {MoxUiKeys::SoftKey1, u"4"},
    {MoxUiKeys::SoftKey2, u"5"}, {MoxUiKeys::SoftKey3, u"6"}, {MoxUiKeys::SoftKey4, u"7"}, {MoxUiKeys::SoftKey5, u"8"},
};

// Null for a key without a number; the key row then keeps its last echo.
const char16_t* echoOf(int key) {
    for (const Echo& e : kEchoes)
        if (e.key == key) return e.shown;
    return nullptr;
}

void colour(PegThing* thing) {
    thing->SetColor(PCI_NORMAL, WHITE);
    thing->SetColor(PCI_SELECTED, BLUE);
    thing->SetColor(PCI_NTEXT, BLACK);
    thing->SetColor(PCI_STEXT, WHITE);
    thing->RemoveStatus(PSF_SHOW_FOCUS);
}

// The key here is the USB device, not a button. Only the driver's Done status counts as present;
// every other status reads as absent.
bool keyPresent() {
    return MoxUsbMassStorageDriver::getInstance().getKeyPresence() == MoxUsbMassStorageDriver::Done;
}

}  // namespace

MoxUiProductionTestWindow::MoxUiProductionTestWindow(const PegRect& rect, uint16_t style, int mode)
    : MoxUiWindow(rect, style), mode_(mode) {
    // Held until the constructor ends, while clearFields and show take the lock again on the same
    // thread, so the lock has to allow nesting.
    PegLockGuard guard;
    setTabTextId(kTabText);
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row) buildRow(row);
    if (rows > 0) {
        // Three rows put the box 80 pixels below the window's top, one row 44.
        const int y = rect.wTop + kTop + 16 + kRowHeight * rows;  // 26 + 18 x rows
        const PegRect box(rect.wLeft + kLeft, y, rect.wLeft + kHelpRight, y + kHelpHeight);
        // Ids run on from the rows: label 2 x row + 1, value 2 x row + 2, so three rows use 1 to 6
        // and the box gets 7.
        helpText_ = new PegTextBox(box, static_cast<uint16_t>(2 * rows + 1), kHelpStyle,
                                   mode_ == kFullMode ? kFullHelp : kReducedHelp, kHelpChars);
        helpText_->SetFont(kFont);
        colour(helpText_);
        Add(helpText_, false);
    }
    // Must follow the row building, because show skips a row that has no field yet.
    clearFields();
    if (mode_ == kFullMode) startTimer();
}

MoxUiProductionTestWindow::~MoxUiProductionTestWindow() {
    // No presence update may reach a window that is gone.
    stopTimer();
    // The kit destroys the prompts and the text box with the window.
    for (MoxUiPrompt*& field : valueFields_) field = nullptr;
    helpText_ = nullptr;
}

// A mode other than 3 or 2 gives no rows, and the constructor then adds no help box either.
int MoxUiProductionTestWindow::rowCount() const {
    return mode_ == kFullMode ? kMaxRows : mode_ == kReducedMode ? 1 : 0;
}

void MoxUiProductionTestWindow::buildRow(int row) {
    const PegRect& r = GetReal();
    const int y = r.wTop + kTop + kRowHeight * row;
    auto* label = new MoxUiPrompt(r.wLeft + kLeft, y, -1, static_cast<uint16_t>(2 * row + 1), kLabelStyle, kFont);
    label->SetText(kLabels[row]);
    colour(label);
    Add(label, false);
    auto* value = new MoxUiPrompt(PegRect(r.wLeft + kValueLeft, y, r.wLeft + kValueRight, y + 16), -1,
                                  static_cast<uint16_t>(2 * row + 2), kValueStyle);
    // The value changes at run time, from a single digit up to "Device Not Present", so its
    // rectangle stays as given instead of following the text.
    value->setAutoSize(false);
    value->SetFont(kFont);
    colour(value);
    Add(value, false);
    valueFields_[row] = value;
}

MoxUiPrompt* MoxUiProductionTestWindow::getValueField(int row) const {
    return row >= 0 && row < kMaxRows ? valueFields_[row] : nullptr;
}

// A row without a field is skipped silently, so callers need not check which rows the mode has
// built.
void MoxUiProductionTestWindow::show(int row, const char16_t* text) {
    MoxUiPrompt* field = getValueField(row);
    if (field == nullptr) return;
    PegLockGuard guard;
    field->SetText(text);
    field->Redraw();
}

// Resets the clock and USB rows only; the key row keeps the echo of the key that asked for it.
void MoxUiProductionTestWindow::clearFields() {
    if (mode_ == kFullMode) {
        show(RtcRow, kNotTested);
        show(UsbRow, keyPresent() ? kPresent : kNotPresent);
        // Hands the USB row back to the timer, which may now replace an old check result.
        resultShown_ = false;
    }
    PegLockGuard guard;
    Redraw();
}

void MoxUiProductionTestWindow::startTimer() {
    SetTimer(kTimerId, kTimerTicks, kTimerTicks);
}

// Killing the timer stops new ticks, but one may already be queued; the purge drops what still
// waits for this window.
void MoxUiProductionTestWindow::stopTimer() {
    KillTimer(kTimerId);
    if (PegMessageQueue* queue = PegKit::Queue()) queue->Purge(this);
}

// Removing the device forgets the check result, so the next one inserted reads "Device Present". A
// device swapped between two ticks goes unnoticed and the old result stays.
void MoxUiProductionTestWindow::onTimer() {
    if (!keyPresent()) {
        show(UsbRow, kNotPresent);
        resultShown_ = false;
    } else if (!resultShown_) {
        show(UsbRow, kPresent);
    }
}

int MoxUiProductionTestWindow::Message(const PegMessage& msg) {
    if (msg.wType == PM_TIMER && msg.iData == static_cast<int16_t>(kTimerId) && mode_ == kFullMode) onTimer();
    return MoxUiWindow::Message(msg);
}

// Runs synchronously, so the wait text is put up before the call that may take time.
void MoxUiProductionTestWindow::runClockCheck() {
    show(RtcRow, kPleaseWait);
    bool clockSet = false;
    const int result = MoxProductionTest::getInstance()->rtcTest(&clockSet);
    const bool passed = result == MoxProductionTest::Passed;
    show(RtcRow, passed ? kPassed : kFailed);
    // The check leaves the clock on its test date: the log says so.
    MoxString parameters(passed ? "Passed" : "Failed");
    // The clock can have been set whether or not the check passed, so the note is added to either
    // outcome.
    if (clockSet)
        parameters = MoxString(passed ? "Passed <--> clock set to 31/12/2010 23:59:59"
                                      : "Failed <--> clock set to 31/12/2010 23:59:59");
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Production Test - RTC Test"),
                                     parameters);
}

void MoxUiProductionTestWindow::runUsbCheck() {
    // Without a device the row is left as it is; the timer keeps it at "Device Not Present".
    if (!keyPresent()) return;
    // No presence update queued before the check may overwrite its result.
    stopTimer();
    show(UsbRow, kPleaseWait);
    const int result = MoxUsbMassStorageDriver::getInstance().runProductionTest();
    show(UsbRow, result == MoxUsbMassStorageDriver::Done ? kPassed : kFailed);
    // Set before the timer restarts; otherwise the next tick would replace "Passed" or "Failed"
    // with "Device Present".
    resultShown_ = true;
    startTimer();
}

void MoxUiProductionTestWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    // Comes before the mode's own handling, so keys without a check are echoed too: soft key 3
    // just shows "6".
    if (const char16_t* echo = echoOf(key)) show(KeyRow, echo);
    MoxProductionTest* checks = MoxProductionTest::getInstance();
    if (mode_ == kFullMode) {
        switch (key) {
            // In both modes power, home and Esc are consumed here as keys 1 to 3, so they never
            // reach the window base with their usual meaning.
            case MoxUiKeys::Power:
                clearFields();
                return;
            case MoxUiKeys::Home:
                checks->backlightTest();
                return;
            case MoxUiKeys::Esc:
                checks->buzzerTest();
                return;
            case MoxUiKeys::SoftKey1:
                runClockCheck();
                return;
            case MoxUiKeys::SoftKey2:
                runUsbCheck();
                return;
            case MoxUiKeys::SoftKey3:
            case MoxUiKeys::SoftKey4:
            case MoxUiKeys::SoftKey5:
                return;
            default:
                MoxUiWindow::keyHandler(msg);
                return;
        }
    }
    if (mode_ == kReducedMode) {
        switch (key) {
            // The numbering stays but the actions move up: key 1 is the backlight here and key 2
            // the buzzer, which full mode has on 2 and 3.
            case MoxUiKeys::Power:
                checks->backlightTest();
                return;
            case MoxUiKeys::Home:
                checks->buzzerTest();
                return;
            case MoxUiKeys::Esc:
            case MoxUiKeys::SoftKey1:
            case MoxUiKeys::SoftKey2:
            case MoxUiKeys::SoftKey3:
            case MoxUiKeys::SoftKey4:
            case MoxUiKeys::SoftKey5:
                return;
            default:
                MoxUiWindow::keyHandler(msg);
                return;
        }
    }
    // Any other mode built nothing and uses no key.
}

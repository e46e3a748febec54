#include "ui/windows/MoxUiTestResultsWindow.h"

#include <algorithm>

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxString.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"

std::atomic<uint8_t> MoxUiTestResultsWindow::keysEnabled_{1};

namespace {

constexpr uint16_t kLeftText = AF_ENABLED | TJ_LEFT | FF_NONE;       // 0x8041
constexpr uint16_t kCentredText = AF_ENABLED | TJ_CENTER | FF_NONE;  // 0x8081
constexpr uint16_t kTableStyle = PS_NOTIFY | FF_NONE;                // 0x1001
// Texts, not buttons: no focus, so every key reaches the window.
constexpr uint16_t kNotAButton = PSF_SELECTABLE | PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS;  // 0x5c
constexpr int kLineFont = 38;
constexpr int kWarningFont = 35;
constexpr int kTableFont = 36;
constexpr int kTableWidth = 308;
constexpr uint8_t kCornerTextColour = BLUE;
const PegRect kCornerLabelRect(284, 218, 349, 237);

// The text starts blank (id -1) and belongs to no window yet: the caller must Add it, after which
// the kit destroys it with the window. The statuses are removed before that, so the text never
// takes the focus.
PegMLTextButton* makeText(const PegRect& rect, uint16_t style, int font) {
    auto* text = new PegMLTextButton(rect, -1, u'|', 0, style);
    text->RemoveStatus(kNotAButton);
    text->SetColor(PCI_NORMAL, WHITE);
    text->SetFont(font);
    return text;
}

void trap(const char* setter) {
    char line[80] = "Trap fatal error! ";
    size_t used = std::char_traits<char>::length(line);
    // Keeps two bytes free for the newline and the closing zero. The prefix takes 18 of the 80
    // bytes, so at most 60 characters of the setter's name fit and a longer name is cut.
    for (const char* c = setter; *c != 0 && used + 2 < sizeof line; ++c) line[used++] = *c;
    line[used++] = '\n';
    line[used] = 0;
    DebugConsoleWrite(line);
}

// Calls the widget's Message directly instead of queueing the message, so the resize is done
// before the caller gives up the lock.
void resizeBySizeMessage(PegThing* thing, const PegRect& rect) {
    PegMessage size(PM_SIZE, thing);
    size.Rect = rect;
    thing->Message(size);
}

}  // namespace

MoxUiTestResultsWindow::MoxUiTestResultsWindow(const PegRect& rect, uint16_t style, bool twoColumnBottom)
    : MoxUiWindow(rect, style) {
    PegLockGuard guard;
    const int l = rect.wLeft, t = rect.wTop, r = rect.wRight;
    if (!twoColumnBottom) {
        messageLine2_ = makeText(PegRect(l + 2, t + 149, r + 50, t + 170), kLeftText, kLineFont);
        Add(messageLine2_, false);
        messageLine0_ = makeText(PegRect(0, t + 170, r + 50, t + 190), kLeftText, kLineFont);
        Add(messageLine0_, false);
        messageLine1_ = makeText(PegRect(0, t + 191, r + 50, t + 210), kLeftText, kLineFont);
        Add(messageLine1_, false);
    } else {
        messageLine2_ = makeText(PegRect(l + 2, t + 170, r + 50, t + 190), kLeftText, kLineFont);
        Add(messageLine2_, false);
        messageLine0_ = makeText(PegRect(l + 2, t + 191, l + 82, t + 210), kLeftText, kLineFont);
        Add(messageLine0_, false);
        messageLine1_ = makeText(PegRect(l + 84, t + 191, l + 274, t + 210), kLeftText, kLineFont);
        Add(messageLine1_, false);
    }
    warningBox_ = makeText(PegRect(l + 2, t + 100, r + 50, t + 120), kCentredText, kWarningFont);
    Add(warningBox_, false);
}

MoxUiTestResultsWindow::~MoxUiTestResultsWindow() {
    // The kit destroys the children with the window.
    PegLockGuard guard;
    // Only the pointers are cleared; deleting the widgets here as well would destroy them twice.
    cornerLabel_ = nullptr;
    messageLine0_ = messageLine1_ = messageLine2_ = messageLine3_ = nullptr;
    warningBox_ = nullptr;
    resultsTable_ = nullptr;
}

void MoxUiTestResultsWindow::keyHandler(const PegMessage& msg) {
    // The byte stops only what reaches this method. Events that a derived handler sends to its
    // controller by itself are not held back by it.
    if (keysEnabled_ != 0) MoxUiWindow::keyHandler(msg);
}

// ---- table -----------------------------------------------------------------------

void MoxUiTestResultsWindow::createTable(unsigned rows, unsigned columns, const int16_t* rowHeadingIds,
                                         const int16_t* columnHeadingIds) {
    PegLockGuard guard;
    // A second table replaces the first rather than hiding behind it.
    delete resultsTable_;
    // Cleared at once so that the member never points at the deleted table while the new one is
    // being built. On the first call the delete acts on null and does nothing.
    resultsTable_ = nullptr;
    const PegRect& r = GetReal();
    auto* table =
        new PegSpreadSheet(r.Inset(2), static_cast<int>(rows), static_cast<int>(columns), 0, kTableStyle, this);
    // A display, not a list: without the focus it cannot move a highlighted
    // row on an arrow key, and the keys reach the window.
    table->RemoveStatus(kNotAButton);
    table->SetCellFont(kTableFont);
    table->SetHeadingFont(kTableFont);
    table->SetColor(PCI_NTEXT, BLACK);
    table->SetColor(PCI_STEXT, BLACK);
    table->SetColor(PCI_SS_HEADTEXT, WHITE);
    table->SetColor(PCI_SS_HEADBACK, LIGHTBLUE);
    // A null id array skips its loop and leaves those headings unset. Row headings are ordinary
    // cells of column 0, which is why setResultData refuses that column.
    for (unsigned c = 0; columnHeadingIds != nullptr && c < columns; ++c)
        table->SetColumnHeadingId(static_cast<int>(c), columnHeadingIds[c]);
    for (unsigned row = 0; rowHeadingIds != nullptr && row < rows; ++row)
        table->SetCellTextId(static_cast<int>(row), 0, rowHeadingIds[row]);
    // The rectangle starts with no height, and ResizeToFit then gives it the height of the rows;
    // the fonts and headings are set earlier so that the fit can take them into account. The
    // width, 310 - 2 = 308, matches kTableWidth.
    table->Resize(PegRect(r.wLeft + 2, r.wTop + 2, r.wLeft + 310, r.wTop + 2));
    table->ResizeToFit();
    // Must come before setColumnWidths, which works through the member and would return without
    // setting a width while it is null. That call also takes the kit's lock again inside this
    // hold, so the lock has to allow nesting.
    resultsTable_ = table;
    setColumnWidths(kTableWidth, columns);
    Add(table, false);
}

// The division drops the remainder: 308 over 5 columns gives 61 each and leaves 3 pixels over.
// Zero columns return early, before the division.
void MoxUiTestResultsWindow::setColumnWidths(int totalWidth, unsigned columns) {
    PegLockGuard guard;
    if (resultsTable_ == nullptr || columns == 0) return;
    for (unsigned c = 0; c < columns; ++c)
        resultsTable_->SetColumnWidth(static_cast<int>(c), totalWidth / static_cast<int>(columns));
}

void MoxUiTestResultsWindow::setColumnWidth(int width, unsigned column) {
    PegLockGuard guard;
    if (resultsTable_ == nullptr) return;
    resultsTable_->SetColumnWidth(static_cast<int>(column), width);
}

// Unlike the result setters this one is silent without a table. A null text keeps the heading that
// is there, such as the one createTable set from an id.
void MoxUiTestResultsWindow::setColumnHeading(unsigned column, const PEGCHAR* text) {
    PegLockGuard guard;
    if (resultsTable_ == nullptr || text == nullptr || column >= static_cast<unsigned>(resultsTable_->Columns()))
        return;
    resultsTable_->SetColumnHeading(static_cast<int>(column), text);
}

void MoxUiTestResultsWindow::setResultData(unsigned row, unsigned column, const PEGCHAR* text) {
    PegLockGuard guard;
    // The missing table is reported before the arguments are looked at, so the console line
    // appears even for a bad row or a null text.
    if (resultsTable_ == nullptr) {
        trap("setResultData");
        return;
    }
    // With 10 rows and 5 columns, rows 0 to 9 and columns 1 to 4 are accepted. The arguments are
    // unsigned, so a caller's -1 arrives as a huge number and fails the upper check. A null text
    // leaves the cell as it was.
    if (text == nullptr || row >= static_cast<unsigned>(resultsTable_->Rows()) || column < 1 ||
        column >= static_cast<unsigned>(resultsTable_->Columns()))
        return;
    resultsTable_->SetCellText(static_cast<int>(row), static_cast<int>(column), text);
    resultsTable_->Redraw();
}

void MoxUiTestResultsWindow::setResultData(unsigned row, unsigned column, int textId) {
    PegLockGuard guard;
    if (resultsTable_ == nullptr) {
        trap("setResultData");
        return;
    }
    if (row >= static_cast<unsigned>(resultsTable_->Rows()) || column < 1 ||
        column >= static_cast<unsigned>(resultsTable_->Columns()))
        return;
    // The id is handed on unchecked; only the cell's position is tested here.
    resultsTable_->SetCellTextId(static_cast<int>(row), static_cast<int>(column), textId);
    resultsTable_->Redraw();
}

// The way to change column 0 after createTable has filled it. The other columns are left alone.
void MoxUiTestResultsWindow::setRowHeading(unsigned row, int textId) {
    PegLockGuard guard;
    if (resultsTable_ == nullptr) {
        trap("setRowHeading");
        return;
    }
    if (row >= static_cast<unsigned>(resultsTable_->Rows())) return;
    resultsTable_->SetCellTextId(static_cast<int>(row), 0, textId);
    resultsTable_->Redraw();
}

void MoxUiTestResultsWindow::highlightRow(unsigned row, uint8_t colour) {
    PegLockGuard guard;
    // An out-of-range row changes nothing: the colour alone would repaint
    // the row selected now at the next redraw.
    if (resultsTable_ == nullptr || row >= static_cast<unsigned>(resultsTable_->Rows())) return;
    // The colour belongs to the table and not to the row, so two rows cannot be highlighted in
    // different colours at once. It is set before SelectRow so that the newly selected row is not
    // drawn in the previous colour.
    resultsTable_->SetColor(PCI_SELECTED, colour);
    resultsTable_->SelectRow(static_cast<int>(row));
}

void MoxUiTestResultsWindow::highlightRowYellow(unsigned row) {
    highlightRow(row, YELLOW);
}

void MoxUiTestResultsWindow::highlightRowRed(unsigned row) {
    highlightRow(row, LIGHTRED);
}

void MoxUiTestResultsWindow::highlightRowGrey(unsigned row) {
    highlightRow(row, LIGHTGRAY);
}

void MoxUiTestResultsWindow::highlightRowGreen(unsigned row) {
    highlightRow(row, GREEN);
}

// ---- message lines ---------------------------------------------------------------

void MoxUiTestResultsWindow::setLine(PegMLTextButton* line, const PEGCHAR* text, const char* trapName) {
    PegLockGuard guard;
    if (line == nullptr) {
        if (trapName != nullptr) trap(trapName);
        return;
    }
    if (text == nullptr) return;
    line->SetText(text);
    line->Redraw();
}

void MoxUiTestResultsWindow::setLine(PegMLTextButton* line, int textId, const char* trapName) {
    PegLockGuard guard;
    if (line == nullptr) {
        if (trapName != nullptr) trap(trapName);
        return;
    }
    line->SetTextId(textId);
    line->Redraw();
}

void MoxUiTestResultsWindow::setTextMessage0(const PEGCHAR* text) {
    setLine(messageLine0_, text, "setTextMessage0");
}

void MoxUiTestResultsWindow::setTextMessage0(int textId) {
    setLine(messageLine0_, textId, "setTextMessage0");
}

void MoxUiTestResultsWindow::setTextMessage0Red(int textId) {
    // One hold of the kit's lock: no redraw from elsewhere sees the red, and
    // two callers cannot save each other's red as the colour to restore.
    PegLockGuard guard;
    if (messageLine0_ == nullptr) {
        trap("setTextMessage0Red");
        return;
    }
    // The current colour is read back instead of assuming white, so a colour set elsewhere
    // survives the call.
    PegColorValue normal = messageLine0_->GetColor(PCI_NTEXT);
    messageLine0_->SetColor(PCI_NTEXT, LIGHTRED);
    messageLine0_->SetTextId(textId);
    messageLine0_->Redraw();
    // Restored after the Redraw and without a second one: the line stays red on the screen while
    // its stored colour is already the normal one. Restoring before the Redraw would lose the red.
    messageLine0_->SetColor(PCI_NTEXT, normal);
}

void MoxUiTestResultsWindow::setTextMessage1(const PEGCHAR* text) {
    setLine(messageLine1_, text, "setTextMessage1");
}

void MoxUiTestResultsWindow::setTextMessage1(int textId) {
    setLine(messageLine1_, textId, "setTextMessage1");
}

void MoxUiTestResultsWindow::setTextMessage2(const PEGCHAR* text) {
    setLine(messageLine2_, text, "setTextMessage2");
}

void MoxUiTestResultsWindow::setTextMessage2(int textId) {
    setLine(messageLine2_, textId, "setTextMessage2");
}

void MoxUiTestResultsWindow::setTextMessage3(const PEGCHAR* text) {
    setLine(messageLine3_, text, nullptr);
}

void MoxUiTestResultsWindow::setTextMessage0Font(int font) {
    PegLockGuard guard;
    if (messageLine0_ != nullptr) messageLine0_->SetFont(font);
}

void MoxUiTestResultsWindow::setTextMessage1Font(int font) {
    PegLockGuard guard;
    if (messageLine1_ != nullptr) messageLine1_->SetFont(font);
}

void MoxUiTestResultsWindow::setTextMessage2Font(int font) {
    PegLockGuard guard;
    if (messageLine2_ != nullptr) messageLine2_->SetFont(font);
}

// The rectangle uses the same coordinates as the window's own rectangle, as in the constructor,
// and is not relative to the window's corner. Text, font and colour stay as they are.
void MoxUiTestResultsWindow::moveTextMessage0(const PegRect& rect) {
    PegLockGuard guard;
    if (messageLine0_ != nullptr) resizeBySizeMessage(messageLine0_, rect);
}

void MoxUiTestResultsWindow::moveTextMessage1(const PegRect& rect) {
    PegLockGuard guard;
    if (messageLine1_ != nullptr) resizeBySizeMessage(messageLine1_, rect);
}

void MoxUiTestResultsWindow::moveTextMessage2(const PegRect& rect) {
    PegLockGuard guard;
    if (messageLine2_ != nullptr) resizeBySizeMessage(messageLine2_, rect);
}

void MoxUiTestResultsWindow::createTextMessage3(const PegRect& rect) {
    PegLockGuard guard;
    // A second call keeps the existing line with its text and place; the new rectangle is not
    // used.
    if (messageLine3_ != nullptr) return;
    messageLine3_ = makeText(rect, kLeftText, kLineFont);
    Add(messageLine3_, false);
}

// ---- warning box and corner label ----------------------------------------------

void MoxUiTestResultsWindow::showWarningBox(const PegRect& rect) {
    PegLockGuard guard;
    if (warningBox_ == nullptr) return;
    // The box takes its new place before it is put back, so the Add draws it there. Remove only
    // detaches it, and the pointer stays valid for the Add.
    resizeBySizeMessage(warningBox_, rect);
    // In front of the table and the lines it may now cover.
    Remove(warningBox_, false);
    Add(warningBox_, true);
}

// Changes the text but not the place or the stacking. The constructor adds the box before
// createTable adds the table, so the table can cover it until showWarningBox brings it forward.
void MoxUiTestResultsWindow::setWarningText(int textId) {
    PegLockGuard guard;
    if (warningBox_ == nullptr) return;
    warningBox_->SetTextId(textId);
    warningBox_->Redraw();
}

// Sets the colour without a redraw, so it shows when the box is next drawn, for example by
// setWarningText.
void MoxUiTestResultsWindow::setWarningTextColour(uint8_t colour) {
    PegLockGuard guard;
    if (warningBox_ != nullptr) warningBox_->SetColor(PCI_NTEXT, colour);
}

void MoxUiTestResultsWindow::setWarningBackground(uint8_t colour) {
    PegLockGuard guard;
    if (warningBox_ != nullptr) warningBox_->SetColor(PCI_NORMAL, colour);
}

// Overrides differ only in the rectangle they pass to setCornerLabelAt, so a window has one label
// whichever of the two is called.
void MoxUiTestResultsWindow::setCornerLabel(const MoxString& text) {
    setCornerLabelAt(kCornerLabelRect, text);
}

void MoxUiTestResultsWindow::setCornerLabelAt(const PegRect& rect, const MoxString& text) {
    PegLockGuard guard;
    // One label for the window's life: a later call changes its text (and
    // place) and brings it to the front, as a fresh label would stand.
    if (cornerLabel_ == nullptr) {
        cornerLabel_ = makeText(rect, kLeftText, kLineFont);
        cornerLabel_->SetColor(PCI_NTEXT, kCornerTextColour);
    } else {
        // Taken out first because a widget that is added again goes to the front. The text colour
        // was set at creation and is kept.
        Remove(cornerLabel_, false);
        cornerLabel_->Resize(rect);
    }
    // Set while the label is detached, so the Add below draws the new text at the new place and
    // the old text is not drawn there.
    cornerLabel_->SetText(pegText(text));
    Add(cornerLabel_, true);
}

// ---- keys and access -------------------------------------------------------------

int MoxUiTestResultsWindow::controllerState() const {
    OMReactive* controller = getController();
    return controller != nullptr ? controller->getCurrentState() : 0;
}

int MoxUiTestResultsWindow::controllerSubState() const {
    OMReactive* controller = getController();
    return controller != nullptr ? controller->getActiveState() : 0;
}

bool MoxUiTestResultsWindow::largerFamily() {
    return MoxIdentification::getInstance().getFamily() == 3;
}

// Goes through the registry by id and not through getController, so it does not depend on this
// window having a controller.
void MoxUiTestResultsWindow::sendToMainMenu(OMEvent* event) {
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, event);
}

// The class name in the call is essential: it bypasses the virtual dispatch. A plain keyHandler
// call would enter the derived handler, which would call baseKey again without end.
void MoxUiTestResultsWindow::baseKey(const PegMessage& msg) {
    MoxUiTestResultsWindow::keyHandler(msg);
}

// Neither the constructor nor the destructor touches the byte, so a value set while one results
// window is up still holds for the next.
void MoxUiTestResultsWindow::setKeysEnabled(bool enabled) {
    keysEnabled_ = enabled ? 1 : 0;
}

bool MoxUiTestResultsWindow::getKeysEnabled() {
    return keysEnabled_ != 0;
}

PegMLTextButton* MoxUiTestResultsWindow::getMessageLine(int line) const {
    switch (line) {
        case 0:
            return messageLine0_;
        case 1:
            return messageLine1_;
        case 2:
            return messageLine2_;
        case 3:
            return messageLine3_;
        default:
            return nullptr;
    }
}

// The characters are not copied here, only viewed as the kit's 16-bit type, so the result must be
// used while the string still exists unchanged.
const PEGCHAR* MoxUiTestResultsWindow::pegText(const MoxString& text) {
    const unsigned short* buffer = text.getBuffer();
    return buffer != nullptr ? reinterpret_cast<const PEGCHAR*>(buffer) : u"";
}

void MoxUiTestResultsWindow::oneRowKey(const PegMessage& msg, std::atomic<uint8_t>& keys, const OneRowKeys& rules) {
    // This flag drops every key, including those for the controller. The code below only ever
    // clears it, so the window that owns it has to set it again before keys work.
    if (keys == 0) return;
    const bool resultShown = controllerState() == rules.resultState;
    // With needsController set and no controller, Enter and TEST are used up without an event;
    // with it unset they are sent regardless.
    const bool canSend = !rules.needsController || getController() != nullptr;
    switch (msg.iData) {
        case MoxUiKeys::Enter:
            if (canSend) sendToController(new EvMoxUiOkKey());
            return;
        case MoxUiKeys::Esc:
            // Example with resultState 4: in state 3 Esc sends the abort and leaves the flag set;
            // in state 4 the larger family clears the flag and goes back through the main menu,
            // while any other family leaves Esc to the base.
            if (!resultShown) {
                sendToController(new EvTestAborted(err::UserAborted));  // user aborted
            } else if (largerFamily()) {
                // Cleared before the event is sent, so another key that arrives while the menu is
                // taking over cannot send a second one.
                keys = 0;
                sendToMainMenu(new EvMoxUiBack());
            } else {
                if (rules.escClearsFlag) keys = 0;
                baseKey(msg);
            }
            return;
        case MoxUiKeys::TestPressed:
            // Clearing first means that a repeated press cannot start the test twice.
            keys = 0;
            if (canSend) sendToController(new EvMoxUiTestOn());
            return;
        case MoxUiKeys::TestReleased:
            return;
        case MoxUiKeys::Up:
            if (rules.dropUp) return;
            baseKey(msg);
            return;
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // Before the result is shown the key is dropped, so the screen cannot be left during a
            // run; Esc is the way to stop it.
            if (!resultShown) return;
            keys = 0;
            baseKey(msg);
            return;
        default:
            baseKey(msg);
            return;
    }
}

int MoxUiTestResultsWindow::backInFront(const PegMessage& msg) {
    PegLockGuard guard;
    // The whole window is marked before the Redraw because a closed pop-up may have covered part
    // of it.
    Invalidate();
    Redraw();
    if (getController() != nullptr) sendToController(new EvRefreshScreen());
    // Named with the class so that the call skips the derived Message. That one sends PM_CURRENT
    // here, and a virtual call would loop between the two.
    return MoxUiTestResultsWindow::Message(msg);
}

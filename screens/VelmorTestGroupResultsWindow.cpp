#include "screens/VelmorTestGroupResultsWindow.h"

#include <algorithm>

#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTestHeading = txt::Test;  // "Test": a column whose id was not given
constexpr int16_t kNone = MoxUiWindow::kNoText;
constexpr int kLine3Font = 35;

// The modifier flags of a key message without Caps Lock, which is no modifier.
int32_t modifiers(const PegMessage& msg) {
    return msg.lUserData[1] & ~KF_CAPS;
}

}  // namespace

VelmorTestGroupResultsWindow::VelmorTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                           const int16_t* columnIds, int columnCount,
                                                           const int16_t* rowIds, int rowCount)
    : MoxUiTestResultsWindow(rect, style, true) {
    setTabTextId(tabTextId);
    int16_t columns[kMaxColumns];
    int16_t rows[kMaxRows] = {};
    std::fill_n(columns, kMaxColumns, kTestHeading);
    rowCount_ = rowIds != nullptr ? std::clamp(rowCount, 0, kMaxRows) : 0;
    columnCount_ = std::clamp(columnCount, 0, kMaxColumns);
    if (columnIds != nullptr) std::copy_n(columnIds, columnCount_, columns);
    if (rowIds != nullptr) std::copy_n(rowIds, rowCount_, rows);
    createTable(static_cast<unsigned>(rowCount_), static_cast<unsigned>(columnCount_), rows, columns);
    for (int c = 0; c < columnCount_; ++c) setColumnHeading(static_cast<unsigned>(c), lookupUiText(columns[c]));
    // The base spreads the columns over 308 pixels, past the page's right
    // edge into the soft-key column: here they share the page's width, and
    // the table is no wider than its columns.
    if (columnCount_ > 0) {
        setColumnWidths(kTableWidth, static_cast<unsigned>(columnCount_));
        if (PegSpreadSheet* table = getResultsTable()) {
            PegLockGuard guard;
            const PegRect at = table->GetReal();
            const int frame = at.Width() - table->GetClient().Width();
            const int columnsWidth = (kTableWidth / columnCount_) * columnCount_;
            table->Resize(PegRect(at.wLeft, at.wTop, at.wLeft + columnsWidth + frame - 1, at.wBottom));
        }
    }
    layoutBottomRow(nullptr);
    setWarningTextColour(LIGHTRED);
    // The fourth line, over the lowest lines the results view places (the
    // page sits 2 right and 23 down on the screen): behind every other
    // widget, so an empty line never covers what a controller moved there.
    const PegRect& r = GetReal();
    createTextMessage3(PegRect(r.wLeft + 4, r.wTop + 156, r.wLeft + 273, r.wTop + 169));
    if (PegMLTextButton* line3 = getMessageLine(3)) {
        PegLockGuard guard;
        line3->SetFont(kLine3Font);
        line3->SetColor(PCI_NORMAL, WHITE);
        Remove(line3, false);
        AddToEnd(line3, false);
    }
}

VelmorTestGroupResultsWindow::~VelmorTestGroupResultsWindow() = default;

int VelmorTestGroupResultsWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_CURRENT:
            return backInFront(msg);
        case PM_KEY:
            keyHandler(msg);
            return 0;
        default:
            return MoxUiTestResultsWindow::Message(msg);
    }
}

void VelmorTestGroupResultsWindow::keyHandler(const PegMessage& msg) {
    // Not gated by the class-wide keys byte: the controller keeps it clear
    // through a locked run and still needs Esc, TEST and the prompt answers.
    OMEvent* event = nullptr;
    switch (msg.iData) {
        case MoxUiKeys::Tab:
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            return;
        case MoxUiKeys::Enter:
            event = new EvMoxUiOkKey();
            break;
        case MoxUiKeys::Esc:
            event = new EvMoxUiEscKey();
            break;
        case 'F':
        case 'f':
            event = new RCDManualFail();
            break;
        case 'R':
        case 'r':
            event = new retry();
            break;
        case MoxUiKeys::TestPressed:
            event = new EvMoxUiTestOn();
            break;
        case MoxUiKeys::TestReleased:
            event = new EvMoxUiTestOff();
            break;
        case MoxUiKeys::SoftKey2:
            event = new EvMoxUiKeyHK2();
            break;
        case MoxUiKeys::SoftKey3:
            event = new EvMoxUiKeyHK3();
            break;
        case MoxUiKeys::SoftKey4:
            if (modifiers(msg) == 0)
                event = new EvMoxUiKeyHK4();
            else
                event = new EvMoxUiKeyHK4_Shift();
            break;
        case MoxUiKeys::SoftKey5: {
            const int32_t held = modifiers(msg);
            if (held == 0)
                event = new EvMoxUiKeyHK5();
            else if (held == KF_SHIFT)
                event = new EvMoxUiKeyHK5_Shift();
            else
                return;  // Alt, or Shift with another modifier: no save
            break;
        }
        case MoxUiKeys::Home:
            // To the run's controller, not the main menu: leaving a finished
            // run asks first whether its unsaved results may go.
            event = new EvMoxUiMainMenu();
            break;
        default:
            MoxUiTestResultsWindow::keyHandler(msg);
            return;
    }
    sendToController(event);
}

void VelmorTestGroupResultsWindow::layoutBottomRow(const PEGCHAR* line0Text) {
    PegLockGuard guard;
    PegMLTextButton* zero = getMessageLine(0);
    PegMLTextButton* one = getMessageLine(1);
    if (zero == nullptr || one == nullptr) return;
    if (line0Text == nullptr) line0Text = zero->GetText();
    // Line 0 keeps its 81 pixels unless its text needs more (the timer's word
    // in some languages, three-digit times): then line 1 starts after it,
    // so that the two never run into each other.
    int width = kLine0Width;
    if (line0Text != nullptr && line0Text[0] != 0)
        width = std::max(width, PegFontTable::TextWidth(line0Text, zero->Font()) + 2);
    const int left = GetReal().wLeft;
    const PegRect was0 = zero->GetReal(), was1 = one->GetReal();
    const PegRect now0(left + 2, was0.wTop, left + 2 + width - 1, was0.wBottom);
    const PegRect now1(now0.wRight + 2, was1.wTop, left + kLine1Right, was1.wBottom);
    if (now0 == was0 && now1 == was1) return;
    moveTextMessage0(now0);
    moveTextMessage1(now1);
    Invalidate();
    Redraw();
}

void VelmorTestGroupResultsWindow::setMessage0Text(const PEGCHAR* text) {
    layoutBottomRow(text);
    setTextMessage0(text);
}

void VelmorTestGroupResultsWindow::setMessage0Text(const MoxString& text) {
    setMessage0Text(pegText(text));
}

void VelmorTestGroupResultsWindow::setMessage1Text(const PEGCHAR* text) {
    layoutBottomRow(nullptr);
    setTextMessage1(text);
}

void VelmorTestGroupResultsWindow::setMessage1Text(const MoxString& text) {
    setMessage1Text(pegText(text));
}

void VelmorTestGroupResultsWindow::setMessage1TextId(int textId) {
    layoutBottomRow(nullptr);
    setTextMessage1(textId);
}

void VelmorTestGroupResultsWindow::setSoftKeysKey2() {
    setSoftKeyLabels(kNone, kRepeatLabel, kNone, kNone, kNone);
}

void VelmorTestGroupResultsWindow::setSoftKeysKeys245(bool key3) {
    setSoftKeyLabels(kNone, kRepeatLabel, key3 ? kRepairLabel : kNone, kSaveLabelLabel, kSaveLabel);
}

void VelmorTestGroupResultsWindow::setSoftKeysKey5() {
    MoxUiScreen* screen = getScreen();
    if (screen != nullptr) screen->closePopUp();
    setSoftKeyLabels(kNone, kNone, kNone, kNone, kLabelKeyLabel);
    if (screen != nullptr) screen->refreshSoftKeys(true);
}

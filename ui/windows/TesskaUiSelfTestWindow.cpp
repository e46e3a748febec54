#include "ui/windows/TesskaUiSelfTestWindow.h"

#include <atomic>

#include "core/MoxIdentification.h"
#include "core/MoxString.h"
#include "core/MoxSystemFunctions.h"
#include "measurement/Mains.h"
#include "measurement/RelaySelfTest.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiPrompt.h"

namespace {

constexpr uint16_t kPromptStyle = TT_COPY | TJ_LEFT | FF_NONE;  // 0x2041
constexpr int kPromptFont = 35;
constexpr int16_t kTabText = txt::SelfTests284;
constexpr int16_t kLabelTexts[TesskaUiSelfTestWindow::kRows] = {txt::SupplyVoltage, txt::SupplyFrequency,
                                                                txt::SupplyPolarity, txt::SerialNumber, txt::SelfTests};
constexpr int16_t kNormal = txt::Normal;
constexpr int16_t kReversed = txt::Reversed;
constexpr int16_t kUnknown = txt::Unknown;
constexpr int16_t kPassed = txt::Passed;
constexpr int16_t kFailed = txt::Failed;
constexpr int16_t kPleaseWait = txt::PleaseWait;

// Set once some self-test window has started its refresh timer; never cleared.
std::atomic<bool> g_refreshTimerStarted{false};

// The kit's prompt in the page's look: black on white, white on blue when
// selected; it takes no focus, so the keys reach the window.
void stylePrompt(MoxUiPrompt* p) {
    p->SetColor(PCI_NORMAL, WHITE);
    p->SetColor(PCI_SELECTED, BLUE);
    p->SetColor(PCI_NTEXT, BLACK);
    p->SetColor(PCI_STEXT, WHITE);
    p->RemoveStatus(PSF_SHOW_FOCUS | PSF_ACCEPTS_FOCUS);
}

}  // namespace

TesskaUiSelfTestWindow::TesskaUiSelfTestWindow(const PegRect& rect, uint16_t style, const int* relayResults,
                                               int resultCount, uint8_t refresh)
    : MoxUiWindow(rect, style) {
    (void)relayResults;
    (void)resultCount;
    setTabTextId(kTabText);
    const int left = rect.wLeft;
    const int top = rect.wTop;
    const int valueHeight = PegFontTable::TextHeight(PegFontTable::Get(kPromptFont)) + 2;
    for (int row = 0; row < kRows; ++row) {
        labels_[row] = new MoxUiPrompt(left + 5, top + 28 + 22 * row, kLabelTexts[row], 0, kPromptStyle, kPromptFont);
        stylePrompt(labels_[row]);
        Add(labels_[row], false);
        // As tall as a prompt of the font needs (its line and a pixel above
        // and below), so that descenders keep their lowest row; the rows are
        // 22 pixels apart, so this stays clear of the next.
        const int y = top + 30 + 22 * row;
        values_[row] = new MoxUiPrompt(PegRect(150, y, 300, y + valueHeight - 1), -1, 0, kPromptStyle);
        values_[row]->setAutoSize(false);
        values_[row]->SetFont(kPromptFont);
        stylePrompt(values_[row]);
        Add(values_[row], false);
    }
    if (refresh != 0) {
        refreshAll();
        startRefreshTimer();
    }
}

TesskaUiSelfTestWindow::~TesskaUiSelfTestWindow() {
    // The kit kills the window's timers with it; the prompts go with the children.
    for (int row = 0; row < kRows; ++row) labels_[row] = values_[row] = nullptr;
}

MoxUiPrompt* TesskaUiSelfTestWindow::getLabel(int row) const {
    return row >= 0 && row < kRows ? labels_[row] : nullptr;
}

MoxUiPrompt* TesskaUiSelfTestWindow::getValue(int row) const {
    return row >= 0 && row < kRows ? values_[row] : nullptr;
}

void TesskaUiSelfTestWindow::showValue(int row, const PEGCHAR* text, uint8_t colour) {
    MoxUiPrompt* p = getValue(row);
    if (p == nullptr) return;
    PegLockGuard g;
    p->SetColor(PCI_NTEXT, colour);
    p->SetText(text);  // redrawn
}

void TesskaUiSelfTestWindow::showValue(int row, const MoxString& text, uint8_t colour) {
    showValue(row, reinterpret_cast<const PEGCHAR*>(text.getBuffer()), colour);
}

void TesskaUiSelfTestWindow::showSupplyVoltage(double volts, int error) {
    showValue(VoltageRow, MoxString(volts, "%#.1f VAC"), error != 0 ? LIGHTRED : BLACK);
}

void TesskaUiSelfTestWindow::showSupplyFrequency(double hertz, int error) {
    showValue(FrequencyRow, MoxString(hertz, "%#.1f Hz"), error != 0 ? LIGHTRED : BLACK);
}

void TesskaUiSelfTestWindow::showSupplyPolarity(int polarity) {
    MoxUiPrompt* p = getValue(PolarityRow);
    if (p == nullptr) return;
    p->SetTextId(polarity == Mains::PolarityNormal     ? kNormal
                 : polarity == Mains::PolarityReversed ? kReversed
                                                       : kUnknown);
}

void TesskaUiSelfTestWindow::showSerialNumber(const char* serialNumber) {
    showValue(SerialNumberRow, MoxString(serialNumber != nullptr ? serialNumber : ""), BLACK);
}

void TesskaUiSelfTestWindow::showSelfTestStatus(int state) {
    MoxUiPrompt* p = getValue(SelfTestRow);
    if (p == nullptr) return;
    p->SetTextId(state == RelaySelfTest::Passed      ? kPassed
                 : state == RelaySelfTest::Failed    ? kFailed
                 : state == RelaySelfTest::NotPassed ? kPleaseWait
                                                     : kUnknown);
}

void TesskaUiSelfTestWindow::refreshAll() {
    Mains* mains = Mains::getInstance();
    double volts = -1.0;
    int error = mains->getInputRMSVoltage(&volts);
    showSupplyVoltage(volts, error);
    double hertz = -1.0;
    error = mains->getMainsFrequency(&hertz);
    showSupplyFrequency(hertz, error);
    int polarity = 0;
    mains->getMainsPolarity(&polarity);
    showSupplyPolarity(polarity);
    showSerialNumber(MoxIdentification::getInstance().getSerialNumber());
    showSelfTestStatus(RelaySelfTest::getInstance()->getStatus());
}

void TesskaUiSelfTestWindow::refreshSupply() {
    // No readings without a controller, nor while the power-down controller
    // runs the instrument on battery.
    if (getController() == nullptr || MoxSystemFunctions::get().heldOff()) return;
    Mains* mains = Mains::getInstance();
    double volts = -1.0;
    int error = mains->getInputRMSVoltage(&volts);
    showSupplyVoltage(volts, error);
    double hertz = -1.0;
    error = mains->getMainsFrequency(&hertz);
    showSupplyFrequency(hertz, error);
    int polarity = 0;
    mains->getMainsPolarity(&polarity);
    showSupplyPolarity(polarity);
}

void TesskaUiSelfTestWindow::startRefreshTimer() {
    SetTimer(MoxUiScreen::kWindowTimerId, kRefreshTicks, kRefreshTicks);
    g_refreshTimerStarted = true;
}

void TesskaUiSelfTestWindow::stopRefreshTimer() {
    KillTimer(MoxUiScreen::kWindowTimerId);
}

void TesskaUiSelfTestWindow::resetRefreshTimerStarted() {
    g_refreshTimerStarted = false;
}

bool TesskaUiSelfTestWindow::refreshTimerEverStarted() {
    return g_refreshTimerStarted;
}

int TesskaUiSelfTestWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_HIDE:
        case PM_NONCURRENT:
            if (g_refreshTimerStarted) stopRefreshTimer();
            break;
        case PM_CURRENT:
            if (g_refreshTimerStarted) startRefreshTimer();
            break;
        case PM_TIMER:
            // On to the standard handling too: the frame redraw there shows a
            // lead null stored while the page is up.
            if (msg.iData == static_cast<int16_t>(MoxUiScreen::kWindowTimerId)) refreshSupply();
            break;
        case PM_KEY:
            if (MoxUiKeys::softKeyIndex(msg.iData) >= 0) return 0;
            // Every other key goes on to the window manager's global keys.
            return PegWindow::Message(msg);
        default:
            break;
    }
    return MoxUiWindow::Message(msg);
}

#include "ui/windows/TesskaUiPowerDownWindow.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPrompt.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::PowerOff;
constexpr uint16_t kLineStyle = TJ_CENTER | FF_NONE;  // 0x81
constexpr int16_t kLineTexts[TesskaUiPowerDownWindow::kLines] = {txt::ItIsNowSafeTo, txt::YouWillBeLoggedOut,
                                                                 txt::Blank984, txt::Blank985, txt::Blank986};
constexpr int kLineTops[TesskaUiPowerDownWindow::kLines] = {80, 105, 130, 155, 180};

}  // namespace

TesskaUiPowerDownWindow::TesskaUiPowerDownWindow(const PegRect& rect, uint16_t style, bool logoutNotice)
    : MoxUiWindow(rect, style) {
    setTabTextId(kTabText);
    const int shown = logoutNotice ? kLines : 1;
    for (int i = 0; i < shown; ++i) {
        auto* line = new PegPrompt(PegRect(1, kLineTops[i], 311, kLineTops[i] + 20), kLineTexts[i], 0, kLineStyle);
        line->SetColor(PCI_NORMAL, WHITE);
        // A text, not a control: the keys stay with the window.
        line->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        lines_[i] = line;
        Add(line, false);
    }
}

TesskaUiPowerDownWindow::~TesskaUiPowerDownWindow() {
    for (PegPrompt*& line : lines_) line = nullptr;  // the kit destroys them with the window
}

PegPrompt* TesskaUiPowerDownWindow::getLine(int line) const {
    return line >= 0 && line < kLines ? lines_[line] : nullptr;
}

void TesskaUiPowerDownWindow::setFirstLineText(int16_t textId) {
    PegLockGuard g;
    PegPrompt* line = lines_[0];
    if (line == nullptr) return;
    line->SetTextId(textId);
    line->Invalidate();
    line->Redraw();
}

int TesskaUiPowerDownWindow::Message(const PegMessage& msg) {
    if (msg.wType == PM_SHOW)
        if (MoxUiScreen* screen = getScreen()) screen->setKeepSoftKeyPanel(false);
    return MoxUiWindow::Message(msg);
}

void TesskaUiPowerDownWindow::keyHandler(const PegMessage& msg) {
    // Only Esc acts: the instrument is on its way off (or in remote mode).
    if (msg.iData == MoxUiKeys::Esc) sendToController(new EvMoxPowerButtonOn());
}

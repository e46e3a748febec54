#include "ui/windows/TesskaUiPowerDownWindow.h"

#include <string>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "measurement/CleanUp.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/texts/MoxUiTexts.h"

namespace {

constexpr int16_t kTabText = txt::PowerOff;
constexpr uint16_t kLineStyle = TJ_CENTER | FF_NONE;  // 0x81
constexpr int16_t kLineTexts[TesskaUiPowerDownWindow::kLines] = {txt::ItIsNowSafeTo, txt::YouWillBeLoggedOut,
                                                                 txt::Blank984, txt::Blank985, txt::Blank986};
constexpr int kLineTops[TesskaUiPowerDownWindow::kLines] = {80, 105, 130, 155, 180};

// A line `top` pixels below the top of `window`, where it stands now: a line
// added after the window was placed is not moved with it.
PegRect lineRect(const PegThing& window, int top) {
    const PegRect& w = window.GetReal();
    return PegRect(w.wLeft + 1, w.wTop + top, w.wLeft + 311, w.wTop + top + 20);
}

PegPrompt* makeLine(const PegRect& rect) {
    auto* line = new PegPrompt(rect, -1, 0, kLineStyle);
    line->SetColor(PCI_NORMAL, WHITE);
    // A text, not a control: the keys stay with the window.
    line->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    return line;
}

std::u16string utf16(const char* utf8) {
    MoxString text;
    if (text.fromUtf8(reinterpret_cast<const unsigned char*>(utf8)) == 0) return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(text.getText()), text.length());
}

}  // namespace

TesskaUiPowerDownWindow::TesskaUiPowerDownWindow(const PegRect& rect, uint16_t style, bool logoutNotice)
    : MoxUiWindow(rect, style), shownLines_(logoutNotice ? kLines : 1), firstLineText_(kLineTexts[0]) {
    setTabTextId(kTabText);
    for (int i = 0; i < shownLines_; ++i) {
        PegPrompt* line = makeLine(lineRect(*this, kLineTops[i]));
        line->SetTextId(kLineTexts[i]);
        lines_[i] = line;
        Add(line, false);
    }
    shown_ = Shown::Safe;
    showSafeState();
}

TesskaUiPowerDownWindow::~TesskaUiPowerDownWindow() {
    // The shown lines go with the window; those taken off it are ours.
    for (PegPrompt*& line : warningLines_) {
        if (line != nullptr && line->Parent() == nullptr) delete line;
        line = nullptr;
    }
    for (PegPrompt*& line : lines_) {
        if (line != nullptr && line->Parent() == nullptr) delete line;
        line = nullptr;
    }
}

PegPrompt* TesskaUiPowerDownWindow::getLine(int line) const {
    if (line < 0 || line >= shownLines_) return nullptr;
    switch (shown_) {
        case Shown::Safe:
            return lines_[line];
        case Shown::Unconfirmed:
            return line == 0 ? lines_[0] : nullptr;
        case Shown::Live:
            return nullptr;
    }
    return nullptr;
}

PegPrompt* TesskaUiPowerDownWindow::getWarningLine(int line) const {
    return shown_ != Shown::Safe && line >= 0 && line < kWarningLines ? warningLines_[line] : nullptr;
}

void TesskaUiPowerDownWindow::setFirstLineText(int16_t textId) {
    PegLockGuard g;
    firstLineText_ = textId;
    PegPrompt* line = lines_[0];
    if (line == nullptr || shown_ != Shown::Safe) return;
    line->SetTextId(textId);
    line->Invalidate();
    line->Redraw();
}

bool TesskaUiPowerDownWindow::showSafeState() {
    PegLockGuard g;
    // What the board reads, whichever program switched it: an unconfirmed
    // safe state is an error; outputs on under a confirmed one (a remote
    // test running, an RCD sequence keeping its supply on, the service
    // shell) are no error, but no more safe to unplug.
    const Shown now = !CleanUp::safeStateConfirmed() ? Shown::Unconfirmed
                      : !CleanUp::atRest()           ? Shown::Live
                                                     : Shown::Safe;
    if (now == shown_) return warningShown();
    shown_ = now;
    for (PegPrompt* line : warningLines_) {
        if (line != nullptr && line->Parent() != nullptr) Remove(line, false);
    }
    for (PegPrompt* line : lines_) {
        if (line != nullptr && line->Parent() != nullptr) Remove(line, false);
    }
    if (now == Shown::Safe) {
        lines_[0]->SetTextId(firstLineText_);
        for (int i = 0; i < shownLines_; ++i) {
            lines_[i]->Resize(lineRect(*this, kLineTops[i]));
            Add(lines_[i], false);
        }
    } else {
        // The error in place of "safe to remove power" and the warning below
        // it; with no error, the warning in the first line's place.
        int top = 0;
        if (now == Shown::Unconfirmed) {
            lines_[0]->SetTextId(getErrorTextId(CleanUp::kUnconfirmed));
            lines_[0]->Resize(lineRect(*this, kLineTops[0]));
            Add(lines_[0], false);
            top = 1;
        }
        const int language = PegTextTable::Language();
        for (int i = 0; i < kWarningLines; ++i) {
            if (warningLines_[i] == nullptr) warningLines_[i] = makeLine(lineRect(*this, kLineTops[top + i]));
            warningLines_[i]->Resize(lineRect(*this, kLineTops[top + i]));
            warningLines_[i]->SetText(utf16(MoxUiTexts::outputsMayBeLive(i, language)).c_str());
            Add(warningLines_[i], false);
        }
    }
    if (Parent() != nullptr) {
        Invalidate();
        Redraw();
    }
    return warningShown();
}

int TesskaUiPowerDownWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW:
            if (MoxUiScreen* screen = getScreen()) screen->setKeepSoftKeyPanel(false);
            SetTimer(MoxUiScreen::kWindowTimerId, kCheckTicks, kCheckTicks);
            showSafeState();
            break;
        case PM_HIDE:
            KillTimer(MoxUiScreen::kWindowTimerId);
            break;
        case PM_TIMER:
            if (msg.iData == static_cast<int16_t>(MoxUiScreen::kWindowTimerId)) {
                showSafeState();
                return 0;
            }
            break;
        default:
            break;
    }
    return MoxUiWindow::Message(msg);
}

void TesskaUiPowerDownWindow::keyHandler(const PegMessage& msg) {
    // Only Esc acts: the instrument is on its way off (or in remote mode).
    if (msg.iData == MoxUiKeys::Esc) sendToController(new EvMoxPowerButtonOn());
}

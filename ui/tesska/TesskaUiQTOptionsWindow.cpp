/*
 * Lays out a fixed panel of texts around a menu and supplies the message and key handling that the
 * test menus share. A deriving window's Message goes through optionMessage and its key handler
 * through optionKey; both call the virtual selectOption, and what they do not use falls through to
 * panelMessage or to this class's keyHandler. The text setters and movers take the GUI lock. The
 * socket query at file level is shared by all windows and, when set, replaces the reading from
 * Mains.
 */
#include "ui/tesska/TesskaUiQTOptionsWindow.h"

#include <atomic>
#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "measurement/Mains.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/widgets/MoxUiMenu.h"

namespace {

// Not selectable, not focusable, not movable or sizable: the panel is text.
constexpr uint16_t kNotInteractive = PSF_SELECTABLE | PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS;
constexpr int kDefaultLine1Offset = 60;

std::atomic<TesskaUiQTOptionsWindow::LiveSocketQuery> g_socketQuery{nullptr};

// Sets the font as well, so it has to run before any measuring such as FitToText.
void asPanelText(PegThing* t) {
    t->RemoveStatus(kNotInteractive);
    t->SetFont(TesskaUiQTOptionsWindow::kTextFont);
}

// The heading's colours, which the duration fields share.
void headingColours(PegThing* t) {
    t->SetColor(PCI_NORMAL, WHITE);
    t->SetColor(PCI_SELECTED, BLUE);
    t->SetColor(PCI_NTEXT, BLACK);
    t->SetColor(PCI_STEXT, WHITE);
}

PegMLTextButton* makeInfoLine(const PegRect& r) {
    auto* line = new PegMLTextButton(r, MoxUiWindow::kNoText, u'|', 0, TesskaUiQTOptionsWindow::kTextStyle);
    line->SetTextId(-1);
    asPanelText(line);
    line->SetColor(PCI_NORMAL, WHITE);
    return line;
}

// Sizes the widget by sending it PM_SIZE directly. Null is ignored here, so the move methods need
// no check for a line that was left out.
void resize(PegThing* t, const PegRect& r) {
    if (t == nullptr) return;
    PegMessage m(PM_SIZE, t);
    m.Rect = r;
    t->Message(m);
}

}  // namespace

TesskaUiQTOptionsWindow::TesskaUiQTOptionsWindow(const PegRect& rect, uint16_t style)
    : TesskaUiQTOptionsWindow(rect, style, kDefaultLine1Offset, 0) {}

TesskaUiQTOptionsWindow::TesskaUiQTOptionsWindow(const PegRect& rect, uint16_t style, int line1Offset, int line2Offset)
    : MoxUiMenuWindow(rect, style) {
    const int left = rect.wLeft, top = rect.wTop, right = rect.wRight, bottom = rect.wBottom;

    heading_ = new PegPrompt(PegRect(left, top + 10, right, top + 30), -1, 0, kTextStyle);
    asPanelText(heading_);
    headingColours(heading_);

    int lineTop = top + 10;
    if (line1Offset != 0) {
        lineTop = top + 10 + line1Offset;
        infoLine1_ = makeInfoLine(PegRect(left, lineTop, right, bottom - 30));
    }
    if (line2Offset != 0) infoLine2_ = makeInfoLine(PegRect(left, lineTop + line2Offset, right, bottom - 30));

    const int y = (infoLine1_ != nullptr || infoLine2_ != nullptr) ? bottom - 30 : top + 30;
    durationLabel_ = new PegPrompt(left, y - 30, kDurationLabelText, 0, kTextStyle, kTextFont);
    asPanelText(durationLabel_);
    headingColours(durationLabel_);
    // The width of its text in its font, plus 2.
    durationLabel_->FitToText();

    // Starts from the label's right edge, so the label must already be fitted to its text.
    durationValue_ = new PegPrompt(PegRect(durationLabel_->GetReal().wRight + 2, y - 40, right, y), -1, 0, kTextStyle);
    asPanelText(durationValue_);
    headingColours(durationValue_);

    for (PegThing* t :
         {static_cast<PegThing*>(heading_), static_cast<PegThing*>(infoLine1_), static_cast<PegThing*>(infoLine2_),
          static_cast<PegThing*>(durationLabel_), static_cast<PegThing*>(durationValue_)})
        if (t != nullptr) Add(t, false);
}

// Pure virtual in the class, yet still defined, because every deriving destructor calls it.
TesskaUiQTOptionsWindow::~TesskaUiQTOptionsWindow() {
    // The kit destroys the widgets with the window.
    heading_ = nullptr;
    infoLine1_ = nullptr;
    infoLine2_ = nullptr;
    durationLabel_ = nullptr;
    durationValue_ = nullptr;
}

// A new text id needs Invalidate to get redrawn; the other text setters follow the same pattern of
// lock, null check, change, invalidate.
void TesskaUiQTOptionsWindow::setHeadingText(int16_t textId) {
    PegLockGuard g;
    if (heading_ == nullptr) return;
    heading_->SetTextId(textId);
    heading_->Invalidate();
}

void TesskaUiQTOptionsWindow::setInfoLine1Text(int16_t textId) {
    PegLockGuard g;
    if (infoLine1_ == nullptr) return;
    infoLine1_->SetTextId(textId);
    infoLine1_->Invalidate();
}

void TesskaUiQTOptionsWindow::setInfoLine2Text(int16_t textId) {
    PegLockGuard g;
    if (infoLine2_ == nullptr) return;
    infoLine2_->SetTextId(textId);
    infoLine2_->Invalidate();
}

void TesskaUiQTOptionsWindow::moveInfoLine1(const PegRect& rect) {
    PegLockGuard g;
    resize(infoLine1_, rect);
}

void TesskaUiQTOptionsWindow::moveInfoLine2(const PegRect& rect) {
    PegLockGuard g;
    resize(infoLine2_, rect);
}

void TesskaUiQTOptionsWindow::setInfoLine1Top(int y) {
    PegLockGuard g;
    if (infoLine1_ == nullptr) return;
    PegRect r = infoLine1_->GetReal();
    if (r.wTop == y) return;
    const int height = r.Height();
    r.wTop = y;
    r.wBottom = y + height - 1;
    resize(infoLine1_, r);
}

void TesskaUiQTOptionsWindow::setDurationLabelText(const PEGCHAR* text) {
    PegLockGuard g;
    if (durationLabel_ == nullptr || text == nullptr) return;
    durationLabel_->SetText(text);
    durationLabel_->Invalidate();
}

void TesskaUiQTOptionsWindow::setDurationValueText(const PEGCHAR* text) {
    PegLockGuard g;
    if (durationValue_ == nullptr || text == nullptr) return;
    durationValue_->SetText(text);
    durationValue_->Invalidate();
}

void TesskaUiQTOptionsWindow::moveDurationLabel(const PegRect& rect) {
    PegLockGuard g;
    resize(durationLabel_, rect);
}

void TesskaUiQTOptionsWindow::moveDurationValue(const PegRect& rect) {
    PegLockGuard g;
    resize(durationValue_, rect);
}

void TesskaUiQTOptionsWindow::formatDuration(uint32_t seconds) {
    int n = 0;
    if (seconds > 0) {
        char digits[18];
        // The longest value, 4294967295s, takes 11 characters and the end mark, so it fits into
        // digits.
        std::snprintf(digits, sizeof digits, "%us", static_cast<unsigned>(seconds));
        for (; digits[n] != 0 && n < kDurationUnits - 1; ++n) durationText_[n] = static_cast<PEGCHAR>(digits[n]);
    } else if (const PEGCHAR* infinite = lookupUiText(kInfiniteText)) {
        // A translation longer than the buffer is cut, never written past it.
        for (; infinite[n] != 0 && n < kDurationUnits - 1; ++n) durationText_[n] = infinite[n];
    }
    // Both loops stop at n = 19 at the latest, so the end mark stays inside the 20 units. If the
    // lookup gives null, n is still 0 and the text is empty.
    durationText_[n] = 0;
}

void TesskaUiQTOptionsWindow::keyHandler(const PegMessage& msg) {
    if (msg.iData != MoxUiKeys::SoftKey5) {
        MoxUiWindow::keyHandler(msg);
        return;
    }
    // The menu holds the focus: the left-arrow key is its, as if pressed
    // there (the kit window itself would only pass it up to the notebook).
    PegMessage left = msg;
    // Only the copy is changed; the caller's message keeps its soft key code.
    left.iData = MoxUiKeys::Left;
    if (MoxUiMenu* menu = getMenu()) {
        left.pTarget = menu;
        menu->Message(left);
    } else {
        left.pTarget = this;
        MoxUiWindow::keyHandler(left);
    }
}

int TesskaUiQTOptionsWindow::panelMessage(const PegMessage& msg) {
    // The base goes first, so the colours and the focus set below come after whatever it does on
    // PM_CURRENT. Its result is what the caller gets.
    int result = MoxUiMenuWindow::Message(msg);
    if (msg.wType == PM_CURRENT) {
        if (MoxUiScreen* screen = getScreen())
            if (MoxUiNotebook* notebook = screen->getNotebook()) {
                notebook->SetColor(PCI_STEXT, BLACK);
                notebook->SetColor(PCI_SELECTED, LIGHTGRAY);
            }
        if (MoxUiMenu* menu = getMenu())
            if (PegPresentationManager* pm = Presentation()) pm->SetFocus(menu);
    }
    return result;
}

int TesskaUiQTOptionsWindow::clickedButton(const PegMessage& msg) {
    if (msg.wType < FIRST_SIGNAL || msg.wType >= FIRST_USER_MESSAGE) return -1;
    if ((msg.wType & 15) != PSF_CLICKED) return -1;
    // The id sits above the four bits of the signal kind. Id 13 arrives as 128 + 208 + 4 = 340:
    // the low bits give 4, a click, and (340 - 128) >> 4 gives 13 back.
    return (msg.wType - FIRST_SIGNAL) >> 4;
}

int TesskaUiQTOptionsWindow::highlightedOption() const {
    MoxUiMenu* menu = getMenu();
    if (menu == nullptr) return 0;
    PegMenuButton* button = menu->getSelectedButton();
    // An entry that opens a submenu carries no option.
    if (button == nullptr || button->SubMenu() != nullptr) return 0;
    return button->Id();
}

// Takes a ready-made event and passes it on, so the caller must not use it afterwards. Callers
// should make sure there is a controller first, since the main menu is told before the start is
// sent.
void TesskaUiQTOptionsWindow::sendTestStart(OMEvent* start) {
    MoxControllerRegistry::send(MoxControllerId::TesskaMainMenu, new EvTestContinue());
    sendToController(start);
}

TesskaUiQTOptionsWindow::LiveSockets TesskaUiQTOptionsWindow::liveSockets() {
    bool s[4] = {};
    // A failed reading and an unlisted set end alike in NoSocket. For example, 230 V with 120 V
    // matches none of the tests below.
    if (queryLiveSockets(s) != 0) return NoSocket;
    const bool s230 = s[Mains::Socket230V], s120 = s[Mains::Socket120V], s110 = s[Mains::Socket110V];
    // The supply allows one socket, or 230 V and 110 V together; any other
    // set is not one it reports, and starts nothing.
    if (s230 && s110 && !s120) return Sockets230And110;
    if (s230 && !s110 && !s120) return Only230;
    if (s110 && !s230 && !s120) return Only110;
    if (s120 && !s230 && !s110) return Only120;
    return NoSocket;
}

int TesskaUiQTOptionsWindow::queryLiveSockets(bool sockets[4]) {
    // The pointer is loaded once into a local, so a change by another thread between the check and
    // the call does no harm.
    if (LiveSocketQuery query = g_socketQuery.load()) {
        // Cleared beforehand, so a query that sets only the live flags still leaves the others
        // false.
        for (int i = 0; i < 4; ++i) sockets[i] = false;
        int r = query(sockets);
        if (r != 0)
            for (int i = 0; i < 4; ++i) sockets[i] = false;
        return r;
    }
    Mains* mains = Mains::getInstance();
    if (mains == nullptr) {
        for (int i = 0; i < 4; ++i) sockets[i] = false;
        return err::TestFailed;
    }
    int r = mains->getAvailableLiveTestSockets(sockets);
    // A failed reading allows no socket, whatever the flags say.
    if (r != 0)
        for (int i = 0; i < 4; ++i) sockets[i] = false;
    return r;
}

// Takes effect at the next query. The leakage menu asks only while it is being built, so set this
// before making the window.
void TesskaUiQTOptionsWindow::setLiveSocketQuery(LiveSocketQuery query) {
    g_socketQuery = query;
}

int TesskaUiQTOptionsWindow::optionMessage(const PegMessage& msg, int options) {
    int button = clickedButton(msg);
    // A click within the range is used up here even if selectOption refuses it. Id 0, carried by
    // entries with a submenu, and the -1 of other messages take the normal path.
    if (button >= 1 && button <= options) {
        selectOption(button);
        return 0;
    }
    return panelMessage(msg);
}

// Works on the deriving window's own flag by reference; once it is 0 every key is dropped, Esc
// included.
void TesskaUiQTOptionsWindow::optionKey(const PegMessage& msg, uint8_t& keys, int hotKey) {
    if (keys == 0) return;
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            keys = 0;
            MoxControllerRegistry::send(MoxControllerId::TesskaMainMenu, new EvMoxUiBack());
            return;
        case MoxUiKeys::TestPressed:
            // The flag is left alone here, as selectOption clears it only for a real start. With a
            // submenu entry highlighted the option is 0 and the window stays usable.
            selectOption(highlightedOption());
            return;
        case MoxUiKeys::Home:
            keys = 0;
            TesskaUiQTOptionsWindow::keyHandler(msg);
            return;
        default:
            // Compared here because hotKey is a run-time value and cannot be a case label.
            if (msg.iData == hotKey) return;
            // The class name in the call matters: a plain keyHandler would dispatch to the
            // deriving window, which calls optionKey again, without end.
            TesskaUiQTOptionsWindow::keyHandler(msg);
            return;
    }
}

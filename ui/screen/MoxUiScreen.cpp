/*
 * Keeps window slots as pending state and brings a notebook, a soft-key panel and overlays in line
 * with them. Callers fill slots and a count; display then moves them into the notebook, selects a
 * page, rebuilds the keys from that page's window and places the focus. A window set but not yet
 * paged is deleted through the slots, a paged one by the notebook. Overlay pointers are dropped as
 * the overlay leaves, and the focus returns to what lies below. The methods call one another under
 * the same lock, which works because it is recursive.
 */
#include "ui/screen/MoxUiScreen.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxString.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegScreen.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMReactive.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxFileSystemMounter.h"
#include "ui/screen/MoxUiBlankWindow.h"
#include "ui/screen/MoxUiDialogBox.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiVelmorWindows.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

std::atomic<MoxUiScreen*> g_instance{nullptr};

// The last screen capture's number: once for the program, not stored, so
// every start numbers its captures from 1001 again.
std::atomic<uint32_t> g_captureCounter{1000};
// Title of the pop-up that reports a failed capture ("Error").
constexpr int16_t kCaptureErrorTitle = txt::Error345;

constexpr int kPanelLeft = 280;
constexpr uint16_t kNotebookStyle = NS_TOPTABS | NS_TEXTTABS | FF_NONE;  // 0x501
constexpr uint16_t kButtonStyle = AF_ENABLED | TJ_CENTER | FF_NONE;      // 0x8081
constexpr int kSoftKeyFont = 39;

PegRect softKeyRect(int x, int y, int key) {
    // Edges are inclusive, so a key is 35 x 40 pixels with 8 free rows before the next. At (0, 0),
    // key 0 covers rows 5..44 and key 4 rows 197..236.
    return PegRect(x + 282, y + 5 + 48 * key, x + 316, y + 44 + 48 * key);
}

// The notebook shows no text for 304.
int tabTextFor(int16_t id) {
    return id == MoxUiWindow::kNoText ? -1 : id;
}

}  // namespace

const PegRect MoxUiScreen::kRect280(0, 0, 279, 239);
const PegRect MoxUiScreen::kRect300(0, 0, 299, 239);
const PegRect MoxUiScreen::kRect320(0, 0, 319, 239);
const PegRect MoxUiScreen::kRectTiny(1, 1, 1, 1);

MoxUiScreen::Lock::Lock(MoxUiScreen&) {
    // The screen argument is unused, because there is one lock for the whole kit. Each Lock must
    // be matched by its destructor's Unlock, also when Locks are nested.
    PegLock::Kit().Lock();
}

MoxUiScreen::Lock::~Lock() {
    PegLock::Kit().Unlock();
}

// Right and bottom edges are inclusive: x + 319 gives 320 columns, and pageRect_ ends at x + 279,
// just left of the panel. The notebook becomes a child at once, while the panel and the key
// holders stay without a parent until refreshSoftKeys attaches them.
MoxUiScreen::MoxUiScreen(int x, int y, PegPresentationManager* pm)
    : PegWindow(PegRect(x, y, x + 319, y + 239), FF_NONE),
      fullRect_(x, y, x + 319, y + 239),
      pageRect_(x, y, x + kPanelLeft - 1, y + 239),
      pm_(pm) {
    Lock guard(*this);
    RemoveStatus(PSF_MOVEABLE | PSF_SIZEABLE);

    notebook_ = new MoxUiNotebook(fullRect_, kNotebookStyle, 1);
    notebook_->SetTabTextId(0, -1);
    Add(notebook_, false);

    panel_ = new PegWindow(PegRect(x + kPanelLeft, y, x + 319, y + 239), FF_NONE);
    // Neither the panel nor its keys accept the focus, so pressing a soft key leaves it with the
    // page.
    panel_->RemoveStatus(PSF_SELECTABLE | PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS);
    panel_->SetColor(PCI_NORMAL, LIGHTGRAY);
    for (int i = 0; i < kSoftKeys; ++i) {
        PegRect r = softKeyRect(x, y, i);
        // Holder and button share one rectangle. Only the holder is added to and removed from the
        // panel; the button stays inside it.
        holders_[i] = new PegWindow(r, FF_THIN);
        holders_[i]->RemoveStatus(PSF_SELECTABLE | PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS);
        buttons_[i] = new PegMLTextButton(r, MoxUiWindow::kNoText, u'|', 0, kButtonStyle);
        buttons_[i]->RemoveStatus(PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS);
        buttons_[i]->SetColor(PCI_NORMAL, WHITE);
        buttons_[i]->SetColor(PCI_SELECTED, BLUE);
        buttons_[i]->SetColor(PCI_NTEXT, BLUE);
        buttons_[i]->SetColor(PCI_STEXT, WHITE);
        buttons_[i]->SetFont(kSoftKeyFont);
        holders_[i]->Add(buttons_[i], false);
    }
    // The presentation manager owns the screen from now on (a kit start that
    // fails takes it down with its presentation manager); the first display
    // draws it.
    if (pm_ != nullptr) pm_->Add(this, false);
    // Set last, so getInstance does not hand out this screen before its children exist.
    g_instance = this;
}

MoxUiScreen::~MoxUiScreen() {
    Lock guard(*this);
    // The exchange clears g_instance only while it still names this screen; if another was built
    // later, that one stays registered.
    MoxUiScreen* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    controller_ = nullptr;
    popUp_ = nullptr;
    dialogs_[0] = dialogs_[1] = nullptr;
    // The page windows go with the notebook; they must not call back into a
    // screen that is half gone.
    for (MoxUiWindow*& w : windows_) {
        if (w != nullptr && notebook_ != nullptr) {
            bool paged = false;
            // A window the notebook holds is deleted together with it below, so deleting it here
            // too would free it twice.
            for (int k = 0; k < notebook_->PageCount(); ++k) paged = paged || notebook_->GetPageClient(k) == w;
            w->clearLinks();
            if (!paged) delete w;
        }
        w = nullptr;
    }
    if (notebook_ != nullptr) {
        // A page can still hold a window whose slot was overwritten since the last display. The
        // loop over the slots misses it, so its links are cleared here.
        for (int k = 0; k < notebook_->PageCount(); ++k)
            if (auto* w = dynamic_cast<MoxUiWindow*>(notebook_->GetPageClient(k))) w->clearLinks();
        delete notebook_;
        notebook_ = nullptr;
    }
    for (PegWindow*& h : holders_) {
        if (h != nullptr && h->Parent() == nullptr) delete h;  // the others go with the panel
        h = nullptr;
    }
    delete panel_;
    panel_ = nullptr;
    // The buttons are children of the holders and were destroyed with them.
    for (PegMLTextButton*& b : buttons_) b = nullptr;
    pm_ = nullptr;
}

MoxUiScreen* MoxUiScreen::getInstance() {
    return g_instance;
}

// ---- pages -------------------------------------------------------------------

void MoxUiScreen::setWindowCount(int count) {
    Lock guard(*this);
    // There are 10 slots, but a count of 10 is refused, so at most slots 0..8 become pages.
    if (count < 1 || count >= kMaxWindows) return;
    windowCount_ = static_cast<uint8_t>(count);
    // Keeps the index below the count: with page 3 current, a new count of 2 goes back to page 0.
    if (currentIndex_ >= windowCount_) currentIndex_ = 0;
}

// Deletes a window only when neither a notebook page nor a slot refers to it. A page still on
// display therefore lives on until the notebook replaces it.
void MoxUiScreen::dropUnshown(MoxUiWindow* window) {
    if (window == nullptr || notebook_ == nullptr) return;
    for (int k = 0; k < notebook_->PageCount(); ++k)
        if (notebook_->GetPageClient(k) == window) return;  // the notebook destroys it in time
    for (MoxUiWindow* w : windows_)
        if (w == window) return;  // still in another slot
    window->clearLinks();
    delete window;
}

void MoxUiScreen::setWindow(int index, MoxUiWindow* window) {
    Lock guard(*this);
    if (index < 0 || index >= kMaxWindows || window == nullptr) return;
    MoxUiWindow* old = windows_[index];
    if (old == window) return;
    // The slot is overwritten before dropUnshown runs, because that keeps a window it still finds
    // in a slot. Setting A and then B in slot 0 without a display between them deletes A here.
    windows_[index] = window;
    dropUnshown(old);
}

void MoxUiScreen::setCurrentIndex(int index) {
    Lock guard(*this);
    if (index >= 0 && index < windowCount_) currentIndex_ = static_cast<uint8_t>(index);
}

void MoxUiScreen::syncNotebookPages() {
    // The notebook destroys the windows of the pages beyond the count.
    notebook_->SetPageCount(windowCount_);
    // Relies on forgetWindow having emptied the slots of the pages just destroyed; a stale pointer
    // here would be deleted again. A slot still filled holds a window that was set but not shown.
    for (int k = windowCount_; k < kMaxWindows; ++k) {
        MoxUiWindow* w = windows_[k];
        windows_[k] = nullptr;
        dropUnshown(w);
    }
    for (int k = 0; k < windowCount_; ++k) {
        // A page that already holds its slot's window is skipped, so displaying again keeps that
        // window and its state.
        MoxUiWindow* w = windows_[k];
        // Destroys the window the page held before.
        if (notebook_->GetPageClient(k) != w) notebook_->SetPageClient(k, w);
        notebook_->SetTabTextId(k, tabTextFor(w != nullptr ? w->getTabTextId() : MoxUiWindow::kNoText));
    }
    notebook_->RebuildTabs();
    pageCount_ = windowCount_;
}

void MoxUiScreen::display() {
    Lock guard(*this);
    if (pm_ == nullptr) return;
    const bool first = !shown_;
    if (first) {
        shown_ = true;
        pm_->Center(this);
    }
    // The order matters: pages must exist before one can be selected, and the focus comes last
    // because focusCurrentPage needs a visible window with a parent.
    syncNotebookPages();
    notebook_->SelectPage(currentIndex_);
    refreshSoftKeys(true);
    focusCurrentPage();
    if (first) Redraw();
}

void MoxUiScreen::refresh() {
    Lock guard(*this);
    if (!shown_ || pm_ == nullptr) return;
    // Only the difference is applied when the counts differ. Going from 1 page to 4 fills pages
    // 1..3 and leaves page 0 as it is; going from 4 to 2 cuts two pages and empties the slots from
    // 2 up. Replacing windows at an equal count takes the full display.
    if (pageCount_ < windowCount_) {
        notebook_->SetPageCount(windowCount_);
        for (int k = pageCount_; k < windowCount_; ++k) {
            notebook_->SetPageClient(k, windows_[k]);
            notebook_->SetTabTextId(
                k, tabTextFor(windows_[k] != nullptr ? windows_[k]->getTabTextId() : MoxUiWindow::kNoText));
        }
        pageCount_ = windowCount_;
    } else if (windowCount_ < pageCount_) {
        notebook_->SetPageCount(windowCount_);
        for (int k = windowCount_; k < kMaxWindows; ++k) {
            MoxUiWindow* w = windows_[k];
            windows_[k] = nullptr;
            dropUnshown(w);
        }
        pageCount_ = windowCount_;
    } else {
        display();
        return;
    }
    notebook_->RebuildTabs();
    notebook_->SelectPage(currentIndex_);
    refreshSoftKeys(true);
    focusCurrentPage();
}

// Takes over the windows whatever happens: a good list becomes the pages, while a list that is
// empty, longer than 9 or contains a null or a duplicate is deleted. The whole list is checked
// before the first slot changes.
void MoxUiScreen::showPages(OMReactive* controller, std::initializer_list<MoxUiWindow*> pages, int current) {
    Lock guard(*this);
    const int count = static_cast<int>(pages.size());
    std::vector<MoxUiWindow*> seen;
    bool bad = count < 1 || count >= kMaxWindows;
    for (MoxUiWindow* w : pages) {
        if (w == nullptr || std::find(seen.begin(), seen.end(), w) != seen.end()) bad = true;
        seen.push_back(w);
    }
    if (bad) {
        // Nothing changes; the windows built for it go, each once.
        std::sort(seen.begin(), seen.end());
        // Sorting puts equal pointers side by side for unique. For {A, null, A} this leaves one A,
        // and deleting the null does nothing.
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (MoxUiWindow* d : seen) delete d;
        return;
    }
    setWindowCount(count);
    int k = 0;
    for (MoxUiWindow* w : pages) {
        w->setScreen(this);
        w->setController(controller);
        setWindow(k++, w);
    }
    // Page 0 is the fallback if the wanted index is refused. A current of -1 becomes 255, which is
    // out of range, so page 0 stays; 256 becomes 0.
    currentIndex_ = 0;
    setCurrentIndex(current & 0xff);
    display();
}

void MoxUiScreen::showOne(OMReactive* controller, MoxUiWindow* window, int16_t tabTextId) {
    if (window == nullptr) return;
    Lock guard(*this);
    // With -1 the window keeps the tab text it already has.
    if (tabTextId != -1) window->setTabTextId(tabTextId);
    showPages(controller, {window}, 0);
}

void MoxUiScreen::setBlankWindow() {
    Lock guard(*this);
    auto* blank = new MoxUiBlankWindow(kRectTiny, FF_NONE);
    blank->setScreen(this);
    setWindow(0, blank);
}

MoxUiWindow* MoxUiScreen::getCurrentWindow() {
    Lock guard(*this);
    // The lock ends with this call, so a caller that goes on to use the window needs a Lock of its
    // own. Between setWindow and display this is the pending window, not the one on the screen.
    return windows_[currentIndex_];
}

MoxUiWindow* MoxUiScreen::getWindow(int index) {
    if (index < 0 || index >= kMaxWindows) return nullptr;
    Lock guard(*this);
    return windows_[index];
}

void MoxUiScreen::selectPage(int index) {
    Lock guard(*this);
    setCurrentIndex(index);
    // A refused index leaves currentIndex_ unchanged, so the current page is selected again.
    // Before the first display, keys and focus are left for display to set up.
    notebook_->SelectPage(currentIndex_);
    if (shown_) {
        refreshSoftKeys(true);
        focusCurrentPage();
    }
}

void MoxUiScreen::setCurrentTabText(const MoxString& text) {
    Lock guard(*this);
    // Changes the notebook's tab only. The next display sets the tabs from the windows' text ids
    // again.
    notebook_->SetTabText(currentIndex_, reinterpret_cast<const PEGCHAR*>(text.getBuffer()));
    notebook_->RebuildTabs();
}

void MoxUiScreen::killWindowTimers() {
    Lock guard(*this);
    for (MoxUiWindow* w : windows_)
        if (w != nullptr) w->KillTimer(kWindowTimerId);
}

void MoxUiScreen::focusCurrentPage() {
    if (pm_ == nullptr) return;
    // A pop-up or dialog keeps the focus over the pages.
    PegThing* target = popUp_;
    // The pop-up comes first, then the resistance calculator, the repair code dialog and finally
    // the page.
    if (target == nullptr) target = dialogs_[ResistanceCalculatorDialog];
    if (target == nullptr) target = dialogs_[RepairCodeDialog];
    if (target == nullptr) target = windows_[currentIndex_];
    // A slot's window has no parent until it is paged, so it cannot take the focus yet.
    if (target == nullptr || target->Parent() == nullptr || !target->IsVisible()) return;
    PegThing* focus = pm_->GetCurrentThing();
    // If the focus is already somewhere inside the target it stays there, so the user does not
    // lose the control in use.
    if (focus == target || target->IsAncestorOf(focus)) return;
    pm_->SetFocus(target);
}

void MoxUiScreen::forgetWindow(const PegThing* window) {
    if (window == nullptr) return;
    Lock guard(*this);
    // Addresses are only compared, not followed, so a window may call this while it is being
    // destroyed. The loop does not stop at the first match, as one window can sit in several
    // slots.
    for (MoxUiWindow*& w : windows_)
        if (w == window) w = nullptr;
    if (popUp_ != nullptr && popUp_->getPopUpOwner() == window) popUp_->clearPopUpOwner();
}

// ---- key receiver -------------------------------------------------------------

void MoxUiScreen::setController(OMReactive* controller) {
    if (controller == nullptr) return;
    Lock guard(*this);
    controller_ = controller;
}

void MoxUiScreen::setPowerKeyReceiver(OMReactive* receiver) {
    MoxControllerRegistry::set(MoxControllerId::PowerButton, receiver);
}

OMReactive* MoxUiScreen::getPowerKeyReceiver() const {
    return MoxControllerRegistry::get(MoxControllerId::PowerButton);
}

void MoxUiScreen::sendToController(OMEvent* event) {
    if (event == nullptr) return;
    // The atomic is read once, so the pointer tested is the pointer used even if another thread
    // sets a new controller. Without a controller the event is disposed of here.
    if (OMReactive* to = controller_)
        to->send(event);
    else
        event->destroyAfterDispatch();
}

// ---- soft keys ----------------------------------------------------------------

void MoxUiScreen::refreshSoftKeys(bool resize) {
    // All holders come off without drawing and only those of labelled keys go back, so no key of
    // the previous page remains.
    Lock guard(*this);
    for (PegWindow* h : holders_)
        if (h->Parent() == panel_) panel_->Remove(h, false);
    MoxUiWindow* w = windows_[currentIndex_];
    bool any = false;
    for (int i = 0; i < kSoftKeys; ++i) {
        // Keys keep their places: with only 0 and 3 labelled, rows 1, 2 and 4 stay empty.
        if (w == nullptr || w->getSoftKey(i)->label == MoxUiWindow::kNoText) continue;
        updateSoftKey(i);
        panel_->Add(holders_[i], true);
        // Must follow updateSoftKey, which writes the released colours; a key held down would
        // otherwise look released after a rebuild.
        setSoftKeyPressed(i, w->getSoftKeyState(i) != 0);
        any = true;
    }
    // With the keep flag set, even a call without resize goes on, because the panel may still have
    // to be attached.
    if (!resize && !keepPanel_) {
        panel_->Invalidate();
        panel_->Redraw();
        return;
    }
    PegMessage size(PM_SIZE, notebook_);
    if (any || keepPanel_) {
        size.Rect = pageRect_;
        // The notebook narrows before the panel is added, and in the other branch the panel goes
        // before the notebook widens, so they do not overlap. The size message is skipped when the
        // width is already right.
        if (notebook_->GetReal() != pageRect_) notebook_->Message(size);
        if (panel_->Parent() != this) {
            AddToEnd(panel_, true);
        } else {
            // The panel stays: its keys changed (perhaps to none), so it is drawn again.
            panel_->Invalidate();
            panel_->Redraw();
        }
    } else {
        if (panel_->Parent() == this) Remove(panel_, true);
        size.Rect = fullRect_;
        if (notebook_->GetReal() != fullRect_) notebook_->Message(size);
    }
}

void MoxUiScreen::updateSoftKey(int key) {
    Lock guard(*this);
    MoxUiWindow* w = windows_[currentIndex_];
    if (key < 0 || key >= kSoftKeys || w == nullptr) return;
    const MoxUiSoftKey* k = w->getSoftKey(key);
    buttons_[key]->SetTextId(k->label);
    // The colours are indexed by the kit's colour numbers: 0 normal, 1 selected, 2 normal text, 3
    // selected text.
    for (int c = 0; c < 4; ++c) buttons_[key]->SetColor(c, k->colours[c]);
}

void MoxUiScreen::setSoftKeyPressed(int key, bool pressed) {
    Lock guard(*this);
    MoxUiWindow* w = windows_[currentIndex_];
    if (key < 0 || key >= kSoftKeys || w == nullptr || buttons_[key] == nullptr) return;
    const MoxUiSoftKey* k = w->getSoftKey(key);
    // The pressed look comes from putting the selected colours into the normal entries, so it does
    // not depend on the button's own state. Releasing puts colours 0 and 2 back.
    buttons_[key]->SetColor(PCI_NORMAL, pressed ? k->colours[1] : k->colours[0]);
    buttons_[key]->SetColor(PCI_NTEXT, pressed ? k->colours[3] : k->colours[2]);
    buttons_[key]->Redraw();
}

bool MoxUiScreen::isSoftKeyPanelShown() const {
    return panel_ != nullptr && panel_->Parent() == this;
}

PegMLTextButton* MoxUiScreen::getSoftKeyButton(int key) const {
    return key >= 0 && key < kSoftKeys ? buttons_[key] : nullptr;
}

// ---- pop-up and dialogs ---------------------------------------------------------

int MoxUiScreen::popUpWidth(int16_t titleId) const {
    // The result is used as the right edge of a rectangle starting at 0. A title of 100 pixels
    // gives 116, raised to 240; 300 gives 316; 400 gives 416, cut to 319.
    const PEGCHAR* title = lookupUiText(titleId);
    int width = PegFontTable::TextWidth(title, PegFontTable::Get(PegFontTable::kDefaultTitleFont)) + 16;
    // Never wider than the screen, however long the title.
    return std::min(std::max(width, kMinPopUpWidth), static_cast<int>(fullRect_.Width()) - 1);
}

void MoxUiScreen::openPopUp(MoxUiPopUp* popUp) {
    // Callers check under the lock that no pop-up is open, since the old pointer is overwritten
    // here.
    popUp_ = popUp;
    popUp->setScreen(this);
    // Centred on the screen (it sized its height to the message).
    PegRect r = popUp->GetReal();
    int left = fullRect_.wLeft + (fullRect_.Width() - r.Width()) / 2;
    // A message taller than the screen keeps its title bar on it.
    int top = std::max<int>(fullRect_.wTop, fullRect_.wTop + (fullRect_.Height() - r.Height()) / 2);
    // With the screen at (0, 0), a box 200 high covers rows 20..219. One 300 high would start at
    // -30, so it is held at 0 and runs off the bottom instead.
    popUp->Resize(PegRect(left, top, left + r.Width() - 1, top + r.Height() - 1));
    Add(popUp, true);
    if (pm_ != nullptr) pm_->SetFocus(popUp);
}

void MoxUiScreen::showPopUp(int16_t messageId, int16_t titleId, uint32_t closeMask, uint16_t style, int colourType) {
    Lock guard(*this);
    if (popUp_ != nullptr) return;
    openPopUp(new MoxUiPopUp(PegRect(0, 0, popUpWidth(titleId), 0), messageId, windows_[currentIndex_], titleId,
                             closeMask, style, colourType));
}

void MoxUiScreen::showPopUp(const PEGCHAR* message, int16_t titleId, uint32_t closeMask, uint16_t style,
                            int colourType) {
    Lock guard(*this);
    if (popUp_ != nullptr) return;
    openPopUp(new MoxUiPopUp(PegRect(0, 0, popUpWidth(titleId), 0), message != nullptr ? message : u"",
                             windows_[currentIndex_], titleId, closeMask, style, colourType));
}

void MoxUiScreen::showPopUp(const MoxString& message, int16_t titleId, uint32_t closeMask, uint16_t style,
                            int colourType) {
    showPopUp(reinterpret_cast<const PEGCHAR*>(message.getBuffer()), titleId, closeMask, style, colourType);
}

void MoxUiScreen::closePopUp() {
    Lock guard(*this);
    MoxUiPopUp* popUp = popUp_;
    if (popUp == nullptr) return;
    // Cleared before Remove, which then does not treat the box as an open overlay and leaves the
    // focus to the call at the end. It also lets focusCurrentPage pass over a box that is still
    // attached while it waits for deletion.
    popUp_ = nullptr;
    // A box whose deletion is put off may still be inside its key handler; without screen and
    // owner it can neither close again nor forward keys.
    popUp->setScreen(nullptr);
    popUp->clearPopUpOwner();
    if (pm_ != nullptr && pm_->IsDispatching()) {
        // Closed from a key handler, possibly its own: delete it from the loop.
        pm_->DestroyLater(popUp);
    } else {
        Remove(popUp, true);
        delete popUp;
    }
    focusCurrentPage();
}

void MoxUiScreen::openDialog(Dialog which, MoxUiDialogBox* dialog) {
    // The value indexes dialogs_, so anything but the two known kinds is refused.
    if (dialog == nullptr || (which != RepairCodeDialog && which != ResistanceCalculatorDialog)) return;
    Lock guard(*this);
    // Recorded before the dialog is added, so Remove recognises it from the moment it is a child.
    dialogs_[which] = dialog;
    PegRect r = dialog->GetReal();
    int left = fullRect_.wLeft + (fullRect_.Width() - r.Width()) / 2;
    int top = fullRect_.wTop + (fullRect_.Height() - r.Height()) / 2;
    dialog->Resize(PegRect(left, top, left + r.Width() - 1, top + r.Height() - 1));
    Add(dialog, true);
    if (pm_ != nullptr) pm_->SetFocus(dialog);
}

MoxUiDialogBox* MoxUiScreen::getDialog(Dialog which) const {
    return which == RepairCodeDialog || which == ResistanceCalculatorDialog ? dialogs_[which] : nullptr;
}

PegThing* MoxUiScreen::Remove(PegThing* what, bool draw) {
    Lock guard(*this);
    bool overlay = false;
    // The pointer is cleared before the kit removes the child, so the focus search below cannot
    // choose the overlay that is leaving.
    if (what != nullptr && what == popUp_) {
        popUp_ = nullptr;
        overlay = true;
    }
    for (MoxUiDialogBox*& d : dialogs_)
        if (what != nullptr && what == d) {
            d = nullptr;  // it ends itself; nothing may point at it afterwards
            overlay = true;
        }
    PegThing* removed = PegWindow::Remove(what, draw);
    // The focus moves only if something was really removed. When a dialog leaves under an open
    // pop-up, the pop-up keeps it. The removed object is handed back, not deleted.
    if (overlay && removed != nullptr) focusCurrentPage();
    return removed;
}

void MoxUiScreen::resetCaptureCounter() {
    g_captureCounter = 1000;
}

int MoxUiScreen::screenDump() {
    Lock guard(*this);
    return captureScreen();
}

int MoxUiScreen::captureScreen() {
    Lock guard(*this);
    static constexpr const char* kFolder = "/data0/screens";
    // The user learns of a failure on the screen too, not only on the console.
    auto failed = [this](int error) {
        std::fflush(stdout);
        vfs::sync();
        showPopUp(getErrorTextId(error), kCaptureErrorTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc,
                  FF_RAISED, 1);
        return error;
    };
    uint8_t* image = nullptr;
    size_t size = 0;
    PegScreen* display = PegThing::Screen();
    // The picture is taken before any file work, and with the lock held, so a pop-up reporting a
    // later failure is not in it.
    if (display == nullptr || display->GetBmp(PegRect(0, 0, 319, 239), &image, &size) != 0 || image == nullptr) {
        std::printf("MoxUiScreen::captureScreen: Error - no image of the screen\n");
        return failed(err::GuiOperation);
    }
    // Frees the image on each way out from here on.
    std::unique_ptr<uint8_t[]> release(image);
    MoxFileSystemMounter::getInstance().MountReadWriteFileSystem("WLFSDev1:a", "/data0", "ffs", nullptr, true);
    // A folder left by an earlier capture is fine, so EEXIST does not count as a failure.
    if (vfs::mkdir(kFolder, 0777) != 0 && errno != EEXIST) {
        // Saved at once, because printf may change errno.
        int mkdirError = errno;
        std::printf("MoxUiScreen::keyHandler: mkdir %s failed, errno %d!\n", kFolder, mkdirError);
        return failed(err::FileOpen);
    }
    char name[200];
    // The counter goes up before use, so the first name after 1000 is screen1001.bmp. %03u is only
    // a minimum width, and four digits print in full.
    std::snprintf(name, sizeof name, "%s/screen%03u.bmp", kFolder, static_cast<unsigned>(++g_captureCounter));
    std::printf("MoxUiScreen::keyHandler: Opening file %s\n", name);
    // The numbers begin again at every start: a file of that name from an
    // earlier start is written over.
    FILE* file = vfs::fopen(name, "wb");
    // After a failed open the steps below still run, but their null tests skip the file calls; the
    // outcome is sorted out once at the end.
    int openError = file == nullptr ? errno : 0;
    std::printf("MoxUiScreen::keyHandler: Writing file %s\n", name);
    // Cleared so that a short write does not report an errno left by an earlier call.
    errno = 0;
    bool written = file != nullptr && std::fwrite(image, 1, size, file) == size;
    int writeError = written ? 0 : errno;
    std::printf("MoxUiScreen::keyHandler: Flushing file %s\n", name);
    // fwrite may only have filled the stream's buffer, so a full disk can first show here. It
    // counts as a write error, and an errno already kept from fwrite is not replaced.
    bool flushed = file != nullptr && std::fflush(file) == 0;
    if (!flushed && writeError == 0) writeError = errno;
    std::printf("MoxUiScreen::keyHandler: Closing file %s\n", name);
    // The file is closed even after a failed write, so the handle is not lost.
    bool closed = file != nullptr && std::fclose(file) == 0;
    int closeError = closed ? 0 : errno;
    int error = 0;
    // The earliest failed step decides the number: open, then write or flush, then close.
    if (file == nullptr) {
        std::printf("MoxUiScreen::captureScreen: Error - Unable to open file %s, errno %d\n", name, openError);
        error = err::FileOpen;
    } else if (!written || !flushed) {
        std::printf("MoxUiScreen::captureScreen: Error - Unable to write file %s, errno %d\n", name, writeError);
        error = err::FileWrite;
    } else if (!closed) {
        std::printf("MoxUiScreen::captureScreen: Error - Unable to close file %s, errno %d\n", name, closeError);
        error = err::FileClose;
    }
    // A half-written image must not pass for a capture.
    if (error != 0 && file != nullptr) vfs::unlink(name);
    if (error != 0) return failed(error);
    std::fflush(stdout);
    vfs::sync();
    return 0;
}

// ---- kit messages -------------------------------------------------------------

int MoxUiScreen::Message(const PegMessage& msg) {
    Lock guard(*this);
    switch (msg.wType) {
        case PM_NONCURRENT:
            return 0;  // the screen stays the current window
        case PM_KEY:
            keyHandler(msg);
            return 0;
        case kPageSelectSignal:
            // The notebook has already changed its page, so only the index and the keys follow;
            // selectPage would select it a second time.
            setCurrentIndex(msg.iData & 0xff);
            if ((msg.iData & 0xff) == 0)
                if (MoxUiVelmorWindows* velmor = MoxUiVelmorWindows::installed()) velmor->wakeHomePageStatistics();
            refreshSoftKeys(true);
            return 0;
        default:
            return PegWindow::Message(msg);
    }
}

/*
 * Runs the full-screen window that shows either a notebook of pages or one single window in its
 * place. Page lookups ask the single window first and the notebook second, under a lock that
 * covers both this screen and the kit. A system stop message deletes whatever is shown and becomes
 * the single window. Messages all enter through keyHandler, which keeps the power key for itself
 * and passes the rest to PegWindow.
 */
#include "ui/MoxUiScreen.h"

#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMessageWindow.h"
#include "platform/gui/PegNotebook.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/oxf/OMReactive.h"

// Takes the screen's own lock first and the kit's second, and the destructor releases them in
// reverse. Code that needs both must keep this order, or two tasks can each wait for the other.
MoxUiScreen::ScreenLock::ScreenLock(MoxUiScreen& s) : screen(s) {
    screen.lock_.Lock();
    PegLock::Kit().Lock();
}

MoxUiScreen::ScreenLock::~ScreenLock() {
    PegLock::Kit().Unlock();
    screen.lock_.Unlock();
}

MoxUiScreen::MoxUiScreen(PegPresentationManager* pm)
    : PegWindow(PegRect(0, 0, PegKit::kScreenWidth - 1, PegKit::kScreenHeight - 1), FF_NONE) {
    lock_.Open();
    notebook_ = new PegNotebook(GetClient(), NS_TOPTABS | NS_TEXTTABS | FF_NONE, 1);
    Add(notebook_, false);
    if (pm != nullptr) pm->Add(this);
}

MoxUiScreen::~MoxUiScreen() {
    lock_.Close();
}

void MoxUiScreen::setController(OMReactive* controller) {
    // A null is ignored, so a controller once set can be replaced here but not cleared.
    if (controller == nullptr) return;
    ScreenLock guard(*this);
    controller_ = controller;
}

// A single window counts as page 0: while it is shown, index 0 returns it and index 1 returns
// null, whatever the notebook held before.
PegThing* MoxUiScreen::getWindow(int index) {
    if (index < 0 || index >= kMaxPages) return nullptr;
    ScreenLock guard(*this);
    if (single_ != nullptr) return index == 0 ? single_ : nullptr;
    if (notebook_ == nullptr || index >= notebook_->PageCount()) return nullptr;
    return notebook_->GetPageClient(index);
}

PegThing* MoxUiScreen::getCurrentWindow() {
    ScreenLock guard(*this);
    if (single_ != nullptr) return single_;
    if (notebook_ == nullptr) return nullptr;
    return notebook_->GetPageClient(notebook_->GetCurrentPage());
}

// Takes no lock itself, so the caller must hold ScreenLock. Each window is removed from its parent
// before it is deleted, and both pointers end up null.
void MoxUiScreen::clearPages() {
    if (single_ != nullptr) {
        PegThing* old = single_;
        single_ = nullptr;
        Remove(old, false);
        delete old;
    }
    if (notebook_ != nullptr) {
        Remove(notebook_, false);
        delete notebook_;
        notebook_ = nullptr;
    }
}

void MoxUiScreen::showSystemStopMessage(MoxController*, short titleTextId, short messageTextId,
                                        const MoxString* extra) {
    // Writing the stop to the event log and switching the battery supply off
    // join here when the event log and the IO pins exist.
    ScreenLock guard(*this);
    clearPages();
    auto* window = new PegMessageWindow(GetReal(), titleTextId, messageTextId, FF_THICK | TJ_CENTER);
    window->SetMessageFont(34);
    // The extra text goes after the message with a bar between them; without it the window keeps
    // the text of messageTextId.
    if (extra != nullptr && extra->length() > 0) {
        MoxString text;
        text.loadText(messageTextId);
        text += MoxString("|");
        text += *extra;
        window->SetMessage(reinterpret_cast<const PEGCHAR*>(text.getBuffer()));
    }
    window->Resize(GetReal());  // full screen, whatever the message's length
    // From here getWindow(0) and getCurrentWindow return the message, and the next clearPages
    // deletes it.
    single_ = window;
    Add(window);
    Invalidate();
}

int MoxUiScreen::keyHandler(const PegMessage& msg) {
    if (msg.wType == PM_KEY && msg.iData == kPowerKey) {
        // Both key interrupts go off before the event is sent. The key counts as handled even when
        // no receiver is set.
        KeypadAccess::enableKeypadInterrupt(false);
        KeypadAccess::enableTestKeyInterrupt(false);
        if (OMReactive* receiver = powerKeyReceiver_) receiver->gen(new EvMoxPowerButtonOff());
        return 0;
    }
    return PegWindow::Message(msg);
}

int MoxUiScreen::Message(const PegMessage& msg) {
    return keyHandler(msg);
}

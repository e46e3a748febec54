/*
 * Runs the message loop and keeps track of the input focus. Execute and DispatchPending take
 * messages off the kit's queue and hand each to Dispatch while holding the kit lock. Dispatch
 * deals with exit, destroy, redraw and language messages itself and passes others to their target,
 * else to the focus, else to the manager. SetFocus keeps the focus pointer, the current status
 * along its path and each parent's remembered child in step, while ThingRemoved and ThingDestroyed
 * move the focus off things that leave the tree.
 */
#include "platform/gui/PegPresentationManager.h"

#include <vector>

#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegScreen.h"

PegPresentationManager::PegPresentationManager(const PegRect& rect) : PegWindow(rect, FF_NONE), mDrawArea(rect) {
    mType = TYPE_PRESENTATION;
    mwStatus = PSF_VISIBLE;
    muColors[PCI_NORMAL] = BLACK;
}

PegPresentationManager::~PegPresentationManager() {
    PegLockGuard g;
    // With no focus set, ThingRemoved returns at once instead of moving the focus to a sibling
    // that is about to be deleted as well.
    mpFocus = nullptr;
    // Children go first while the kit still knows this manager.
    while (mpFirst != nullptr) delete mpFirst;
}

void PegPresentationManager::Add(PegThing* what, bool draw) {
    if (what == nullptr) return;
    PegLockGuard g;
    PegWindow::Add(what, draw);
    // A thing that accepts the focus gets it as soon as it is added, so a new window takes over
    // the input.
    if (what->Status() & PSF_ACCEPTS_FOCUS) SetFocus(what);
}

void PegPresentationManager::Center(PegThing* what) {
    if (what == nullptr) return;
    PegRect r = what->GetReal();
    int w = r.Width(), h = r.Height();
    int left = mReal.wLeft + (mReal.Width() - w) / 2;
    int top = mReal.wTop + (mReal.Height() - h) / 2;
    // The right and bottom edges belong to the rectangle, hence the - 1. On a 320 x 240 screen at
    // 0,0 a thing of 100 x 50 gets 110, 95, 209, 144.
    what->Resize(PegRect(left, top, left + w - 1, top + h - 1));
}

void PegPresentationManager::Destroy(PegThing* what) {
    if (what == nullptr || what == this) return;
    PegLockGuard g;
    if (what->Parent() != nullptr) what->Parent()->Remove(what, true);
    delete what;
}

// The thing leaves the tree now but is deleted only when the loop reaches the message, so a
// handler can ask for the end of its own thing and still return through it. If the thing is purged
// from the queue before that, this message goes too, as the purge also matches pSource.
void PegPresentationManager::DestroyLater(PegThing* what) {
    if (what == nullptr || what == this) return;
    PegLockGuard g;
    if (what->Parent() != nullptr) what->Parent()->Remove(what, true);
    PegMessage m(PM_DESTROY, this);
    m.pSource = what;
    PegKit::Post(m);
}

void PegPresentationManager::SetFocus(PegThing* what) {
    PegLockGuard g;
    // Pass the focus down to a remembered or first focusable child.
    while (what != nullptr && (what->Status() & PSF_KEEPS_CHILD_FOCUS)) {
        PegThing* next = nullptr;
        // The remembered child counts only while it still belongs to this parent; otherwise the
        // first child that accepts the focus is taken.
        if (what->mpLastFocus != nullptr && what->mpLastFocus->Parent() == what) next = what->mpLastFocus;
        for (PegThing* t = what->First(); next == nullptr && t != nullptr; t = t->Next())
            if (t->Status() & PSF_ACCEPTS_FOCUS) next = t;
        // Without a focusable child the container itself gets the focus.
        if (next == nullptr) break;
        what = next;
    }
    if (what == mpFocus) return;
    // Only things on one of the two paths are told. When the focus moves from a field in one list
    // to a field in another list of the same window, the first field and its list are left, the
    // second list and its field are entered, and the window hears nothing.
    std::vector<PegThing*> oldPath, newPath;
    for (PegThing* t = mpFocus; t != nullptr && t != this; t = t->Parent()) oldPath.push_back(t);
    for (PegThing* t = what; t != nullptr && t != this; t = t->Parent()) newPath.push_back(t);
    auto onPath = [](const std::vector<PegThing*>& path, PegThing* t) {
        for (PegThing* p : path)
            if (p == t) return true;
        return false;
    };
    // Set before the messages go out, so handlers see the new focus and a change made by one of
    // them can be noticed below.
    mpFocus = what;
    // Each level remembers its child on the path, so a later SetFocus on an ancestor that keeps
    // its child focus comes back here.
    for (PegThing* t = what; t != nullptr && t->Parent() != nullptr; t = t->Parent()) t->Parent()->mpLastFocus = t;
    // Leaving: innermost first.
    for (PegThing* t : oldPath)
        if (!onPath(newPath, t)) {
            t->RemoveStatus(PSF_CURRENT);
            t->Message(PegMessage(PM_NONCURRENT, t));
            if (mpFocus != what) return;  // a handler moved the focus on
        }
    // Entering: outermost first.
    for (auto it = newPath.rbegin(); it != newPath.rend(); ++it)
        if (!onPath(oldPath, *it)) {
            (*it)->AddStatus(PSF_CURRENT);
            (*it)->Message(PegMessage(PM_CURRENT, *it));
            // The nested SetFocus has sent its own messages; going on would mark things on an
            // outdated path as current.
            if (mpFocus != what) return;
        }
}

void PegPresentationManager::ThingRemoved(PegThing* what, PegThing* parent) {
    // Called once `what` is unlinked from `parent`.
    if (mpFocus == nullptr || (mpFocus != what && !what->IsAncestorOf(mpFocus))) return;
    // The removed part is already unlinked, so this clears the status only from the focus up to
    // the removed thing. The old parents keep theirs.
    for (PegThing* t = mpFocus; t != nullptr; t = t->Parent()) t->RemoveStatus(PSF_CURRENT);
    // The parent stands in as the focus without a message, so that SetFocus below starts from the
    // path still marked current and tells those things if the focus goes elsewhere.
    mpFocus = (parent == this) ? nullptr : parent;
    // The focus goes to the parent, or to the top window when the parent is
    // the screen or not shown.
    PegThing* next = parent;
    if (next == this || next == nullptr || !next->IsVisible()) {
        next = nullptr;
        for (PegThing* t = First(); t != nullptr; t = t->Next())
            if (t->Status() & PSF_ACCEPTS_FOCUS) {
                next = t;
                break;
            }
    }
    if (next != nullptr) SetFocus(next);
}

void PegPresentationManager::ThingDestroyed(PegThing* what) {
    // Only forgets the pointer; no message is sent and no new focus is chosen.
    if (mpFocus == what) mpFocus = nullptr;
}

void PegPresentationManager::Draw() {
    BeginDraw();
    Bar(mReal, muColors[PCI_NORMAL]);
    DrawChildren();
    EndDraw();
}

void PegPresentationManager::DrawArea(const PegRect& area) {
    PegScreen* s = Screen();
    if (s == nullptr) return;
    PegRect a = area & mReal;
    if (a.IsEmpty()) return;
    PegLockGuard g;
    s->BeginDraw(this);
    s->Invalidate(a);
    // The draw area is narrowed for this one pass and then put back, so later drawing is not
    // limited to it.
    PegRect saved = mDrawArea;
    mDrawArea = a;
    Draw();
    mDrawArea = saved;
    s->EndDraw();
}

void PegPresentationManager::broadcast(PegThing* root, const PegMessage& msg) {
    // The tree is listed in full before the first message goes out, so things added by a handler
    // do not disturb the walk and do not get this message.
    std::vector<PegThing*> all;
    std::vector<PegThing*> stack{root};
    while (!stack.empty()) {
        PegThing* t = stack.back();
        stack.pop_back();
        all.push_back(t);
        for (PegThing* c = t->First(); c != nullptr; c = c->Next()) stack.push_back(c);
    }
    for (PegThing* t : all) {
        PegMessage m = msg;
        m.pTarget = t;
        if (t != this) t->Message(m);
    }
}

int PegPresentationManager::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_DRAW:
            // An empty rectangle asks for the whole screen.
            DrawArea(msg.Rect.IsEmpty() ? mReal : msg.Rect);
            return 0;
        case PM_KEY:
            return 0;  // nobody used it
        case PM_TIMER:
            return 0;
        default:
            return PegWindow::Message(msg);
    }
}

bool PegPresentationManager::IsDispatching() const {
    // The depth alone would also be above zero for another task while the kit's task dispatches;
    // holding the lock ties the answer to the caller.
    return PegLock::Kit().HeldByMe() && miDispatchDepth > 0;
}

bool PegPresentationManager::Dispatch(const PegMessage& msg) {
    PegLockGuard g;
    // Lowers the depth on every way out of Dispatch. It is a count because a handler may dispatch
    // again from inside.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(miDispatchDepth);
    switch (msg.wType) {
        case PM_EXIT:
            return false;
        case PM_DESTROY:
            // The manager does not delete itself through a message.
            if (msg.pSource != nullptr && msg.pSource != this) {
                if (msg.pSource->Parent() != nullptr) msg.pSource->Parent()->Remove(msg.pSource, true);
                delete msg.pSource;
            }
            return true;
        case PM_DRAW:
            if (msg.pTarget == nullptr || msg.pTarget == this)
                Message(msg);
            else
                msg.pTarget->Message(msg);
            return true;
        case PM_LANGUAGE_CHANGE:
            if (msg.pTarget == nullptr)
                broadcast(this, msg);
            else
                msg.pTarget->Message(msg);
            return true;
        default:
            break;
    }
    // A key without a target goes to the focus; with no focus it ends at the manager, which drops
    // it.
    PegThing* target = msg.pTarget;
    if (target == nullptr) target = mpFocus;
    if (target == nullptr) target = this;
    target->Message(msg);
    return true;
}

int PegPresentationManager::Execute() {
    PegMessageQueue* q = PegKit::Queue();
    if (q == nullptr) return 0;
    // Each message is taken off the queue under the kit lock it is
    // dispatched under: a show call on another task that destroys its target
    // in between purges it from the queue instead of leaving it to reach a
    // freed thing.
    while (q->WaitForMessage()) {
        // Taken only after the wait, so other tasks can use the kit while the loop is idle.
        PegLockGuard g;
        PegMessage msg;
        // The wake-up belonged to a purged message, so wait again.
        if (!q->TakeFront(&msg)) continue;
        if (!Dispatch(msg)) break;
    }
    return 0;
}

// Returns how many messages were taken, the exit message included. With three queued and the
// second an exit, the result is 2 and the third stays in the queue.
int PegPresentationManager::DispatchPending() {
    PegMessageQueue* q = PegKit::Queue();
    if (q == nullptr) return 0;
    int n = 0;
    PegMessage msg;
    for (;;) {
        PegLockGuard g;  // taken and dispatched under one hold, as in Execute
        if (!q->TryPop(&msg)) break;
        ++n;
        if (!Dispatch(msg)) break;
    }
    return n;
}

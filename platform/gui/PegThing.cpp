/*
 * Implements the base of the widget tree: child links, geometry, clipping, painting helpers, text
 * and default message handling. Children form a singly linked list whose first entry lies on top.
 * Redraw hands an area straight to the presentation manager, while Invalidate queues a PM_DRAW
 * message. Draw works between BeginDraw and EndDraw, and its helpers clip to ClipRect. Add,
 * AddToEnd, Remove, Resize and the destructor hold a PegLockGuard while they change the tree or
 * its geometry.
 */
#include "platform/gui/PegThing.h"

#include <algorithm>
#include <vector>

#include "platform/gui/PegClipCount.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegScreen.h"
#include "platform/gui/PegTextLayout.h"
#include "platform/gui/PegTextTable.h"

PegThing::PegThing(const PegRect& rect, uint16_t id, uint16_t style)
    : mReal(rect), mwId(id), mwStyle(style), mwStatus(PSF_SELECTABLE | PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS) {
    InitClient();
}

// Deleting a thing deletes its whole subtree. It leaves its parent first, which hides the subtree,
// so the children then go without a redraw for each.
PegThing::~PegThing() {
    PegLockGuard g;
    if (mpParent != nullptr) mpParent->Remove(this, IsVisible());
    while (mpFirst != nullptr) delete mpFirst;  // each child unlinks itself
    if (PegMessageQueue* q = PegKit::Queue()) {
        // Timers and queued messages refer to the thing by pointer and must go before its memory
        // does.
        q->KillTimers(this);
        q->Purge(this);
    }
    PegPresentationManager* pm = Presentation();
    // The presentation manager is a thing too and must not be told of its own end.
    if (pm != nullptr && pm != this) pm->ThingDestroyed(this);
}

PegPresentationManager* PegThing::Presentation() {
    return PegKit::Presentation();
}
PegScreen* PegThing::Screen() {
    return PegKit::Screen();
}

// ---- children ---------------------------------------------------------------

void PegThing::Add(PegThing* what, bool draw) {
    // Adding an ancestor would close a loop in the tree, and walks up the parents would never end.
    if (what == nullptr || what == this || what->IsAncestorOf(this)) return;
    PegLockGuard g;
    // A thing has one parent at most, so it leaves the old one first. This also works when that
    // parent is this thing: the child then moves to the front.
    if (what->mpParent != nullptr) what->mpParent->Remove(what, false);
    what->mpNext = mpFirst;
    mpFirst = what;
    what->mpParent = this;
    if (IsVisible()) {
        // Has to come before Redraw, which ignores things that are not visible.
        what->setVisibleTree(true);
        if (draw) what->Redraw();
    }
}

// Like Add, but the child goes last in the list, so it is painted first and lies beneath its
// siblings.
void PegThing::AddToEnd(PegThing* what, bool draw) {
    if (what == nullptr || what == this || what->IsAncestorOf(this)) return;
    PegLockGuard g;
    if (what->mpParent != nullptr) what->mpParent->Remove(what, false);
    what->mpNext = nullptr;
    what->mpParent = this;
    if (mpFirst == nullptr) {
        mpFirst = what;
    } else {
        PegThing* t = mpFirst;
        while (t->mpNext != nullptr) t = t->mpNext;
        t->mpNext = what;
    }
    if (IsVisible()) {
        what->setVisibleTree(true);
        if (draw) what->Redraw();
    }
}

// The list has no back links, so the entry before the child is searched for. Both pointers of the
// child are cleared, which marks it as free to be added elsewhere.
void PegThing::unlink(PegThing* child) {
    if (mpFirst == child) {
        mpFirst = child->mpNext;
    } else {
        for (PegThing* t = mpFirst; t != nullptr; t = t->mpNext)
            if (t->mpNext == child) {
                t->mpNext = child->mpNext;
                break;
            }
    }
    child->mpNext = nullptr;
    child->mpParent = nullptr;
}

// Does not delete: the thing and its children stay whole and pass to the caller. Null means that
// it was not a child of this thing.
PegThing* PegThing::Remove(PegThing* what, bool draw) {
    if (what == nullptr || what->mpParent != this) return nullptr;
    PegLockGuard g;
    // Visibility and area are read before unlink, because VisibleRect clips by walking up the
    // parents and those are gone afterwards.
    bool wasVisible = what->IsVisible();
    PegRect area = what->VisibleRect();
    // The remembered focus may be deep inside the removed subtree; kept, it could outlive the
    // thing it points to.
    if (mpLastFocus != nullptr && (mpLastFocus == what || what->IsAncestorOf(mpLastFocus))) mpLastFocus = nullptr;
    PegPresentationManager* pm = Presentation();
    unlink(what);
    if (pm != nullptr) pm->ThingRemoved(what, this);
    if (wasVisible) {
        what->setVisibleTree(false);
        // Runs after unlink, so the area is painted without the removed thing.
        if (draw && pm != nullptr) pm->DrawArea(area);
    }
    return what;
}

int PegThing::ChildCount() const {
    int n = 0;
    for (PegThing* t = mpFirst; t != nullptr; t = t->mpNext) ++n;
    return n;
}

bool PegThing::IsAncestorOf(const PegThing* other) const {
    for (const PegThing* p = other != nullptr ? other->mpParent : nullptr; p != nullptr; p = p->mpParent)
        if (p == this) return true;
    return false;
}

// The flag changes before the message is sent, so a handler of PM_SHOW or PM_HIDE already sees the
// new state. Parents are told before their children.
void PegThing::setVisibleTree(bool visible) {
    if (visible)
        mwStatus |= PSF_VISIBLE;
    else
        mwStatus &= static_cast<uint16_t>(~PSF_VISIBLE);
    Message(PegMessage(visible ? PM_SHOW : PM_HIDE, this));
    for (PegThing* t = mpFirst; t != nullptr;) {
        // Fetched beforehand, since a child that removes itself in its handler has its mpNext
        // cleared.
        PegThing* next = t->mpNext;
        t->setVisibleTree(visible);
        t = next;
    }
}

// ---- geometry ---------------------------------------------------------------

int PegThing::FrameWidth() const {
    switch (mwStyle & FF_MASK) {
        case FF_THIN:
            return 1;
        case FF_RAISED:
        case FF_RECESSED:
            return 2;
        case FF_THICK:
            // The sum of the rings DrawFrame paints: outline 1, bevel 1, grey band 2, inner bevel
            // 1.
            return 5;
        default:
            return 0;
    }
}

void PegThing::InitClient() {
    mClient = mReal.Inset(FrameWidth());
}

// Children keep their size and their offset from the top-left corner: if the left edge goes from
// 10 to 15, a child at 20 goes to 25. Nothing is painted here; the PM_SIZE handler does that.
void PegThing::Resize(const PegRect& rect) {
    PegLockGuard g;
    int dx = rect.wLeft - mReal.wLeft, dy = rect.wTop - mReal.wTop;
    mReal = rect;
    InitClient();
    if (dx != 0 || dy != 0)
        for (PegThing* t = mpFirst; t != nullptr; t = t->mpNext) t->Resize(t->mReal.Shifted(dx, dy));
}

// Cuts the rectangle by each ancestor in turn. A child marked PSF_NONCLIENT may lie on its
// parent's frame, so it is cut by the parent's full rectangle instead of the client area. The
// variable child trails p by one level, because the flag belongs to the lower of the two.
PegRect PegThing::VisibleRect() const {
    PegRect r = mReal;
    const PegThing* child = this;
    for (const PegThing* p = mpParent; p != nullptr; child = p, p = p->mpParent)
        r = r & ((child->mwStatus & PSF_NONCLIENT) ? p->mReal : p->mClient);
    return r;
}

PegRect PegThing::ClipRect() const {
    PegScreen* s = Screen();
    // An open bitmap draw has its own area, so position and visibility on the screen do not count.
    if (s != nullptr && s->DrawingToBitmap()) return s->DrawingRect();
    PegRect r = VisibleRect();
    if (PegPresentationManager* pm = Presentation()) r = r & pm->DrawingArea();
    if (s != nullptr) r = r & s->GetRect();
    return r;
}

// ---- drawing ----------------------------------------------------------------

void PegThing::BeginDraw() {
    if (PegScreen* s = Screen()) s->BeginDraw(this);
}

void PegThing::EndDraw() {
    if (PegScreen* s = Screen()) s->EndDraw();
}

void PegThing::Invalidate() {
    Invalidate(mReal);
}

// Only queues the area, cut to what can be seen; nothing is posted when that leaves an empty
// rectangle.
void PegThing::Invalidate(const PegRect& rect) {
    if (!IsVisible() || !PegKit::IsRunning()) return;
    PegMessage m(PM_DRAW, Presentation());
    m.Rect = rect & VisibleRect();
    if (!m.Rect.IsEmpty()) PegKit::Post(m);
}

void PegThing::Redraw() {
    PegPresentationManager* pm = Presentation();
    if (!IsVisible() || pm == nullptr) return;
    pm->DrawArea(VisibleRect());
}

void PegThing::Draw() {
    BeginDraw();
    DrawFrame();
    DrawChildren();
    EndDraw();
}

void PegThing::DrawChildren() {
    PegRect clip = ClipRect();
    if (clip.IsEmpty()) return;
    // The list can only be walked forwards, so it is copied to be painted in reverse.
    std::vector<PegThing*> order;
    for (PegThing* t = mpFirst; t != nullptr; t = t->mpNext) order.push_back(t);
    // Back to front: the first child is drawn last, on top.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if ((*it)->IsVisible() && (*it)->mReal.Overlap(clip)) (*it)->Draw();
}

void PegThing::DrawFrame(bool fill) {
    PegRect r = mReal;
    switch (mwStyle & FF_MASK) {
        case FF_THIN:
            Rectangle(r, PegBrush{BLACK, WHITE, 1, false});
            break;
        case FF_RAISED:
        case FF_RECESSED: {
            // Raised and recessed share the code with the colours swapped: light at the top left
            // looks raised, dark looks sunken.
            bool raised = (mwStyle & FF_MASK) == FF_RAISED;
            PegColorValue tl1 = raised ? WHITE : DARKGRAY, br1 = raised ? BLACK : WHITE;
            PegColorValue tl2 = raised ? LIGHTGRAY : BLACK, br2 = raised ? DARKGRAY : LIGHTGRAY;
            Line(r.wLeft, r.wTop, r.wRight, r.wTop, tl1);
            Line(r.wLeft, r.wTop, r.wLeft, r.wBottom, tl1);
            // Drawn after the top and left lines, so the two shared corners take the bottom-right
            // colour.
            Line(r.wLeft, r.wBottom, r.wRight, r.wBottom, br1);
            Line(r.wRight, r.wTop, r.wRight, r.wBottom, br1);
            PegRect i = r.Inset(1);
            Line(i.wLeft, i.wTop, i.wRight, i.wTop, tl2);
            Line(i.wLeft, i.wTop, i.wLeft, i.wBottom, tl2);
            Line(i.wLeft, i.wBottom, i.wRight, i.wBottom, br2);
            Line(i.wRight, i.wTop, i.wRight, i.wBottom, br2);
            break;
        }
        case FF_THICK: {
            Rectangle(r, PegBrush{BLACK, WHITE, 1, false});
            PegRect i = r.Inset(1);
            Line(i.wLeft, i.wTop, i.wRight, i.wTop, WHITE);
            Line(i.wLeft, i.wTop, i.wLeft, i.wBottom, WHITE);
            Line(i.wLeft, i.wBottom, i.wRight, i.wBottom, DARKGRAY);
            Line(i.wRight, i.wTop, i.wRight, i.wBottom, DARKGRAY);
            Rectangle(r.Inset(2), PegBrush{LIGHTGRAY, WHITE, 2, false});
            PegRect k = r.Inset(4);
            Line(k.wLeft, k.wTop, k.wRight, k.wTop, DARKGRAY);
            Line(k.wLeft, k.wTop, k.wLeft, k.wBottom, DARKGRAY);
            Line(k.wLeft, k.wBottom, k.wRight, k.wBottom, WHITE);
            Line(k.wRight, k.wTop, k.wRight, k.wBottom, WHITE);
            break;
        }
        default:
            break;
    }
    // Things that paint their own background pass false, so the client area is not filled twice.
    if (fill) Bar(mClient, muColors[PCI_NORMAL]);
}

void PegThing::Bar(const PegRect& rect, PegColorValue color) {
    if (PegScreen* s = Screen()) s->Bar(ClipRect(), rect, color);
}

void PegThing::Line(int x1, int y1, int x2, int y2, PegColorValue color, int width) {
    if (PegScreen* s = Screen()) s->Line(ClipRect(), x1, y1, x2, y2, color, width);
}

void PegThing::Rectangle(const PegRect& rect, const PegBrush& brush) {
    if (PegScreen* s = Screen()) s->Rectangle(ClipRect(), rect, brush);
}

void PegThing::DrawText(PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font, int count) {
    PegScreen* s = Screen();
    if (s == nullptr) return;
    s->DrawText(ClipRect(), where, text, color, font, count);
    if (PegClipCount::Enabled()) PegClipCount::CheckLine(this, text, text, count, where, font, VisibleRect());
}

void PegThing::Bitmap(PegPoint where, const PegBitmap* bitmap) {
    if (PegScreen* s = Screen()) s->Bitmap(ClipRect(), where, bitmap);
}

void PegThing::DrawFocusIndicator(const PegRect& rect) {
    if (PegScreen* s = Screen()) s->DottedRectXOR(ClipRect(), rect);
}

void PegThing::DrawTextLines(const PegRect& area, const PEGCHAR* text, const PegColor& color, const PegFont* font,
                             uint16_t align, PEGCHAR separator, bool wrap, bool vcenter, int firstLine) {
    PegScreen* s = Screen();
    if (s == nullptr || text == nullptr || font == nullptr || area.IsEmpty()) return;
    auto lines = PegTextLayout::Split(text, separator, font, wrap ? area.Width() : -1);
    int h = font->uHeight;
    // Lines scrolled off the top do not count for the centring: two lines of height 10 in an area
    // 30 high start 5 below its top.
    int shown = static_cast<int>(lines.size()) - firstLine;
    int y = area.wTop;
    if (vcenter && shown > 0) y = area.wTop + (area.Height() - shown * h) / 2;
    PegRect clip = ClipRect() & area;
    // The clipping count's box, worked out only while the count is on: a
    // redraw without it costs what it did before the count.
    const bool counting = PegClipCount::Enabled();
    PegRect box;
    if (counting) {
        box = area & VisibleRect();
        // A line cut at the bottom of a scrolling text is scrolled into view.
        if (ScrollsText()) box.wBottom = std::max(box.wBottom, static_cast<int16_t>(0x3fff));
    }
    int i = std::max(firstLine, 0);
    for (; i < static_cast<int>(lines.size()); ++i, y += h) {
        // Stops only when a line starts below the area; one that begins inside it is drawn and cut
        // by the clip.
        if (y > area.wBottom) break;
        const auto& l = lines[i];
        int w = PegFontTable::TextWidth(text + l.start, font, l.length);
        int x = area.wLeft;
        // Centre is tested first, and right counts only without left. With the area from 10 to 109
        // and a text 40 wide, centred text starts at 40 and right-aligned text at 70.
        if (align & TJ_CENTER)
            x = area.wLeft + (area.Width() - w) / 2;
        else if ((align & TJ_RIGHT) && !(align & TJ_LEFT))
            x = area.wRight - w + 1;
        PegPoint where{static_cast<int16_t>(x), static_cast<int16_t>(y)};
        s->DrawText(clip, where, text + l.start, color, font, l.length);
        if (counting) PegClipCount::CheckLine(this, text, text + l.start, l.length, where, font, box);
    }
    if (counting && !ScrollsText()) {
        // Carries on from the line where drawing stopped. Lines without ink are left out, as
        // nothing visible is lost with them.
        int hidden = 0;
        for (; i < static_cast<int>(lines.size()); ++i)
            if (!PegFontTable::InkBounds(text + lines[i].start, font, lines[i].length).IsEmpty()) ++hidden;
        PegClipCount::LinesCut(this, text, hidden, font, box);
    }
}

// ---- words, colours, font, text -------------------------------------------

void PegThing::SetStyle(uint16_t style) {
    mwStyle = style;
    // The frame width may have changed with the style. Children are not moved and nothing is
    // redrawn.
    InitClient();
}

bool PegThing::HasFocus() const {
    PegPresentationManager* pm = Presentation();
    return pm != nullptr && pm->GetCurrentThing() == this;
}

void PegThing::SetColor(int slot, PegColorValue color) {
    if (slot >= 0 && slot < PEG_COLOR_SLOTS) muColors[slot] = color;
}

PegColorValue PegThing::GetColor(int slot) const {
    return (slot >= 0 && slot < PEG_COLOR_SLOTS) ? muColors[slot] : 0;
}

void PegThing::SetFont(int font) {
    miFont = font;
}

const PegFont* PegThing::Font() const {
    return PegFontTable::Get(miFont);
}

// Text and id exclude each other, so each setter clears the other. The copy is complete before
// mText changes, so the argument may be the pointer GetText returned.
void PegThing::SetText(const PEGCHAR* text) {
    miTextId = -1;
    mText = text != nullptr ? std::u16string(text) : std::u16string();
}

void PegThing::SetTextId(int id) {
    miTextId = id;
    mText.clear();
}

// An id is looked up on each call and may give null; stored text is never null, only empty. A
// pointer to stored text holds only until the text is next changed.
const PEGCHAR* PegThing::GetText() const {
    if (miTextId != -1) return lookupUiText(miTextId);
    return mText.c_str();
}

int PegThing::TextLength() const {
    const PEGCHAR* t = GetText();
    int n = 0;
    while (t != nullptr && t[n] != 0) ++n;
    return n;
}

PegColor PegThing::TextColor(bool selected) const {
    return selected ? PegColor(muColors[PCI_STEXT], muColors[PCI_SELECTED])
                    : PegColor(muColors[PCI_NTEXT], muColors[PCI_NORMAL]);
}

// ---- signals, timers, messages --------------------------------------------

int PegThing::SendSignal(uint8_t code, int16_t data) {
    // A thing with id 0 stays silent, and so does a code whose bit is not set in the mask. The -1
    // tells the caller that nothing was sent.
    if (mwId == 0 || code > 15 || !(mwSignalMask & (1u << code))) return -1;
    PegThing* target = SignalTarget();
    if (target == nullptr) return -1;
    PegMessage m(SignalType(mwId, code), target, data);
    m.pSource = this;
    // A direct call, not a queued message: the target's handler runs before SendSignal returns,
    // and its result is passed back.
    return target->Message(m);
}

void PegThing::SetTimer(uint16_t id, int firstTicks, int periodTicks) {
    if (PegMessageQueue* q = PegKit::Queue()) q->SetTimer(this, id, firstTicks, periodTicks);
}

void PegThing::KillTimer(uint16_t id) {
    if (PegMessageQueue* q = PegKit::Queue()) q->KillTimer(this, id);
}

int PegThing::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_KEY:
        // Goes through the parent's own Message, so each level may use the key or timer; at the
        // top it is dropped.
        case PM_TIMER:
            // Unused keys and timers go up to the parent.
            if (mpParent != nullptr) return mpParent->Message(msg);
            return 0;
        case PM_SIZE: {
            // Taken before Resize so that the redraw covers the old place as well as the new one.
            PegRect old = VisibleRect();
            Resize(msg.Rect);
            if (IsVisible())
                if (PegPresentationManager* pm = Presentation()) pm->DrawArea(old | VisibleRect());
            return 0;
        }
        case PM_CURRENT:
        case PM_NONCURRENT:
            // The look can depend on being current, as with a button's colours.
            if (IsVisible()) Redraw();
            return 0;
        case PM_DRAW:
            Redraw();
            return 0;
        case PM_CLOSE:
            // Nothing of the thing is read after this call, as it may be gone by then.
            if (PegPresentationManager* pm = Presentation()) pm->Destroy(this);
            return 0;
        default:
            return 0;
    }
}

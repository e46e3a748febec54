/*
 * Keeps child entries stacked in one column and tracks which of them is selected. Adding, removing
 * or selecting an entry first updates mpSelected, then runs Layout to place and scroll the
 * entries, and then settles the marks or the focus before drawing. mpLastFocus mirrors mpSelected
 * so that the list and the focus handling agree on the entry. While an entry itself holds the
 * focus, it counts as the selection ahead of mpSelected, and mpSelected catches up when the list
 * gets PM_NONCURRENT.
 */
#include "platform/gui/PegVertList.h"

#include <algorithm>
#include <vector>

#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"

PegVertList::PegVertList(const PegRect& rect, uint16_t id, uint16_t style) : PegThing(rect, id, style) {
    mType = TYPE_VERTLIST;
    mwStatus = PSF_SELECTABLE | PSF_ACCEPTS_FOCUS | PSF_KEEPS_CHILD_FOCUS;
    // The mask holds one bit per signal code; without this bit SendSignal would drop the selection
    // signal.
    mwSignalMask = 1u << PSF_LIST_SELECT;
}

void PegVertList::SetGap(int gap) {
    miGap = std::max(0, gap);
    Layout();
}

void PegVertList::Add(PegThing* what, bool draw) {
    // The base call gets false so that nothing is drawn before Layout has given the entry its
    // place.
    PegThing::Add(what, false);
    // Only the first entry that accepts the focus becomes the selection by being added; later ones
    // leave it alone.
    if (mpSelected == nullptr && what != nullptr && (what->Status() & PSF_ACCEPTS_FOCUS)) mpSelected = what;
    Layout();
    markSelected();
    if (draw) Redraw();
}

void PegVertList::AddToEnd(PegThing* what, bool draw) {
    PegThing::AddToEnd(what, false);
    if (mpSelected == nullptr && what != nullptr && (what->Status() & PSF_ACCEPTS_FOCUS)) mpSelected = what;
    Layout();
    markSelected();
    if (draw) Redraw();
}

PegThing* PegVertList::Remove(PegThing* what, bool draw) {
    if (what == nullptr || what->Parent() != this) return nullptr;
    PegLockGuard g;
    // A new selection is picked while the sibling links are still intact: the following entry,
    // else the one before, else null when the list becomes empty.
    if (what == mpSelected) {
        PegThing* next = what->Next();
        if (next == nullptr)
            for (PegThing* t = First(); t != nullptr && t != what; t = t->Next()) next = t;
        mpSelected = next;
    }
    PegThing::Remove(what, false);
    // Clears the mark so that the entry does not still show as selected when used elsewhere.
    what->RemoveStatus(PSF_CURRENT);
    Layout();
    markSelected();
    if (draw) Redraw();
    return what;
}

void PegVertList::Resize(const PegRect& rect) {
    PegThing::Resize(rect);
    Layout();
}

int PegVertList::NeededHeight() const {
    int h = 0, n = 0;
    for (PegThing* t = First(); t != nullptr; t = t->Next(), ++n) h += t->GetReal().Height();
    // There is a gap above each entry and one below the last: three entries of 20 with gap 1 need
    // 60 + 4, plus the frame on both sides.
    return h + miGap * (n + 1) + 2 * FrameWidth();
}

void PegVertList::Layout() {
    PegLockGuard g;
    // Scroll so the selected entry is inside the client area.
    std::vector<PegThing*> entries;
    for (PegThing* t = First(); t != nullptr; t = t->Next()) entries.push_back(t);
    int y = 0, selTop = 0, selBottom = -1;
    for (PegThing* t : entries) {
        y += miGap;
        if (t == mpSelected) {
            selTop = y;
            selBottom = y + t->GetReal().Height() - 1;
        }
        y += t->GetReal().Height();
    }
    int visible = mClient.Height();
    // selBottom stays -1 without a selection, and the scroll is then only clamped. With gap 1,
    // three entries of 20 and a client height of 40, the third spans 43 to 62, so miScroll becomes
    // 62 - 40 + 1 + 1 = 24. An entry taller than the client area ends up aligned by its bottom, as
    // that test runs last.
    if (selBottom >= 0) {
        if (selTop - miScroll < 0) miScroll = selTop - miGap;
        if (selBottom - miScroll >= visible) miScroll = selBottom - visible + 1 + miGap;
    }
    // Brings the scroll back in range after entries were removed or the list grew; it is 0 when
    // everything fits.
    miScroll = std::clamp(miScroll, 0, std::max(0, y + miGap - visible));
    int top = mClient.wTop - miScroll;
    for (PegThing* t : entries) {
        top += miGap;
        int h = t->GetReal().Height();
        t->Resize(PegRect(mClient.wLeft, top, mClient.wRight, top + h - 1));
        top += h;
    }
}

PegThing* PegVertList::GetSelected() const {
    for (PegThing* t = First(); t != nullptr; t = t->Next())
        if (t->HasFocus()) return t;
    return mpSelected;
}

int PegVertList::IndexOf(const PegThing* entry) const {
    int i = 0;
    for (PegThing* t = First(); t != nullptr; t = t->Next(), ++i)
        if (t == entry) return i;
    return -1;
}

int PegVertList::GetSelectedIndex() const {
    return IndexOf(GetSelected());
}

PegThing* PegVertList::EntryAt(int index) const {
    int i = 0;
    for (PegThing* t = First(); t != nullptr; t = t->Next(), ++i)
        if (i == index) return t;
    return nullptr;
}

void PegVertList::markSelected() {
    // On the focus path the early return below leaves PSF_CURRENT to the focus handling.
    mpLastFocus = mpSelected;  // focusing the list focuses the selected entry
    // Outside the focus path the selected entry is marked current for drawing.
    if (IsCurrent()) return;
    for (PegThing* t = First(); t != nullptr; t = t->Next()) {
        if (t == mpSelected)
            t->AddStatus(PSF_CURRENT);
        else
            t->RemoveStatus(PSF_CURRENT);
    }
}

void PegVertList::SetSelected(PegThing* entry, bool notify) {
    if (entry == nullptr || entry->Parent() != this) return;
    PegLockGuard g;
    // Read before mpSelected changes, as the comparison at the end needs the former selection.
    PegThing* old = GetSelected();
    mpSelected = entry;
    mpLastFocus = entry;
    Layout();
    if (IsCurrent()) {
        if (PegPresentationManager* pm = Presentation()) pm->SetFocus(entry);
    } else {
        markSelected();
    }
    Redraw();
    // Sent last, so the receiver, which runs synchronously, finds the new selection already in
    // place.
    if (notify && old != entry) SendSignal(PSF_LIST_SELECT, static_cast<int16_t>(entry->Id()));
}

void PegVertList::SetSelectedIndex(int index, bool notify) {
    SetSelected(EntryAt(index), notify);
}

bool PegVertList::move(int direction, bool notify) {
    std::vector<PegThing*> entries;
    for (PegThing* t = First(); t != nullptr; t = t->Next()) entries.push_back(t);
    int cur = IndexOf(GetSelected());
    // Entries that refuse the focus are skipped. With no selection cur is -1, so moving down
    // starts at entry 0 and moving up returns false.
    for (int i = cur + direction; i >= 0 && i < static_cast<int>(entries.size()); i += direction)
        if (entries[i]->Status() & PSF_ACCEPTS_FOCUS) {
            SetSelected(entries[i], notify);
            return true;
        }
    return false;
}

bool PegVertList::SelectNext(bool notify) {
    return move(1, notify);
}
bool PegVertList::SelectPrevious(bool notify) {
    return move(-1, notify);
}

int PegVertList::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_KEY:
            // When no entry is left in that direction, the key goes on to the base class.
            if (msg.iData == PK_LNUP && SelectPrevious()) return 0;
            if (msg.iData == PK_LNDN && SelectNext()) return 0;
            return PegThing::Message(msg);
        case PM_CURRENT:
            // The children's own focus marks take over.
            return 0;
        case PM_NONCURRENT:
            // Takes over the entry that had the focus, so the selection remains where the user
            // left it.
            if (mpLastFocus != nullptr && mpLastFocus->Parent() == this) mpSelected = mpLastFocus;
            markSelected();
            if (IsVisible()) Redraw();
            return 0;
        default:
            return PegThing::Message(msg);
    }
}

void PegVertList::Draw() {
    BeginDraw();
    DrawFrame();
    DrawChildren();
    EndDraw();
}

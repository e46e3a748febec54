/*
 * Shows one page at a time: the current page's client is linked in as a child, while the others
 * are held only by the pointers in mPages. SelectPage, SetPageClient and SetPageCount swap
 * clients, and each fits a client to the page area before adding it, because a hidden client is
 * not told of size changes. Tab positions are not stored but measured from the tab texts whenever
 * they are needed. At least one page exists at any time, which keeps miCurrent a valid index.
 */
#include "platform/gui/PegNotebook.h"

#include <algorithm>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"

PegNotebook::PegNotebook(const PegRect& rect, uint16_t style, int pages) : PegThing(rect, 0, style) {
    mType = TYPE_NOTEBOOK;
    mwStatus = PSF_SELECTABLE | PSF_ACCEPTS_FOCUS;
    // The mask has one bit for each signal code; code 8 gives 0x100.
    mwSignalMask = 1u << PSF_PAGE_SELECT;
    muColors[PCI_NORMAL] = LIGHTGRAY;
    muColors[PCI_SELECTED] = WHITE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = BLACK;
    mPages.resize(std::max(1, pages));
    InitClient();
}

// Hidden clients have no parent that would delete them, so they are deleted here.
PegNotebook::~PegNotebook() {
    PegLockGuard g;
    // The current page's client is a child and goes with the children.
    for (Page& p : mPages)
        if (p.client != nullptr && p.client->Parent() != this) delete p.client;
}

int PegNotebook::TabHeight() const {
    return PegFontTable::Get(miTabFont)->uHeight + 6;
}

void PegNotebook::InitClient() {
    int b = (mwStyle & FF_THICK) ? 5 : 2;
    // With a thick frame and a tab height of 20, the top moves in by 25 and the other sides by 5.
    mClient = PegRect(mReal.wLeft + b, mReal.wTop + TabHeight() + b, mReal.wRight - b, mReal.wBottom - b);
}

void PegNotebook::Resize(const PegRect& rect) {
    PegLockGuard g;
    PegThing::Resize(rect);
    // Hidden clients keep their old size until SelectPage shows them.
    if (PegThing* c = GetPageClient(miCurrent)) c->Resize(mClient);
}

void PegNotebook::SetPageCount(int count) {
    PegLockGuard g;
    count = std::max(1, count);
    int old = PageCount();
    if (count < old) {
        // The current page has to move before pages are dropped. With five pages, page 4 current
        // and a new count of 3, client 4 is unlinked, page 2 becomes current and gets its client
        // linked, and then clients 3 and 4 are destroyed.
        if (miCurrent >= count) {
            if (PegThing* c = mPages[miCurrent].client; c != nullptr && c->Parent() == this) Remove(c, false);
            miCurrent = count - 1;
            if (PegThing* c = mPages[miCurrent].client) {
                c->Resize(mClient);
                Add(c, false);
            }
        }
        for (int k = count; k < old; ++k) {
            PegThing* c = mPages[k].client;
            // The slot is cleared first, so code run by DestroyClient no longer finds the client
            // in the notebook.
            mPages[k].client = nullptr;
            if (c != nullptr) DestroyClient(c);
        }
    }
    mPages.resize(count);
    if (IsVisible()) Redraw();
}

void PegNotebook::SetPageClient(int page, PegThing* client) {
    if (page < 0 || page >= PageCount()) return;
    PegLockGuard g;
    PegThing* old = mPages[page].client;
    // Without this return, setting the same client again would delete the one just stored.
    if (old == client) return;
    mPages[page].client = client;
    if (old != nullptr) DestroyClient(old);
    if (client != nullptr) {
        client->Resize(mClient);
        if (page == miCurrent) Add(client, false);
    }
    if (page == miCurrent && IsVisible()) Redraw();
}

// A hidden client has no parent and is only deleted; the current one is unlinked first.
void PegNotebook::DestroyClient(PegThing* client) {
    if (client->Parent() != nullptr) client->Parent()->Remove(client, false);
    delete client;
}

PegThing* PegNotebook::GetPageClient(int page) const {
    return (page >= 0 && page < PageCount()) ? mPages[page].client : nullptr;
}

void PegNotebook::SetTabTextId(int page, int textId) {
    if (page < 0 || page >= PageCount()) return;
    mPages[page].textId = textId;
    // The id replaces an earlier free text, which GetTabText would otherwise prefer.
    mPages[page].freeText = false;
    mPages[page].text.clear();
}

void PegNotebook::SetTabText(int page, const PEGCHAR* text) {
    if (page < 0 || page >= PageCount()) return;
    // A copy, so the caller's string may go away.
    mPages[page].freeText = text != nullptr;
    mPages[page].text = text != nullptr ? std::u16string(text) : std::u16string();
    // Drops an earlier id, so a null text leaves the tab with none.
    mPages[page].textId = -1;
}

const PEGCHAR* PegNotebook::GetTabText(int page) const {
    if (page < 0 || page >= PageCount()) return nullptr;
    const Page& p = mPages[page];
    return p.freeText ? p.text.c_str() : lookupUiText(p.textId);
}

// A redraw is enough, since TabRect measures the texts anew on each call.
void PegNotebook::RebuildTabs() {
    if (IsVisible()) Redraw();
}

void PegNotebook::SelectPage(int page) {
    if (page < 0 || page >= PageCount()) return;
    PegLockGuard g;
    if (page != miCurrent) {
        PegPresentationManager* pm = Presentation();
        PegThing* old = mPages[miCurrent].client;
        // Has to be found out before Remove, which takes the focus away from the old client. The
        // new client gets the focus only if the old one held it, so focus elsewhere is not
        // disturbed.
        bool focusInside = pm != nullptr && old != nullptr &&
                           (pm->GetCurrentThing() == old || old->IsAncestorOf(pm->GetCurrentThing()));
        if (old != nullptr && old->Parent() == this) Remove(old, false);
        miCurrent = page;
        if (PegThing* c = mPages[page].client) {
            c->Resize(mClient);
            Add(c, false);
            if (focusInside && pm != nullptr) pm->SetFocus(c);
        }
    } else if (PegThing* c = mPages[page].client; c != nullptr && c->Parent() != this) {
        // Selecting the page that is already current links its client again if it was taken out.
        c->Resize(mClient);
        Add(c, false);
    }
    if (IsVisible()) Redraw();
}

PegRect PegNotebook::TabRect(int page) const {
    const PegFont* f = PegFontTable::Get(miTabFont);
    int x = mReal.wLeft + 2;
    for (int k = 0; k < PageCount(); ++k) {
        const PEGCHAR* t = GetTabText(k);
        // Text widths of 30 and 5 give tabs 42 and 24 wide. From the notebook's left edge the
        // first covers 2 to 43 and the second starts at 45, after a gap of one pixel.
        int w = std::max(24, PegFontTable::TextWidth(t, f) + 12);
        if (k == page) return PegRect(x, mReal.wTop + 1, x + w - 1, mReal.wTop + TabHeight() + 1);
        x += w + 1;
    }
    return PegRect();
}

void PegNotebook::DrawFrame(bool fill) {
    if (fill) Bar(mReal, muColors[PCI_NORMAL]);
    // The base gets false because the background is already filled here, if wanted; filling again
    // would ignore the caller's choice.
    PegThing::DrawFrame(false);
    PegRect p(mClient.wLeft - 1, mClient.wTop - 1, mClient.wRight + 1, mClient.wBottom + 1);
    Line(p.wLeft, p.wTop, p.wRight, p.wTop, WHITE);
    Line(p.wLeft, p.wTop, p.wLeft, p.wBottom, WHITE);
    Line(p.wLeft, p.wBottom, p.wRight, p.wBottom, DARKGRAY);
    Line(p.wRight, p.wTop, p.wRight, p.wBottom, DARKGRAY);
}

void PegNotebook::DrawTabs() {
    const PegFont* f = PegFontTable::Get(miTabFont);
    for (int k = 0; k < PageCount(); ++k) {
        PegRect r = TabRect(k);
        bool current = k == miCurrent;
        if (!current) r.wTop += 2;
        // The current tab reaches one pixel further down and covers the white top line of the page
        // frame, so it looks joined to its page; the others stop above that line. This needs
        // DrawTabs to run after DrawFrame.
        r.wBottom = mClient.wTop - (current ? 1 : 2);
        PegColor c = current ? PegColor(muColors[PCI_STEXT], muColors[PCI_SELECTED])
                             : PegColor(muColors[PCI_NTEXT], muColors[PCI_NORMAL]);
        Bar(r, c.uBackground);
        Line(r.wLeft, r.wTop, r.wRight, r.wTop, WHITE);
        Line(r.wLeft, r.wTop, r.wLeft, r.wBottom, WHITE);
        Line(r.wRight, r.wTop, r.wRight, r.wBottom, DARKGRAY);
        DrawTextLines(PegRect(r.wLeft + 1, r.wTop + 1, r.wRight - 1, r.wBottom), GetTabText(k), c, f, TJ_CENTER, 0,
                      false, true);
    }
}

void PegNotebook::Draw() {
    BeginDraw();
    DrawFrame();
    DrawTabs();
    if ((mwStatus & PSF_SHOW_FOCUS) && HasFocus()) DrawFocusIndicator(TabRect(miCurrent).Inset(2));
    DrawChildren();
    EndDraw();
}

int PegNotebook::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY && (msg.iData == PK_LEFT || msg.iData == PK_RIGHT)) {
        int next = miCurrent + (msg.iData == PK_LEFT ? -1 : 1);
        if (next >= 0 && next < PageCount()) {
            SelectPage(next);
            SendSignal(PSF_PAGE_SELECT, static_cast<int16_t>(next));
        }
        // Left and Right are used up even at the first or last page, where nothing changes and no
        // signal goes out. SelectPage itself sends none, so the signal reports only changes made
        // by key.
        return 0;
    }
    return PegThing::Message(msg);
}

/*
 * Adds a title bar, a row of standard buttons and focus movement to a window. The title comes
 * either from a text id or from the dialog's own copy of a string, and each change of title or
 * title font runs InitClient again, because the bar takes its rows from the client area that the
 * button row is placed in. Clicks on standard buttons and the Esc key both lead to EndDialog,
 * which signals first and then has the presentation manager destroy the dialog later.
 */
#include "platform/gui/PegDialog.h"

#include <vector>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextButton.h"
#include "platform/gui/PegTextTable.h"

PegDialog::PegDialog(const PegRect& rect, int titleId, PegThing* owner, uint16_t style)
    : PegWindow(rect, style), miTitleId(titleId), miTitleFont(PegFontTable::kDefaultTitleFont), mpOwner(owner) {
    init();
}

PegDialog::PegDialog(const PegRect& rect, const PEGCHAR* title, PegThing* owner, uint16_t style)
    : PegWindow(rect, style), miTitleFont(PegFontTable::kDefaultTitleFont), mpOwner(owner) {
    SetTitle(title);
    init();
}

void PegDialog::init() {
    mType = TYPE_DIALOG;
    mwStatus |= PSF_KEEPS_CHILD_FOCUS;
    mwSignalMask = 1u << PSF_CLICKED;
    muColors[PCI_NORMAL] = LIGHTGRAY;
    muColors[PCI_SELECTED] = BLUE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = WHITE;
    // A virtual call made in the PegWindow constructor cannot reach this class, so the room for
    // the title is set aside here.
    InitClient();
}

bool PegDialog::HasTitle() const {
    return mbOwnTitle || miTitleId != -1;
}

void PegDialog::SetTitleId(int id) {
    miTitleId = id;
    mbOwnTitle = false;
    mTitle.clear();
    InitClient();
}

// Null removes the title bar, while an empty string keeps a bar with no text. GetTitle returns a
// pointer into this copy, which the next SetTitle or SetTitleId makes stale.
void PegDialog::SetTitle(const PEGCHAR* text) {
    mbOwnTitle = text != nullptr;
    mTitle = text != nullptr ? std::u16string(text) : std::u16string();
    miTitleId = -1;
    InitClient();
}

const PEGCHAR* PegDialog::GetTitle() const {
    return mbOwnTitle ? mTitle.c_str() : lookupUiText(miTitleId);
}

void PegDialog::SetTitleFont(int font) {
    miTitleFont = font;
    InitClient();
}

PegRect PegDialog::TitleRect() const {
    if (!HasTitle()) return PegRect();
    PegRect inner = mReal.Inset(FrameWidth());
    // The bar is four rows higher than the font: with an inner top of 3 and a font height of 12 it
    // covers rows 3 to 18, and the client area then starts at row 19.
    return PegRect(inner.wLeft, inner.wTop, inner.wRight, inner.wTop + PegFontTable::Get(miTitleFont)->uHeight + 3);
}

void PegDialog::InitClient() {
    PegWindow::InitClient();
    if (HasTitle()) mClient.wTop = static_cast<int16_t>(TitleRect().wBottom + 1);
}

void PegDialog::AddStandardButtons(uint16_t mask) {
    struct Std {
        uint16_t bit, id;
        int text;
    };
    static const Std all[] = {{PDB_OK, IDB_OK, PEG_TEXT_OK},
                              {PDB_YES, IDB_YES, PEG_TEXT_YES},
                              {PDB_NO, IDB_NO, PEG_TEXT_NO},
                              {PDB_CANCEL, IDB_CANCEL, PEG_TEXT_CANCEL},
                              {PDB_CLOSE, IDB_CLOSE, PEG_TEXT_CLOSE}};
    // The mask adds up over calls because Message looks here to see what Esc may do. Each call
    // centres its own row at the same height, so buttons wanted side by side belong in one mask.
    mwButtons |= mask;
    std::vector<const Std*> chosen;
    for (const Std& s : all)
        if (mask & s.bit) chosen.push_back(&s);
    if (chosen.empty()) return;
    const int w = 64, gap = 8, h = PegFontTable::Get(miFont)->uHeight + 8;
    // Three buttons need 3 x 64 + 2 x 8 = 208 columns; in a client area 300 wide they start 46
    // columns in. The row leaves 4 rows free below it.
    int total = static_cast<int>(chosen.size()) * w + (static_cast<int>(chosen.size()) - 1) * gap;
    int x = mClient.wLeft + (mClient.Width() - total) / 2;
    int y = mClient.wBottom - 4 - h + 1;
    // Added last to first so the first button ends up in front (first child).
    for (size_t i = chosen.size(); i-- > 0;) {
        int bx = x + static_cast<int>(i) * (w + gap);
        Add(new PegTextButton(PegRect(bx, y, bx + w - 1, y + h - 1), chosen[i]->text, chosen[i]->id), false);
    }
}

void PegDialog::EndDialog(uint16_t buttonId) {
    SendSignal(PSF_CLICKED, static_cast<int16_t>(buttonId));
    // Message is still running on this dialog when it calls here, so deletion has to wait.
    if (PegPresentationManager* pm = Presentation()) pm->DestroyLater(this);
}

int PegDialog::Message(const PegMessage& msg) {
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE &&
        ((msg.wType - FIRST_SIGNAL) & 15) == PSF_CLICKED) {
        // Undoes the signal numbering: OK arrives as 128 + 16 x 1001 + PSF_CLICKED, the low four
        // bits give the signal and the division gives 1001. Any child button with an id from 1001
        // to 1005 ends the dialog.
        uint16_t id = static_cast<uint16_t>((msg.wType - FIRST_SIGNAL) / 16);
        if (id >= IDB_OK && id <= IDB_CLOSE) {
            EndDialog(id);
            return 0;
        }
    }
    switch (msg.wType) {
        case PM_SHOW:
            if (mpOwner == nullptr) mpOwner = Parent();
            return 0;
        case PM_KEY: {
            int key = msg.iData;
            if (key == PK_ESC && (mwButtons & (PDB_CANCEL | PDB_CLOSE))) {
                // Cancel wins when both buttons are there; with neither, Esc goes on to the
                // window.
                EndDialog((mwButtons & PDB_CANCEL) ? IDB_CANCEL : IDB_CLOSE);
                return 0;
            }
            if (key == PK_LEFT || key == PK_RIGHT || key == PK_TAB) {
                std::vector<PegThing*> focusable;
                for (PegThing* t = First(); t != nullptr; t = t->Next())
                    if (t->Status() & PSF_ACCEPTS_FOCUS) focusable.push_back(t);
                PegPresentationManager* pm = Presentation();
                if (focusable.size() > 1 && pm != nullptr) {
                    size_t i = 0;
                    // The current thing may sit deeper inside a child, so ancestors match too.
                    while (i < focusable.size() && !(focusable[i] == pm->GetCurrentThing() ||
                                                     focusable[i]->IsAncestorOf(pm->GetCurrentThing())))
                        ++i;
                    size_t n = focusable.size();
                    // With three children, Left from 0 gives (0 + 3 - 1) % 3 = 2 and Right from 2
                    // gives 0. Adding n keeps the unsigned sum from going below zero. If no child
                    // holds the focus, the first one gets it.
                    size_t next = i >= n ? 0 : (key == PK_LEFT ? (i + n - 1) % n : (i + 1) % n);
                    pm->SetFocus(focusable[next]);
                    return 0;
                }
            }
            return PegWindow::Message(msg);
        }
        default:
            return PegWindow::Message(msg);
    }
}

void PegDialog::Draw() {
    BeginDraw();
    DrawFrame();
    if (HasTitle()) {
        PegRect t = TitleRect();
        Bar(t, BLUE);
        DrawTextLines(t.Inset(1), GetTitle(), PegColor(WHITE, BLUE), PegFontTable::Get(miTitleFont), TJ_LEFT, 0, false,
                      true);
    }
    DrawChildren();
    EndDraw();
}

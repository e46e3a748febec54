/*
 * Shows one chosen entry in a field and the rest in a list that Open attaches to the presentation
 * manager and Close detaches. Open records the selection in mpRestore; Close signals when the
 * selection then differs from it, so a cancel is RestoreEntry followed by Close. The list gives up
 * the focus, which is why Message here receives the keys and applies them to the list. DropList
 * and the box can each be destroyed first, and Release and listDestroyed cover the two orders.
 */
#include "platform/gui/PegComboBox.h"

#include <algorithm>

#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextButton.h"
#include "platform/gui/PegVertList.h"

// The drop-down list: owned by the box, but while open a child of the
// screen, which deletes it with its other children when it goes.
class PegComboBox::DropList : public PegVertList {
public:
    DropList(const PegRect& rect, PegComboBox* owner) : PegVertList(rect, 0, FF_THIN), mpOwner(owner) {
        RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_KEEPS_CHILD_FOCUS);
    }
    ~DropList() override {
        if (mpOwner != nullptr) mpOwner->listDestroyed();
    }
    void Release() { mpOwner = nullptr; }

private:
    PegComboBox* mpOwner;
};

PegComboBox::PegComboBox(const PegRect& rect, uint16_t id, uint16_t style) : PegThing(rect, id, style) {
    mType = TYPE_COMBOBOX;
    mwSignalMask = 1u << PSF_LIST_SELECT;
    muColors[PCI_NORMAL] = WHITE;
    muColors[PCI_SELECTED] = BLUE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = WHITE;
    mpList = new DropList(PegRect(rect.wLeft, rect.wBottom + 1, rect.wRight, rect.wBottom + 40), this);
    mpButton = new PegTextButton(rect, u"\u25bc", kDropButtonId, AF_ENABLED | FF_RAISED | TJ_CENTER);
    mpButton->RemoveStatus(PSF_ACCEPTS_FOCUS);
    placeButton();
    PegThing::Add(mpButton, false);
}

PegComboBox::~PegComboBox() {
    PegLockGuard g;
    // Without this the list's destructor would call listDestroyed, which would allocate another
    // list in the middle of the box's own destruction.
    static_cast<DropList*>(mpList)->Release();
    if (mpList->Parent() != nullptr) mpList->Parent()->Remove(mpList, true);
    delete mpList;
}

// Runs in the body of the old list's destructor, while its PegVertList part is still intact, so
// rectangle and gap can be read before mpList is replaced. The entries belonged to the old list,
// hence mpRestore is cleared.
void PegComboBox::listDestroyed() {
    const PegRect r = mpList->GetReal();
    const int gap = mpList->GetGap();
    mbOpen = false;
    mpRestore = nullptr;
    mpList = new DropList(r, this);
    mpList->SetGap(gap);
}

void PegComboBox::placeButton() {
    // The button is as wide as the client area is high, but at least 8: with a height of 20 and a
    // right edge at 99 it covers columns 80 to 99.
    int w = std::max(8, mClient.Height());
    mpButton->Resize(PegRect(mClient.wRight - w + 1, mClient.wTop, mClient.wRight, mClient.wBottom));
}

void PegComboBox::Resize(const PegRect& rect) {
    PegThing::Resize(rect);
    placeButton();
}

void PegComboBox::AddEntry(PegThing* entry) {
    if (entry == nullptr) return;
    // Font 0 counts as not set and is replaced by the box's own font.
    entry->SetFont(entry->GetFont() != 0 ? entry->GetFont() : miFont);
    mpList->AddToEnd(entry, mbOpen);
    if (mpRestore == nullptr) mpRestore = mpList->GetSelected();
}

PegThing* PegComboBox::RemoveEntry(PegThing* entry) {
    PegThing* t = mpList->Remove(entry, mbOpen);
    // mpRestore must not go on pointing at an entry that has left the list.
    if (t != nullptr && mpRestore == t) mpRestore = mpList->GetSelected();
    if (t != nullptr) Redraw();
    return t;
}

int PegComboBox::EntryCount() const {
    return mpList->EntryCount();
}
PegThing* PegComboBox::EntryAt(int index) const {
    return mpList->EntryAt(index);
}
PegThing* PegComboBox::GetSelected() const {
    return mpList->GetSelected();
}
int PegComboBox::GetSelectedIndex() const {
    return mpList->GetSelectedIndex();
}

void PegComboBox::SetSelected(PegThing* entry) {
    mpList->SetSelected(entry, false);
    Redraw();
}

void PegComboBox::SetSelectedIndex(int index) {
    SetSelected(mpList->EntryAt(index));
}

void PegComboBox::RestoreEntry() {
    // The parent test ignores an entry that is not in this list.
    if (mpRestore != nullptr && mpRestore->Parent() == mpList) SetSelected(mpRestore);
}

int PegComboBox::GetListHeight() const {
    return miListHeight > 0 ? miListHeight : mpList->NeededHeight();
}

PegRect PegComboBox::DropListRect() const {
    int h = GetListHeight();
    PegRect screen = Presentation() != nullptr ? Presentation()->GetReal() : PegRect(0, 0, 319, 239);
    int below = screen.wBottom - mReal.wBottom;
    int above = mReal.wTop - screen.wTop;
    // On a screen with rows 0 to 239, a box at rows 200 to 219 has 20 rows below and 200 above, so
    // a list of 60 goes to rows 140 to 199. A box at 100 to 119 has 120 below and 100 above, so a
    // list of 150 stays below, cut to 120.
    if (h > below && above > below) {
        h = std::min(h, above);
        return PegRect(mReal.wLeft, mReal.wTop - h, mReal.wRight, mReal.wTop - 1);
    }
    h = std::min(h, below);
    return PegRect(mReal.wLeft, mReal.wBottom + 1, mReal.wRight, mReal.wBottom + h);
}

void PegComboBox::Open() {
    PegPresentationManager* pm = Presentation();
    if (mbOpen || pm == nullptr) return;
    PegLockGuard g;
    mpRestore = GetSelected();
    mpList->SetColor(PCI_NORMAL, muColors[PCI_NORMAL]);
    mpList->Resize(DropListRect());
    mbOpen = true;
    pm->Add(mpList, true);
}

void PegComboBox::Close() {
    if (!mbOpen) return;
    PegLockGuard g;
    mbOpen = false;
    if (mpList->Parent() != nullptr) mpList->Parent()->Remove(mpList, true);
    Redraw();
    PegThing* selected = GetSelected();
    // mpRestore is updated before the signal goes out, so a handler already finds the new choice
    // there.
    if (selected != nullptr && selected != mpRestore) {
        mpRestore = selected;
        SendSignal(PSF_LIST_SELECT, static_cast<int16_t>(selected->Id()));
    }
}

int PegComboBox::Message(const PegMessage& msg) {
    if (msg.wType == SignalType(kDropButtonId, PSF_CLICKED)) {
        if (mbOpen)
            Close();
        else
            Open();
        return 0;
    }
    switch (msg.wType) {
        case PM_KEY:
            switch (msg.iData) {
                case PK_CR:
                    if (mbOpen)
                        Close();
                    else
                        Open();
                    return 0;
                case PK_ESC:
                    if (!mbOpen) break;
                    RestoreEntry();
                    Close();
                    return 0;
                case PK_LNUP:
                case PK_LNDN:
                    if (!mbOpen) break;
                    if (msg.iData == PK_LNUP)
                        mpList->SelectPrevious(false);
                    else
                        mpList->SelectNext(false);
                    // The field draws the list's selection, so each step needs a redraw; the
                    // signal waits for Close.
                    Redraw();
                    return 0;
                default:
                    break;
            }
            return PegThing::Message(msg);
        case PM_CURRENT:
            mpRestore = GetSelected();
            return PegThing::Message(msg);
        case PM_HIDE:
        case PM_NONCURRENT:
            // Being hidden or no longer current counts as a cancel, so the old entry is put back
            // before Close compares.
            if (mbOpen) {
                RestoreEntry();
                Close();
            }
            return PegThing::Message(msg);
        default:
            return PegThing::Message(msg);
    }
}

void PegComboBox::Draw() {
    BeginDraw();
    DrawFrame(false);
    bool selected = IsCurrent();
    PegColor c = TextColor(selected);
    PegRect field(mClient.wLeft, mClient.wTop, mpButton->GetReal().wLeft - 1, mClient.wBottom);
    Bar(field, c.uBackground);
    if (PegThing* entry = GetSelected())
        DrawTextLines(field.Inset(1), entry->GetText(), c, entry->Font(), TJ_LEFT, 0, false, true);
    DrawChildren();
    EndDraw();
}

// A vertical list: its children stacked top to bottom in child order (the
// first child on top), `gap` pixels apart, full width. Up and Down move the
// selection between entries that accept the focus and send PSF_LIST_SELECT
// with the new entry's id; at either end they go to the parent. The selected
// entry has the focus while the list is on the focus path and is shown
// selected (PSF_CURRENT) otherwise.
#pragma once

#include "platform/gui/PegThing.h"

class PegVertList : public PegThing {
public:
    explicit PegVertList(const PegRect& rect, uint16_t id = 0, uint16_t style = FF_THIN);

    int Message(const PegMessage& msg) override;
    void Draw() override;
    void Add(PegThing* what, bool draw = true) override;
    void AddToEnd(PegThing* what, bool draw = true) override;
    PegThing* Remove(PegThing* what, bool draw = true) override;
    void Resize(const PegRect& rect) override;

    int GetGap() const { return miGap; }
    void SetGap(int gap);
    // Positions the entries (scrolled so the selected one shows).
    void Layout();

    PegThing* GetSelected() const;
    int GetSelectedIndex() const;
    // With `notify`, sends PSF_LIST_SELECT (a no-op selection sends nothing).
    void SetSelected(PegThing* entry, bool notify = false);
    void SetSelectedIndex(int index, bool notify = false);
    // Moves the selection by one selectable entry; false at the end.
    bool SelectNext(bool notify = true);
    bool SelectPrevious(bool notify = true);
    int EntryCount() const { return ChildCount(); }
    PegThing* EntryAt(int index) const;
    int IndexOf(const PegThing* entry) const;
    // Height all entries need, with gaps and frame.
    int NeededHeight() const;

private:
    bool move(int direction, bool notify);
    void markSelected();

    int miGap = 1;
    int miScroll = 0;
    PegThing* mpSelected = nullptr;
};

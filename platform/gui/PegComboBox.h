// A combo box: a field showing the selected entry, a drop button (id 1000)
// and a drop-down list of entries (usually prompts). Enter opens the list;
// with it open Up and Down move the selection, Enter confirms and Esc puts
// back the entry selected when it opened. Closing with another entry
// selected sends PSF_LIST_SELECT with the entry's id. The focus stays on the
// combo box while the list is open.
#pragma once

#include "platform/gui/PegThing.h"

class PegTextButton;
class PegVertList;

class PegComboBox : public PegThing {
public:
    static constexpr uint16_t kDropButtonId = 1000;

    PegComboBox(const PegRect& rect, uint16_t id = 0, uint16_t style = FF_RECESSED);
    ~PegComboBox() override;

    int Message(const PegMessage& msg) override;
    void Draw() override;
    void Resize(const PegRect& rect) override;

    // Entries, in the order added (the list owns them).
    void AddEntry(PegThing* entry);
    PegThing* RemoveEntry(PegThing* entry);
    int EntryCount() const;
    PegThing* EntryAt(int index) const;
    PegThing* GetSelected() const;
    int GetSelectedIndex() const;
    void SetSelected(PegThing* entry);
    void SetSelectedIndex(int index);
    PegVertList* GetList() const { return mpList; }
    PegTextButton* GetDropButton() const { return mpButton; }

    bool IsOpen() const { return mbOpen; }
    virtual void Open();
    // Closes the list; a changed selection is signalled.
    virtual void Close();
    // The entry selected when the box became current / the list opened.
    PegThing* GetRestoreEntry() const { return mpRestore; }
    void SetRestoreEntry(PegThing* entry) { mpRestore = entry; }
    void RestoreEntry();
    // Height of the open list; 0 fits the entries.
    void SetListHeight(int height) { miListHeight = height; }
    int GetListHeight() const;
    // Where the open list goes: below the box, or above when there is more
    // room there.
    virtual PegRect DropListRect() const;

protected:
    PegVertList* mpList;
    PegTextButton* mpButton;
    PegThing* mpRestore = nullptr;
    bool mbOpen = false;
    int miListHeight = 0;

private:
    class DropList;
    void placeButton();
    // The open list went with its parent (the screen's shutdown deletes it
    // before the window holding the box): the box takes a fresh, empty one
    // so that it never deletes the old one again.
    void listDestroyed();
};

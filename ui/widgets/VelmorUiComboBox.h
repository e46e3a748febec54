// The program's drop-down selection box: the kit combo box with keypad rules.
//
// List closed: Enter opens it, the four arrows are reported to the parent
// (signal 13 with the key code, or the key itself with pass keys on) so a
// form moves between its fields. List open: the arrows move the selection,
// Enter confirms (an unchanged choice is confirmed with signal 12 too when
// the box notifies), Esc puts back the entry selected when it opened. On the
// larger family typed characters search the entries by their beginning
// (type-ahead); the smaller family's letters stay hot keys.
//
// The list opens upward when the box's top edge is below y 110, downward
// otherwise. Its height counts from the box's top edge when it opens
// downward (the box itself, then the list), so fitListHeight and
// neededListHeight include the box's height then.
//
//   auto* box = new VelmorUiComboBox(PegRect(170, 30, 295, 48), 3, AF_ENABLED | FF_THIN, true);
//   box->AddEntry(new PegPrompt(PegRect(0, 0, 100, 16), u"10 s", 10, 0xa041));
//   box->fitListHeight(PegRect(0, 0, 319, 239), false);
//
// Signals to the parent (128 + 16 x id + code), only with a non-zero id:
// 12 an entry confirmed (the entry's id), also from the kit when the list
// closes on another entry; 13 a key reported (the key code, or with the list
// open and the notify style 0x1000 the id of the entry the arrow moves to).
// The confirmations of an unchanged entry and the arrows' entry ids need the
// notify style; the closed list's key reports do not.
#pragma once

#include <cstdint>

#include "core/MoxString.h"
#include "platform/gui/PegComboBox.h"
#include "ui/texts/MoxUiTextIds.h"

class VelmorUiComboBox : public PegComboBox {
public:
    // The list opens upward when this is less than the box's top edge.
    static constexpr int kUpwardThreshold = 110;
    // The UI text of the entry that never matches a search ("Select test group").
    static constexpr int kNoSearchTextId = txt::SelectTestGroup;

    // With `keysEnabled` false Enter, the arrows and typing do nothing (a
    // read-only box).
    VelmorUiComboBox(const PegRect& rect, uint16_t id, uint16_t style, bool keysEnabled);
    ~VelmorUiComboBox() override;

    // Keys reported as key messages to the parent instead of signal 13.
    void setPassKeysToParent(bool on) { passKeys_ = on; }
    bool getPassKeysToParent() const { return passKeys_; }
    // Digits 1-9 typed with the list closed go up as keys (shortcuts), not
    // into the search.
    void setDigitShortcuts(bool on) { digitShortcuts_ = on; }
    bool getDigitShortcuts() const { return digitShortcuts_; }
    bool getKeysEnabled() const { return keysEnabled_; }
    // Whether the list opens (or opened last) above the box.
    bool opensUpward() const { return opensUpward_; }
    // What has been typed since the last reset.
    const MoxString& getSearchText() const { return searchText_; }

    // Sets the list height from the room `r` leaves: upward the box's bottom
    // - r.top - 30, downward r.bottom - the box's bottom - 40; the smaller of
    // that and neededListHeight. The rectangle is kept, and the height is
    // fitted again for where the box is when the list opens (a page may have
    // moved it since). `reset` first drops a height set before. Returns the
    // height.
    int fitListHeight(const PegRect& r, bool reset);
    // The most the list height may be, whatever room fitListHeight finds
    // (0: no limit). Returns the height now.
    int limitListHeight(int most);
    int getListHeightLimit() const { return listLimit_; }
    // The entries' heights + 6, plus the box's height when the list opens
    // downward.
    int neededListHeight() const;

    int Message(const PegMessage& msg) override;
    // The keys (Message hands them here); 0 when used.
    virtual int keyHandler(const PegMessage& msg);

    // Decides the direction for where the box is now, then the kit's opening.
    void Open() override;
    // The list's place for the current direction, on the screen.
    PegRect DropListRect() const override;

protected:
    // The type-ahead search for one more character; true when an entry was
    // found (and selected, the list opened).
    bool search(PEGCHAR c);
    // Whether `entry` begins with the search text.
    bool matches(const PegThing* entry) const;
    // May the box send its confirmations (non-zero id and the notify style)?
    bool maySignal() const;
    // A key the closed list does not use, reported to the parent.
    void reportKey(const PegMessage& msg);
    // Whether the key is a search character.
    static bool isSearchCharacter(int key);

private:
    int listHeightFor(bool upward) const;
    bool upwardAt() const;

    bool opensUpward_ = false;
    bool keysEnabled_;
    MoxString searchText_;
    bool passKeys_ = false;
    int upwardThreshold_ = kUpwardThreshold;
    bool digitShortcuts_ = false;
    PegRect fitRect_;
    bool fitted_ = false;
    int listLimit_ = 0;
};

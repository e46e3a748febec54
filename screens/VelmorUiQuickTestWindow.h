// The larger family's quick-test list: the single tests this model offers,
// one numbered row each ("1 - 25Amp Bond Test", ...), in a fixed order:
//
//   kind  label                         offered when
//   0     "25Amp Bond Test"             the model has the earth-bond tests
//   1     "10Amp Bond Test"             the model has the earth-bond tests
//   2     "200mA Continuity Test"       the model has the continuity test
//   3     "Insulation Test Options"     the model has the insulation test
//   4     "Load Test"                   always
//   5     "Earth Leakage Test Options"  always
//   6     "RCD Test"                    the identity has an RCD (value 1)
//   7     "Flash Test Options"          the model has the flash test
//
// The keys "1" to "8" choose the row of that number and send its event to
// the window's controller (the main menu): EvMoxUiRPETest 2 / 1 / 3 for the
// two bond tests and the continuity test, else EvMoxUiRISOMenu,
// EvMoxUiVAMenu, EvMoxUiIpeMenu, EvMoxUiRCDMenu or EvMoxUiFlashMenu. A
// number without a row does nothing. After a choice, Esc (EvMoxUiBack to
// the main menu), home or power the window takes no more keys, so a second
// press sends nothing. Tab, the arrows and the other family's menu letters
// are dropped; the rest goes to the window base.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegPrompt;

class VelmorUiQuickTestWindow : public MoxUiWindow {
public:
    static constexpr int kEntries = 8;
    // The test kind of an entry with no test.
    static constexpr int kEmptyEntry = 8;
    static constexpr int kRowHeight = 20;
    static constexpr int kRowFont = 35;

    // One entry: the key that chooses it ('1' to '8') and its test kind.
    struct Entry {
        int key;
        int kind;
    };

    VelmorUiQuickTestWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiQuickTestWindow() override;

    void keyHandler(const PegMessage& msg) override;

    // Entry 0..7 (an empty entry has kind kEmptyEntry).
    Entry getEntry(int index) const;
    // The number of entries with a test.
    int getEntryCount() const;
    // The row of entry 0..7 (null for an empty entry).
    PegPrompt* getRow(int index) const;
    bool getKeysEnabled() const { return keys_; }

    // The label text of a test kind (-1 for none).
    static int16_t labelOf(int kind);

private:
    void choose(int index);

    Entry entries_[kEntries] = {};
    PegPrompt* rows_[kEntries] = {};
    bool keys_ = true;
};

// The larger family's quick-test settings: the durations of the single
// tests started from the quick-test list and the kind of RCD test, one row
// each (a label and a drop-down list):
//
//   row  box  setting (configuration row)  entries (entry id = stored value)
//   1    7    RisoTestTime (3)              1s 2s 3s 4s 5s 10s 15s 20s Infinite(0)
//   2    8    RpeTestTime (4)               1s..9s 10s 15s 20s 25s 30s 40s 50s 1m(60) Infinite(0)
//   3    9    VATestTime (5)                as row 2
//   4    10   IpeTestTime (6)               1s..10s Infinite(0)
//   5    11   RCD_TEST_SEQUENCE (24)        Full Sequence(2) 30mA Test(1)
//
// The labels follow the keypad: "INT" has the symbol names ("Riso Test
// Time"), the others the plain ones ("Ins. Test Time").
//
// A changed choice is written at once (the setting, then its one row of the
// configuration database); choosing the entry already in force writes
// nothing. A write that fails is never left looking done: the setting gets
// its old value back, the list shows the entry it showed before, and the
// pop-up "Database Operation Failure" (title "Error", closed by Enter or
// Esc) comes up with the two tones of a refused save.
//
// A stored value that no entry has (a duration of 7 s, say) is shown as it
// is: the list gets one more entry with its text ("7s") at its place among
// the durations, selected, and the setting stays as stored until the user
// chooses. The RCD test runs the 30 mA test for any value but 2, so such a
// value shows "30mA Test".
//
// Up and Down with a list closed move to the previous or next list, from
// the first round to the last and back. Esc sends EvMoxUiBack to the main
// menu; after it the window takes no more keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/screen/MoxUiWindow.h"

class PegPrompt;
class VelmorUiComboBox;

class VelmorUiQuickTestConfigWindow : public MoxUiWindow {
public:
    static constexpr int kRows = 5;
    // Combo box ids: 7 + row index (0..4).
    static constexpr uint16_t kFirstBoxId = 7;
    static constexpr int kLabelFont = 36;
    static constexpr int kEntryFont = 33;

    // One entry of a list: its text and the value it stands for.
    struct Option {
        std::u16string label;
        int value;
    };

    VelmorUiQuickTestConfigWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiQuickTestConfigWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // Row 0..4.
    PegPrompt* getLabel(int row) const;
    VelmorUiComboBox* getComboBox(int row) const;
    // The configuration row of row 0..4 (3, 4, 5, 6, 24).
    static int configurationRow(int row);
    // The entries a row offers for a stored value (the value's own entry
    // added where it has none, see above).
    static std::vector<Option> optionsFor(int row, int stored);
    // The row whose list has (or last had) the focus.
    int getFocusedRow() const { return focused_; }
    bool isActive() const { return active_; }
    bool isPopUpOpen() const { return popUpOpen_; }

private:
    int rowOf(const PegThing* box) const;
    void choiceMade(int row);
    void moveFocus(int step);
    void refusedSave();

    PegPrompt* labels_[kRows] = {};
    VelmorUiComboBox* boxes_[kRows] = {};
    // The value of each entry of each list, in list order.
    std::vector<int> values_[kRows];
    // The entry of each list that shows what is stored.
    int storedIndex_[kRows] = {};
    int focused_ = 0;
    bool firstFocus_ = true;
    bool active_ = true;
    bool popUpOpen_ = false;
};

// Page 2 of the test-group editor, on the main menu's edit buffer
// (TestGroupEditBuffer): one row per test kind of the model, in which a
// supervisor sets each selected test's option, pass limit, time and number
// of cycles, and from which the whole group is saved. Anyone else only
// looks at the values and goes back.
//
// On opening it brings the buffer's specification list up to date (one
// entry per test ticked on page 1, defaults for new ones, the load limit
// capped at 1800 VA below 230 V) and shows each entry's values. A stored
// value that none of a column's options names (written elsewhere) is added
// to that column's list as one more item and shown; it stays as it is
// until the user chooses another item.
//
// Soft key 1 goes back to page 1 with the buffer kept (EvMoxUiTestGroupMain);
// soft key 5 saves (a supervisor only): the group and its specifications in
// one batch, then EvMoxUiTestGroupMenu. A save is refused, with the error's
// text and two tones, when the table holds its 100 groups already (a new
// group), when a new group's name has been taken meanwhile, and when the
// stored group has more specification rows than the editor reads (saving
// would drop the rows it never showed). A database failure keeps the page
// and the buffer, so the user can try again. Esc and the home key ask first
// (a supervisor); they discard the buffer's changes.
#pragma once

#include <cstdint>
#include <vector>

#include "screens/TestGroupEditBuffer.h"
#include "storage/MoxTestGroupTable.h"
#include "ui/screen/MoxUiWindow.h"

class PegThing;
class VelmorUiComboBox;

class VelmorUiEditTestGroupWindow2 : public MoxUiWindow {
public:
    enum DialogState { DialogNone = 0, DialogFailure = 1, DialogUnsaved = 2 };
    static constexpr int kRows = TestGroupRules::kRows;
    static constexpr int kColumns = TestGroupRules::kColumns;  // option, limit, time, cycles

    VelmorUiEditTestGroupWindow2(const PegRect& rect, uint16_t style, TestGroupRecord* group, uint8_t* flags,
                                 TestSpecificationRecord* specifications);
    ~VelmorUiEditTestGroupWindow2() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // ---- read-outs (GUI task, or under the kit's lock) ----------------------
    bool isSupervisor() const { return supervisor_; }
    bool isActive() const { return active_; }
    int getDialogState() const { return dialog_; }
    // The test of a row (0..8).
    int getRowTest(int row) const { return row >= 0 && row < kRows ? rowTests_[row] : 0; }
    // The row of a test, -1 when it has none.
    int rowOf(int test) const;
    // The cell of (row, column 0..3): a combo box, a label (a fixed option)
    // or null.
    PegThing* getCell(int row, int column) const;
    VelmorUiComboBox* getComboBox(int row, int column) const;
    // The shown text of a cell (the combo box's selected item), UTF-8.
    std::string cellText(int row, int column) const;
    int getItemCount(int row, int column) const;
    // The focused cell: true and its place when a combo box has the focus.
    bool getCurrentCell(int& row, int& column) const;

private:
    struct Cell {
        PegThing* widget = nullptr;
        // The value each item stands for (column 0: the Subtype).
        std::vector<double> values;
    };

    void buildCells();
    int headerWidth(int column) const;
    void selectStoredValues();
    void itemChosen(int row, int column, int item);
    TestSpecificationRecord* specificationOf(int row);
    void navigate(int key);
    bool focusCell(int row, int column);
    void save();
    void refuseSave(int16_t textId);
    void failure();
    void unsavedWarning(int key);
    void leave(OMEvent* event, bool toMainMenu);

    TestGroupRecord* record_;
    uint8_t* selected_;
    TestSpecificationRecord* specifications_;

    bool supervisor_ = false;
    bool multiLeak_ = false;
    int rowTests_[kRows] = {};
    Cell cells_[kRows][kColumns];
    bool active_ = true;
    int dialog_ = DialogNone;
    int savedKey_ = 0;
    int row_ = -1;
    int column_ = -1;
    bool firstFocus_ = true;
};

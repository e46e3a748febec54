// The widget table on the kit's memory screen: how it sizes and places its
// cells, how the arrow keys walk them with the three edge modes, the current
// cell's focus when cells change, and a table built with invalid arguments.
#include <gtest/gtest.h>

#include <string>

#include "core/MoxString.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "ui/MoxLanguageTables.h"
#include "ui/widgets/MoxUiTable.h"

namespace {

// A cell widget of a fixed size that counts its destruction.
class Block : public PegThing {
public:
    // The kit's rectangles include their right and bottom edges, so a 20 x 10 block spans (0, 0)
    // to (19, 9); hence the - 1 on both sides.
    Block(int width, int height, int* destroyed = nullptr)
        : PegThing(PegRect(0, 0, width - 1, height - 1)), destroyed_(destroyed) {}
    // The counter is optional and belongs to the test. It must outlive the block, since the
    // destructor writes through the pointer.
    ~Block() override {
        if (destroyed_ != nullptr) ++*destroyed_;
    }

private:
    int* destroyed_;
};

// Shared by the plain cases and, through TableEdgeTest, by the parameterised ones. Each case
// starts with an empty recording form, 320 x 240, and the table under test is added to it. A key
// that reaches the form's records is one the table did not use up.
class TableTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        PegTextTable::Install(MoxLanguageTables::tables(), 0);
        form = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
        pm->Add(form, false);
    }
    void TearDown() override {
        // The form goes first, while the presentation manager of the base fixture can still be
        // used.
        pm->Destroy(form);
        GuiFixture::TearDown();
    }
    // A columns x rows table of 20 x 10 blocks, every cell selectable, laid out.
    MoxUiTable* grid(int columns, int rows, const PegRect& rect = PegRect(10, 10, 209, 129)) {
        auto* t = new MoxUiTable(rect, columns, rows, FF_NONE);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                t->setCellWidget(c, r, new Block(20, 10), true);
                t->setCellSelectable(c, r, true);
            }
        // The table joins the form before it is laid out, because layout also hands the focus to
        // the first selectable cell. With every cell selectable, a grid therefore starts with (0,
        // 0) current and focused.
        form->Add(t);
        t->layout();
        return t;
    }
    // getCurrentCell returns 1 when there is a current cell and 0 when there is none. The -1 start
    // values show up in the comparison if a call leaves the arguments unwritten.
    std::pair<int, int> current(const MoxUiTable* t) {
        int c = -1, r = -1;
        EXPECT_EQ(t->getCurrentCell(c, r), 1);
        return {c, r};
    }
    // Sets no focus of its own: the key goes to whatever holds it. A case must first place the
    // focus through layout, selectCell or SetFocus.
    void press(int key) {
        pressKey(key);
        dispatch();
    }

    RecordingWindow* form = nullptr;
};

TEST_F(TableTest, SpareWidthGoesToTheColumnsAndTheLastTakesTheRest) {
    // 3 x 7 widgets needing 250 pixels in a 272-pixel client area.
    auto* t = new MoxUiTable(PegRect(0, 0, 271, 199), 3, 7, FF_NONE);
    const int widths[] = {80, 100, 70};
    // Odd rows are 5 pixels narrower, so each column's width must come from its widest widget and
    // not from the last one looked at. Heights run from 12 in row 0 to 18 in row 6.
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 3; ++c) t->setCellWidget(c, r, new Block(widths[c] - (r % 2) * 5, 12 + r), true);
    form->Add(t);
    t->layout();
    // 272 - 250 leaves 22 spare pixels: 7 for each column and 1 over, which the last one takes.
    // The widths become 87, 107 and 78.
    EXPECT_EQ(t->getCellRect(0, 0), PegRect(0, 0, 86, 11));
    EXPECT_EQ(t->getCellRect(1, 0), PegRect(87, 0, 193, 11));
    EXPECT_EQ(t->getCellRect(2, 0), PegRect(194, 0, 271, 11));
    // Rows are not stretched: each as high as its highest widget.
    EXPECT_EQ(t->getCellRect(0, 6), PegRect(0, 12 + 13 + 14 + 15 + 16 + 17, 86, 12 + 13 + 14 + 15 + 16 + 17 + 18 - 1));
    // The widgets keep their size, top left in their cells.
    EXPECT_EQ(t->getCellWidget(1, 1)->GetReal(), PegRect(87, 12, 87 + 95 - 1, 12 + 13 - 1));
}

TEST_F(TableTest, ColumnLinesCountAndStretchedRowsFillTheHeight) {
    auto* t = new MoxUiTable(PegRect(0, 0, 99, 59), 2, 2, FF_NONE);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) t->setCellWidget(c, r, new Block(20, 10), true);
    t->setGridLines(2, RED);
    t->setStretchRows(true);
    form->Add(t);
    t->layout();
    // Width 100 - 40 - 3 lines x 2 = 54 spare: 27 each. Height 60 - 20 - 6 = 34: 17 each.
    EXPECT_EQ(t->getCellRect(0, 0), PegRect(2, 2, 48, 28));
    // The cell starts after the outer line, the first column and the inner line: 2 + 47 + 2 = 51
    // across and 2 + 27 + 2 = 31 down. It ends just before the outer lines at 98 and 58.
    EXPECT_EQ(t->getCellRect(1, 1), PegRect(51, 31, 97, 57));
    // The lines are drawn over the whole table.
    EXPECT_EQ(screen->DisplayedPixel(0, 30), RED);
    // Column 49 is the first pixel of the inner vertical line, and row 29 below is the first of
    // the inner horizontal one.
    EXPECT_EQ(screen->DisplayedPixel(49, 5), RED);
    EXPECT_EQ(screen->DisplayedPixel(98, 59), RED);
    EXPECT_EQ(screen->DisplayedPixel(60, 29), RED);
}

TEST_F(TableTest, WithoutStretchTheColumnsKeepTheirWidthUnlessTheyDoNotFit) {
    auto* t = new MoxUiTable(PegRect(0, 0, 99, 59), 2, 1, FF_NONE);
    t->setCellWidget(0, 0, new Block(30, 10), true);
    t->setCellWidget(1, 0, new Block(20, 10), true);
    // Columns stretch by default. With that off, they stay 30 and 20 wide and the right half of
    // the table is left empty.
    t->setStretchColumns(false);
    form->Add(t);
    t->layout();
    EXPECT_EQ(t->getCellRect(1, 0), PegRect(30, 0, 49, 9));
    // Too wide: shrunk to the client width, and the widgets to their cells.
    t->setCellWidget(1, 0, new Block(90, 10), true);
    t->layout();
    // 120 in 100: -20, -10 each.
    EXPECT_EQ(t->getCellRect(0, 0), PegRect(0, 0, 19, 9));
    // The shrunk columns are 30 - 10 = 20 and 90 - 10 = 80 wide, which fills the 100 pixels
    // exactly.
    EXPECT_EQ(t->getCellRect(1, 0), PegRect(20, 0, 99, 9));
    EXPECT_EQ(t->getCellWidget(1, 0)->GetReal(), PegRect(20, 0, 99, 9));
}

TEST_F(TableTest, EachWidgetIsAlignedInItsCell) {
    auto* t = new MoxUiTable(PegRect(0, 0, 99, 39), 1, 1, FF_NONE);
    t->setCellWidget(0, 0, new Block(20, 10), true);
    // Makes the single cell 100 x 40. An unstretched row would be as high as the block, leaving
    // vertical alignment no room to show.
    t->setStretchRows(true);
    form->Add(t);
    // Alignment 0 is left or top, 1 the centre, 2 right or bottom. Centred, the block starts at
    // (100 - 20) / 2 = 40 and (40 - 10) / 2 = 15.
    struct Case {
        int h, v;
        PegRect expected;
    } cases[] = {{0, 0, PegRect(0, 0, 19, 9)},
                 {1, 1, PegRect(40, 15, 59, 24)},
                 {2, 2, PegRect(80, 30, 99, 39)},
                 {2, 0, PegRect(80, 0, 99, 9)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "/" << c.v);
        t->setCellAlignment(0, 0, c.h, c.v);
        t->layout();
        EXPECT_EQ(t->getCellWidget(0, 0)->GetReal(), c.expected);
    }
}

TEST_F(TableTest, LayoutMakesTheFirstSelectableCellCurrentWithTheFocus) {
    auto* t = new MoxUiTable(PegRect(0, 0, 99, 59), 2, 2, FF_NONE);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) t->setCellWidget(c, r, new Block(20, 10), true);
    int c = 0, r = 0;
    EXPECT_EQ(t->getCurrentCell(c, r), 0);
    // Flagged in the reverse of their order in the row, so the result shows that layout goes by
    // position and not by the order of these calls.
    t->setCellSelectable(1, 1, true);
    t->setCellSelectable(0, 1, true);
    form->Add(t);
    t->layout();
    EXPECT_EQ(current(t), std::make_pair(0, 1));
    EXPECT_EQ(pm->GetCurrentThing(), t->getCellWidget(0, 1));
    // Only the current cell's widget accepts the focus.
    EXPECT_TRUE(t->getCellWidget(0, 1)->Status() & PSF_ACCEPTS_FOCUS);
    EXPECT_FALSE(t->getCellWidget(1, 1)->Status() & PSF_ACCEPTS_FOCUS);
    // Focusing the table lands on it.
    pm->SetFocus(form);
    // The focus was moved to the form first; otherwise the cell would still hold it and the check
    // would prove nothing.
    pm->SetFocus(t);
    EXPECT_EQ(pm->GetCurrentThing(), t->getCellWidget(0, 1));
}

TEST_F(TableTest, ArrowsMoveToTheNearestSelectableCell) {
    auto* t = grid(3, 3);
    t->setCellSelectable(1, 0, false);
    t->setCellSelectable(0, 1, false);
    EXPECT_EQ(current(t), std::make_pair(0, 0));
    press(609);  // over (1, 0)
    EXPECT_EQ(current(t), std::make_pair(2, 0));
    EXPECT_EQ(pm->GetCurrentThing(), t->getCellWidget(2, 0));
    press(608);
    EXPECT_EQ(current(t), std::make_pair(0, 0));
    press(607);  // over (0, 1)
    EXPECT_EQ(current(t), std::make_pair(0, 2));
    press(606);
    EXPECT_EQ(current(t), std::make_pair(0, 0));
    EXPECT_EQ(form->count(PM_KEY), 0);
}

// One key press at an edge. Mode 0 passes the key to the parent, 1 stays put and 2 wraps around.
// By default the bottom edge stays and the top edge passes the key on.
struct EdgeCase {
    const char* name;
    int key;
    int mode;  // -1: the default
    std::pair<int, int> from, to;
    bool toParent;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

// The edge is that of the selectable cells, not of the grid. With (1, 0) switched off, (1, 1) is
// the top of its column, so Up from there already meets the edge mode, and wrapping down from (1,
// 2) lands on (1, 1).
const EdgeCase kEdges[] = {
    {"DownWrapsToTheTopOfTheColumn", 607, 2, {1, 2}, {1, 1}, false},  // (1, 0) is not selectable
    {"DownToTheParent", 607, 0, {1, 2}, {1, 2}, true},
    {"DownStaysByDefault", 607, -1, {1, 2}, {1, 2}, false},
    {"UpGoesToTheParentByDefault", 606, -1, {0, 0}, {0, 0}, true},
    {"UpWrapsToTheBottom", 606, 2, {0, 0}, {0, 2}, false},
    {"UpStays", 606, 1, {1, 1}, {1, 1}, false},
    {"LeftStays", 608, -1, {0, 1}, {0, 1}, false},
    {"RightStays", 609, -1, {2, 1}, {2, 1}, false},
};

class TableEdgeTest : public TableTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TableEdgeTest, TheEdgeModeDecides) {
    const EdgeCase& c = GetParam();
    auto* t = grid(3, 3);
    t->setCellSelectable(1, 0, false);
    if (c.mode >= 0) {
        // Only the Up and Down cases carry a mode; the sideways ones use -1 and never get here.
        // The else branch is thus the Up key alone.
        if (c.key == 607)
            t->setBottomEdgeMode(c.mode);
        else
            t->setTopEdgeMode(c.mode);
    }
    t->selectCell(c.from.first, c.from.second);
    // Drops what the setup left behind, so that the count below covers this one key press.
    form->records.clear();
    press(c.key);
    EXPECT_EQ(current(t), c.to);
    // The focus stays on the current cell even when the key itself has gone to the parent.
    EXPECT_EQ(pm->GetCurrentThing(), t->getCellWidget(c.to.first, c.to.second));
    EXPECT_EQ(form->saw(PM_KEY, static_cast<int16_t>(c.key)), c.toParent);
    EXPECT_EQ(form->count(PM_KEY), c.toParent ? 1 : 0);
}

// GoogleTest takes the case names as part of the test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Edges, TableEdgeTest, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

TEST_F(TableTest, OtherKeysGoOnToTheForm) {
    auto* t = grid(2, 2);
    press(13);
    press(660);
    EXPECT_TRUE(form->saw(PM_KEY, 13));
    EXPECT_TRUE(form->saw(PM_KEY, 660));
    EXPECT_EQ(current(t), std::make_pair(0, 0));
}

TEST_F(TableTest, ClearingTheCurrentCellsFlagMovesTheFocusToTheFirstSelectableCell) {
    auto* t = grid(3, 2);
    // (0, 0) is taken out so that the first selectable cell is not simply the first cell.
    t->setCellSelectable(0, 0, false);
    t->selectCell(2, 1);
    t->setColumnSelectable(2, false);
    // The search runs row by row: (1, 0) comes before (0, 1), which is selectable too.
    EXPECT_EQ(current(t), std::make_pair(1, 0));
    EXPECT_EQ(pm->GetCurrentThing(), t->getCellWidget(1, 0));
    EXPECT_FALSE(t->getCellWidget(2, 1)->Status() & PSF_ACCEPTS_FOCUS);
    // A cell that is not selectable cannot be selected.
    t->selectCell(2, 0);
    EXPECT_EQ(current(t), std::make_pair(1, 0));
    // Nothing selectable left: no current cell.
    t->setRowSelectable(0, false);
    t->setRowSelectable(1, false);
    int c = 0, r = 0;
    EXPECT_EQ(t->getCurrentCell(c, r), 0);
}

TEST_F(TableTest, ReplacingTheCurrentCellsWidgetGivesTheNewOneTheFocus) {
    auto* t = grid(2, 2);
    int destroyed = 0;
    t->setCellWidget(1, 1, new Block(20, 10, &destroyed), true);
    t->selectCell(1, 1);
    auto* next = new Block(30, 12);
    // The last argument decides the old widget's fate: true destroys it, false only detaches it
    // and leaves it to the caller.
    t->setCellWidget(1, 1, next, true);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(t->getCellWidget(1, 1), next);
    EXPECT_EQ(next->Parent(), t);
    EXPECT_EQ(pm->GetCurrentThing(), next);
    // Kept: only taken out of the table.
    auto* kept = t->getCellWidget(1, 1);
    t->setCellWidget(1, 1, new Block(20, 10), false);
    EXPECT_EQ(kept->Parent(), nullptr);
    EXPECT_EQ(pm->GetCurrentThing(), t->getCellWidget(1, 1));
    delete kept;
    // An empty current cell: the table holds the focus itself.
    t->setCellWidget(1, 1, nullptr, true);
    EXPECT_EQ(pm->GetCurrentThing(), t);
    // A text cell.
    t->setCellText(0, 1, MoxString("Name"), true);
    ASSERT_NE(t->getCellWidget(0, 1), nullptr);
    EXPECT_EQ(std::u16string(t->getCellWidget(0, 1)->GetText()), u"Name");
    // Out of range: nothing.
    auto* stray = new Block(1, 1);
    // A refused widget is not adopted, so it stays the test's to delete, whatever the last
    // argument says.
    t->setCellWidget(2, 0, stray, true);
    EXPECT_EQ(stray->Parent(), nullptr);
    delete stray;
    EXPECT_EQ(t->getCellWidget(2, 0), nullptr);
    EXPECT_EQ(t->getCellWidget(-1, 0), nullptr);
}

TEST_F(TableTest, ACellGivenBackItsOwnWidgetKeepsIt) {
    auto* t = grid(2, 2);
    int destroyed = 0;
    auto* block = new Block(20, 10, &destroyed);
    t->setCellWidget(0, 0, block, true);
    // With the flag set, a replacement would normally destroy the old widget, which here is also
    // the new one; the cell would be left with a dangling pointer.
    t->setCellWidget(0, 0, block, true);  // the same widget again: never destroyed
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(t->getCellWidget(0, 0), block);
    EXPECT_EQ(block->Parent(), t);
    t->setCellWidget(0, 0, nullptr, true);  // and destroyed once, when it goes
    EXPECT_EQ(destroyed, 1);
}

TEST_F(TableTest, TheCurrentCellFrame) {
    auto* t = grid(2, 2, PegRect(0, 0, 99, 59));
    t->setCurrentCellFrame(true);
    t->selectCell(1, 0);
    // The cell is 50 pixels wide, 20 of its own plus 30 spare, while the block covers only the
    // left 20. The sampled pixels lie clear of it, and the second one, a column further in, shows
    // that the frame is more than one pixel thick.
    PegRect cell = t->getCellRect(1, 0);
    EXPECT_EQ(screen->DisplayedPixel(cell.wRight, cell.wBottom), BLACK);
    EXPECT_EQ(screen->DisplayedPixel(cell.wRight - 1, cell.wTop + 5), BLACK);
    PegRect other = t->getCellRect(0, 1);
    EXPECT_NE(screen->DisplayedPixel(other.wRight, other.wBottom), BLACK);
}

TEST_F(TableTest, ATableWithInvalidArgumentsHasNoCellsAndIsNeverDrawn) {
    for (auto dims : {std::make_pair(0, 3), std::make_pair(2, 0), std::make_pair(-1, -1)}) {
        SCOPED_TRACE(testing::Message() << dims.first << " x " << dims.second);
        // Captures the constructor's output alone, so the message must come from there and appear
        // once.
        testing::internal::CaptureStdout();
        auto* t = new MoxUiTable(PegRect(20, 20, 119, 99), dims.first, dims.second, FF_THIN);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "MoxUiTable: invalid arguments\n");
        EXPECT_FALSE(t->isValid());
        form->Add(t);
        int destroyed = 0;
        auto* block = new Block(10, 10, &destroyed);
        t->setCellWidget(0, 0, block, true);
        EXPECT_EQ(block->Parent(), nullptr);
        delete block;
        // From here to the layout call, nothing may take effect on a table without cells, not even
        // for indices that would be valid elsewhere. The child count below also shows that
        // setCellText added no widget.
        t->setCellText(0, 0, MoxString("x"), true);
        t->setCellSelectable(0, 0, true);
        t->setColumnSelectable(0, true);
        t->setRowSelectable(0, true);
        t->setCellAlignment(0, 0, 1, 1);
        t->selectCell(0, 0);
        t->setGridLines(3, RED);
        t->layout();
        int c = 0, r = 0;
        EXPECT_EQ(t->getCurrentCell(c, r), 0);
        EXPECT_EQ(t->getCellWidget(0, 0), nullptr);
        EXPECT_EQ(t->ChildCount(), 0);
        // Not drawn: no frame on the form's white.
        form->Redraw();
        // (20, 20) is the table's top left corner, where its thin frame would be.
        EXPECT_EQ(screen->DisplayedPixel(20, 20), form->GetColor(PCI_NORMAL));
        // Keys take the kit window's way to the form.
        pm->SetFocus(t);
        form->records.clear();
        press(607);
        EXPECT_TRUE(form->saw(PM_KEY, 607));
        // The next round puts its table at the same place, so this one must be gone before then.
        pm->Destroy(t);
    }
}

}  // namespace

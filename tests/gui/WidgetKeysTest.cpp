// The main key operations of each widget, and the signals they send.
#include <gtest/gtest.h>

#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegComboBox.h"
#include "platform/gui/PegDialog.h"
#include "platform/gui/PegEditBox.h"
#include "platform/gui/PegEditField.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMenu.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegMessageWindow.h"
#include "platform/gui/PegNormalList.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextBox.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "tests/support/CaseName.h"

namespace {

// A form window holding the widget under test, which gets the focus.
class WidgetTest : public GuiFixture {
protected:
    // The base fixture runs first because it sets up pm, which the form is then added to. TearDown
    // goes the other way round and destroys the form while pm is still there to do it.
    void SetUp() override {
        GuiFixture::SetUp();
        form = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
        pm->Add(form, false);
    }
    void TearDown() override {
        pm->Destroy(form);
        GuiFixture::TearDown();
    }
    // The widget becomes a child of the form before it takes the focus, so keys go to it first and
    // the ones it does not use end up in the form's records. The form owns it from here on, and no
    // test deletes a placed widget.
    template <class T>
    T* place(T* widget) {
        form->Add(widget, false);
        pm->SetFocus(widget);
        return widget;
    }
    // The codes are all queued first and dispatched in one go, so the checks after a call see the
    // result of the whole sequence, not of its single keys.
    void keys(std::initializer_list<int> codes) {
        for (int k : codes) pressKey(k);
        dispatch();
    }
    // A widget without text may return null; that counts as an empty string here, so the
    // comparisons need no null check.
    static std::u16string text(const PegThing* t) { return t->GetText() ? std::u16string(t->GetText()) : u""; }

    RecordingWindow* form = nullptr;
};

TEST_F(WidgetTest, EditFieldInsertsMovesDeletesAndSignals) {
    auto* f = place(new PegEditField(PegRect(10, 10, 150, 30), u"ac", 5, FF_RECESSED | EF_EDIT, 4));
    f->SetSignals(0x1604);
    // The cursor starts behind the text. Left puts it between 'a' and 'c', 'b' makes "abc", Right
    // moves it behind 'c', and 'd' makes "abcd", which fills the maximum of 4.
    keys({PK_LEFT, 'b', PK_RIGHT, 'd', 'e'});  // 'e' is past the maximum length
    EXPECT_EQ(text(f), u"abcd");
    // Backspace takes the 'd' before the cursor and leaves "abc" with the cursor at 3. Two steps
    // left bring it to 1, where Delete removes the 'b' behind it.
    keys({PK_BACKSPACE, PK_LEFT, PK_LEFT, PK_DELETE});
    EXPECT_EQ(text(f), u"ac");
    EXPECT_TRUE(form->saw(SignalType(5, PSF_TEXT_EDIT), 0));
    keys({PK_CR});
    EXPECT_EQ(form->count(SignalType(5, PSF_TEXT_EDITDONE)), 1);
    keys({PK_LNDN});  // not an edit key: the form gets it
    EXPECT_TRUE(form->saw(PM_KEY, PK_LNDN));
}

TEST_F(WidgetTest, DigitsOnlyEditFieldIgnoresLetters) {
    auto* f = place(new PegEditField(PegRect(10, 10, 150, 30), u"", 5, FF_RECESSED | EF_EDIT, 0, true));
    // The full stop is refused like the letter, so a decimal number cannot be typed. The maximum
    // length given as 0 does not keep the two digits out.
    keys({'1', 'x', '2', '.'});
    EXPECT_EQ(text(f), u"12");
}

TEST_F(WidgetTest, EditFieldWithoutEditStyleDoesNotChange) {
    auto* f = place(new PegEditField(PegRect(10, 10, 150, 30), u"fixed", 5, FF_RECESSED));
    // Without EF_EDIT neither inserting nor deleting touches the text, and the unused key travels
    // on to the form, as the last check shows.
    keys({'x', PK_BACKSPACE});
    EXPECT_EQ(text(f), u"fixed");
    EXPECT_TRUE(form->saw(PM_KEY, 'x'));
}

// One row of the toggle test: the style the box starts with, one key, and the state and signal
// expected afterwards. A style with BF_SELECTED starts the box checked.
struct CheckCase {
    const char* name;
    uint16_t style;
    int key;
    bool checkedAfter;
    uint16_t signal;  // 0: none
};

class CheckBoxKeys : public WidgetTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckBoxKeys, EnterAndSpaceToggleOnlyWhenEnabled) {
    auto* c = place(new PegCheckBox(PegRect(10, 10, 150, 30), u"Check", 3, GetParam().style));
    keys({GetParam().key});
    EXPECT_EQ(c->IsChecked(), GetParam().checkedAfter);
    // The selected bit in the style has to agree with IsChecked(), as both describe the same
    // state.
    EXPECT_EQ(c->Style() & BF_SELECTED, GetParam().checkedAfter ? BF_SELECTED : 0);
    if (GetParam().signal != 0) {
        EXPECT_EQ(form->count(SignalType(3, static_cast<uint8_t>(GetParam().signal))), 1);
    } else {
        // Counts cannot be negative, so a sum of 0 proves that neither the on nor the off signal
        // was sent.
        EXPECT_EQ(form->count(SignalType(3, PSF_CHECK_ON)) + form->count(SignalType(3, PSF_CHECK_OFF)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Toggle, CheckBoxKeys,
                         ::testing::Values(CheckCase{"EnterChecks", AF_ENABLED, PK_CR, true, PSF_CHECK_ON},
                                           CheckCase{"SpaceChecks", AF_ENABLED, PK_SPACE, true, PSF_CHECK_ON},
                                           CheckCase{"EnterUnchecks", AF_ENABLED | BF_SELECTED, PK_CR, false,
                                                     PSF_CHECK_OFF},
                                           CheckCase{"DisabledIgnoresEnter", 0, PK_CR, false, 0},
                                           CheckCase{"DisabledCheckedIgnoresSpace", BF_SELECTED, PK_SPACE, true, 0},
                                           CheckCase{"OtherKeyIgnored", AF_ENABLED, 'x', false, 0}),
                         testsupport::CaseName());

TEST_F(WidgetTest, ButtonsClickOnEnterWhenEnabled) {
    auto* b = place(new PegMLTextButton(PegRect(10, 10, 100, 50), u"Two|lines", u'|', 9));
    keys({PK_CR, PK_SPACE});
    EXPECT_EQ(form->count(SignalType(9, PSF_CLICKED)), 2);
    // Taking AF_ENABLED away must stop the clicks. The form's records are not cleared in between,
    // so the count stays at the 2 from Enter and Space instead of going back to 0.
    b->SetStyle(b->Style() & ~AF_ENABLED);
    keys({PK_CR});
    EXPECT_EQ(form->count(SignalType(9, PSF_CLICKED)), 2);
}

TEST_F(WidgetTest, VerticalListMovesTheSelectionAndPassesTheEndsOn) {
    auto* list = new PegVertList(PegRect(10, 10, 150, 200), 1, FF_THIN);
    // Each Add puts the new row on top of the earlier ones, so adding 3, 2, 1 gives the order 1,
    // 2, 3 from the top.
    for (int i = 3; i >= 1; --i)
        list->Add(new PegPrompt(PegRect(0, 0, 10, 18), u"row", static_cast<uint16_t>(i)), false);
    list->SetGap(4);
    form->Add(list, false);
    list->SetSelectedIndex(0);
    pm->SetFocus(list);
    ASSERT_EQ(list->GetSelected()->Id(), 1);  // added last, so on top
    EXPECT_EQ(list->EntryAt(1)->GetReal().wTop - list->EntryAt(0)->GetReal().wBottom - 1, 4);

    // The selection goes from id 1 over 2 to 3. Each step moves the focus to the newly selected
    // row and sends a signal whose data is that row's id, so both 2 and 3 are found below.
    keys({PK_LNDN, PK_LNDN});
    EXPECT_EQ(list->GetSelected()->Id(), 3);
    EXPECT_TRUE(pm->GetCurrentThing() == list->GetSelected());
    EXPECT_TRUE(form->saw(SignalType(1, PSF_LIST_SELECT), 2));
    EXPECT_TRUE(form->saw(SignalType(1, PSF_LIST_SELECT), 3));
    keys({PK_LNDN});  // at the end: to the form
    EXPECT_TRUE(form->saw(PM_KEY, PK_LNDN));
    keys({PK_LNUP});
    EXPECT_EQ(list->GetSelected()->Id(), 2);
}

TEST_F(WidgetTest, ComboBoxOpensMovesConfirmsAndRestores) {
    auto* combo = new PegComboBox(PegRect(10, 10, 150, 30), 4);
    // AddEntry keeps the order of the calls, unlike Add on a list, so the first entry added has id
    // 1 and is the one selected at the start.
    for (uint16_t i = 1; i <= 3; ++i) combo->AddEntry(new PegPrompt(PegRect(0, 0, 10, 18), u"entry", i));
    place(combo);
    ASSERT_EQ(combo->GetSelected()->Id(), 1);

    keys({PK_CR});
    EXPECT_TRUE(combo->IsOpen());
    EXPECT_TRUE(combo->GetList()->IsVisible());
    EXPECT_EQ(pm->GetCurrentThing(), combo);  // the focus stays on the box
    // In the open list the arrows move from 1 over 2 to 3, and Enter takes that entry and closes
    // the list.
    keys({PK_LNDN, PK_LNDN, PK_CR});
    EXPECT_FALSE(combo->IsOpen());
    EXPECT_FALSE(combo->GetList()->IsVisible());
    EXPECT_EQ(combo->GetSelected()->Id(), 3);
    EXPECT_TRUE(form->saw(SignalType(4, PSF_LIST_SELECT), 3));

    keys({PK_CR, PK_LNUP, PK_ESC});  // Esc puts the old entry back
    EXPECT_FALSE(combo->IsOpen());
    EXPECT_EQ(combo->GetSelected()->Id(), 3);
    // The single signal is the one from the confirmed choice of entry 3. Moving to entry 2 and
    // leaving with Esc sends none, so the owner hears of confirmed choices alone.
    EXPECT_EQ(form->count(SignalType(4, PSF_LIST_SELECT)), 1);

    keys({PK_LNDN});  // closed: the arrows belong to the form
    EXPECT_TRUE(form->saw(PM_KEY, PK_LNDN));

    // The drop button's click (16132) toggles the list.
    combo->Message(PegMessage(SignalType(PegComboBox::kDropButtonId, PSF_CLICKED), combo));
    EXPECT_TRUE(combo->IsOpen());
    // The same click given as a plain number, so this line also fixes the value that the drop
    // button's id and PSF_CLICKED combine to. The list was opened by the click before and closes
    // on this one.
    combo->Message(PegMessage(16132, combo));
    EXPECT_FALSE(combo->IsOpen());
}

// A combo box whose list is still open when the kit runs down: the screen
// deletes the open list with its other children, before the window holding
// the box; the list and its entries go exactly once.
class ComboShutdownTest : public GuiFixture {};

// Counts destructor calls through a pointer to the test's own variable, which therefore has to
// outlive every entry.
struct CountedEntry : PegPrompt {
    CountedEntry(uint16_t id, int* gone) : PegPrompt(PegRect(0, 0, 10, 18), u"entry", id), gone_(gone) {}
    ~CountedEntry() override { ++*gone_; }
    int* gone_;
};

// The fixture is used directly and not through WidgetTest, whose TearDown would destroy a form
// that RunDown has already deleted.
TEST_F(ComboShutdownTest, OpenListAtShutdownIsReleasedOnce) {
    int gone = 0;
    auto* form = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
    pm->Add(form, false);
    auto* combo = new PegComboBox(PegRect(10, 10, 150, 30), 4);
    for (uint16_t i = 1; i <= 3; ++i) combo->AddEntry(new CountedEntry(i, &gone));
    form->Add(combo, false);
    pm->SetFocus(combo);
    pressKey(PK_CR);
    dispatch();
    ASSERT_TRUE(combo->IsOpen());
    ASSERT_EQ(combo->GetList()->Parent(), pm);
    // While open, the list is a child of the screen and comes before the form. It is therefore
    // deleted while the combo box that opened it still exists, which is the order this test is
    // about.
    ASSERT_EQ(pm->First(), combo->GetList());  // deleted before the form

    PegKit::RunDown();
    // RunDown has ended the kit, so the pointer is cleared and cannot be used after it. A count of
    // 3 then means one destructor call per entry: fewer would be a leak, more a double delete.
    pm = nullptr;
    EXPECT_EQ(gone, 3);
}

// In each row the second value is the item's id, the third its style and the fourth the table of
// its submenu or null. A row with PEG_MENU_END closes the table.
const PegMenuDescription kSubMenu[] = {
    {0, 21, AF_ENABLED, nullptr},
    {1, 22, AF_ENABLED, nullptr},
    {PEG_MENU_END, 0, 0, nullptr},
};
const PegMenuDescription kMenu[] = {
    {0, 11, AF_ENABLED, nullptr},  {1, 12, 0, nullptr},  // disabled: skipped
    {4, 13, AF_ENABLED, kSubMenu}, {5, 14, AF_ENABLED, nullptr}, {PEG_MENU_END, 0, 0, nullptr},
};

TEST_F(WidgetTest, MenuNavigatesSkipsDisabledOpensSubmenusAndClicks) {
    auto* menu = place(new PegMenu(PegRect(10, 10, 10, 10), kMenu));
    ASSERT_EQ(menu->GetCurrentButton()->Id(), 11);
    keys({PK_LNDN});
    // Item 12 has no AF_ENABLED, so one key press goes from 11 straight to 13.
    EXPECT_EQ(menu->GetCurrentButton()->Id(), 13);
    keys({PK_RIGHT});
    PegMenuButton* parentItem = menu->FindButton(13);
    EXPECT_TRUE(parentItem->SubMenuOpen());
    // With the submenu open, the top menu reports the submenu's button as its current one. Down
    // then leads to 22, and Enter sends a click that carries the item's id as data.
    EXPECT_EQ(menu->GetCurrentButton()->Id(), 21);
    keys({PK_LNDN, PK_CR});
    EXPECT_TRUE(form->saw(SignalType(22, PSF_CLICKED), 22));
    keys({PK_ESC});  // leaves the submenu, back on its item
    EXPECT_FALSE(parentItem->SubMenuOpen());
    EXPECT_EQ(menu->GetCurrentButton()->Id(), 13);
    keys({PK_ESC});  // top level: the owner gets it
    EXPECT_TRUE(form->saw(PM_KEY, PK_ESC));
    keys({PK_LNDN});
    EXPECT_EQ(menu->GetCurrentButton()->Id(), 14) << (pm->GetCurrentThing() == menu);
    keys({PK_CR});
    EXPECT_TRUE(form->saw(SignalType(14, PSF_CLICKED), 14));
    // The menu was placed in a rectangle one pixel wide, so it must have widened itself to fit its
    // items.
    EXPECT_GE(menu->GetReal().Width(), menu->MinimumRect().Width());
}

TEST_F(WidgetTest, TextBoxScrollsOnlyInScrollMode) {
    auto* box = place(new PegTextBox(PegRect(10, 10, 120, 50), 6, FF_THIN | TJ_LEFT,
                                     u"one\ntwo\nthree\nfour\nfive\nsix words that wrap around here"));
    // Precondition for the rest: with all lines in view there would be nothing to scroll, and the
    // checks of TopLine() would prove nothing.
    EXPECT_GT(box->LineCount(), box->VisibleLines());
    keys({PK_LNDN});
    EXPECT_EQ(box->TopLine(), 0);
    EXPECT_TRUE(form->saw(PM_KEY, PK_LNDN));
    box->SetScrollMode(2);
    // In scroll mode each arrow moves the text by one line: 0 to 2 with two presses, then back to
    // 1.
    keys({PK_LNDN, PK_LNDN});
    EXPECT_EQ(box->TopLine(), 2);
    keys({PK_LNUP});
    EXPECT_EQ(box->TopLine(), 1);
}

TEST_F(WidgetTest, EditBoxEditsAcrossLinesAndReplacesMarkedText) {
    auto* box = place(new PegEditBox(PegRect(10, 10, 200, 100), 10, FF_RECESSED | EF_EDIT, 255));
    keys({'a', 'b', PK_CR, 'c', 'd'});
    EXPECT_EQ(text(box), u"ab\ncd");
    keys({PK_LNUP});
    // Positions count through the whole text with the line break as one character. From 5, behind
    // "cd", Up keeps the column 2 and lands at 2, behind "ab".
    EXPECT_EQ(box->Cursor(), 2);
    keys({PK_LNUP});  // first line: the form gets it
    EXPECT_TRUE(form->saw(PM_KEY, PK_LNUP));
    keys({PK_BACKSPACE});
    EXPECT_EQ(text(box), u"a\ncd");
    // The end of a mark is exclusive. In "a\ncd" the marks 2 to 4 cover 'c' and 'd', which the
    // typed 'X' replaces together.
    box->MarkText(2, 4);
    keys({'X'});
    EXPECT_EQ(text(box), u"a\nX");
    box->MarkText(0, 1);
    // With text marked, Backspace deletes the mark, here the 'a' at position 0, and nothing
    // besides it.
    keys({PK_BACKSPACE});
    EXPECT_EQ(text(box), u"\nX");
}

TEST_F(WidgetTest, SpreadSheetSelectsRowsAndIgnoresCellsOutOfRange) {
    auto* sheet = place(new PegSpreadSheet(PegRect(10, 10, 300, 100), 3, 2, 7));
    sheet->SetCellText(1, 1, u"x");
    // The sheet has rows 0 to 2 and columns 0 and 1, so row 3 and column -1 lie just outside.
    // Writing there does nothing, and reading there returns null.
    sheet->SetCellText(3, 0, u"ignored");
    sheet->SetCellText(0, -1, u"ignored");
    EXPECT_EQ(std::u16string(sheet->GetCellText(1, 1)), u"x");
    EXPECT_EQ(sheet->GetCellText(3, 0), nullptr);
    sheet->SetColumnHeading(0, u"Test");
    sheet->ResizeToFit();
    // All 3 rows count towards the height, although just one of them holds any text.
    EXPECT_EQ(sheet->GetReal().Height(), 2 + sheet->HeadingHeight() + 3 * sheet->RowHeight());
    keys({PK_LNDN});  // no row selected: to the form
    EXPECT_TRUE(form->saw(PM_KEY, PK_LNDN));
    sheet->SelectRow(0);
    keys({PK_LNDN});
    EXPECT_EQ(sheet->GetSelectedRow(), 1);
    EXPECT_TRUE(form->saw(SignalType(7, PSF_LIST_SELECT), 1));
}

TEST_F(WidgetTest, DialogStandardButtonTellsTheOwnerAndCloses) {
    // The form is named as the owner, while the dialog itself is added to the screen. The signal
    // below must therefore reach the form without the form being the dialog's parent.
    auto* dialog = new PegDialog(PegRect(0, 0, 200, 120), 1, form);
    dialog->SetId(20);
    dialog->AddStandardButtons(PDB_OK | PDB_CANCEL);
    pm->Center(dialog);
    pm->Add(dialog);
    ASSERT_NE(pm->GetCurrentThing(), nullptr);
    EXPECT_EQ(pm->GetCurrentThing()->Id(), IDB_OK);  // the first button
    keys({PK_RIGHT});
    EXPECT_EQ(pm->GetCurrentThing()->Id(), IDB_CANCEL);
    keys({PK_CR});
    // Enter makes the dialog tell its owner and ask for its own destruction. keys() has dispatched
    // once already; this second round carries out the destroy, after which the form is first on
    // the screen again.
    dispatch();  // the deferred destroy
    EXPECT_TRUE(form->saw(SignalType(20, PSF_CLICKED), static_cast<int16_t>(IDB_CANCEL)));
    EXPECT_EQ(pm->First(), form);
}

TEST_F(WidgetTest, MessageWindowHeightFollowsItsLines) {
    PegMessageWindow one(PegRect(0, 0, 239, 0), 1, 5);
    PegMessageWindow two(PegRect(0, 0, 239, 0), 1, 2);  // "Line one|line two"
    EXPECT_GT(one.GetReal().Height(), 20);
    // Both windows have the same title and frame, so these cancel out in the difference, and what
    // remains is the height of one more line in font 34.
    EXPECT_EQ(two.GetReal().Height() - one.GetReal().Height(), PegFontTable::Get(34)->uHeight);
    PegMessageWindow untitled(PegRect(0, 0, 239, 0), -1, 5);
    EXPECT_FALSE(untitled.HasTitle());
    EXPECT_LT(untitled.GetReal().Height(), one.GetReal().Height());
}

TEST_F(WidgetTest, RunTimeTypeQueries) {
    PegVertList list(PegRect(0, 0, 10, 10));
    PegNormalList normal(PegRect(0, 0, 10, 10));
    PegComboBox combo(PegRect(0, 0, 50, 20));
    PegEditField field(PegRect(0, 0, 50, 20), u"");
    PegEditBox box(PegRect(0, 0, 50, 50));
    PegPrompt prompt(PegRect(0, 0, 10, 10), u"");
    EXPECT_TRUE(list.IsVertList());
    EXPECT_TRUE(normal.IsVertList());
    EXPECT_TRUE(combo.IsComboBox());
    EXPECT_TRUE(field.IsTextEntry());
    EXPECT_TRUE(box.IsTextEntry());
    EXPECT_FALSE(prompt.IsVertList() || prompt.IsComboBox() || prompt.IsTextEntry());
    // The pointer is first turned into a PegThing pointer so that the cast has to look at the
    // object at run time. From a PegNormalList pointer it would be a plain upcast, settled by the
    // compiler.
    EXPECT_NE(dynamic_cast<PegVertList*>(static_cast<PegThing*>(&normal)), nullptr);
}

TEST_F(WidgetTest, PromptFitsItsText) {
    PegPrompt p(5, 5, u"Hello", 0, FF_NONE | TJ_LEFT, 35);
    EXPECT_EQ(p.GetReal().Width(), PegFontTable::TextWidth(u"Hello", PegFontTable::Get(35)) + 2);
    EXPECT_EQ(p.GetReal().Height(), PegFontTable::Get(35)->uHeight + 2);
    PegPrompt framed(5, 5, u"Hello", 0, FF_THICK | TJ_LEFT, 35);
    // Text and font are the same as above, so the 10 extra pixels come from the thick frame in
    // place of none.
    EXPECT_EQ(framed.GetReal().Width(), p.GetReal().Width() + 10);
}

}  // namespace

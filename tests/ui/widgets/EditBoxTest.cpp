// The multi-line edit box of the repair-code notes on the kit's memory
// screen, driven by keys: its edit mode, the run of Esc presses shared by
// every box, where Enter leaves the cursor, and the keys it reports to its
// dialog.
#include <gtest/gtest.h>

#include <string>

#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "ui/MoxLanguageTables.h"
#include "ui/widgets/MoxUiEditBox.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace editboxtest {
namespace {

constexpr uint16_t kId = 10;
constexpr uint16_t kKeySignal = 128 + 16 * kId + 13;  // 301

std::u16string text(const PegThing* t) {
    return t->GetText() != nullptr ? std::u16string(t->GetText()) : std::u16string();
}

class EditBoxTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        PegTextTable::Install(MoxLanguageTables::tables(), 0);
        dialog = new RecordingWindow(PegRect(10, 10, 309, 229), FF_NONE);
        pm->Add(dialog, false);
        box = new MoxUiEditBox(PegRect(20, 40, 279, 139), kId, 0x2508, 255);
        box->SetFont(34);
        box->SetScrollMode(2);
        dialog->Add(box);
        pm->SetFocus(box);
        dispatch();
        // The mode and the Esc run are the program's, not the box's: start
        // each case outside edit mode with no Esc counted.
        if (MoxUiEditBox::isEditing()) keys({13});
        keys({9});
        dialog->records.clear();
    }
    void TearDown() override {
        pm->Destroy(dialog);
        GuiFixture::TearDown();
    }
    void keys(std::initializer_list<int> codes) {
        for (int k : codes) {
            pressKey(k);
            dispatch();
        }
    }
    int escapesSeen() const { return dialog->count(PM_KEY); }

    RecordingWindow* dialog = nullptr;
    MoxUiEditBox* box = nullptr;
};

TEST_F(EditBoxTest, BuiltEmptyWithTheGivenSettings) {
    EXPECT_EQ(text(box), u"");
    EXPECT_EQ(box->MaxChars(), 255);
    EXPECT_EQ(box->Style(), 0x2508);
    EXPECT_EQ(box->Id(), kId);
}

TEST_F(EditBoxTest, AnEmptyBoxPassesTheFirstEscStraightOn) {
    keys({27});
    ASSERT_EQ(dialog->records.size(), 1u);
    EXPECT_EQ(dialog->records[0].type, PM_KEY);
    EXPECT_EQ(dialog->records[0].data, 27);
    EXPECT_EQ(dialog->records[0].source, box);
}

TEST_F(EditBoxTest, WithTextEscReachesTheDialogOnlyOnTheSecondPressInARow) {
    keys({'a', 'b'});
    ASSERT_TRUE(MoxUiEditBox::isEditing());
    keys({27});
    EXPECT_FALSE(MoxUiEditBox::isEditing());
    EXPECT_EQ(escapesSeen(), 0);
    // A character between two Esc presses starts the run again.
    keys({'c', 27});
    EXPECT_EQ(escapesSeen(), 0);
    EXPECT_EQ(MoxUiEditBox::escRun(), 1);
    keys({27});
    EXPECT_EQ(escapesSeen(), 1);
    keys({27});  // the run goes on: every further Esc reaches it
    EXPECT_EQ(escapesSeen(), 2);
    EXPECT_EQ(text(box), u"abc");
}

TEST_F(EditBoxTest, InEditModeAnEmptyBoxPassesEscOnAndStaysInEditMode) {
    keys({8});  // Backspace outside edit mode starts it, even with nothing to delete
    ASSERT_TRUE(MoxUiEditBox::isEditing());
    keys({27});
    EXPECT_EQ(escapesSeen(), 1);
    EXPECT_TRUE(MoxUiEditBox::isEditing());
    keys({27});
    EXPECT_EQ(escapesSeen(), 2);
    EXPECT_TRUE(MoxUiEditBox::isEditing());
}

TEST_F(EditBoxTest, EnterInAndOutOfEditModeLeavesTheCursorAtTheStart) {
    box->SetText(u"first line\nsecond");
    box->SetCursor(3);
    keys({13});
    EXPECT_TRUE(MoxUiEditBox::isEditing());
    EXPECT_EQ(box->Cursor(), 17);  // to the end
    keys({13});
    EXPECT_FALSE(MoxUiEditBox::isEditing());
    EXPECT_EQ(box->Cursor(), 0);
    dispatch();  // the Left keys it queued for itself change nothing
    EXPECT_EQ(box->Cursor(), 0);
    EXPECT_EQ(text(box), u"first line\nsecond");
    EXPECT_TRUE(dialog->records.empty());  // Enter never reaches the dialog
}

TEST_F(EditBoxTest, BackspaceOutsideEditModeDeletesTheMarkedTextAndThenAsTheKitDoes) {
    box->SetText(u"abcdef");
    box->SetCursor(6);
    box->MarkText(2, 4);  // "cd"
    keys({8});
    EXPECT_TRUE(MoxUiEditBox::isEditing());
    EXPECT_EQ(text(box), u"aef");  // "cd" and then the "b" before the cursor
    EXPECT_EQ(box->Cursor(), 1);
    keys({8});
    EXPECT_EQ(text(box), u"ef");
}

TEST_F(EditBoxTest, TypingOutsideEditModeStartsItAndInserts) {
    box->SetText(u"xy");
    box->SetCursor(1);
    keys({'k'});
    EXPECT_TRUE(MoxUiEditBox::isEditing());
    EXPECT_EQ(text(box), u"xky");
}

TEST_F(EditBoxTest, LeftAndRightOutsideEditMode) {
    box->SetText(u"abc");
    box->SetCursor(1);
    keys({608});
    EXPECT_EQ(box->Cursor(), 1);
    EXPECT_TRUE(dialog->records.empty());
    keys({609});
    EXPECT_EQ(box->Cursor(), 1);
    ASSERT_EQ(dialog->records.size(), 1u);  // the report only
    EXPECT_EQ(dialog->records[0].type, kKeySignal);
    EXPECT_EQ(dialog->records[0].data, 609);
    EXPECT_FALSE(MoxUiEditBox::isEditing());
    // In edit mode they move the cursor.
    keys({'z', 608, 608});
    EXPECT_EQ(box->Cursor(), 0);
    keys({609});
    EXPECT_EQ(box->Cursor(), 1);
    EXPECT_EQ(dialog->count(kKeySignal), 1);
}

TEST_F(EditBoxTest, UpAndDownBelongToTheDialogOutsideEditModeOrWithoutText) {
    keys({606});
    ASSERT_EQ(dialog->records.size(), 2u);
    EXPECT_EQ(dialog->records[0].type, kKeySignal);
    EXPECT_EQ(dialog->records[0].data, 606);
    EXPECT_EQ(dialog->records[1].type, PM_KEY);
    EXPECT_EQ(dialog->records[1].data, 606);
    // In edit mode with text they move the cursor between lines.
    box->SetText(u"one\ntwo");
    box->SetCursor(5);
    keys({13});  // edit mode, cursor to the end
    dialog->records.clear();
    keys({606});
    EXPECT_EQ(box->Cursor(), 3);
    EXPECT_TRUE(dialog->records.empty());
}

TEST_F(EditBoxTest, SoftKeysGoToTheDialogAndTabIsIgnored) {
    keys({655, 9});
    ASSERT_EQ(dialog->records.size(), 1u);
    EXPECT_EQ(dialog->records[0].data, 655);
    EXPECT_FALSE(MoxUiEditBox::isEditing());
}

TEST_F(EditBoxTest, EditModeIsSharedByEveryBox) {
    keys({'q'});
    ASSERT_TRUE(MoxUiEditBox::isEditing());
    auto* second = new MoxUiEditBox(PegRect(20, 150, 279, 200), 11, 0x2508, 255);
    dialog->Add(second);
    second->SetText(u"abc");
    pm->SetFocus(second);
    dispatch();
    EXPECT_TRUE(MoxUiEditBox::isEditing());
    EXPECT_EQ(second->Cursor(), 0);  // becoming current puts the cursor at the start
    keys({608});                     // already in edit mode: the kit moves the cursor
    EXPECT_EQ(second->Cursor(), 0);
    keys({609});
    EXPECT_EQ(second->Cursor(), 1);
}

}  // namespace
}  // namespace editboxtest

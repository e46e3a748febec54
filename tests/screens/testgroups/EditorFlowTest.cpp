// The editor's dialogs and rights: ticks the rules refuse, names that exist,
// unsaved changes, deleting, the editing menu's limit of 100 groups, the
// saves that are refused, and the read-only view of a user who is not a
// supervisor.
#include <gtest/gtest.h>

#include "tests/screens/testgroups/TestGroupEditorFixture.h"

namespace tgedit {
namespace {

using grouptest::storedTest;

// The steps build on one another: each toggle starts from the ticks the last step left, so moving
// or removing one changes what later lines prove. A toggle only asks for a change; the check after
// it shows whether the page kept it.
TEST_F(EditorTest, PageOneTakesBackTheTicksTheRulesRefuse) {
    instrument(true, true, 230, false);  // 110 V socket: 110 V and 230 V offered
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    toggle(Page1::FieldEarthBond);
    EXPECT_TRUE(checked(Page1::FieldEarthBond));
    // Continuity with Earth Bond ticked, and the other way round.
    toggle(Page1::FieldContinuity);
    EXPECT_FALSE(checked(Page1::FieldContinuity));
    // Earth Bond is ticked here, so this clears it. Continuity is then accepted, and the next try
    // at Earth Bond meets the rule from the other side.
    toggle(Page1::FieldEarthBond);
    toggle(Page1::FieldContinuity);
    EXPECT_TRUE(checked(Page1::FieldContinuity));
    toggle(Page1::FieldEarthBond);
    EXPECT_FALSE(checked(Page1::FieldEarthBond));
    // Class 2 unticks Continuity and refuses Earth Bond.
    choose(Page1::FieldClass, 1);
    EXPECT_FALSE(checked(Page1::FieldContinuity));
    toggle(Page1::FieldEarthBond);
    EXPECT_FALSE(checked(Page1::FieldEarthBond));
    // The choice is an index from 0: 1 gave Class 2 and 2 gives EXT, where the Earth Bond tick
    // just refused is accepted.
    choose(Page1::FieldClass, 2);
    EXPECT_EQ(text(Page1::FieldClass), "EXT");
    toggle(Page1::FieldEarthBond);
    EXPECT_TRUE(checked(Page1::FieldEarthBond));
    // RCD at 230 V; 110 V unticks it and refuses it.
    EXPECT_EQ(text(Page1::FieldSupply), "230V");
    toggle(Page1::FieldRcd);
    EXPECT_TRUE(checked(Page1::FieldRcd));
    choose(Page1::FieldSupply, 0);
    EXPECT_EQ(text(Page1::FieldSupply), "110V");
    EXPECT_FALSE(checked(Page1::FieldRcd));
    // The supply change has already cleared RCD, so this toggle asks for a tick. Finding it still
    // clear means the tick was refused, not that it was taken off.
    toggle(Page1::FieldRcd);
    EXPECT_FALSE(checked(Page1::FieldRcd));
    // A refused tick is not a change: nothing typed, no soft key 5.
    EXPECT_EQ(softKey(5), 304);
}

// Two limits apply at once: at most two leakage tests, and at most eight tests in all, with the
// leakage tests counted among the eight.
TEST_F(EditorTest, AMultiLeakModelTakesTwoLeakagesAndEightTests) {
    instrument(true, false, 230, true);
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    for (int f : {Page1::FieldLeakage, Page1::FieldTouchLeakage}) toggle(f);
    toggle(Page1::FieldSubstituteLeakage);
    EXPECT_FALSE(checked(Page1::FieldSubstituteLeakage)) << "a third leakage test";
    // Two leakage ticks and these six make eight. The refused third leakage must not be counted,
    // or Flash would be the ninth and stay clear.
    for (int f : {Page1::FieldVisual, Page1::FieldEarthBond, Page1::FieldInsulation, Page1::FieldPolarity,
                  Page1::FieldLoad, Page1::FieldFlash})
        toggle(f);
    EXPECT_TRUE(checked(Page1::FieldFlash)) << "the eighth test";
    toggle(Page1::FieldRcd);
    EXPECT_FALSE(checked(Page1::FieldRcd)) << "a ninth test";
    // One less, and the ninth fits as the eighth.
    toggle(Page1::FieldVisual);
    toggle(Page1::FieldRcd);
    EXPECT_TRUE(checked(Page1::FieldRcd));
}

// The name is typed in small letters and still meets the stored KETTLE, because the field turns a
// to z into capitals. A refused name is emptied, and its bit in the modified mask stays clear.
TEST_F(EditorTest, ANameThatExistsIsRefusedForThreeSeconds) {
    addGroup("KETTLE", {});
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    enterText(Page1::FieldName, "kettle");
    EXPECT_EQ(dialog(), Page1::DialogExists);
    EXPECT_EQ(popUp(), uiText(676));
    EXPECT_EQ(text(Page1::FieldName), "");
    EXPECT_EQ(modified() & 1u, 0u);
    // The two waits bracket the three seconds: at 2800 ms the message must still be up, and at
    // 3200 ms it must be gone and the dialog state back to none.
    runFor(2800);
    EXPECT_EQ(popUp(), uiText(676)) << "shown for 3 s";
    runFor(400);
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(dialog(), Page1::DialogNone);
    // Typed, not committed: leaving the field commits it.
    goTo(Page1::FieldName);
    typeText("kettle");
    tap("down");
    EXPECT_EQ(popUp(), uiText(676));
    // Waits out the message of the second refusal before the field is read and used again.
    runFor(3200);
    EXPECT_EQ(text(Page1::FieldName), "");
    // A letter beyond 7 bits is kept as typed: another name.
    enterText(Page1::FieldName, "kettle\xC3\xBC");
    EXPECT_EQ(text(Page1::FieldName), "KETTLE\xC3\xBC");
    enterText(Page1::FieldDescription, "d");
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    save();
    ASSERT_FALSE(HasFatalFailure());
    // Both names are stored, so the extra letter was enough to make them differ. KETTLE sorts
    // first because it is the beginning of the other name.
    EXPECT_EQ(db("SELECT TestGroupId FROM TestGroup ORDER BY TestGroupId;"), "KETTLE\nKETTLE\xC3\xBC\n");
}

// Choices made on either page live in a buffer that both pages share, and the database keeps its
// old rows until a save. The test changes something on each page, goes back and forth, then leaves
// without saving and looks for the changes in both places.
TEST_F(EditorTest, UnsavedChangesAreAskedAboutAndComingBackKeepsEveryChoice) {
    addGroup("G", {storedTest(Rules::Insulation, 1, 1.0, 2)});
    openEditor(Rules::ModeEdit);
    ASSERT_FALSE(HasFatalFailure());
    // Nothing changed: Esc leaves at once.
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return shown<EditMenu>(); }, 1000));
    tap("f3");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    toggle(Page1::FieldPolarity);
    choose(Page1::FieldClass, 2);
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    chooseCell(Rules::Insulation, Rules::OptionColumn, 1);
    // Back to page 1: every choice is there, and all fields count as changed.
    tap("f1");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    EXPECT_TRUE(checked(Page1::FieldPolarity));
    EXPECT_TRUE(checked(Page1::FieldInsulation));
    EXPECT_EQ(text(Page1::FieldClass), "EXT");
    EXPECT_EQ(modified(), Page1::kAllModified);
    tap("esc");
    EXPECT_EQ(dialog(), Page1::DialogUnsaved);
    EXPECT_EQ(popUp(), uiText(496));
    // The first Esc opened the question; this one answers it by closing it, and page 1 stays with
    // its choices.
    tap("esc");  // stays
    EXPECT_EQ(dialog(), Page1::DialogNone);
    EXPECT_EQ(popUp(), "");
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(cell(Rules::Insulation, Rules::OptionColumn), "500V");
    // Page 2 asks too; Enter leaves without saving.
    tap("home");
    {
        // The state is read straight from the window, so this block holds the GUI lock for the
        // read and releases it before the next key is sent.
        PegLockGuard lock;
        ASSERT_NE(page2(), nullptr);
        EXPECT_EQ(page2()->getDialogState(), Page2::DialogUnsaved);
    }
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT Class FROM TestGroup;"), "1\n");
    // Insulation is test 4 here. Its subtype is still 1 although 500V was picked, and there is no
    // second row for the Polarity tick.
    EXPECT_EQ(db("SELECT IndividualTestIndex, Subtype FROM IndividualTestSpecification;"), "4|1\n");
    // The next time starts afresh.
    toMenu(new EvMoxUiTestGroupMenu());
    tap("f3");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    // The buffer was dropped on leaving, so page 1 shows the stored group again: no Polarity, and
    // class 1 instead of EXT.
    EXPECT_FALSE(checked(Page1::FieldPolarity));
    EXPECT_EQ(text(Page1::FieldClass), "1");
}

// AAA is held by an asset and BBB is not. BBB also gets a position row, so that its deletion has
// rows to clear in two other tables.
TEST_F(EditorTest, AGroupInUseIsNotDeletedAndADeletionIsLogged) {
    const int used = addGroup("AAA", {storedTest(Rules::Visual, 1, 0, 0, 0)});
    const int spare = addGroup("BBB", {storedTest(Rules::Visual, 1, 0, 0, 0)});
    addAsset("A1", used);
    db("INSERT INTO TestGroupPosition (Category, Position, TestGroupIndex) VALUES (1, 1, " + std::to_string(spare) +
       ");");
    openEditor(Rules::ModeDelete);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(softKey(1), 996);
    EXPECT_EQ(softKey(5), 304);
    // Use by an asset is found before anything is asked: the key brings the in-use message, not
    // the question that BBB gets below.
    tap("f1");
    EXPECT_EQ(popUp(), uiText(487));
    EXPECT_EQ(dialog(), Page1::DialogInUse);
    runFor(3200);
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestGroup;"), "2\n");
    // The other group: asked, Esc keeps it, Enter deletes it.
    choose(Page1::FieldName, 1);
    EXPECT_EQ(text(Page1::FieldName), "BBB");
    tap("f1");
    EXPECT_EQ(popUp(), uiText(488));
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(dialog(), Page1::DialogNone);
    tap("f1");
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return shown<EditMenu>(); }, 2000));
    EXPECT_EQ(db("SELECT TestGroupId FROM TestGroup;"), "AAA\n");
    EXPECT_EQ(
        db("SELECT COUNT(*) FROM IndividualTestSpecification WHERE TestGroupIndex = " + std::to_string(spare) + ";"),
        "0\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestGroupPosition;"), "0\n");
    // The log is flushed before it is read. Exactly one row is expected in each log, so neither
    // the refused deletion of AAA nor the one cancelled with Esc may leave an entry.
    flushLog();
    const std::string row = "|Test Group Deleted|Test Group ID: BBB <--> Deleted By: default";
    EXPECT_EQ(generalLog(), std::vector<std::string>{row});
    EXPECT_EQ(systemLog(), std::vector<std::string>{row});
}

// The table's delete batch leaves a group an asset refers to and still
// succeeds: the caller is told that nothing went.
TEST_F(EditorTest, TheTableSaysWhenAGroupInUseWasNotDeleted) {
    const int group = addGroup("AAA", {storedTest(Rules::Visual, 1, 0, 0, 0), storedTest(Rules::Polarity, 1, 0, 0, 0)});
    addAsset("A1", group);
    // Starts as true so that the call itself has to write false. The return value is 0 in both
    // cases, so a caller must look at this flag to know whether the group went.
    bool deleted = true;
    EXPECT_EQ(MoxTestGroupTable::deleteTestGroup(group, deleted), 0);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestGroup;"), "1\n");
    int32_t rows = 0;
    EXPECT_EQ(MoxTestGroupTable::countSpecifications(group, rows), 0);
    // Both test rows are still there: a refused deletion must not strip the group of its tests.
    EXPECT_EQ(rows, 2);
    db("DELETE FROM Asset;");
    EXPECT_EQ(MoxTestGroupTable::deleteTestGroup(group, deleted), 0);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(MoxTestGroupTable::countSpecifications(group, rows), 0);
    EXPECT_EQ(rows, 0);
    // Group index 0 is answered with error 102, not with a count of zero rows.
    EXPECT_EQ(MoxTestGroupTable::countSpecifications(0, rows), 102);
}

TEST_F(EditorTest, TheMenuOffersNoAddKeyAtOneHundredGroups) {
    // No group at all: edit and delete still open an empty editor.
    openMenu();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(softKey(2), 995);
    tap("f3");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    EXPECT_EQ(page1()->getGroupCount(), 0);
    // With no group to show, the name box holds a single space, not an empty text.
    EXPECT_EQ(text(Page1::FieldName), " ");
    EXPECT_EQ(softKey(5), 304);
    tap("f5");
    EXPECT_TRUE(shown<Page1>());
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return shown<EditMenu>(); }, 1000));
    tap("f4");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    // Delete mode without a group has no delete key, just as edit mode above has no key 5.
    EXPECT_EQ(softKey(1), 304);
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return shown<EditMenu>(); }, 1000));
    // 100 groups.
    db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100) "
       "INSERT INTO TestGroup (Class, Description, TestGroupId, VoltageOutput) SELECT 1, 'd', 'G' || i, 230 FROM n;");
    // The rows were inserted behind the open menu, so it is left and opened again; the labels
    // checked below come from a menu opened with 100 groups in the table.
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 1000)) << "Esc goes to the set-up page";
    toMenu(new EvMoxUiTestGroupMenu());
    ASSERT_TRUE(shown<EditMenu>());
    EXPECT_EQ(softKey(2), 1022);
    EXPECT_EQ(softKey(3), 994);
    EXPECT_EQ(softKey(4), 996);
    tap("f2");
    EXPECT_TRUE(shown<EditMenu>()) << "no add at 100 groups";
    tap("f3");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    EXPECT_EQ(page1()->getGroupCount(), 100);
    // The limit stops adding only: the existing 100 groups can still be opened for editing.
    EXPECT_EQ(page1()->getMode(), Rules::ModeEdit);
}

TEST_F(EditorTest, SavesThatWouldLoseDataAreRefused) {
    // 99 groups: add is offered; the hundredth comes meanwhile.
    db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 99) "
       "INSERT INTO TestGroup (Class, Description, TestGroupId, VoltageOutput) SELECT 1, 'd', 'G' || i, 230 FROM n;");
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    enterText(Page1::FieldName, "new");
    enterText(Page1::FieldDescription, "new");
    toggle(Page1::FieldVisual);
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    // Makes 99 groups into 100 after the editor was opened. The menu's check has already passed,
    // so the save has to count again.
    db("INSERT INTO TestGroup (TestGroupId) VALUES ('LAST');");
    tap("f5");
    EXPECT_EQ(popUp(), errorText(107));
    EXPECT_TRUE(shown<Page2>());
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestGroup WHERE TestGroupId = 'NEW';"), "0\n");
    // Room again: the same buffer saves.
    db("DELETE FROM TestGroup WHERE TestGroupId = 'LAST';");
    // The refusal left page 2 and its buffer as they were, so nothing is entered again. The single
    // test row found afterwards is the Visual tick.
    save();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestSpecification WHERE TestGroupIndex = (SELECT TestGroupIndex FROM "
                 "TestGroup WHERE TestGroupId = 'NEW');"),
              "1\n");
}

// One Visual row and ten Polarity rows make 11, more than the editor reads. Saving only the rows
// it had read would lose the others, so the save is refused and all 11 must remain.
TEST_F(EditorTest, AGroupWithMoreRowsThanTheEditorReadsIsNotRewritten) {
    const int key = addGroup("BIG", {storedTest(Rules::Visual, 1, 0, 0, 0)});
    for (int i = 0; i < 10; ++i)
        db("INSERT INTO IndividualTestSpecification (Duration, IndividualTestIndex, Repetition, Subtype, "
           "TestGroupIndex, TestLimit) VALUES (0, 8, 0, 1, " +
           std::to_string(key) + ", 0);");
    openEditor(Rules::ModeEdit);
    ASSERT_FALSE(HasFatalFailure());
    // The group still opens, with the tests that were read ticked; the repeated Polarity rows
    // share one box.
    EXPECT_TRUE(checked(Page1::FieldVisual));
    EXPECT_TRUE(checked(Page1::FieldPolarity));
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    tap("f5");
    EXPECT_EQ(popUp(), errorText(117));
    EXPECT_TRUE(shown<Page2>());
    EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestSpecification;"), "11\n");
}

TEST_F(EditorTest, AGroupWhoseTestsCannotBeReadDoesNotGoOnToBeSaved) {
    addGroup("G", {storedTest(Rules::Insulation, 2, 2.0, 10, 1)});
    // The new table lacks the columns of the old one, so reading the tests fails. That differs
    // from a group that simply has no tests, which may be edited.
    db("ALTER TABLE IndividualTestSpecification RENAME TO Kept; CREATE TABLE IndividualTestSpecification (x INTEGER);");
    openEditor(Rules::ModeEdit);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(softKey(5), 304);
    // Enter only closes the message. Key 5 must stay without effect afterwards, as the tests are
    // still unread.
    tap("enter");
    EXPECT_EQ(popUp(), "");
    tap("f5");
    EXPECT_TRUE(shown<Page1>()) << "page 2 would save the group without its tests";
}

TEST_F(EditorTest, AUserWhoIsNotASupervisorOnlyViews) {
    const int key = addGroup("G", {storedTest(Rules::Insulation, 2, 2.0, 10, 1)});
    setUserType(1);
    startMenu();
    // The set-up page's soft key sends both; the menu is a supervisor's.
    toMenu(new EvMoxUiTestGroupMenu());
    EXPECT_TRUE(homeShown(0));
    // Asking for delete mode does not get it.
    toMenu(new EvMoxUiTestGroupMain(Rules::ModeDelete));
    ASSERT_TRUE(shown<Page1>());
    // The mode follows the rights of the user, not the mode the event asked for.
    EXPECT_EQ(page1()->getMode(), Rules::ModeView);
    EXPECT_EQ(tab(), uiText(959));
    EXPECT_EQ(softKey(1), 304);
    EXPECT_EQ(softKey(5), 1007);
    EXPECT_TRUE(checked(Page1::FieldInsulation));
    EXPECT_EQ(focused(), Page1::FieldName) << "only the name box takes the focus";
    // The loop's key is a key name and hides the group index of the same name, which is used again
    // at the end of the test.
    for (const char* key : {"down", "right", "enter", "space", "f1"}) tap(key);
    EXPECT_TRUE(checked(Page1::FieldInsulation));
    EXPECT_FALSE(checked(Page1::FieldPolarity));
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    {
        PegLockGuard lock;
        EXPECT_FALSE(page2()->isSupervisor());
        // The row is looked up by test, so this does not depend on where page 2 places Insulation.
        const int row = page2()->rowOf(Rules::Insulation);
        VelmorUiComboBox* box = page2()->getComboBox(row, Rules::OptionColumn);
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->getKeysEnabled());
    }
    EXPECT_EQ(softKey(5), 304);
    EXPECT_EQ(cell(Rules::Insulation, Rules::OptionColumn), "500V");
    for (const char* key : {"down", "right", "enter", "up", "f5"}) tap(key);
    EXPECT_TRUE(shown<Page2>());
    EXPECT_EQ(cell(Rules::Insulation, Rules::OptionColumn), "500V");
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000)) << "back on the set-up page";
    // The row is unchanged: test 4, then the values given to storedTest at the start, 2, 2.0, 10
    // and 1.
    EXPECT_EQ(specRows(std::to_string(key)), "4|2|2.0|10|1\n");
}

TEST_F(EditorTest, ViewModeGoesBackToTheHomeScreenAndEditModeToTheMenu) {
    addGroup("G", {});
    setUserType(1);
    startMenu();
    toMenu(new EvMoxUiTestGroupMain(Rules::ModeView));
    ASSERT_TRUE(shown<Page1>());
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
    // The user becomes a supervisor while the main menu keeps running. The next event already
    // opens the editing menu, so the rights are read when the event is handled, not at the start.
    setUserType(2);
    toMenu(new EvMoxUiTestGroupMenu());
    tap("f3");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return shown<EditMenu>(); }, 1000));
}

}  // namespace
}  // namespace tgedit

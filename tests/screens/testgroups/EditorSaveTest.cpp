// Adding and editing test groups through both editor pages, as a
// supervisor does it, and what lands in the asset database.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/screens/testgroups/TestGroupEditorFixture.h"

namespace tgedit {
namespace {

// Set MOX_TGEDIT_SHOTS to a folder to look at the pages.
void shot(EditorTest& t, const PngImage& image, const char* name) {
    (void)t;
    // With the variable unset the image is dropped, so an ordinary run writes no files. The folder
    // and the name are joined with a slash, and ".png" is added here, so callers pass bare names
    // such as "page1_add".
    if (const char* dir = std::getenv("MOX_TGEDIT_SHOTS")) image.write(std::string(dir) + "/" + name + ".png");
}

// Fills page 1, moves to page 2, changes four cells there, saves, and then reads the tables with
// SQL rather than through the editor. A fatal assertion inside a fixture helper ends just that
// helper, so HasFatalFailure() is asked after each step that later lines depend on; without it the
// test would go on typing into the wrong page.
TEST_F(EditorTest, ANewGroupIsAddedOnBothPagesAndSavedWithItsKey) {
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(softKey(5), 304) << "nothing entered yet";
    // Typed in lower case on purpose: the field puts a to z in upper case once it is left, and the
    // group is later looked up in the database by that upper-case name.
    enterText(Page1::FieldName, "kettle");
    EXPECT_EQ(text(Page1::FieldName), "KETTLE");
    enterText(Page1::FieldDescription, "Kettles \"50%\"");
    // Name and description are enough to turn the label from 304 to 1007; no test has been ticked
    // at this point.
    EXPECT_EQ(softKey(5), 1007);
    toggle(Page1::FieldVisual);
    toggle(Page1::FieldEarthBond);
    toggle(Page1::FieldInsulation);
    toggle(Page1::FieldLoad);
    EXPECT_TRUE(checked(Page1::FieldVisual));
    EXPECT_TRUE(checked(Page1::FieldEarthBond));
    EXPECT_TRUE(checked(Page1::FieldInsulation));
    EXPECT_TRUE(checked(Page1::FieldLoad));
    shot(*this, grab(PegRect(0, 0, 319, 239)), "page1_add");
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    shot(*this, grab(PegRect(0, 0, 319, 239)), "page2_add");
    // New tests show their first options.
    EXPECT_EQ(cell(Rules::EarthBond, Rules::OptionColumn), "10A");
    // The bytes CE A9 are the UTF-8 form of the ohm sign. 0.05 is the limit a newly ticked Earth
    // Bond starts with.
    EXPECT_EQ(cell(Rules::EarthBond, Rules::LimitColumn), "0.05\xCE\xA9");
    EXPECT_EQ(cell(Rules::Insulation, Rules::TimeColumn), "2s");
    // 25 A, 0.1 ohm; insulation 500 V, cycles "∞".
    chooseCell(Rules::EarthBond, Rules::OptionColumn, 1);
    // The last argument is a zero-based place in the cell's option list. Place 0 is the 0.05 shown
    // above, so place 1 gives the 0.1 expected in the saved row.
    chooseCell(Rules::EarthBond, Rules::LimitColumn, 1);
    chooseCell(Rules::Insulation, Rules::OptionColumn, 1);
    // The endless count is a text on the screen alone; in the table it is the number -1, as the
    // Insulation row below shows.
    chooseCell(Rules::Insulation, Rules::CyclesColumn, 1);
    EXPECT_EQ(cell(Rules::Insulation, Rules::CyclesColumn), "\xE2\x88\x9E");
    save();
    ASSERT_FALSE(HasFatalFailure());
    // The key comes back as query output with a newline at its end. That is why it is cut by one
    // character before it goes into specRows(), and why the check for an empty key has to come
    // first: size() - 1 of an empty string would wrap around.
    const std::string key = groupKey("KETTLE");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(groupRow("KETTLE"), "1|Kettles \"50%\"|KETTLE|230\n");
    // Every row carries the new group's key, in test order.
    EXPECT_EQ(specRows(key.substr(0, key.size() - 1)),
              "1|1|0.0|0|0\n"
              "2|2|0.1|1|1\n"
              "4|2|0.25|2|-1\n"
              "6|1|50.0|1|0\n");
}

// Swaps one test for another in a stored group: Earth Bond goes, Polarity comes, and Visual,
// Insulation and Load stay. The kept three must bring their stored values through both pages
// instead of falling back to the defaults for new tests.
TEST_F(EditorTest, EditingAGroupReplacesItsRowsAndKeepsItsValues) {
    // storedTest() takes test number, subtype, limit, duration and repetition, the same order in
    // which specRows() prints them. The values differ from the defaults, such as 10 s instead of 2
    // s for Insulation, so a value that was reset would be noticed.
    const int key = addGroup(
        "OLD",
        {grouptest::storedTest(Rules::Visual, 1, 0, 0, 0), grouptest::storedTest(Rules::EarthBond, 2, 0.5, 5, 3),
         grouptest::storedTest(Rules::Insulation, 2, 2.0, 10, -1), grouptest::storedTest(Rules::Load, 1, 1000, 5, 0)});
    // A second group that the edit must leave alone. Its single row is what makes the table totals
    // at the end meaningful.
    addGroup("OTHER", {grouptest::storedTest(Rules::Polarity, 1, 0, 0, 0)});
    openEditor(Rules::ModeEdit);
    ASSERT_FALSE(HasFatalFailure());
    // The first group by name is shown.
    EXPECT_EQ(text(Page1::FieldName), "OLD");
    // The fixture stores the group's name as its description too.
    EXPECT_EQ(text(Page1::FieldDescription), "OLD");
    EXPECT_TRUE(checked(Page1::FieldEarthBond));
    EXPECT_FALSE(checked(Page1::FieldPolarity));
    // Stored texts count like typed ones, so page 2 can be reached without entering anything.
    EXPECT_EQ(softKey(5), 1007);
    // Earth Bond is ticked already, so this toggle removes it, while the next one adds Polarity.
    toggle(Page1::FieldEarthBond);
    toggle(Page1::FieldPolarity);
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    // The kept tests show their stored values.
    EXPECT_EQ(cell(Rules::Insulation, Rules::OptionColumn), "500V");
    EXPECT_EQ(cell(Rules::Insulation, Rules::LimitColumn), "2M\xCE\xA9");
    EXPECT_EQ(cell(Rules::Insulation, Rules::TimeColumn), "10s");
    EXPECT_EQ(cell(Rules::Insulation, Rules::CyclesColumn), "\xE2\x88\x9E");
    EXPECT_EQ(cell(Rules::Load, Rules::LimitColumn), "1000VA");
    save();
    ASSERT_FALSE(HasFatalFailure());
    // The group keeps its key. Its specification rows are found through that key, so a save under
    // a new one would leave the old rows without a group.
    EXPECT_EQ(groupKey("OLD"), std::to_string(key) + "\n");
    // No row for test 2 is left, and test 8 is added with nothing to set. Insulation still has
    // 2.0, 10 and -1, and Load 1000.0 and 5.
    EXPECT_EQ(specRows(std::to_string(key)),
              "1|1|0.0|0|0\n"
              "4|2|2.0|10|-1\n"
              "6|1|1000.0|5|0\n"
              "8|1|0.0|0|0\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestGroup;"), "2\n");
    // Four rows of the edited group and one of OTHER. Rows left over from before the edit would
    // raise the count; a delete that ignored the key would lower it.
    EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestSpecification;"), "5\n");
}

// A stored group opened in edit mode and saved without a change: what the
// rules and the options make of it.
struct StoredCase {
    // Identifies the case in failure messages through PrintTo().
    const char* name;
    const char* model;
    // This and the supply below together decide which voltages the editor offers. A group stored
    // with another voltage is changed when it is opened and saved.
    bool socket110V;
    int supply;
    bool multiLeak;
    int applianceClass;
    int volts;
    // May hold tests and values that the editor itself would refuse, and in another order than by
    // test number.
    std::vector<TestSpecificationRecord> stored;
    // Without a line end; the test adds the one that a query result has.
    const char* savedVolts;
    // In the form of specRows(): one line for each test in test order, each closed by a newline.
    const char* savedRows;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoredCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

// EditorTest is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base class.
class StoredGroup : public EditorTest, public ::testing::WithParamInterface<StoredCase> {};

// Nothing is ticked, typed or chosen between opening and saving. Each difference between the
// stored and the saved rows therefore comes from the editor's own rules.
TEST_P(StoredGroup, IsSavedAsTheRulesAndOptionsAllow) {
    const StoredCase& c = GetParam();
    // Model and instrument are set before the editor opens, because the stored tests are filtered
    // against them on the way in.
    useModel(c.model);
    instrument(true, c.socket110V, c.supply, c.multiLeak);
    const int key = addGroup("G", c.stored, c.applianceClass, c.volts);
    openEditor(Rules::ModeEdit);
    ASSERT_FALSE(HasFatalFailure());
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    save();
    ASSERT_FALSE(HasFatalFailure());
    // The group added above is the only one in the table, so the query needs no WHERE.
    EXPECT_EQ(db("SELECT VoltageOutput FROM TestGroup;"), std::string(c.savedVolts) + "\n");
    EXPECT_EQ(specRows(std::to_string(key)), c.savedRows);
}

using grouptest::storedTest;

// Four arguments to storedTest() leave the repetition at 1, as "4|1|1.0|2|1" shows. In the fourth
// case a 110 V supply with its socket offers 110 V alone, so the group's 230 V becomes 110 V, and
// RCD, which needs 230 V, goes with it. The sixth case stores Continuity first to show that Earth
// Bond wins by rule and not by row order. The last one is stored as 1, 10, 5 and saved as 1, 5,
// 10.
INSTANTIATE_TEST_SUITE_P(Records, StoredGroup,
                         ::testing::Values(StoredCase{"class II drops Earth Bond and Continuity",
                                                      "Ambrel",
                                                      false,
                                                      230,
                                                      false,
                                                      2,
                                                      230,
                                                      {storedTest(2, 1, 0.1, 1), storedTest(3, 1, 0.5, 1),
                                                       storedTest(4, 1, 1.0, 2)},
                                                      "230",
                                                      "4|1|1.0|2|1\n"},
                                           StoredCase{"110 V group on a 110 V socket caps 3700 VA",
                                                      "Ambrel",
                                                      true,
                                                      230,
                                                      false,
                                                      1,
                                                      110,
                                                      {storedTest(6, 1, 3700, 5, 0)},
                                                      "110",
                                                      "6|1|1800.0|5|0\n"},
                                           StoredCase{"120 V supply caps 3700 VA",
                                                      "Ambrel",
                                                      false,
                                                      120,
                                                      false,
                                                      1,
                                                      120,
                                                      {storedTest(6, 1, 3700, 5, 0)},
                                                      "120",
                                                      "6|1|1800.0|5|0\n"},
                                           StoredCase{"230 V group on a 110 V instrument becomes 110 V and loses RCD",
                                                      "Ambrel",
                                                      true,
                                                      110,
                                                      false,
                                                      1,
                                                      230,
                                                      {storedTest(8, 1, 0, 0, 0), storedTest(9, 2, 0, 0, 0)},
                                                      "110",
                                                      "8|1|0.0|0|0\n"},
                                           StoredCase{"a model without flash drops Flash",
                                                      "Mirvet",
                                                      false,
                                                      230,
                                                      false,
                                                      1,
                                                      230,
                                                      {storedTest(1, 1, 0, 0, 0), storedTest(7, 2, 0.5, 0, -1)},
                                                      "230",
                                                      "1|1|0.0|0|0\n"},
                                           StoredCase{"Earth Bond wins over Continuity",
                                                      "Ambrel",
                                                      false,
                                                      230,
                                                      false,
                                                      1,
                                                      230,
                                                      {storedTest(3, 1, 0.5, 1), storedTest(2, 2, 0.1, 1)},
                                                      "230",
                                                      "2|2|0.1|1|1\n"},
                                           StoredCase{"values no option names are kept",
                                                      "Ambrel",
                                                      false,
                                                      230,
                                                      false,
                                                      1,
                                                      230,
                                                      {storedTest(2, 2, 0.33, 7, 12), storedTest(4, 3, 0, 0, 0)},
                                                      "230",
                                                      "2|2|0.33|7|12\n4|3|0.0|0|0\n"},
                                           StoredCase{"multi-leak keeps Visual it has no row for",
                                                      "Ambrel",
                                                      false,
                                                      230,
                                                      true,
                                                      1,
                                                      230,
                                                      {storedTest(1, 1, 0, 0, 0), storedTest(10, 1, 0.5, 5, 0),
                                                       storedTest(5, 1, 0.75, 2, 0)},
                                                      "230",
                                                      "1|1|0.0|0|0\n5|1|0.75|2|0\n10|1|0.5|5|0\n"}),
                         testsupport::CaseName());

// A stored number need not be one of the editor's options. It is then added to its cell's list,
// shown there, and written back unchanged until the user picks another.
TEST_F(EditorTest, AValueNoOptionNamesIsShownAndKeptUntilAnotherIsChosen) {
    const int key = addGroup("G", {storedTest(Rules::EarthBond, 2, 0.33, 7, 12)});
    openEditor(Rules::ModeEdit);
    ASSERT_FALSE(HasFatalFailure());
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(cell(Rules::EarthBond, Rules::LimitColumn), "0.33\xCE\xA9");
    EXPECT_EQ(cell(Rules::EarthBond, Rules::CyclesColumn), "12");
    {
        // The page is read directly here, so the lock is held meanwhile. The braces release it
        // before chooseCell() works on the screen again.
        PegLockGuard lock;
        const int row = page2()->rowOf(Rules::EarthBond);
        // 14 limits and the stored one; 11 cycle counts and the stored one.
        EXPECT_EQ(page2()->getItemCount(row, Rules::LimitColumn), 15);
        EXPECT_EQ(page2()->getItemCount(row, Rules::CyclesColumn), 12);
        EXPECT_EQ(page2()->getItemCount(row, Rules::TimeColumn), 16);
    }
    // The limit changed to 0.3; the count is kept.
    chooseCell(Rules::EarthBond, Rules::LimitColumn, 3);
    EXPECT_EQ(cell(Rules::EarthBond, Rules::LimitColumn), "0.3\xCE\xA9");
    save();
    ASSERT_FALSE(HasFatalFailure());
    // Of the stored row just the limit differs, 0.33 having become 0.3. Changing one cell must not
    // pull the unlisted count of 12 in the same row to a listed one.
    EXPECT_EQ(specRows(std::to_string(key)), "2|2|0.3|7|12\n");
}

}  // namespace
}  // namespace tgedit

// A save or delete of the test-group editor that the database fails half
// way (a trigger that aborts): told as a failure, nothing of it kept done,
// the group's tests and the buffer kept for another try.
#include <gtest/gtest.h>

#include "tests/screens/testgroups/TestGroupEditorFixture.h"

namespace tgedit {
namespace {

using grouptest::storedTest;

TEST_F(EditorTest, ASaveTheDatabaseFailsHalfWayKeepsTheStoredTestsAndTheBuffer) {
    const int key =
        addGroup("OLD", {storedTest(Rules::Visual, 1, 0, 0, 0), storedTest(Rules::Insulation, 2, 2.0, 10, -1)});
    const std::string before = specRows(std::to_string(key));
    openEditor(Rules::ModeEdit);
    ASSERT_FALSE(HasFatalFailure());
    toggle(Page1::FieldPolarity);
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    testing::internal::CaptureStdout();
    chooseCell(Rules::Insulation, Rules::TimeColumn, 0);
    const std::string first = cell(Rules::Insulation, Rules::TimeColumn);
    // Choosing a time says it on the console, in seconds.
    ASSERT_GT(first.size(), 1u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("duration = " + first.substr(0, first.size() - 1) + "\n"),
              std::string::npos)
        << first;
    chooseCell(Rules::Insulation, Rules::TimeColumn, 1);
    const std::string chosen = cell(Rules::Insulation, Rules::TimeColumn);
    // The old rows go first, then the new ones fail.
    db("CREATE TRIGGER refuse BEFORE INSERT ON IndividualTestSpecification BEGIN SELECT RAISE(ABORT, 'no'); END;");
    tap("f5");
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_TRUE(shown<Page2>());
    EXPECT_EQ(specRows(std::to_string(key)), before) << "the group lost its tests";
    tap("enter");
    EXPECT_EQ(popUp(), "");
    // The buffer was kept: once the database takes it, the same save goes through.
    db("DROP TRIGGER refuse;");
    save();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(specRows(std::to_string(key)),
              "1|1|0.0|0|0\n"
              "4|2|2.0|" +
                  chosen.substr(0, chosen.size() - 1) +
                  "|-1\n"
                  "8|1|0.0|0|0\n");
}

TEST_F(EditorTest, ADeletionTheDatabaseFailsIsToldKeepsTheGroupAndIsNotLogged) {
    const int key = addGroup("GONE", {storedTest(Rules::Visual, 1, 0, 0, 0)});
    db("CREATE TRIGGER refuse BEFORE DELETE ON IndividualTestSpecification BEGIN SELECT RAISE(ABORT, 'no'); END;");
    openEditor(Rules::ModeDelete);
    ASSERT_FALSE(HasFatalFailure());
    tap("f1");
    EXPECT_EQ(popUp(), uiText(488));
    tap("enter");
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_TRUE(shown<Page1>());
    EXPECT_EQ(groupKey("GONE"), std::to_string(key) + "\n");
    EXPECT_EQ(specRows(std::to_string(key)), "1|1|0.0|0|0\n");
    flushLog();
    for (const std::string& row : generalLog()) EXPECT_EQ(row.find("Test Group Deleted"), std::string::npos) << row;
    for (const std::string& row : systemLog()) EXPECT_EQ(row.find("Test Group Deleted"), std::string::npos) << row;
}

}  // namespace
}  // namespace tgedit

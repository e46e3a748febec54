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
    if (const char* dir = std::getenv("MOX_TGEDIT_SHOTS")) image.write(std::string(dir) + "/" + name + ".png");
}

TEST_F(EditorTest, ANewGroupIsAddedOnBothPagesAndSavedWithItsKey) {
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(softKey(5), 304) << "nothing entered yet";
    enterText(Page1::FieldName, "kettle");
    EXPECT_EQ(text(Page1::FieldName), "KETTLE");
    enterText(Page1::FieldDescription, "Kettles \"50%\"");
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
    EXPECT_EQ(cell(Rules::EarthBond, Rules::LimitColumn), "0.05\xCE\xA9");
    EXPECT_EQ(cell(Rules::Insulation, Rules::TimeColumn), "2s");
    // 25 A, 0.1 ohm; insulation 500 V, cycles "∞".
    chooseCell(Rules::EarthBond, Rules::OptionColumn, 1);
    chooseCell(Rules::EarthBond, Rules::LimitColumn, 1);
    chooseCell(Rules::Insulation, Rules::OptionColumn, 1);
    chooseCell(Rules::Insulation, Rules::CyclesColumn, 1);
    EXPECT_EQ(cell(Rules::Insulation, Rules::CyclesColumn), "\xE2\x88\x9E");
    save();
    ASSERT_FALSE(HasFatalFailure());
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

}  // namespace
}  // namespace tgedit

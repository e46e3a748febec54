// A language chosen by keys on a booted instrument of each family: the screens
// after it, through to the home page, are drawn in that language. Each home
// page is held against its reviewed picture and must differ from the English
// one (a picture taken while the switch did nothing would be the English page).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Command.h"
#include "tests/support/TreePaths.h"
#include "tests/system/BootedInstrument.h"

namespace {

using systemtest::BootedInstrument;
using systemtest::Region;

// The home page's measured supply and its date and time on the larger family.
const Region kHomeSupply{150, 26, 279, 44};
const Region kHomeClock{150, 135, 279, 152, &kHomeSupply};

::testing::AssertionResult differsFromEnglish(const BootedInstrument& inst, const std::string& english,
                                              const Region& skip) {
    const systemtest::Picture ref =
        systemtest::readPng(testsupport::sourcePath(MOX_SYSTEM_REFERENCE_DIR) + "/" + english + ".png");
    if (ref.empty()) return ::testing::AssertionFailure() << "no picture " << english;
    const systemtest::Picture now = inst.screenshot();
    if (now.empty()) return ::testing::AssertionFailure() << "no screenshot";
    std::string where;
    if (systemtest::samePicture(ref, now, &where, skip))
        return ::testing::AssertionFailure() << "the home page is still the English " << english;
    return ::testing::AssertionSuccess();
}

struct SwitchCase {
    const char* model;
    int row;               // the language's row on the language window, English being 0
    const char* language;  // picture names' suffix
};

class LanguageSwitch : public ::testing::TestWithParam<SwitchCase> {};

// First start: the language window comes first; Down to the language, Enter.
TEST_P(LanguageSwitch, FirstStartInAnotherLanguageReachesAHomePageInIt) {
    const SwitchCase& c = GetParam();
    BootedInstrument inst(c.model);
    const bool smaller = std::string(c.model) == "Dorvan";
    const std::string family = smaller ? "tesska" : "velmor";
    const std::string suffix = std::string("_") + c.language;
    if (smaller) inst.fixSerialNumber();
    inst.boot();
    ASSERT_TRUE(inst.showsPicture(family + "_language")) << inst.log();
    for (int i = 0; i < c.row; ++i) inst.key("down");
    inst.key("enter");
    if (!smaller) {
        ASSERT_TRUE(inst.showsPicture("velmor_set_date" + suffix)) << inst.log();
        inst.key("f5");
    }
    ASSERT_TRUE(inst.showsPicture(family + "_warning" + suffix)) << inst.log();
    inst.key("enter");
    const Region skip = smaller ? Region{} : kHomeClock;
    ASSERT_TRUE(inst.showsPicture(family + "_home" + suffix, 60000, skip)) << inst.log();
    EXPECT_TRUE(differsFromEnglish(inst, family + "_home", skip));
    EXPECT_EQ(inst.stop(), 0) << inst.log();
    EXPECT_EQ(inst.log().find("SystemStop"), std::string::npos) << inst.log();
}

INSTANTIATE_TEST_SUITE_P(Families, LanguageSwitch,
                         ::testing::Values(SwitchCase{"Dorvan", 1, "german"}, SwitchCase{"Dorvan", 4, "french"},
                                           SwitchCase{"Ambrel", 2, "dutch"}, SwitchCase{"Ambrel", 5, "polish"}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             return std::string(info.param.model) + "_" + info.param.language;
                         });

// A booted instrument in English: Setup, its Language entry, Deutsch. The
// setup page is drawn again in German, and so is the home page after it: the
// same picture as a first start in German.
TEST(LanguageSwitchFromSetup, TheSmallerFamilyRedrawsItsSetupAndHomePagesInGerman) {
    BootedInstrument inst("Dorvan");
    inst.fixSerialNumber();
    inst.boot();
    ASSERT_TRUE(inst.showsPicture("tesska_language")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_warning")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_home")) << inst.log();
    inst.key("right");
    ASSERT_TRUE(inst.showsPicture("tesska_setup")) << inst.log();
    inst.key("enter");
    inst.key("down");
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_setup_german")) << inst.log();
    inst.key("left");
    ASSERT_TRUE(inst.showsPicture("tesska_home_german")) << inst.log();
    EXPECT_TRUE(differsFromEnglish(inst, "tesska_home", Region{}));
    EXPECT_EQ(inst.stop(), 0) << inst.log();
    EXPECT_EQ(inst.log().find("SystemStop"), std::string::npos) << inst.log();
}

}  // namespace

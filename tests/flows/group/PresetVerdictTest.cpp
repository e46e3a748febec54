// Every appliance preset of the board on the larger family's groups, as
// docs/moxsim.md's table of verdicts says. The larger family ships without a
// test group; these are its groups with the smaller family's factory limits:
// class I bond 10 A 0.1 ohm, insulation 500 V 5 Mohm, load 3000 VA,
// differential leakage 2 mA; class II insulation and load; the IEC lead its
// polarity, bond and insulation.
#include "tests/flows/PresetVerdicts.h"
#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
namespace {

std::vector<TestSpecificationRecord> groupOf(const std::string& name) {
    const TestSpecificationRecord bond = storedTest(StoredBond, 1, 0.1, 2);
    const TestSpecificationRecord insulation = storedTest(StoredInsulation, 2, 5.0, 2);
    const TestSpecificationRecord load = storedTest(StoredLoad, 0, 3000.0, 2);
    const TestSpecificationRecord leakage = storedTest(StoredLeakage, 1, 2.0, 2);
    if (name == "class II") return {insulation, load};
    if (name == "IEC lead") return {storedTest(StoredIecPolarity, 0, 0.0, 0), bond, insulation};
    return {bond, insulation, load, leakage};
}

class PresetVerdict : public GroupTest, public ::testing::WithParamInterface<presetverdicts::Row> {};

TEST_P(PresetVerdict, IsTheOneTheDocsGive) {
    const presetverdicts::Row& row = GetParam();
    useAppliance(row.preset);
    const int applianceClass = row.group == "class II" ? 2 : row.group == "IEC lead" ? 9 : 1;
    startByIndex(addGroup("PRESET", groupOf(row.group), applianceClass));
    ASSERT_NE(window(), nullptr);
    // TEST answers each prompt and each question of a failing test; Esc
    // declines the lead compensation a failed bond offers.
    for (int waited = 0; waited < 120000 && !ended(); waited += 50) {
        if (atPrompt() || inState(TGC::AwaitErrorAnswer)) {
            tap("test");
            continue;
        }
        if (tgc()->getActiveState() == TGC::Offer) {
            tap("esc");
            continue;
        }
        runFor(50);
    }
    ASSERT_TRUE(ended()) << "run state " << runState() << ", pop-up: " << popUp();
    EXPECT_EQ(tgc()->isPassed(), row.largerPasses) << line(1);
    EXPECT_EQ(line(1), row.largerPasses ? "Asset PASSED" : "Asset FAILED");
    if (!row.largerPasses) {
        // The test it names is the one the group stopped at: its result the last, a failure.
        const int at = presetverdicts::placeInGroup(row.group, row.largerFailsAt);
        ASSERT_GE(at, 0) << "the docs name the test the group stops at: " << row.largerFailsAt;
        const MoxTestResultRecord& record = tgc()->getResultRecord();
        ASSERT_EQ(record.getCount(), at + 1);
        for (int r = 0; r < at; ++r) EXPECT_EQ(record.getResult(r)->Result, MoxTestResultRecord::kPassed) << r;
        EXPECT_EQ(record.getResult(at)->Result, MoxTestResultRecord::kFailed);
    }
    expectRunEndedSafely();
}

TEST(PresetVerdictTable, IsInTheDocs) {
    EXPECT_GE(presetverdicts::read().size(), 6u) << "the table of preset verdicts in docs/moxsim.md";
}

INSTANTIATE_TEST_SUITE_P(Docs, PresetVerdict, ::testing::ValuesIn(presetverdicts::read()),
                         [](const auto& info) { return presetverdicts::caseName(info.param); });

}  // namespace
}  // namespace grouptest

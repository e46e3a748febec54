// Every appliance preset of the board on the smaller family's test groups
// with their factory limits, as docs/moxsim.md's table of verdicts says.
#include "tests/flows/PresetVerdicts.h"
#include "tests/flows/tesskagroup/TesskaGroupFixture.h"

namespace tesskagroup {
namespace {

class PresetVerdict : public TesskaGroupTest, public ::testing::WithParamInterface<presetverdicts::Row> {};

TEST_P(PresetVerdict, IsTheOneTheDocsGiveOnTheFactoryGroups) {
    const presetverdicts::Row& row = GetParam();
    ASSERT_TRUE(row.group == "class I" || row.group == "class II" || row.group == "IEC lead") << row.group;
    useModel("Dorvan");
    // The factory limits (the fixture raises the bond limits); the durations
    // stay short, they do not change a verdict.
    MoxConfiguration& c = MoxConfiguration::getInstance();
    c.setCiRpeLimit(100);
    c.setIecRpeLimit(100);
    c.setCiRisoLimit(500);
    c.setCiiRisoLimit(500);
    c.setIecRisoLimit(500);
    c.setCiVaLimit(3000);
    c.setCiiVaLimit(3000);
    c.setCiIpeLimit(200);
    useAppliance(row.preset);
    start(row.group == "class II" ? 2 : 1, row.group == "IEC lead");
    ASSERT_TRUE(at(TG::WaitForTestKey)) << "state " << tg()->getActiveState() << ": " << line(1);
    tap("test");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(tg()->isGroupPassed(), row.smallerPasses) << line(1);
    EXPECT_EQ(line(1), row.smallerPasses ? "Asset PASSED" : "Asset FAILED");
    if (!row.smallerPasses) {
        // The test it names is the one the group stopped at: failed, nothing after it run.
        const int at = presetverdicts::placeInGroup(row.group, row.smallerFailsAt);
        ASSERT_GE(at, 0) << "the docs name the test the group stops at: " << row.smallerFailsAt;
        const std::vector<int> statuses = rowStatuses();
        ASSERT_LT(at, static_cast<int>(statuses.size()));
        for (int r = 0; r < static_cast<int>(statuses.size()); ++r)
            EXPECT_EQ(statuses[r], r < at ? TG::RowPassed : r == at ? TG::RowFailed : TG::RowPending) << "row " << r;
    }
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Docs, PresetVerdict, ::testing::ValuesIn(presetverdicts::read()),
                         [](const auto& info) { return presetverdicts::caseName(info.param); });

}  // namespace
}  // namespace tesskagroup

// The manual-calibration controller and its option table.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "control/mancal/ManCalStepData.h"

namespace {

// ------------------------------------------------------------------ option table

struct OptionConstants {
    int option;
    std::vector<int32_t> ids;
};

class StepDataConstants : public ::testing::TestWithParam<OptionConstants> {};

// Each option writes exactly these constants, in result order; its last step ends it.
TEST_P(StepDataConstants, OptionWritesItsConstantsInOrder) {
    const OptionConstants& c = GetParam();
    int32_t ids[64] = {};
    const int n = ManCalStepData::constantsOf(c.option, ids, 64);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + n), c.ids);
    const int steps = ManCalStepData::stepCount(c.option);
    ASSERT_GT(steps, 1);
    EXPECT_EQ(ManCalStepData::step(c.option, steps - 1)->lastStep, 1);
    for (int s = 0; s < steps - 1; ++s) EXPECT_EQ(ManCalStepData::step(c.option, s)->lastStep, 0) << s;
    // Every option starts with an instruction and its first step has no entry.
    EXPECT_EQ(ManCalStepData::step(c.option, 0)->entry.needsReference, 0);
    // Every step that produces constants takes a value.
    for (int s = 0; s < steps; ++s) {
        const ManCalStepRecord* r = ManCalStepData::step(c.option, s);
        if (r->constantCount() > 0) {
            EXPECT_EQ(r->entry.needsReference, 1) << s;
        }
        if (r->entry.needsReference) {
            EXPECT_EQ(r->keyPromptTextId, 745) << s;
            EXPECT_LE(r->entry.minimum[0], r->entry.maximum[0]) << s;
            EXPECT_LE(r->entry.minimum[1], r->entry.maximum[1]) << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, StepDataConstants,
    ::testing::Values(OptionConstants{1, {46}}, OptionConstants{2, {15, 21, 16, 22}}, OptionConstants{3, {31}},
                      OptionConstants{4, {13, 14, 23, 24}}, OptionConstants{5, {11, 12, 19, 20, 25, 26}},
                      OptionConstants{6, {47, 48, 1, 2}}, OptionConstants{7, {7, 8, 3, 4, 9, 10, 5, 6}},
                      OptionConstants{8, {36, 37, 38, 39}}, OptionConstants{9, {42, 43, 44, 45}},
                      OptionConstants{10, {27, 28, 29, 30}}, OptionConstants{11, {40, 41}},
                      OptionConstants{12, {1, 2, 40, 41}}, OptionConstants{13, {50, 51, 52, 49, 17, 18}},
                      OptionConstants{14, {32, 33, 34, 35}}));

TEST(StepData, OutsideTheTableIsNull) {
    EXPECT_EQ(ManCalStepData::option(0), nullptr);
    EXPECT_EQ(ManCalStepData::option(15), nullptr);
    EXPECT_EQ(ManCalStepData::step(1, -1), nullptr);
    EXPECT_EQ(ManCalStepData::step(1, 20), nullptr);
    EXPECT_EQ(ManCalStepData::stepCount(0), 0);
    int32_t ids[4] = {};
    EXPECT_EQ(ManCalStepData::constantsOf(99, ids, 4), 0);
    // A short buffer gets the first ones only.
    EXPECT_EQ(ManCalStepData::constantsOf(7, ids, 4), 4);
    EXPECT_EQ(ids[3], 4);
}

TEST(StepData, TitlesAndRcdAlternatives) {
    const int16_t titles[] = {731, 732, 733, 734, 735, 736, 737, 738, 739, 740, 741, 741, 742, 743};
    for (int n = 1; n <= 14; ++n) EXPECT_EQ(ManCalStepData::option(n)->titleTextId, titles[n - 1]) << n;
    // The RCD option's RMS steps may be answered with TEST; no other step may.
    for (int n = 1; n <= 14; ++n) {
        for (int s = 0; s < ManCalStepData::stepCount(n); ++s) {
            const bool expected = n == 13 && (s == 1 || s == 4 || s == 7);
            EXPECT_EQ(ManCalStepData::step(n, s)->testSkipsNext, expected ? 1 : 0) << n << "/" << s;
        }
    }
}

// The ranges that depend on the supply: the second pair on 230 V instruments.
TEST(StepData, SupplyDependentRanges) {
    const ManCalEntryRecord& supply = ManCalStepData::step(1, 1)->entry;
    EXPECT_TRUE(supply.accepts(230.0, true));
    EXPECT_FALSE(supply.accepts(119.0, true));
    EXPECT_TRUE(supply.accepts(119.0, false));
    EXPECT_FALSE(supply.accepts(230.0, false));
    const ManCalEntryRecord& leak = ManCalStepData::step(8, 5)->entry;
    EXPECT_DOUBLE_EQ(leak.low(false), 0.08);
    EXPECT_DOUBLE_EQ(leak.high(true), 0.21);
    // The RCD option's voltmeter step is the same on every instrument.
    const ManCalEntryRecord& rcd = ManCalStepData::step(13, 10)->entry;
    EXPECT_DOUBLE_EQ(rcd.low(false), 227.0);
    EXPECT_DOUBLE_EQ(rcd.low(true), 227.0);
    EXPECT_FALSE(rcd.accepts(std::numeric_limits<double>::quiet_NaN(), true));
}

}  // namespace

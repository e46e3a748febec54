// The test-group records' rules on their own: which tests a group may hold,
// what a change of class or supply clears, the supply codes, the upkeep of
// the specification list, the load limit below 230 V, and the limits that
// come back from the database matching the options they were chosen from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "screens/TestGroupEditBuffer.h"
#include "tests/support/CaseName.h"

namespace tgedit {
namespace {

namespace Rules = TestGroupRules;
using Buffer = TestGroupEditBuffer;

// ---- which tests a group may hold ------------------------------------------------------

struct SelectCase {
    const char* name;
    // Class and voltage are put into the record as they are; the test does not go through
    // setClass() or setVoltage(), which would clear ticks.
    int applianceClass;
    int volts;
    Rules::ModelFacts model;
    // Test numbers, not flag positions; the test turns them into flags.
    std::vector<int> selected;  // ticked already
    // The test that is asked for on top of those already ticked.
    int test;
    bool taken;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.name;
}

// An Ambrel-like model: earth bond, flash and RCD; multi-leak as given.
Rules::ModelFacts full(bool multiLeak = false) {
    // The three capabilities are on, so a refusal in a case using this model comes from the class,
    // the voltage, the ticks or the multi-leak setting.
    Rules::ModelFacts m;
    m.earthBond = true;
    m.flash = true;
    m.rcd = true;
    m.multiLeak = multiLeak;
    return m;
}
// The arguments say what the model has, not what is missing: without(false, true, true) lacks
// earth bond and keeps flash and RCD. Multi-leak stays off.
Rules::ModelFacts without(bool earthBond, bool flash, bool rcd) {
    Rules::ModelFacts m = full();
    m.earthBond = earthBond;
    m.flash = flash;
    m.rcd = rcd;
    return m;
}

// The rules need no screen and no database, so the plain parameter fixture is enough.
class Selection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Selection, FollowsTheRules) {
    const SelectCase& c = GetParam();
    TestGroupRecord record;
    record.Class = c.applianceClass;
    record.VoltageOutput = c.volts;
    // Flags are zero-based and test numbers start at 1, so test t is held in selected[t - 1]:
    // Earth Bond, test 2, is selected[1]. The same shift is used throughout these tests.
    uint8_t selected[Buffer::kFlags] = {};
    for (int t : c.selected) selected[t - 1] = 1;
    EXPECT_EQ(Rules::maySelect(c.test, record, selected, c.model), c.taken);
}

// The multi-leak cases check two separate limits. No more than two of the three leakage tests go
// together, whichever came first; and no more than eight tests in all. For the second, seven are
// ticked and Rcd is taken as the eighth, then Touch Leak is refused as the ninth although just one
// leakage test is ticked, so it is the count that refuses it. A test already ticked is still taken
// when the list is full. Test 0 has to be refused before its flag is read, as that would be
// selected[-1].
INSTANTIATE_TEST_SUITE_P(
    Rules, Selection,
    ::testing::Values(
        SelectCase{"class II refuses Earth Bond", 2, 230, full(), {}, Rules::EarthBond, false},
        SelectCase{"class II refuses Continuity", 2, 230, full(), {}, Rules::Continuity, false},
        SelectCase{"class II takes Insulation", 2, 230, full(), {}, Rules::Insulation, true},
        SelectCase{"class I takes Earth Bond", 1, 230, full(), {}, Rules::EarthBond, true},
        SelectCase{"an extension lead takes Continuity", 9, 230, full(), {}, Rules::Continuity, true},
        SelectCase{
            "no Earth Bond without its capability", 1, 230, without(false, true, true), {}, Rules::EarthBond, false},
        SelectCase{"Continuity without the Earth Bond capability",
                   1,
                   230,
                   without(false, true, true),
                   {},
                   Rules::Continuity,
                   true},
        SelectCase{"no Flash without its capability", 1, 230, without(true, false, true), {}, Rules::Flash, false},
        SelectCase{"Flash with its capability", 1, 230, full(), {}, Rules::Flash, true},
        SelectCase{"no RCD without the RCD", 1, 230, without(true, true, false), {}, Rules::Rcd, false},
        SelectCase{"no RCD at 110 V", 1, 110, full(), {}, Rules::Rcd, false},
        SelectCase{"no RCD at 120 V", 1, 120, full(), {}, Rules::Rcd, false},
        SelectCase{"RCD at 230 V", 1, 230, full(), {}, Rules::Rcd, true},
        SelectCase{"Continuity after Earth Bond", 1, 230, full(), {Rules::EarthBond}, Rules::Continuity, false},
        SelectCase{"Earth Bond after Continuity", 1, 230, full(), {Rules::Continuity}, Rules::EarthBond, false},
        SelectCase{"a ticked test stays ticked", 1, 230, full(), {Rules::EarthBond}, Rules::EarthBond, true},
        SelectCase{"no Touch Leak without multi-leak", 1, 230, full(false), {}, Rules::TouchLeakage, false},
        SelectCase{"no Subs Leak without multi-leak", 1, 230, full(false), {}, Rules::SubstituteLeakage, false},
        SelectCase{"multi-leak second leakage", 1, 230, full(true), {Rules::Leakage}, Rules::TouchLeakage, true},
        SelectCase{"multi-leak third leakage",
                   1,
                   230,
                   full(true),
                   {Rules::Leakage, Rules::TouchLeakage},
                   Rules::SubstituteLeakage,
                   false},
        SelectCase{"multi-leak third leakage other order",
                   1,
                   230,
                   full(true),
                   {Rules::SubstituteLeakage, Rules::TouchLeakage},
                   Rules::Leakage,
                   false},
        SelectCase{"multi-leak eighth test",
                   1,
                   230,
                   full(true),
                   {Rules::Visual, Rules::EarthBond, Rules::Insulation, Rules::Leakage, Rules::Load, Rules::Flash,
                    Rules::Polarity},
                   Rules::Rcd,
                   true},
        SelectCase{"multi-leak ninth test",
                   1,
                   230,
                   full(true),
                   {Rules::Visual, Rules::EarthBond, Rules::Insulation, Rules::Leakage, Rules::Load, Rules::Flash,
                    Rules::Polarity, Rules::Rcd},
                   Rules::TouchLeakage,
                   false},
        SelectCase{"eight tests then a ticked one",
                   1,
                   230,
                   full(true),
                   {Rules::Visual, Rules::EarthBond, Rules::Insulation, Rules::Leakage, Rules::Load, Rules::Flash,
                    Rules::Polarity, Rules::Rcd},
                   Rules::Rcd,
                   true},
        SelectCase{"no count limit without multi-leak",
                   1,
                   230,
                   full(false),
                   {Rules::Visual, Rules::EarthBond, Rules::Insulation, Rules::Leakage, Rules::Load, Rules::Flash,
                    Rules::Polarity},
                   Rules::Rcd,
                   true},
        SelectCase{"test number 0", 1, 230, full(), {}, 0, false},
        SelectCase{"test number 12", 1, 230, full(true), {}, 12, false}),
    testsupport::CaseName());

// Follows one set of ticks through several changes in a row, so each step starts from what the one
// before left.
TEST(RecordRules, ClassAndSupplyClearWhatTheyNoLongerAllow) {
    TestGroupRecord record;
    record.Class = 1;
    record.VoltageOutput = 230;
    uint8_t selected[Buffer::kFlags] = {};
    // Earth Bond and Continuity exclude each other when chosen through maySelect(). The flags are
    // written directly here so that the change to class II has both to clear.
    for (int t : {Rules::EarthBond, Rules::Continuity, Rules::Insulation, Rules::Rcd}) selected[t - 1] = 1;
    // An extension lead may have an earth test, so the ticks survive this change; it is class II
    // that removes them.
    Rules::setClass(record, selected, Rules::ExtensionLead);
    EXPECT_TRUE(Rules::isSelected(selected, Rules::EarthBond));
    Rules::setClass(record, selected, Rules::ClassII);
    EXPECT_EQ(record.Class, 2);
    EXPECT_FALSE(Rules::isSelected(selected, Rules::EarthBond));
    EXPECT_FALSE(Rules::isSelected(selected, Rules::Continuity));
    EXPECT_TRUE(Rules::isSelected(selected, Rules::Insulation));
    // Setting the voltage it already has must clear nothing. RCD goes with the step to 110 V, and
    // Insulation, which does not depend on the supply, stays.
    Rules::setVoltage(record, selected, 230);
    EXPECT_TRUE(Rules::isSelected(selected, Rules::Rcd));
    Rules::setVoltage(record, selected, 110);
    EXPECT_EQ(record.VoltageOutput, 110);
    EXPECT_FALSE(Rules::isSelected(selected, Rules::Rcd));
    EXPECT_TRUE(Rules::isSelected(selected, Rules::Insulation));
}

// selectStored() turns a group's stored rows into ticks and leaves out those that the class, the
// voltage or the model forbids.
TEST(RecordRules, AStoredGroupShowsTheTestsTheRulesLetIn) {
    // Class II with Earth Bond and Continuity stored, Flash on a model
    // without it, both of Earth Bond and Continuity, RCD at 110 V.
    struct Case {
        const char* name;
        int applianceClass;
        int volts;
        Rules::ModelFacts model;
        std::vector<int> stored;
        std::vector<int> shown;
    };
    // "bond and continuity" has Continuity in the first row, yet Earth Bond is the one shown: the
    // choice does not follow row order. In the last case the row of test 0 is passed over and does
    // not end the list, so Load behind it is still found.
    const Case cases[] = {
        {"class II", 2, 230, full(), {Rules::EarthBond, Rules::Continuity, Rules::Insulation}, {Rules::Insulation}},
        {"no flash", 1, 230, without(true, false, true), {Rules::Visual, Rules::Flash}, {Rules::Visual}},
        {"bond and continuity", 1, 230, full(), {Rules::Continuity, Rules::EarthBond}, {Rules::EarthBond}},
        {"RCD at 110 V", 1, 110, full(), {Rules::Rcd, Rules::Polarity}, {Rules::Polarity}},
        {"a row of test 0", 1, 230, full(), {0, Rules::Load}, {Rules::Load}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestGroupRecord record;
        record.Class = c.applianceClass;
        record.VoltageOutput = c.volts;
        TestSpecificationRecord specs[Buffer::kSpecifications];
        int n = 0;
        for (int t : c.stored) specs[n++].IndividualTestIndex = t;
        // The first three flags start as ticked, like leftovers of a group shown before.
        // selectStored() must clear them: "class II" expects Insulation alone, so a flag surviving
        // from here would fail the comparison.
        uint8_t selected[Buffer::kFlags] = {1, 1, 1};
        Rules::selectStored(record, specs, n, selected, c.model);
        uint8_t expected[Buffer::kFlags] = {};
        for (int t : c.shown) expected[t - 1] = 1;
        // Compares every flag, so a test ticked by mistake is noticed as well as a missing one.
        for (int i = 0; i < Buffer::kFlags; ++i) EXPECT_EQ(selected[i], expected[i]) << "test " << i + 1;
    }
}

// supplyCode() folds socket and supply voltage into one number, and the offered voltages, the
// default and the reset of the buffer all follow from that number.
TEST(RecordRules, SupplyCodesOfferTheirVoltages) {
    struct Case {
        bool socket;
        int supply;
        int code;
        std::vector<int> offered;
        int fallback;
    };
    // The 110 V socket decides before the supply does: with it, a 110 V or 120 V supply gives code
    // 1, and 230 V gives code 4, the one code with two voltages to choose from. A 110 V supply
    // without the socket is treated like 230 V, code 3.
    const Case cases[] = {
        {true, 110, 1, {110}, 110},  {true, 120, 1, {110}, 110},  {false, 120, 2, {120}, 120},
        {false, 230, 3, {230}, 230}, {false, 110, 3, {230}, 230}, {true, 230, 4, {110, 230}, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.supply) + (c.socket ? " V with 110 V socket" : " V"));
        const int code = Rules::supplyCode(c.socket, c.supply);
        EXPECT_EQ(code, c.code);
        // Two places are enough, since code 4 offers the most with 110 and 230.
        int volts[2] = {};
        const int n = Rules::offeredVoltages(code, volts);
        // Has to be fatal: the loop below walks the expected voltages and would otherwise compare
        // entries that were not filled in.
        ASSERT_EQ(n, static_cast<int>(c.offered.size()));
        int i = 0;
        for (int v : c.offered) EXPECT_EQ(volts[i++], v);
        EXPECT_EQ(Rules::defaultVoltage(code), c.fallback);
        TestGroupRecord record;
        // Left without initial values on purpose of the check below: selectedCount() can be relied
        // on to give 0 only if resetBuffer() writes the whole array.
        uint8_t selected[Buffer::kFlags];
        TestSpecificationRecord specs[Buffer::kSpecifications];
        // One tick, one specification and a key are planted, so that the zeros expected after the
        // reset cannot have been there before.
        selected[3] = 1;
        specs[0].IndividualTestIndex = 4;
        record.TestGroupIndex = 7;
        Rules::resetBuffer(record, selected, specs, code);
        EXPECT_EQ(record.Class, 1);
        EXPECT_EQ(record.VoltageOutput, c.fallback);
        EXPECT_EQ(record.TestGroupIndex, 0);
        EXPECT_EQ(Rules::selectedCount(selected), 0);
        EXPECT_EQ(Rules::specificationCount(specs), 0);
    }
}

// Prints the list up to its first entry with test number 0, which marks the end. The columns are
// test, subtype, limit, duration, repetition and group key; "%g" writes 3700.0 as 3700 and 0.05 as
// 0.05.
std::string rows(const TestSpecificationRecord* specs) {
    std::string out;
    for (int i = 0; i < Buffer::kSpecifications && specs[i].IndividualTestIndex != 0; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%d|%d|%g|%d|%d|%d\n", specs[i].IndividualTestIndex, specs[i].Subtype,
                      specs[i].TestLimit, specs[i].Duration, specs[i].Repetition, specs[i].TestGroupIndex);
        out += line;
    }
    return out;
}

// updateSpecifications() brings the list into line with the ticks: entries of unticked tests go,
// kept ones move to their place in test order with their values, and new ones get defaults and the
// group's key.
TEST(RecordRules, TheListHoldsExactlyTheTickedTestsInOrderWithDefaultsForNewOnes) {
    TestGroupRecord record;
    record.VoltageOutput = 230;
    record.TestGroupIndex = 12;
    TestSpecificationRecord specs[Buffer::kSpecifications];
    // Stored out of order: Load (kept), Polarity (unticked), Insulation (kept).
    specs[0] = {5, Rules::Load, 0, 1, 12, 3700.0};
    // The fields stand in the order duration, test, repetition, subtype, group key, limit, which
    // is not the order that rows() prints. The Insulation entry {10, Insulation, -1, 2, 12, 2.0}
    // comes out as "4|2|2|10|-1|12".
    specs[1] = {0, Rules::Polarity, 0, 1, 12, 0.0};
    specs[2] = {10, Rules::Insulation, -1, 2, 12, 2.0};
    uint8_t selected[Buffer::kFlags] = {};
    for (int t :
         {Rules::Visual, Rules::EarthBond, Rules::Insulation, Rules::Load, Rules::Flash, Rules::Rcd, Rules::Leakage})
        selected[t - 1] = 1;
    // Entries are matched by test number, not by position. Load moves from place 0 to place 4,
    // behind Visual, Earth Bond, Insulation and Leakage, and takes its 3700 and 5 along. The
    // checks on specs[4] below rely on this place.
    Rules::updateSpecifications(record, selected, specs, false);
    EXPECT_EQ(rows(specs),
              "1|1|0|0|0|12\n"     // Visual: nothing to set
              "2|1|0.05|1|1|12\n"  // Earth Bond: 10 A, 0.05 ohm, 1 s, 1 cycle
              "4|2|2|10|-1|12\n"   // kept
              "5|1|0.1|1|0|12\n"   // Leakage: differential, 0.1 mA, 1 s
              "6|1|3700|5|0|12\n"  // kept
              "7|1|0.2|0|1|12\n"   // Flash: 1500 V, 0.2 mA, no time, 1 cycle
              "9|1|0|0|0|12\n");   // RCD: the 30 mA test
    // Below 230 V the load limit goes down to 1800 VA; other limits stay.
    record.VoltageOutput = 110;
    // The cap looks for the Load entry: its 3700 becomes 1800, while Insulation at place 2 keeps
    // 2.0.
    Rules::capLoadLimit(record, specs);
    EXPECT_EQ(specs[4].TestLimit, 1800.0);
    EXPECT_EQ(specs[2].TestLimit, 2.0);
    // The cap just lowers. A limit of 1500 is under 1800 already and must not be raised to it.
    specs[4].TestLimit = 1500.0;
    Rules::capLoadLimit(record, specs);
    EXPECT_EQ(specs[4].TestLimit, 1500.0);
    // At 230 V the cap does nothing, so 3000 stays.
    record.VoltageOutput = 230;
    specs[4].TestLimit = 3000.0;
    Rules::capLoadLimit(record, specs);
    EXPECT_EQ(specs[4].TestLimit, 3000.0);
    // Unticking all empties the list; a new group's entries carry key 0.
    uint8_t none[Buffer::kFlags] = {};
    // Passing no ticks at all must also remove the entries at the end of the list, or
    // specificationCount() would still find some.
    Rules::updateSpecifications(record, none, specs, false);
    EXPECT_EQ(Rules::specificationCount(specs), 0);
    record.TestGroupIndex = 0;
    // From here on the array holds one tick, Continuity, for a group that has not been saved yet.
    none[Rules::Continuity - 1] = 1;
    Rules::updateSpecifications(record, none, specs, false);
    EXPECT_EQ(rows(specs), "3|1|0.05|1|1|0\n");
}

// The option lists themselves depend on the voltage, so the editor does not offer a load limit
// that capLoadLimit() would take back.
TEST(RecordRules, TheLoadLimitsBelow230VStopAt1800VA) {
    // The arguments are test, column, multi-leak and voltage.
    const Rules::Column high = Rules::columnOf(Rules::Load, Rules::LimitColumn, false, 230);
    const Rules::Column low = Rules::columnOf(Rules::Load, Rules::LimitColumn, false, 120);
    EXPECT_EQ(high.count, 14);
    EXPECT_EQ(high.options[13].value, 3700.0);
    // Four options fewer than at 230 V; the last one left is 1800, the same value as the cap.
    EXPECT_EQ(low.count, 10);
    EXPECT_EQ(low.options[9].value, 1800.0);
    // Multi-leak models fix the leakage kind; the others offer it.
    EXPECT_EQ(Rules::columnOf(Rules::Leakage, Rules::OptionColumn, false, 230).count, 3);
    // A fixed column has a single meaning for the user to read, not to choose. With multi-leak on,
    // the leakage kind is already given by which of the leakage tests is ticked.
    EXPECT_FALSE(Rules::columnOf(Rules::Leakage, Rules::OptionColumn, false, 230).fixed);
    EXPECT_TRUE(Rules::columnOf(Rules::TouchLeakage, Rules::OptionColumn, true, 230).fixed);
    EXPECT_TRUE(Rules::columnOf(Rules::Continuity, Rules::OptionColumn, true, 230).fixed);
}

// Limits are stored as '%g' text and read back as numbers: every option's
// value must come back as the same option, or a stored group would show
// other limits than it has.
TEST(RecordRules, EveryOptionSurvivesTheDatabaseRoundTrip) {
    // Covers each test with its columns from the limit onwards, not just the limits.
    for (int test = Rules::kFirstTest; test <= Rules::kLastTest; ++test) {
        for (int column = Rules::LimitColumn; column < Rules::kColumns; ++column) {
            // 230 V gives Load its full list of 14 limits; at a lower voltage those above 1800
            // would go unchecked.
            const Rules::Column c = Rules::columnOf(test, column, true, 230);
            for (int i = 0; i < c.count; ++i) {
                char text[32];
                // "%g" keeps six significant digits, so the number read back need not have the
                // same bits as the option. That is why sameValue() is used below and not ==.
                std::snprintf(text, sizeof text, "%g", c.options[i].value);
                const double back = std::strtod(text, nullptr);
                int found = -1;
                // Stops at the first match. If two options were so close that sameValue() took
                // them for one, the later would find the earlier one's place and the check would
                // fail, so this also proves the options distinct.
                for (int k = 0; k < c.count && found < 0; ++k)
                    if (Rules::sameValue(back, c.options[k].value)) found = k;
                EXPECT_EQ(found, i) << "test " << test << " column " << column << " value " << text;
            }
        }
    }
    // The tolerance must stay narrow as well: a stored 0.33 taken for 0.3 would be shown as that
    // option instead of being kept as its own value.
    EXPECT_FALSE(Rules::sameValue(0.33, 0.3));
    EXPECT_FALSE(Rules::sameValue(0.0, 0.05));
}

}  // namespace
}  // namespace tgedit

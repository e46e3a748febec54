// The test-group sequence of the larger family: a stored group becomes the
// tests to run, in a fixed order, each with its test object, parameters,
// formatter, limit, prompt and name; loads that must fail, fail whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MoxIdentification.h"
#include "flows/velmor/TestGroupSequence.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "measurement/PolarityTest.h"
#include "measurement/RCDTest.h"
#include "measurement/VisualTest.h"
#include "tests/flows/sequence/SequenceFixture.h"
#include "tests/support/CaseName.h"

namespace sequencetest {
namespace {

using K = TestGroupSequence::Kind;

// Specification kinds as stored.
constexpr int kVisual = 1, kBond = 2, kConty = 3, kRiso = 4, kLeak = 5, kLoad = 6, kFlash = 7, kIec = 8, kRcd = 9,
              kTouch = 10, kSubs = 11;

// Copies the kinds out by position, so one comparison checks both the order and the number of
// entries. A sequence with a count of 0, as after a failed load, gives an empty vector.
std::vector<int> kinds(const TestGroupSequence& s) {
    std::vector<int> out;
    for (int i = 0; i < s.getCount(); ++i) out.push_back(s.getKind(i));
    return out;
}

// --- Order --------------------------------------------------------------------

struct OrderCase {
    // Goes through testsupport::CaseName into the gtest case name, and gtest needs those names to
    // be unique within the suite.
    std::string name;
    // Listed in the order the rows are written to the database, which is mostly not the order they
    // should run in. Members left out of a Spec are 0, so {kRcd, 1} has no limit, duration or
    // repetition.
    std::vector<Spec> specs;
    // Run order. A specification that builds nothing has no counterpart here, so this can be
    // shorter than specs: leakage subtype 4 plus a bond expects the bond alone.
    std::vector<int> expected;
};

// Deriving from the fixture gives each case its own SetUp, and so lets the cases share the
// identifier "G1".
class SequenceOrder : public SequenceTest, public ::testing::WithParamInterface<OrderCase> {};

// Stores the specifications as listed, loads them back by index and compares the built kinds as a
// whole. The load must succeed first, because a failed one also leaves a count of 0 and would look
// like the row without specifications.
TEST_P(SequenceOrder, TestsRunInTheFixedOrderWhateverTheStoredOrder) {
    const OrderCase& c = GetParam();
    int index = addGroup("G1", 1, 230, c.specs);
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    EXPECT_EQ(kinds(seq), c.expected);
    EXPECT_EQ(seq.getTestGroupId(), MoxString("G1"));
}

// The second row leaves the bond out and still expects ten entries from ten specifications:
// leakage subtype 3 and the substitute kind both build KindSubstituteLeakage. In the third row
// leakage subtype 1 builds the differential leakage and pulls the load in front of the touch
// leakage. In the fourth row subtype 2 builds a touch leakage instead, so the load keeps its place
// behind both touch entries.
INSTANTIATE_TEST_SUITE_P(
    Groups, SequenceOrder,
    ::testing::Values(
        OrderCase{
            "visual bond RCD", {{kRcd, 1}, {kBond, 1, 0.1, 5}, {kVisual}}, {K::KindVisual, K::KindBond, K::KindRcd}},
        OrderCase{"every kind reversed",
                  {{kRcd, 2},
                   {kLoad, 0, 3000, 5},
                   {kTouch, 1, 0.5, 5},
                   {kLeak, 3, 0.5, 5},
                   {kSubs, 1, 0.5, 5},
                   {kFlash, 1, 3, 5},
                   {kRiso, 2, 2, 5},
                   {kConty, 0, 1, 5},
                   {kIec},
                   {kVisual}},
                  {K::KindVisual, K::KindIecPolarity, K::KindContinuity, K::KindInsulation, K::KindFlash,
                   K::KindSubstituteLeakage, K::KindSubstituteLeakage, K::KindTouchLeakage, K::KindLoad, K::KindRcd}},
        // The load moves up behind the differential leakage, before the touch leakage.
        OrderCase{"differential leakage and load",
                  {{kLoad, 0, 3000, 10}, {kTouch, 1, 0.5, 5}, {kLeak, 1, 0.75, 5}, {kRcd, 1}},
                  {K::KindDifferentialLeakage, K::KindLoad, K::KindTouchLeakage, K::KindRcd}},
        OrderCase{"touch leakage and load stay apart",
                  {{kLoad, 0, 3000, 10}, {kRcd, 1}, {kTouch, 1, 0.5, 5}, {kLeak, 2, 0.5, 5}},
                  {K::KindTouchLeakage, K::KindTouchLeakage, K::KindLoad, K::KindRcd}},
        OrderCase{
            "leakage subtype outside 1..3 builds nothing", {{kLeak, 4, 0.5, 5}, {kBond, 2, 0.1, 5}}, {K::KindBond}},
        OrderCase{"kind 0 and unknown kinds build nothing", {{0}, {12, 1}, {kIec}, {99}}, {K::KindIecPolarity}},
        OrderCase{"no specification", {}, {}}),
    testsupport::CaseName());

// Both duplicated kinds differ in their settings, so the checks show which row was taken. What
// counts is the stored kind: touch leakage stored once as kLeak and once as kTouch still gives two
// entries.
TEST_F(SequenceTest, OnlyTheFirstSpecificationOfAKindIsTaken) {
    int index = addGroup("G1", 1, 230, {{kBond, 1, 0.1, 5}, {kVisual}, {kBond, 2, 0.5, 9}, {kVisual, 0, 0, 0, 3}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    ASSERT_EQ(kinds(seq), (std::vector<int>{K::KindVisual, K::KindBond}));
    // The second visual row has repetition 3, which would give 2 repeats.
    EXPECT_EQ(seq.getRepeats(0), 0);
    // 544 is the name of the subtype 1 bond. The second bond row, subtype 2, would give 545, with
    // limit 0.5 and duration 9.
    EXPECT_EQ(seq.getNameTextId(1), 544);
    EXPECT_DOUBLE_EQ(seq.getLimit(1), 0.1);
    EXPECT_EQ(seq.getDuration(1), 5);
}

// --- Builders ------------------------------------------------------------------

enum Object { None, Bond, Conty, Riso, Operation, Subs, Polarity, Rcd, Flash, Visual };

// Turns the table's enum value into the singleton the sequence should hand out. The pointers are
// returned as OMReactive* so that they compare directly with getTestObject, whatever the concrete
// class. None gives null.
OMReactive* object(Object o) {
    switch (o) {
        case Bond:
            return BondTest::getInstance();
        case Conty:
            return ContinuityTest::getInstance();
        case Riso:
            return InsulationTest::getInstance();
        case Operation:
            return OperationTest::getInstance();
        case Subs:
            return MoxSubstituteTest::getInstance();
        case Polarity:
            return PolarityTest::getInstance();
        case Rcd:
            return RCDTest::getInstance();
        case Flash:
            return MoxFlashTest::getInstance();
        case Visual:
            return VisualTest::getInstance();
        default:
            return nullptr;
    }
}

// What a case can change around its one specification. The class code and the voltage are stored
// with the group; the other members are set on the instrument or the user before the load.
struct Instrument {
    int classCode = 1;
    int volts = 230;
    // Passed on as the second argument of useModel. It shifts some name texts by one: insulation
    // at 250 V is 235 with keypad 0 and 236 with 1, the load 245 and 246.
    int keypad = 1;
    bool socket110 = false;
    // Changes the leakage and load prompts. With the 110 V socket set as well, the differential
    // leakage follows the socket (535) but the load follows this setting (967).
    bool peCheck = false;
    // Takes the need for a prompt away from bond, continuity, insulation and class II substitute
    // leakage.
    bool expert = false;
};

// One specification, the instrument it is loaded on, and what the single resulting entry must
// report. The specification holds the values as stored, the later members the values after
// building, and the two can differ in kind, limit and duration.
struct BuilderCase {
    std::string name;
    Instrument instrument;
    Spec spec;
    // The built kind, a TestGroupSequence::Kind, which is a different numbering from the stored
    // kind in spec.kind. A stored kLeak becomes differential, touch or substitute leakage by its
    // subtype 1, 2 or 3.
    int kind;
    Object object;
    int nameText;
    int prompt;
    // Kept apart from the prompt text, because an entry can have a text and still not need it: the
    // expert's 25 A bond carries 506 with false here.
    bool needsPrompt;
    // In the unit the entry is judged in. Insulation is stored in megohms and judged in ohms, so a
    // stored 2.0 is expected as 2000000. For IEC polarity and RCD the stored limit is dropped: the
    // 30 of the first RCD row becomes 0.
    double limit;
    // Insulation and differential leakage are raised to at least 2 s, so a stored 0 or 1 is
    // expected as 2. Touch leakage, substitute leakage, load and flash keep a stored 1. Visual,
    // IEC polarity and RCD drop the stored 9 and report 0.
    int duration;
    int code;  // the kind's own setting: current, voltage, operation, mode; -1 none
};

class SequenceBuilder : public SequenceTest, public ::testing::WithParamInterface<BuilderCase> {};

// Reads the one setting that is specific to the kind of parameters. getKind names the concrete
// class, which is what makes each static_cast valid; a new kind needs its own case or it falls
// through to -1.
int ownCode(const TestParameters* p) {
    switch (p->getKind()) {
        case TestParameters::Bond:
            // Continuity comes through here as well: its parameters are bond parameters with the
            // test current code 3, next to 1 and 2 for the two bond currents.
            return static_cast<const BondTestParameters*>(p)->getTestCurrent();
        case TestParameters::Insulation:
            return static_cast<const InsulationTestParameters*>(p)->getTestVoltage();
        case TestParameters::Operation:
            // Load, differential leakage and touch leakage share this kind of parameters and the
            // OperationTest object, so the operation type is what tells them apart: 1, 2 and 3.
            return p->getOperationType();
        case TestParameters::Polarity:
            return static_cast<const PolarityTestParameters*>(p)->getPolarityMode();
        case TestParameters::Flash:
            return static_cast<const FlashTestParameters*>(p)->getFlashVoltage();
        case TestParameters::Rcd:
            return static_cast<const RcdTestParameters*>(p)->getRcdMode();
        default:
            return -1;
    }
}

// Sets up the instrument, stores a group with the one specification, loads it and compares the
// entry field by field. The settings have to come before the load, since the entry's texts and
// expert mode are fixed while it is built.
TEST_P(SequenceBuilder, EntryFromOneSpecification) {
    const BuilderCase& c = GetParam();
    MoxIdentification& id = MoxIdentification::getInstance();
    useModel("Mirvet", c.instrument.keypad);
    id.setTestSocket110V(c.instrument.socket110);
    id.setPECheckDefault(c.instrument.peCheck);
    // Not expert means leaving the user settings as the fixture made them.
    if (c.instrument.expert) setUserSettings(1);
    int index = addGroup("G1", c.instrument.classCode, c.instrument.volts, {c.spec});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    // Everything below reads position 0, which would only give the empty values if nothing had
    // been built.
    ASSERT_EQ(seq.getCount(), 1);
    EXPECT_EQ(seq.getKind(0), c.kind);
    EXPECT_EQ(seq.getTestObject(0), object(c.object));
    EXPECT_EQ(seq.getNameTextId(0), c.nameText);
    EXPECT_EQ(seq.getPromptTextId(0), c.prompt);
    EXPECT_EQ(seq.needsPrompt(0), c.needsPrompt);
    EXPECT_EQ(seq.isExpertMode(0), c.instrument.expert);
    EXPECT_DOUBLE_EQ(seq.getLimit(0), c.limit);
    EXPECT_EQ(seq.getDuration(0), c.duration);
    // The entry remembers the stored kind, not the built one. Touch leakage from {kLeak, 2}
    // reports 5 here, from {kTouch, 1} it reports 10.
    EXPECT_EQ(seq.getSpecIndex(0), c.spec.kind);
    EXPECT_EQ(seq.getSubtype(0), c.spec.subtype);
    // The load counts as a leakage step, while substitute leakage does not, although its name
    // suggests it.
    EXPECT_EQ(seq.isLeakageStep(0),
              c.kind == K::KindDifferentialLeakage || c.kind == K::KindTouchLeakage || c.kind == K::KindLoad);
    // Stops here on null, as later tests call the formatter through this pointer.
    ASSERT_NE(seq.getFormatter(0), nullptr);
    const TestParameters* p = seq.getParameters(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ownCode(p), c.code);
    // Reverse leakage is a state set after the load, so a freshly built entry starts without it.
    EXPECT_FALSE(p->getReverseLeakage());
}

// Class I on 230 V, the UK keypad, no 110 V socket, no PE check, not expert.
const Instrument base;
// Starts from the default Instrument and lets the lambda change it, so each variant below states
// just its differences from base. The parameter is a plain function pointer, so the lambdas cannot
// capture anything.
Instrument with(void (*change)(Instrument&)) {
    Instrument i;
    change(i);
    return i;
}
const Instrument classII = with([](Instrument& i) { i.classCode = 2; });
const Instrument intKeypad = with([](Instrument& i) { i.keypad = 0; });
const Instrument intClassII = with([](Instrument& i) {
    i.keypad = 0;
    i.classCode = 2;
});
const Instrument socket110 = with([](Instrument& i) { i.socket110 = true; });
const Instrument peCheck = with([](Instrument& i) { i.peCheck = true; });
// Both settings at once, to fix which one wins. The answer depends on the test: the socket for the
// differential leakage, the PE check for the load.
const Instrument socketAndPe = with([](Instrument& i) {
    i.socket110 = true;
    i.peCheck = true;
});
const Instrument classIISocket = with([](Instrument& i) {
    i.classCode = 2;
    i.socket110 = true;
});
const Instrument classIIPe = with([](Instrument& i) {
    i.classCode = 2;
    i.peCheck = true;
});
const Instrument expert = with([](Instrument& i) { i.expert = true; });
const Instrument expertClassII = with([](Instrument& i) {
    i.expert = true;
    i.classCode = 2;
});
// The supply voltage of the group, not of the mains. It caps the load limit, so a stored 3000 is
// expected as 1800, and it changes the IEC polarity mode from 1 to 2.
const Instrument on110V = with([](Instrument& i) { i.volts = 110; });

INSTANTIATE_TEST_SUITE_P(
    Kinds, SequenceBuilder,
    ::testing::Values(
        BuilderCase{"bond 10A", base, {kBond, 1, 0.1, 5}, K::KindBond, Bond, 544, 506, true, 0.1, 5, 1},
        BuilderCase{"bond 25A expert", expert, {kBond, 2, 0.2, 3}, K::KindBond, Bond, 545, 506, false, 0.2, 3, 2},
        BuilderCase{"continuity", base, {kConty, 0, 1.0, 4}, K::KindContinuity, Conty, 468, 506, true, 1.0, 4, 3},
        BuilderCase{
            "continuity expert", expert, {kConty, 7, 1.0, 4}, K::KindContinuity, Conty, 468, 506, false, 1.0, 4, 3},
        // Stored in megohms; a test shorter than 2 s gives no settled reading.
        BuilderCase{"insulation 250V INT class I",
                    intKeypad,
                    {kRiso, 1, 2.0, 0},
                    K::KindInsulation,
                    Riso,
                    235,
                    506,
                    false,
                    2000000.0,
                    2,
                    1},
        BuilderCase{"insulation 250V UK class II",
                    classII,
                    {kRiso, 1, 0.5, 1},
                    K::KindInsulation,
                    Riso,
                    236,
                    506,
                    true,
                    500000.0,
                    2,
                    1},
        BuilderCase{"insulation 500V INT class II",
                    intClassII,
                    {kRiso, 2, 1.0, 7},
                    K::KindInsulation,
                    Riso,
                    237,
                    506,
                    true,
                    1000000.0,
                    7,
                    2},
        BuilderCase{
            "insulation 500V UK", base, {kRiso, 2, 1.0, 2}, K::KindInsulation, Riso, 238, 506, false, 1000000.0, 2, 2},
        BuilderCase{"insulation class II expert",
                    expertClassII,
                    {kRiso, 2, 1.0, 5},
                    K::KindInsulation,
                    Riso,
                    238,
                    506,
                    false,
                    1000000.0,
                    5,
                    2},
        BuilderCase{"differential leakage class I",
                    base,
                    {kLeak, 1, 0.75, 1},
                    K::KindDifferentialLeakage,
                    Operation,
                    431,
                    533,
                    true,
                    0.75,
                    2,
                    2},
        BuilderCase{"differential leakage class I 110V socket",
                    socket110,
                    {kLeak, 1, 0.75, 5},
                    K::KindDifferentialLeakage,
                    Operation,
                    431,
                    535,
                    true,
                    0.75,
                    5,
                    2},
        BuilderCase{"differential leakage class I PE check",
                    peCheck,
                    {kLeak, 1, 0.75, 5},
                    K::KindDifferentialLeakage,
                    Operation,
                    431,
                    967,
                    true,
                    0.75,
                    5,
                    2},
        BuilderCase{"differential leakage class I socket before PE check",
                    socketAndPe,
                    {kLeak, 1, 0.75, 5},
                    K::KindDifferentialLeakage,
                    Operation,
                    431,
                    535,
                    true,
                    0.75,
                    5,
                    2},
        BuilderCase{"differential leakage class II",
                    classII,
                    {kLeak, 1, 0.25, 5},
                    K::KindDifferentialLeakage,
                    Operation,
                    431,
                    534,
                    true,
                    0.25,
                    5,
                    2},
        BuilderCase{"differential leakage class II 110V socket",
                    classIISocket,
                    {kLeak, 1, 0.25, 5},
                    K::KindDifferentialLeakage,
                    Operation,
                    431,
                    536,
                    true,
                    0.25,
                    5,
                    2},
        BuilderCase{"differential leakage class II PE check",
                    classIIPe,
                    {kLeak, 1, 0.25, 5},
                    K::KindDifferentialLeakage,
                    Operation,
                    431,
                    963,
                    true,
                    0.25,
                    5,
                    2},
        // Touch leakage keeps short durations and always asks for the probe.
        BuilderCase{"touch leakage subtype",
                    base,
                    {kLeak, 2, 0.25, 1},
                    K::KindTouchLeakage,
                    Operation,
                    433,
                    534,
                    true,
                    0.25,
                    1,
                    3},
        BuilderCase{"touch leakage kind",
                    socket110,
                    {kTouch, 1, 0.25, 6},
                    K::KindTouchLeakage,
                    Operation,
                    433,
                    536,
                    true,
                    0.25,
                    6,
                    3},
        BuilderCase{"touch leakage PE check",
                    peCheck,
                    {kTouch, 1, 0.25, 6},
                    K::KindTouchLeakage,
                    Operation,
                    433,
                    963,
                    true,
                    0.25,
                    6,
                    3},
        BuilderCase{"substitute leakage class I",
                    base,
                    {kSubs, 1, 0.5, 1},
                    K::KindSubstituteLeakage,
                    Subs,
                    432,
                    0,
                    false,
                    0.5,
                    1,
                    -1},
        BuilderCase{"substitute leakage subtype class II",
                    classII,
                    {kLeak, 3, 0.5, 4},
                    K::KindSubstituteLeakage,
                    Subs,
                    432,
                    506,
                    true,
                    0.5,
                    4,
                    -1},
        BuilderCase{"substitute leakage class II expert",
                    expertClassII,
                    {kSubs, 1, 0.5, 4},
                    K::KindSubstituteLeakage,
                    Subs,
                    432,
                    0,
                    false,
                    0.5,
                    4,
                    -1},
        BuilderCase{"load UK", base, {kLoad, 0, 3000, 10}, K::KindLoad, Operation, 246, 521, true, 3000, 10, 1},
        BuilderCase{"load INT", intKeypad, {kLoad, 0, 2500, 1}, K::KindLoad, Operation, 245, 521, true, 2500, 1, 1},
        BuilderCase{
            "load 110V socket", socket110, {kLoad, 0, 2500, 5}, K::KindLoad, Operation, 246, 348, true, 2500, 5, 1},
        BuilderCase{"load PE check", peCheck, {kLoad, 0, 2500, 5}, K::KindLoad, Operation, 246, 967, true, 2500, 5, 1},
        BuilderCase{"load PE check over the socket",
                    socketAndPe,
                    {kLoad, 0, 2500, 5},
                    K::KindLoad,
                    Operation,
                    246,
                    967,
                    true,
                    2500,
                    5,
                    1},
        BuilderCase{
            "load on a 110V supply", on110V, {kLoad, 0, 3000, 5}, K::KindLoad, Operation, 246, 521, true, 1800, 5, 1},
        BuilderCase{"flash 1500V", base, {kFlash, 1, 3.0, 5}, K::KindFlash, Flash, 434, 664, true, 3.0, 5, 1},
        BuilderCase{"flash 3000V", classII, {kFlash, 2, 1.0, 1}, K::KindFlash, Flash, 434, 435, true, 1.0, 1, 2},
        BuilderCase{"IEC polarity", base, {kIec, 0, 9.0, 9}, K::KindIecPolarity, Polarity, 228, 301, false, 0, 0, 1},
        BuilderCase{"IEC polarity on 110V", on110V, {kIec}, K::KindIecPolarity, Polarity, 228, 301, false, 0, 0, 2},
        BuilderCase{"RCD 30mA", base, {kRcd, 1, 30, 9}, K::KindRcd, Rcd, 645, 0, false, 0, 0, 1},
        BuilderCase{"RCD full", base, {kRcd, 2}, K::KindRcd, Rcd, 646, 0, false, 0, 0, 2},
        BuilderCase{"visual", base, {kVisual, 4, 1, 9}, K::KindVisual, Visual, 429, 301, false, 0, 0, -1}),
    testsupport::CaseName());

// Loads eight different tests under three pairs of class and voltage and checks that the group's
// values reach each entry's parameters. The parameters hold codes, not volts: 230, 120 and 110
// become 1, 2 and 3.
TEST_F(SequenceTest, ClassAndSupplyGoIntoTheParameters) {
    struct Case {
        int classCode, volts, expectedClass, expectedSupply;
    };
    for (const Case& c : {Case{1, 230, 1, 1}, Case{2, 120, 2, 2}, Case{2, 110, 2, 3}}) {
        SCOPED_TRACE(std::to_string(c.classCode) + " " + std::to_string(c.volts));
        // The three groups go into the same database, and addGroup finds the new index by reading
        // back the identifier, so the identifiers must differ.
        std::string gid = "G" + std::to_string(c.classCode) + "_" + std::to_string(c.volts);
        int index = addGroup(gid, c.classCode, c.volts,
                             {{kBond, 1, 0.1, 5},
                              {kConty, 0, 1, 4},
                              {kRiso, 1, 2, 5},
                              {kLeak, 1, 1, 5},
                              {kLoad, 0, 100, 5},
                              {kFlash, 1, 2, 5},
                              {kSubs, 1, 1, 5},
                              {kTouch, 1, 1, 5}});
        TestGroupSequence seq;
        ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
        EXPECT_EQ(seq.getSupplyVoltage(), c.expectedSupply);
        EXPECT_EQ(seq.getApplianceClass(), c.expectedClass);
        EXPECT_FALSE(seq.isExtensionLead());
        // Each of the eight specifications builds one entry. This includes the bond in a class II
        // group, so the class does not filter the tests.
        ASSERT_EQ(seq.getCount(), 8);
        for (int i = 0; i < seq.getCount(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seq.getParameters(i)->getApplianceClass(), c.expectedClass);
            EXPECT_EQ(seq.getParameters(i)->getSupplyVoltage(), c.expectedSupply);
        }
    }
}

// Both entries use BondTestParameters, so they need separate objects. With a shared one the
// continuity test, built second, would overwrite the bond's current 2 and 9 s with its own 3 and 4
// s.
TEST_F(SequenceTest, BondAndContinuityKeepTheirOwnCurrentAndDuration) {
    int index = addGroup("G1", 1, 230, {{kConty, 0, 1.0, 4}, {kBond, 2, 0.1, 9}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    ASSERT_EQ(kinds(seq), (std::vector<int>{K::KindBond, K::KindContinuity}));
    EXPECT_EQ(static_cast<BondTestParameters*>(seq.getParameters(0))->getTestCurrent(), 2);
    EXPECT_EQ(seq.getDuration(0), 9);
    EXPECT_EQ(static_cast<BondTestParameters*>(seq.getParameters(1))->getTestCurrent(), 3);
    EXPECT_EQ(seq.getDuration(1), 4);
}

// Two stored forms can build the same kind and then run one after the other. Both groups are
// stored against the run order, which puts kSubs before kLeak and kLeak before kTouch. So the
// touch group, stored with 8 s then 3 s, reports 3 then 8, and the substitute group, stored with 4
// s then 6 s, reports 6 then 4.
TEST_F(SequenceTest, TouchAndSubstituteLeakageOfBothStoredFormsKeepTheirDurations) {
    int touch = addGroup("TOUCH", 1, 230, {{kTouch, 1, 0.5, 8}, {kLeak, 2, 0.5, 3}});
    int subs = addGroup("SUBS", 1, 230, {{kLeak, 3, 0.5, 4}, {kSubs, 1, 0.5, 6}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(touch), 0);
    ASSERT_EQ(kinds(seq), (std::vector<int>{K::KindTouchLeakage, K::KindTouchLeakage}));
    EXPECT_EQ(seq.getDuration(0), 3);
    EXPECT_EQ(seq.getDuration(1), 8);
    // The kinds are equal here, so the stored kind is what shows which row an entry came from.
    EXPECT_EQ(seq.getSpecIndex(0), kLeak);
    EXPECT_EQ(seq.getSpecIndex(1), kTouch);
    // The same sequence object is loaded again, so nothing of the touch group may remain in it.
    ASSERT_EQ(seq.loadByTestGroupIndex(subs), 0);
    ASSERT_EQ(kinds(seq), (std::vector<int>{K::KindSubstituteLeakage, K::KindSubstituteLeakage}));
    EXPECT_EQ(seq.getDuration(0), 6);
    EXPECT_EQ(seq.getDuration(1), 4);
    EXPECT_EQ(seq.getSpecIndex(0), kSubs);
    EXPECT_EQ(seq.getSpecIndex(1), kLeak);
}

// --- Load limit on the 110 V socket ----------------------------------------------

struct LoadLimitCase {
    std::string name;
    // The simulated mains. At 110 with the socket fitted, the load is capped even though the group
    // itself says 230 V.
    double mainsVolts;
    // A fitted 110 V socket alone does not cap the load: with 230 V mains and a 230 V group the
    // limit stays at 3000.
    bool socket110;
    int groupVolts;
    double limit;
    // The smaller of the stored limit and 1800 where the cap applies, otherwise the stored limit.
    // So 3000 becomes 1800, while 1500 and 900 stay as they are.
    double expected;
};

class SequenceLoadLimit : public SequenceTest, public ::testing::WithParamInterface<LoadLimitCase> {};

// The supply has to be set before the load, because the limit is capped while the entry is built
// and is read back right after.
TEST_P(SequenceLoadLimit, TheLoadLimitIsCappedWhereTheTestRunsOn110V) {
    const LoadLimitCase& c = GetParam();
    useSupply(c.mainsVolts, 50, 230, 50, c.socket110);
    int index = addGroup("G1", 1, c.groupVolts, {{kLoad, 0, c.limit, 10}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    ASSERT_EQ(seq.getCount(), 1);
    EXPECT_DOUBLE_EQ(seq.getLimit(0), c.expected);
}

// Two rows leave the limit alone, three reach the cap through the group's voltage and two through
// the live supply. The row at exactly 1800 fixes the boundary.
INSTANTIATE_TEST_SUITE_P(Supplies, SequenceLoadLimit,
                         ::testing::Values(LoadLimitCase{"230V socket", 230, false, 230, 3000, 3000},
                                           LoadLimitCase{"230V socket with 110V fitted", 230, true, 230, 3000, 3000},
                                           LoadLimitCase{"110V supply group", 230, false, 110, 3000, 1800},
                                           LoadLimitCase{"110V supply group low limit", 230, false, 110, 1500, 1500},
                                           LoadLimitCase{"110V supply group at the cap", 230, false, 110, 1800, 1800},
                                           LoadLimitCase{"only the 110V socket live", 110, true, 230, 3000, 1800},
                                           LoadLimitCase{"only the 110V socket live low limit", 110, true, 230, 900,
                                                         900}),
                         testsupport::CaseName());

// --- Extension lead --------------------------------------------------------------

TEST_F(SequenceTest, ClassNineIsAnExtensionLeadTestedAsClassI) {
    int index =
        addGroup("LEAD", 9, 230, {{kBond, 1, 0.1, 5}, {kConty, 0, 1.0, 4}, {kRiso, 2, 1.0, 5}, {kLeak, 1, 0.5, 5}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    EXPECT_TRUE(seq.isExtensionLead());
    EXPECT_EQ(seq.getApplianceClass(), 1);
    ASSERT_EQ(kinds(seq),
              (std::vector<int>{K::KindBond, K::KindContinuity, K::KindInsulation, K::KindDifferentialLeakage}));
    // Stops before position 3 on purpose: bond, continuity and insulation carry the lead flag in
    // their parameters, the differential leakage does not.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(seq.getParameters(i)->getExtensionLead());
        EXPECT_EQ(seq.getParameters(i)->getApplianceClass(), 1);
    }
    // No probe for the lead's bond and continuity; class I needs none for insulation.
    EXPECT_FALSE(seq.needsPrompt(0));
    EXPECT_FALSE(seq.needsPrompt(1));
    EXPECT_FALSE(seq.needsPrompt(2));
    EXPECT_FALSE(seq.getParameters(3)->getExtensionLead());
    EXPECT_EQ(seq.getPromptTextId(3), 533);

    // A class I group loaded afterwards is no lead any more.
    int plain = addGroup("PLAIN", 1, 230, {{kBond, 1, 0.1, 5}});
    // Loaded into the same object, so a lead flag left over from the first group, in the sequence
    // or in the bond parameters, would show. The bond then needs its prompt again.
    ASSERT_EQ(seq.loadByTestGroupIndex(plain), 0);
    EXPECT_FALSE(seq.isExtensionLead());
    EXPECT_TRUE(seq.needsPrompt(0));
    EXPECT_FALSE(seq.getParameters(0)->getExtensionLead());
}

// Insulation must lie above its limit and the load below it, so a pass depends on the entry's own
// formatter. Against 2.0 megohm, 5.0e6 ohm passes and 1.0e6 fails; against 1000, a load of 500
// passes and 1500 fails.
TEST_F(SequenceTest, JudgingUsesTheEntrysFormatterAndLimit) {
    int index = addGroup("G1", 2, 230, {{kRiso, 2, 2.0, 5}, {kLoad, 0, 1000, 5}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    ASSERT_EQ(kinds(seq), (std::vector<int>{K::KindInsulation, K::KindLoad}));
    EXPECT_TRUE(seq.isPass(0, 5.0e6));
    EXPECT_FALSE(seq.isPass(0, 1.0e6));
    EXPECT_FALSE(seq.getLimitText(0).empty());
    // The text is made from the limit in ohms, after the conversion from the stored megohms.
    EXPECT_EQ(seq.getLimitText(0), seq.getFormatter(0)->limitText(2.0e6));
    EXPECT_TRUE(seq.isPass(1, 500));
    EXPECT_FALSE(seq.isPass(1, 1500));
    seq.setLimit(1, 2000);
    EXPECT_TRUE(seq.isPass(1, 1500));
    // setLimit replaces the limit without marking it as adjusted. addToLimit both changes it, from
    // 2000 to 2000.5, and sets the mark.
    EXPECT_FALSE(seq.isLimitAdjusted());
    seq.addToLimit(1, 0.5);
    EXPECT_DOUBLE_EQ(seq.getLimit(1), 2000.5);
    EXPECT_TRUE(seq.isLimitAdjusted());
    // Every load starts from the stored limits.
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    EXPECT_FALSE(seq.isLimitAdjusted());
    // The stored 1000 again, not the 2000.5 left from before: changes to a limit live in the
    // loaded sequence and do not reach the database.
    EXPECT_DOUBLE_EQ(seq.getLimit(1), 1000);
}

// --- Combined leakage and load -------------------------------------------------------

TEST_F(SequenceTest, CombinedLeakageLastsAtLeastAsLongAsTheLoad) {
    struct Case {
        int leakSeconds, loadSeconds, expected;
    };
    // The leakage gets the longer of the two times, after its own minimum of 2 s. Leakage 3 s with
    // load 10 s gives 10, and 8 s with 5 s stays 8. In the last case the leakage's 0 is first
    // raised to 2, which is already longer than the load's 1.
    for (const Case& c : {Case{3, 10, 10}, Case{8, 5, 8}, Case{0, 1, 2}}) {
        SCOPED_TRACE(std::to_string(c.leakSeconds) + " " + std::to_string(c.loadSeconds));
        std::string gid = "G" + std::to_string(c.leakSeconds) + "_" + std::to_string(c.loadSeconds);
        int index =
            addGroup(gid, 1, 230, {{kVisual}, {kLoad, 0, 3000, c.loadSeconds}, {kLeak, 1, 0.75, c.leakSeconds}});
        TestGroupSequence seq;
        ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
        ASSERT_EQ(kinds(seq), (std::vector<int>{K::KindVisual, K::KindDifferentialLeakage, K::KindLoad}));
        // Being combined belongs to the leakage entry that has the load directly behind it.
        // Neither the visual test before it nor the load itself reports it.
        EXPECT_FALSE(seq.isCombinedLeakage(0));
        EXPECT_TRUE(seq.isCombinedLeakage(1));
        EXPECT_FALSE(seq.isCombinedLeakage(2));
        ASSERT_NE(seq.getParameters(1), nullptr);
        EXPECT_EQ(seq.getDuration(1), c.expected);
        // The leakage is stretched to the load and not the other way round, so the load keeps its
        // stored time, even 1 s.
        EXPECT_EQ(seq.getDuration(2), c.loadSeconds);
    }
}

// Whether a leakage is combined depends on the entry after it, so the question has to stop at the
// count as well as at the end of the table.
TEST_F(SequenceTest, CombinedLeakageChecksItsBounds) {
    int index = addGroup("G1", 1, 230, {{kLeak, 1, 0.75, 5}, {kLoad, 0, 3000, 10}});
    int alone = addGroup("G2", 1, 230, {{kLeak, 1, 0.75, 5}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    EXPECT_TRUE(seq.isCombinedLeakage(0));
    // The load of the earlier group is still in the table but not built.
    ASSERT_EQ(seq.loadByTestGroupIndex(alone), 0);
    ASSERT_EQ(seq.getCount(), 1);
    // Position 0 is a leakage with nothing built after it, 1 is the first unbuilt position, and 9
    // and 10 lie on either side of the end of the ten-entry table. The others are well outside.
    for (int i : {-1, 0, 1, 2, 9, 10, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(seq.isCombinedLeakage(i));
    }
    // Still the stored 5 s. Taking the earlier group's load for a partner would have stretched it
    // to 10.
    EXPECT_EQ(seq.getDuration(0), 5);
    EXPECT_EQ(seq.getParameters(0)->getDuration(), 5);
}

// --- Repeats and reverse leakage -------------------------------------------------------

TEST_F(SequenceTest, RepeatsComeFromTheRepetitionLessOne) {
    struct Case {
        int repetition, repeats;
    };
    // A repetition counts the runs in total, a repeat the runs after the first: 3 gives 2, and
    // both 1 and 0 give none. -1 is a special value kept as -1, while another negative such as -4
    // counts as no repeats.
    for (const Case& c : {Case{3, 2}, Case{1, 0}, Case{0, 0}, Case{-1, -1}, Case{-4, 0}}) {
        SCOPED_TRACE(c.repetition);
        // Adding 10 keeps the identifiers distinct and free of a minus sign: -4 becomes G6 and 3
        // becomes G13.
        std::string gid = "G" + std::to_string(c.repetition + 10);
        int index = addGroup(gid, 1, 230, {{kBond, 1, 0.1, 5, c.repetition}});
        TestGroupSequence seq;
        ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
        EXPECT_EQ(seq.getRepeats(0), c.repeats);
        // The countdown starts at the full number of repeats.
        EXPECT_EQ(seq.getRepeatsLeft(0), c.repeats);
    }
}

// First changes entries that exist, then tries the same calls on positions that do not. The calls
// return nothing to check, so the proof that they were ignored is in what can be read afterwards.
TEST_F(SequenceTest, UpdatesByPositionTouchOnlyBuiltEntries) {
    int index = addGroup("G1", 1, 230, {{kBond, 1, 0.1, 5, 4}, {kLeak, 1, 0.75, 5}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    ASSERT_EQ(seq.getCount(), 2);
    seq.setRepeatsLeft(0, 1);
    EXPECT_EQ(seq.getRepeatsLeft(0), 1);
    // Counting down leaves the configured number alone: 3, from the stored repetition 4.
    EXPECT_EQ(seq.getRepeats(0), 3);
    seq.setRepeatsLeft(0, -1);
    // A negative count is refused even for a built entry, and the 1 set before it stays.
    EXPECT_EQ(seq.getRepeatsLeft(0), 1);
    seq.setSubtype(1, 9);
    // The new subtype is taken without the check a load makes, so 9 is stored although a leakage
    // specification builds for 1 to 3.
    EXPECT_EQ(seq.getSubtype(1), 9);
    seq.setReverseLeakage(1);
    EXPECT_TRUE(seq.getParameters(1)->getReverseLeakage());
    seq.clearReverseLeakage(1);
    EXPECT_FALSE(seq.getParameters(1)->getReverseLeakage());
    // Set once more, so that the load below has a flag to clear.
    seq.setReverseLeakage(1);
    // A new load clears the flag again.
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    EXPECT_FALSE(seq.getParameters(1)->getReverseLeakage());

    // Positions outside the built entries read empty and ignore updates.
    for (int i : {-1, 2, 9, 10, 11, 500}) {
        // With two entries built, 2 is the first free position and 9 the last one in the table. 10
        // and beyond would be outside the array, so a missing bounds check there touches foreign
        // memory.
        SCOPED_TRACE(i);
        seq.setRepeatsLeft(i, 5);
        seq.setLimit(i, 5);
        seq.addToLimit(i, 5);
        seq.setSubtype(i, 5);
        seq.setReverseLeakage(i);
        EXPECT_EQ(seq.getTestObject(i), nullptr);
        EXPECT_EQ(seq.getParameters(i), nullptr);
        EXPECT_EQ(seq.getFormatter(i), nullptr);
        EXPECT_EQ(seq.getKind(i), 0);
        EXPECT_EQ(seq.getRepeatsLeft(i), 0);
        EXPECT_DOUBLE_EQ(seq.getLimit(i), 0);
        EXPECT_EQ(seq.getDuration(i), 0);
        // An unbuilt position must not pass, even for a reading of 0 against a limit of 0.
        EXPECT_FALSE(seq.isPass(i, 0));
        EXPECT_TRUE(seq.getLimitText(i).empty());
    }
    // addToLimit was called for each of these positions, and an ignored call must not mark the
    // limits as adjusted either.
    EXPECT_FALSE(seq.isLimitAdjusted());
    EXPECT_EQ(seq.getCount(), 2);
}

TEST_F(SequenceTest, ANewLoadRefillsFromTheFirstPosition) {
    // Ten stored kinds give ten entries and fill the table exactly. The RCD is left out, which
    // keeps the group within the table and makes the kind of the second group one that the first
    // cannot have left behind.
    int big = addGroup("BIG", 1, 230,
                       {{kVisual},
                        {kIec},
                        {kBond, 1, 0.1, 5},
                        {kConty, 0, 1, 5},
                        {kRiso, 1, 2, 5},
                        {kFlash, 1, 2, 5},
                        {kSubs, 1, 1, 5},
                        {kLeak, 1, 1, 5},
                        {kTouch, 1, 1, 5},
                        {kLoad, 0, 100, 5}});
    int small = addGroup("SMALL", 2, 120, {{kRcd, 2}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(big), 0);
    ASSERT_EQ(seq.getCount(), TestGroupSequence::kMaxEntries);
    // The load has moved up to position 8, behind the differential leakage, which leaves the touch
    // leakage last.
    EXPECT_EQ(seq.getKind(9), K::KindTouchLeakage);
    ASSERT_EQ(seq.loadByTestGroupIndex(small), 0);
    ASSERT_EQ(seq.getCount(), 1);
    EXPECT_EQ(seq.getKind(0), K::KindRcd);
    EXPECT_EQ(seq.getTestGroupId(), MoxString("SMALL"));
    // Position 1 held the IEC polarity test of the first group and now lies past the count.
    EXPECT_EQ(seq.getKind(1), 0);
}

// Expert mode is copied into the entries while loading, so each change of the user setting is
// followed by a new load. Class II is used because there the insulation needs a prompt too, which
// gives both entries something to lose.
TEST_F(SequenceTest, ExpertModeIsTheUsersSettingAtTheLoad) {
    int index = addGroup("G1", 2, 230, {{kBond, 1, 0.1, 5}, {kRiso, 1, 2, 5}});
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    EXPECT_FALSE(seq.isExpertMode(0));
    EXPECT_TRUE(seq.needsPrompt(0));
    EXPECT_TRUE(seq.needsPrompt(1));
    // Expert mode is one bit of the settings: 1 | 4 turns it on despite the other bit, and 2 below
    // turns it off although the value is not zero.
    setUserSettings(1 | 4);
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    EXPECT_TRUE(seq.isExpertMode(0));
    EXPECT_TRUE(seq.isExpertMode(1));
    EXPECT_FALSE(seq.needsPrompt(0));
    EXPECT_FALSE(seq.needsPrompt(1));
    setUserSettings(2);
    ASSERT_EQ(seq.loadByTestGroupIndex(index), 0);
    EXPECT_FALSE(seq.isExpertMode(0));
}

// --- Loads that fail ------------------------------------------------------------------

enum LoadBy { ByIndex, ById, ByAsset };

// A stored group that must not load. The table layer accepts these values on writing, so it is the
// load that has to reject them.
struct FailureCase {
    std::string name;
    int classCode;
    int volts;
    std::vector<Spec> specs;
    int expected;
    // Null means the row sets no expectation for the console, not that nothing may be printed.
    const char* consoleLine;  // printed by the load by identifier, or null
};

class SequenceLoadFailure : public SequenceTest, public ::testing::WithParamInterface<FailureCase> {};

// Runs each bad group through the three ways of loading. They must agree on the result and on
// leaving nothing to run, and differ only in the console line, which belongs to the load by
// identifier.
TEST_P(SequenceLoadFailure, TheLoadFailsWholeWhicheverWayItIsLoaded) {
    const FailureCase& c = GetParam();
    int index = addGroup("BAD", c.classCode, c.volts, c.specs);
    int asset = addAsset("A-BAD", index);
    for (LoadBy by : {ByIndex, ById, ByAsset}) {
        SCOPED_TRACE(by);
        TestGroupSequence seq;
        // A runnable group first, so a failed load shows it leaves nothing to run.
        int good = addGroup("GOOD" + std::to_string(by), 1, 230, {{kVisual}, {kBond, 1, 0.1, 5}});
        // The sequence must hold two entries before the bad load, or the count of 0 afterwards
        // would prove nothing.
        ASSERT_EQ(seq.loadByTestGroupIndex(good), 0);
        ASSERT_EQ(seq.getCount(), 2);
        ::testing::internal::CaptureStdout();
        // The bad group is the same each time; only the key it is looked up by changes.
        int r = by == ByIndex ? seq.loadByTestGroupIndex(index)
                : by == ById  ? seq.loadByTestGroupId(MoxString("BAD"))
                              : seq.loadByAssetIndex(asset);
        std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.expected);
        // Empty means neither the two entries of the good group nor the part of the bad one that
        // was valid, such as the visual test stored before a bond with subtype 3.
        EXPECT_EQ(seq.getCount(), 0);
        EXPECT_EQ(seq.getTestObject(0), nullptr);
        if (by == ById && c.consoleLine != nullptr) {
            EXPECT_NE(console.find(c.consoleLine), std::string::npos) << console;
        }
        // Loads by index and by asset report through their result alone, so none of the known
        // messages may appear.
        if (by != ById) {
            for (const char* line : {"Invalid appliance", "Test group does", "Can't read", "Cant read"})
                EXPECT_EQ(console.find(line), std::string::npos) << console;
        }
    }
}

// In the first four rows either the class or the voltage is wrong, not both, so the expected line
// shows which check refused the group. Several of the subtype rows put a valid test beside the bad
// one: dropping just the bad entry would leave a group that runs with a test missing. This differs
// from leakage subtype 4, which is skipped without failing the load.
INSTANTIATE_TEST_SUITE_P(
    Groups, SequenceLoadFailure,
    ::testing::Values(FailureCase{"class 3", 3, 230, {{kVisual}}, 117, "Invalid appliance class!\n"},
                      FailureCase{"class 0", 0, 230, {{kVisual}}, 117, "Invalid appliance class!\n"},
                      FailureCase{"240 V", 1, 240, {{kVisual}}, 117, "Invalid appliance voltage!\n"},
                      FailureCase{"0 V", 2, 0, {{kVisual}}, 117, "Invalid appliance voltage!\n"},
                      // A test that selects no valid code makes the whole group invalid.
                      FailureCase{"bond subtype 3", 1, 230, {{kVisual}, {kBond, 3, 0.1, 5}}, 117, nullptr},
                      FailureCase{"bond subtype 0", 1, 230, {{kBond, 0, 0.1, 5}}, 117, nullptr},
                      FailureCase{"insulation subtype 0", 1, 230, {{kVisual}, {kRiso, 0, 2, 5}}, 117, nullptr},
                      FailureCase{"flash subtype 3", 2, 230, {{kFlash, 3, 2, 5}, {kRcd, 1}}, 117, nullptr},
                      FailureCase{"RCD subtype 0", 1, 230, {{kVisual}, {kRcd, 0}}, 117, nullptr},
                      FailureCase{"RCD subtype 7", 1, 230, {{kRcd, 7}}, 117, nullptr}),
    testsupport::CaseName());

TEST_F(SequenceTest, AnUnknownGroupOrAssetIsNotFound) {
    TestGroupSequence seq;
    // One group exists, so the lookups fail on the key and not on an empty table.
    addGroup("G1", 1, 230, {{kVisual}});
    ::testing::internal::CaptureStdout();
    // 115 is the result for something not found, separate from 117 for a group that exists but is
    // invalid.
    EXPECT_EQ(seq.loadByTestGroupIndex(77), 115);
    EXPECT_EQ(seq.loadByAssetIndex(77), 115);
    std::string quiet = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet.find("ERROR!"), std::string::npos) << quiet;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(seq.loadByTestGroupId(MoxString("NOPE")), 115);
    std::string console = ::testing::internal::GetCapturedStdout();
    // Compared character by character, so the wording has to stay exactly as the sequence prints
    // it.
    EXPECT_NE(console.find("ERROR! Test group does don't exsist!\n"), std::string::npos) << console;
    // The asset reader refuses an index below 1.
    EXPECT_EQ(seq.loadByAssetIndex(0), 102);
    EXPECT_EQ(seq.getCount(), 0);
}

TEST_F(SequenceTest, ASpecificationReadFailureIsReportedWithItsNumber) {
    // A group stored under index 0 exists but its specifications cannot be read.
    int index = addGroup("G1", 1, 230, {{kVisual}});
    // The specifications move to index 0 together with their group, so the rows still belong to
    // each other. The failure therefore comes from the index itself and not from a group without
    // tests.
    sqlite(kAssetDb, "UPDATE TestGroup SET TestGroupIndex = 0 WHERE TestGroupIndex = " + std::to_string(index) +
                         ";UPDATE IndividualTestSpecification SET TestGroupIndex = 0;");
    TestGroupSequence seq;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(seq.loadByTestGroupId(MoxString("G1")), 102);
    std::string console = ::testing::internal::GetCapturedStdout();
    // The number follows the text without a space, and it is the same 102 the load returns.
    EXPECT_NE(console.find("Can't read the tests!!102"), std::string::npos) << console;
    ::testing::internal::CaptureStdout();
    // The same failure by index gives the same result but stays silent, as with the invalid
    // groups.
    EXPECT_EQ(seq.loadByTestGroupIndex(0), 102);
    console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find("Can't read"), std::string::npos) << console;
    EXPECT_EQ(seq.getCount(), 0);
}

// Goes from the asset to its group and from there to the tests. The group uses class II, 120 V and
// a stored order that differs from the run order, so the values cannot come from defaults.
TEST_F(SequenceTest, LoadByAssetKeepsTheAssetIdAndLoadsItsGroup) {
    int index = addGroup("KETTLES", 2, 120, {{kRiso, 2, 2, 5}, {kVisual}});
    int asset = addAsset("KETTLE-0042", index);
    TestGroupSequence seq;
    ASSERT_EQ(seq.loadByAssetIndex(asset), 0);
    // The asset's identifier is kept beside the group's, since the group alone does not say which
    // asset is being tested.
    EXPECT_EQ(seq.getAssetId(), MoxString("KETTLE-0042"));
    EXPECT_EQ(seq.getTestGroupId(), MoxString("KETTLES"));
    EXPECT_EQ(seq.getSupplyVoltage(), 2);
    EXPECT_EQ(kinds(seq), (std::vector<int>{K::KindVisual, K::KindInsulation}));
}

// Calls the two setters directly, without a database, to fix which stored codes they accept and
// what they keep.
TEST_F(SequenceTest, ClassAndVoltageCodes) {
    TestGroupSequence seq;
    struct Case {
        int code, result, stored;
        // The default lets the voltage cases below leave it out.
        bool lead = false;
    };
    // A refused code does not keep the earlier class: 3 comes right after 9, which stored 1, and
    // the class must then read 0.
    for (const Case& c : {Case{1, 0, 1, false}, Case{2, 0, 2, false}, Case{9, 0, 1, true}, Case{3, 117, 0, false},
                          Case{-1, 117, 0, false}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(seq.setApplianceClass(c.code), c.result);
        EXPECT_EQ(seq.getApplianceClass(), c.stored);
        // The lead flag is checked for accepted codes only; after a refused one this test makes no
        // statement about it.
        if (c.result == 0) {
            EXPECT_EQ(seq.isExtensionLead(), c.lead);
        }
    }
    // The volts must match exactly. 115 is refused although it lies between the accepted 110 and
    // 120, and a refused voltage reads 0 afterwards, like a refused class.
    for (const Case& c : {Case{230, 0, 1}, Case{120, 0, 2}, Case{110, 0, 3}, Case{240, 117, 0}, Case{115, 117, 0}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(seq.setApplianceVoltage(c.code), c.result);
        EXPECT_EQ(seq.getSupplyVoltage(), c.stored);
    }
}

}  // namespace
}  // namespace sequencetest

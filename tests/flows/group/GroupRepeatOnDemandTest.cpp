// Entries that repeat on demand (a stored Repetition of -1): the question
// after each run, R to run the test again, TEST or OK to go on, Esc to stop
// the run, and what is recorded of several runs: the worst of them.
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace grouprepeatondemandtest {
namespace {

constexpr int kOnDemand = -1;
constexpr const char* kRepeatQuestion = "Do you wish to repeat this test?";

// The number a value text starts with ("0.30Ω", "> 99.9 MΩ", "2.00mA").
double number(const std::string& text) {
    const char* p = text.c_str();
    while (*p != '\0' && std::strchr("0123456789", *p) == nullptr) ++p;
    return std::strtod(p, nullptr);
}

std::string scenario(const char* key, double value) {
    std::ostringstream s;
    s << key << " = " << value << "\n";
    return s.str();
}

// One kind of test that may repeat on demand: its entry, the scenario key of
// its reading and the factor from that key's value to the number its value
// text shows.
struct Kind {
    const char* name;
    int specKind;
    int subtype;
    double limit;
    int duration;
    const char* key;
    double scale;  // scenario value -> shown value
    bool held;     // started and kept running by holding TEST
    const char* counter;
};

// Cases print as their names.
void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

const Kind kBond{"Bond", StoredBond, 1, 0.5, 2, "earth_resistance", 1.0, false, "VELMOR - Earth Bond 10A"};
const Kind kContinuity{"Continuity", StoredContinuity,           0, 1.0, 2, "earth_resistance", 1.0,
                       false,        "VELMOR - Earth Continuity"};
const Kind kInsulation{"Insulation", StoredInsulation,          2, 2.0, 2, "insulation_resistance", 1e-6,
                       false,        "VELMOR - Insulation 500V"};
const Kind kFlash{"Flash", StoredFlash, 1, 1.0, 2, "flash_ma", 1.0, true, "VELMOR - Flash 1500V"};

class OnDemandTest : public GroupTest {
protected:
    // The entry on demand first, then a differential leakage test to show that the group goes on.
    int addOnDemandGroup(const Kind& k) {
        return addGroup("ON-DEMAND", {storedTest(k.specKind, k.subtype, k.limit, k.duration, kOnDemand),
                                      storedTest(StoredLeakage, 1, 0.75, 2)});
    }
    void setReading(const Kind& k, double value) { setAppliance(scenario(k.key, value)); }

    // Runs entry 0 once, from its prompt (or its start) until it is judged.
    // A test held by TEST is let go once judged.
    void runOnce(const Kind& k) {
        ASSERT_TRUE(runUntil([&] { return atPrompt() || inState(TGC::MeasureRunning); }, 10000)) << runState();
        EXPECT_EQ(tgc()->getCurrentTest(), 0);
        if (atPrompt()) {
            EXPECT_EQ(popUp().find(kRepeatQuestion), std::string::npos) << "the question comes after the test";
            if (k.held)
                press("test");
            else
                tap("test");
        }
        ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() >= TGC::SelectSource || ended(); }, 60000))
            << tgc()->getActiveState();
        runFor(100);
        if (k.held) release("test");
        runFor(100);
    }
    // Waiting at the question: nothing runs meanwhile, nothing is energised.
    void expectQuestion(int rowStatus) {
        ASSERT_TRUE(inState(TGC::RepeatQuestion)) << tgc()->getCurrentState() << "/" << tgc()->getActiveState();
        EXPECT_TRUE(popUpStarts(kRepeatQuestion)) << popUp();
        EXPECT_EQ(tgc()->getRowStatus(0), rowStatus);
        EXPECT_EQ(MoxTestBase::running(), nullptr);
        EXPECT_TRUE(energisedNow().empty()) << "energised while the question waits";
    }
    // R: the question goes and the same test runs again.
    void repeat() {
        tap("r");
        EXPECT_EQ(popUp().find(kRepeatQuestion), std::string::npos) << popUp();
        EXPECT_FALSE(inState(TGC::RepeatQuestion));
    }
    // The one result recorded for entry 0.
    const IndividualResultRecord* recorded() {
        const MoxTestResultRecord& r = tgc()->getResultRecord();
        return r.getCount() > 0 ? r.getResult(0) : nullptr;
    }
    std::string measurement() {
        const IndividualResultRecord* r = recorded();
        if (r == nullptr) return "<none>";
        MoxString m(r->Measurement);
        return m.toUtf8();
    }
};

// ---- passing runs: repeated, then accepted ---------------------------------------

struct AcceptCase {
    const char* name;
    Kind kind;
    double first;  // scenario values of the two runs, both passing
    double second;
    double worst;        // shown value of the worse run
    const char* accept;  // "test" or "enter"
};

void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupOnDemandAccept : public OnDemandTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(GroupOnDemandAccept, AsksAfterEachRunAndRecordsTheWorstRun) {
    const AcceptCase& c = GetParam();
    const Kind& k = c.kind;
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    setReading(k, c.first);
    startByIndex(addOnDemandGroup(k));
    ASSERT_NE(window(), nullptr);
    runOnce(k);
    expectQuestion(TGC::RowPassed);
    const double firstShown = number(cell(0, 1));
    EXPECT_NEAR(firstShown, c.first * k.scale, 0.1 * c.first * k.scale) << cell(0, 1);

    setReading(k, c.second);
    repeat();
    runOnce(k);
    expectQuestion(TGC::RowPassed);
    flushLog();
    EXPECT_EQ(counter(k.counter), 2) << "the test ran twice";

    tap(c.accept);
    EXPECT_EQ(popUp().find(kRepeatQuestion), std::string::npos);
    // The group goes on with the leakage test.
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(rowStatuses(), (std::vector<int>{1, 1}));
    flushLog();
    EXPECT_EQ(counter(k.counter), 2) << "accepted, not run again";
    EXPECT_EQ(counter("VELMOR - Differential Leakage"), 1);
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 2);
    const IndividualResultRecord* r = recorded();
    EXPECT_EQ(r->Result, 1);
    EXPECT_EQ(r->Number, 1);
    EXPECT_EQ(r->IndividualTestIndex, k.specKind);
    EXPECT_NEAR(number(measurement()), c.worst, 0.1 * c.worst) << measurement();
    EXPECT_EQ(cell(0, 1), measurement()) << "the row shows what is recorded";
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Kinds, GroupOnDemandAccept,
                         ::testing::Values(AcceptCase{"BondWorseFirst", kBond, 0.3, 0.1, 0.3, "test"},
                                           AcceptCase{"BondWorseSecond", kBond, 0.1, 0.3, 0.3, "enter"},
                                           AcceptCase{"ContinuityWorseFirst", kContinuity, 0.6, 0.2, 0.6, "enter"},
                                           AcceptCase{"ContinuityWorseSecond", kContinuity, 0.2, 0.6, 0.6, "test"},
                                           AcceptCase{"InsulationWorseFirst", kInsulation, 20e6, 50e6, 20.0, "test"},
                                           AcceptCase{"InsulationWorseSecond", kInsulation, 50e6, 20e6, 20.0, "enter"},
                                           AcceptCase{"FlashWorseFirst", kFlash, 0.8, 0.4, 0.8, "enter"},
                                           AcceptCase{"FlashWorseSecond", kFlash, 0.4, 0.8, 0.8, "test"}),
                         testsupport::CaseName());

// ---- Esc at the question --------------------------------------------------------

class GroupOnDemandEsc : public OnDemandTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(GroupOnDemandEsc, StopsTheRunAsTheUsersAbort) {
    const Kind& k = GetParam();
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    const int asset = addAsset("A-1", addOnDemandGroup(k));
    startByAsset(asset);
    runOnce(k);
    expectQuestion(TGC::RowPassed);
    tap("esc");
    ASSERT_TRUE(waitEnded(10000));
    EXPECT_TRUE(tgc()->isResultsLocked());
    EXPECT_EQ(line(2), errorText(36));
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(rowStatuses(), (std::vector<int>{TGC::RowFailed, TGC::RowPending}));
    expectRunEndedSafely();
    send(new EvMoxUiKeyHK5());
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "0\n") << "an aborted run is never saved";
}

INSTANTIATE_TEST_SUITE_P(Kinds, GroupOnDemandEsc, ::testing::Values(kBond, kContinuity, kInsulation, kFlash),
                         testsupport::CaseName());

// ---- a failing insulation or flash test: no question ---------------------------------

struct FailCase {
    const char* name;
    Kind kind;
    double first;  // a passing first run (then R), or 0: the first run fails
    double failing;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupOnDemandFail : public OnDemandTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(GroupOnDemandFail, AFailedRunFailsTheGroupAtOnce) {
    const FailCase& c = GetParam();
    const Kind& k = c.kind;
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    startByIndex(addOnDemandGroup(k));
    if (c.first != 0.0) {
        setReading(k, c.first);
        runOnce(k);
        expectQuestion(TGC::RowPassed);
        repeat();
    }
    setReading(k, c.failing);
    runOnce(k);
    ASSERT_TRUE(waitEnded(10000)) << "no question after a failed " << k.name << " test";
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_FALSE(tgc()->isResultsLocked());
    EXPECT_EQ(line(1), "Asset FAILED");
    EXPECT_EQ(rowStatuses(), (std::vector<int>{TGC::RowFailed, TGC::RowPending}));
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 1);
    const IndividualResultRecord* r = recorded();
    EXPECT_EQ(r->Result, 2);
    EXPECT_EQ(r->Number, 1);
    EXPECT_NEAR(number(measurement()), c.failing * k.scale, 0.1 * c.failing * k.scale) << measurement();
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Kinds, GroupOnDemandFail,
                         ::testing::Values(FailCase{"InsulationFirstRun", kInsulation, 0.0, 1e6},
                                           FailCase{"InsulationRepeat", kInsulation, 50e6, 1e6},
                                           FailCase{"FlashFirstRun", kFlash, 0.0, 2.0},
                                           FailCase{"FlashRepeat", kFlash, 0.4, 2.0}),
                         testsupport::CaseName());

// ---- a failing bond or continuity test once the limits are compensated ---------------

enum class Answer { Accept, Ok, Repeat, Esc };

struct LeadCase {
    const char* name;
    Kind kind;
    double first;    // fails the stored limit, passes once compensated
    double lead;     // the lead resistance entered
    double failing;  // fails the compensated limit
    double passing;  // the third run, after R
    Answer answer;
};

void PrintTo(const LeadCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupOnDemandLead : public OnDemandTest, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(GroupOnDemandLead, AFailedRunAfterLeadCompensationAsksAgain) {
    const LeadCase& c = GetParam();
    const Kind& k = c.kind;
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    setReading(k, c.first);
    startByIndex(addOnDemandGroup(k));
    runOnce(k);
    // The stored limit fails: lead compensation first.
    ASSERT_TRUE(inState(TGC::Offer)) << tgc()->getActiveState();
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return inState(TGC::Calculator); }, 5000));
    send(new EvMoxUiResistanceCalc(c.lead, false));
    closeDialog(MoxUiScreen::ResistanceCalculatorDialog);
    expectQuestion(TGC::RowPassed);

    // Above the compensated limit: no second offer, the question instead.
    setReading(k, c.failing);
    repeat();
    runOnce(k);
    expectQuestion(TGC::RowFailed);
    EXPECT_EQ(popUp().find("lead compensation"), std::string::npos);

    switch (c.answer) {
        case Answer::Accept:
        case Answer::Ok: {
            tap(c.answer == Answer::Accept ? "test" : "enter");
            ASSERT_TRUE(waitEnded(10000));
            EXPECT_FALSE(tgc()->isPassed());
            EXPECT_FALSE(tgc()->isResultsLocked());
            EXPECT_EQ(line(1), "Asset FAILED");
            EXPECT_EQ(rowStatuses(), (std::vector<int>{TGC::RowFailed, TGC::RowPending}));
            ASSERT_EQ(tgc()->getResultRecord().getCount(), 1);
            EXPECT_EQ(recorded()->Result, 2);
            EXPECT_EQ(recorded()->Number, 1);
            EXPECT_NEAR(number(measurement()), c.failing, 0.1 * c.failing) << measurement();
            break;
        }
        case Answer::Repeat: {
            setReading(k, c.passing);
            repeat();
            runOnce(k);
            expectQuestion(TGC::RowPassed);
            tap("test");
            ASSERT_TRUE(runToEnd());
            EXPECT_TRUE(tgc()->isPassed());
            EXPECT_EQ(rowStatuses(), (std::vector<int>{TGC::RowPassed, TGC::RowPassed}));
            EXPECT_EQ(recorded()->Result, 1);
            EXPECT_EQ(recorded()->Number, 1);
            // A passed result keeps the worst of the runs that passed.
            EXPECT_NEAR(number(measurement()), c.first, 0.1 * c.first) << measurement();
            EXPECT_EQ(cell(0, 1), measurement());
            break;
        }
        case Answer::Esc:
            tap("esc");
            ASSERT_TRUE(waitEnded(10000));
            EXPECT_TRUE(tgc()->isResultsLocked());
            EXPECT_EQ(line(2), errorText(36));
            break;
    }
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GroupOnDemandLead,
    ::testing::Values(LeadCase{"BondAccepted", kBond, 0.6, 0.2, 0.9, 0.1, Answer::Accept},
                      LeadCase{"BondOk", kBond, 0.6, 0.2, 0.9, 0.1, Answer::Ok},
                      LeadCase{"BondRepeated", kBond, 0.6, 0.2, 0.9, 0.1, Answer::Repeat},
                      LeadCase{"BondEsc", kBond, 0.6, 0.2, 0.9, 0.1, Answer::Esc},
                      LeadCase{"ContinuityAccepted", kContinuity, 1.2, 0.4, 1.8, 0.3, Answer::Accept},
                      LeadCase{"ContinuityRepeated", kContinuity, 1.2, 0.4, 1.8, 0.3, Answer::Repeat},
                      LeadCase{"ContinuityEsc", kContinuity, 1.2, 0.4, 1.8, 0.3, Answer::Esc}),
    testsupport::CaseName());

// ---- the question again on the next run of the group ------------------------------

TEST_F(OnDemandTest, TheGroupRunAgainAsksAgain) {
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    startByIndex(addOnDemandGroup(kBond));
    runOnce(kBond);
    expectQuestion(TGC::RowPassed);
    tap("test");
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    // F2: the same group again, loaded afresh.
    tap("f2");
    ASSERT_TRUE(popUpStarts("Return to start of first test.")) << popUp();
    tap("test");
    ASSERT_TRUE(runUntil([&] { return !tgc()->isRunEnded(); }, 2000));
    runOnce(kBond);
    expectQuestion(TGC::RowPassed);
    tap("enter");
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    expectRunEndedSafely();
}

// ---- kinds the user cannot repeat: a stored -1 runs them once --------------------------

struct OnceCase {
    const char* name;
    int specKind;
    int subtype;
    double limit;
    int duration;
    const char* shown;  // the recorded text, or null: a number near `reading`
    double reading;
};

void PrintTo(const OnceCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupOnDemandOnce : public OnDemandTest, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(GroupOnDemandOnce, RunsOnceAndRecordsItsReading) {
    const OnceCase& c = GetParam();
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    startByIndex(addGroup("ONCE", {storedTest(c.specKind, c.subtype, c.limit, c.duration, kOnDemand)}));
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    flushLog();
    EXPECT_EQ(counter("VELMOR - Tests"), 1) << "no repeat, no question";
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 1);
    EXPECT_EQ(recorded()->Result, 1);
    EXPECT_EQ(recorded()->Number, 1);
    if (c.shown != nullptr)
        EXPECT_EQ(measurement(), c.shown);
    else
        EXPECT_NEAR(number(measurement()), c.reading, 0.1 * c.reading) << measurement();
    EXPECT_EQ(cell(0, 1), measurement());
    expectRunEndedSafely();
}

// The kettle's 0.25 mA leakage is reported referred to 110 % of the nominal supply.
INSTANTIATE_TEST_SUITE_P(Kinds, GroupOnDemandOnce,
                         ::testing::Values(OnceCase{"DifferentialLeakage", StoredLeakage, 1, 0.75, 2, nullptr, 0.275},
                                           OnceCase{"IecPolarity", StoredIecPolarity, 0, 0.0, 0, "Normal", 0.0}),
                         testsupport::CaseName());

}  // namespace
}  // namespace grouprepeatondemandtest
}  // namespace grouptest

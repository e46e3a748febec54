// Leakage tests run on both ways of the supply plug (relay fitted and the
// user's "both ways" setting): first live to neutral, then reversed, by the
// user at the plug or by the leakage hardware; the corner of the results
// window says which; each row keeps the worse of its two passes, and Esc at
// the plug question keeps the first.
#include <algorithm>
#include <string>

#include "core/MoxIdentification.h"
#include "tests/flows/group/GroupFixture.h"
#include "tests/support/CaseName.h"

namespace grouptest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace groupsecondsockettest {
namespace {

constexpr const char* kLToN = "L\u2192N";
constexpr const char* kNToL = "N\u2192L";
constexpr const char* kReversePlug =
    "Please reverse the polarity of the asset's supply plug.\nThen press OK to proceed, or Esc to cancel.";

class SecondSocket : public GroupTest {
protected:
    void SetUp() override {
        GroupTest::SetUp();
        if (HasFatalFailure()) return;
        MoxIdentification::getInstance().setRelayFitted(true);
        MoxIdentification::getInstance().setLeakageHardwareFlag(false);
        setUserSettings(2);
        useAppliance("kettle");
    }
    // The differential leakage (0.75 mA), alone or run with a load test.
    int leakageGroup(bool withLoad) {
        if (withLoad)
            return addGroup("BOTHWAYS", {storedTest(StoredLoad, 0, 3000.0, 2), storedTest(StoredLeakage, 1, 0.75, 2)});
        return addGroup("BOTHWAYS", {storedTest(StoredLeakage, 1, 0.75, 2)});
    }
    std::string cornerLabel() {
        PegLockGuard lock;
        VelmorTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getCornerLabel() == nullptr) return "";
        return utf8(w->getCornerLabel()->GetText());
    }
    bool measuring() { return inState(TGC::MeasureRunning) && MoxTestBase::running() != nullptr; }
    // The first pass measuring, the corner saying which (empty: not both ways).
    void firstPass(int group, const std::string& corner = kLToN) {
        startByIndex(group);
        ASSERT_TRUE(runToMeasuring(0));
        EXPECT_EQ(cornerLabel(), corner);
    }
    // The first pass over, its reading in the Result cell: the plug question.
    void toPlugQuestion() {
        ASSERT_TRUE(waitFor(TGC::ReversePlug)) << "run state " << runState();
        EXPECT_EQ(popUp(), kReversePlug);
        EXPECT_TRUE(energisedNow().empty()) << "nothing is on while the user replugs";
    }
    // The instrument reads the appliance's leakage about a tenth high (at
    // the supply's voltage, not the rated one): near enough to tell two
    // currents of 1:2 apart.
    static void expectReads(const std::string& text, double ma) {
        EXPECT_NEAR(reading(text), ma * 1.1, ma * 0.1) << text;
    }
    // The reading a cell or a record row shows, in its unit.
    static double reading(const std::string& text) {
        try {
            return std::stod(text);
        } catch (...) {
            return -1.0;
        }
    }
    // The recorded reading of the group's test of that stored kind (the
    // combined run records its two in the order its results come).
    std::string recorded(int kind) {
        const MoxTestResultRecord& record = tgc()->getResultRecord();
        for (int i = 0; i < record.getCount(); ++i) {
            const IndividualResultRecord* r = record.getResult(i);
            if (r == nullptr || r->IndividualTestIndex != kind) continue;
            MoxString m(r->Measurement);
            return m.toUtf8();
        }
        return "<none>";
    }
};

// ---- both passes run -----------------------------------------------------------------

struct WorseCase {
    const char* name;
    bool withLoad;
    double firstMa, secondMa;
};

class SecondSocketWorse : public SecondSocket, public ::testing::WithParamInterface<WorseCase> {};

TEST_P(SecondSocketWorse, EachRowKeepsTheWorseOfItsTwoPasses) {
    const WorseCase& c = GetParam();
    setAppliance("leakage_ma = " + std::to_string(c.firstMa) + "\n");
    firstPass(leakageGroup(c.withLoad));
    toPlugQuestion();
    expectReads(cell(0, 1), c.firstMa);
    setAppliance("leakage_ma = " + std::to_string(c.secondMa) + "\n");
    tap("enter");
    // The test's own prompt again, then the reversed pass.
    ASSERT_TRUE(runToMeasuring(0)) << "run state " << runState();
    EXPECT_EQ(cornerLabel(), kNToL);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(line(1), "Asset PASSED");
    const double worse = std::max(c.firstMa, c.secondMa);
    expectReads(cell(0, 1), worse);
    const int rows = c.withLoad ? 2 : 1;
    ASSERT_EQ(tgc()->getResultRecord().getCount(), rows) << "one record row per entry, not per pass";
    EXPECT_EQ(recorded(StoredLeakage), cell(0, 1));
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowPassed);
    if (c.withLoad) {
        EXPECT_NE(cell(1, 1).find("VA"), std::string::npos) << cell(1, 1);
        EXPECT_EQ(recorded(StoredLoad), cell(1, 1));
        EXPECT_EQ(tgc()->getRowStatus(1), TGC::RowPassed);
    }
    EXPECT_FALSE(tgc()->getSequence().getParameters(0)->getReverseLeakage()) << "no reversal by the hardware";
    flushLog();
    EXPECT_EQ(counter("VELMOR - Differential Leakage"), 2) << "measured both ways";
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Passes, SecondSocketWorse,
                         ::testing::Values(WorseCase{"AloneFirstWorse", false, 0.5, 0.25},
                                           WorseCase{"AloneSecondWorse", false, 0.25, 0.5},
                                           WorseCase{"WithLoadFirstWorse", true, 0.5, 0.25},
                                           WorseCase{"WithLoadSecondWorse", true, 0.25, 0.5}),
                         testsupport::CaseName());

// A second pass that fails fails the entry, whatever the first read.
TEST_F(SecondSocket, ASecondPassOverTheLimitFailsTheGroup) {
    firstPass(leakageGroup(false));
    toPlugQuestion();
    setAppliance("leakage_ma = 2.0\n");
    tap("test");
    ASSERT_TRUE(runToMeasuring(0)) << "run state " << runState();
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowFailed);
    expectReads(cell(0, 1), 2.0);
    expectRunEndedSafely();
}

// ---- Esc at the plug question ------------------------------------------------------------

struct KeepCase {
    const char* name;
    bool withLoad;
};

class SecondSocketKeep : public SecondSocket, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(SecondSocketKeep, EscAtThePlugQuestionKeepsTheFirstPass) {
    const KeepCase& c = GetParam();
    setAppliance("leakage_ma = 0.5\n");
    firstPass(leakageGroup(c.withLoad));
    toPlugQuestion();
    const std::string first = cell(0, 1);
    const std::string firstLoad = c.withLoad ? cell(1, 1) : "";
    tap("esc");
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(cell(0, 1), first);
    ASSERT_EQ(tgc()->getResultRecord().getCount(), c.withLoad ? 2 : 1);
    EXPECT_EQ(recorded(StoredLeakage), first);
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowPassed);
    if (c.withLoad) {
        EXPECT_EQ(cell(1, 1), firstLoad);
        EXPECT_EQ(recorded(StoredLoad), firstLoad);
        EXPECT_EQ(tgc()->getRowStatus(1), TGC::RowPassed);
    }
    flushLog();
    EXPECT_EQ(counter("VELMOR - Differential Leakage"), 1) << "measured once";
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Answers, SecondSocketKeep,
                         ::testing::Values(KeepCase{"Alone", false}, KeepCase{"WithLoad", true}),
                         testsupport::CaseName());

// ---- reversed by the leakage hardware ----------------------------------------------------

// The hardware reverses the supply: no plug question, the test's own prompt
// again, the parameters of the second pass reversed and put back after it.
TEST_F(SecondSocket, TheLeakageHardwareReversesTheSecondPassItself) {
    MoxIdentification::getInstance().setLeakageHardwareFlag(true);
    std::string answer;
    ASSERT_EQ(board->fault({"leakage-hardware", "fitted"}, &answer), 0) << answer;
    firstPass(leakageGroup(false));
    EXPECT_FALSE(tgc()->getSequence().getParameters(0)->getReverseLeakage());
    ASSERT_TRUE(runUntil([&] { return atPrompt() && tgc()->getCurrentTest() == 0 && cornerLabel() == kLToN; }, 30000))
        << "run state " << runState();
    EXPECT_NE(popUp(), kReversePlug);
    EXPECT_TRUE(tgc()->getSequence().getParameters(0)->getReverseLeakage()) << "the second pass runs reversed";
    tap("test");
    ASSERT_TRUE(runUntil([&] { return measuring(); }, 20000)) << "run state " << runState();
    EXPECT_EQ(cornerLabel(), kNToL);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_FALSE(tgc()->getSequence().getParameters(0)->getReverseLeakage()) << "put back after the pass";
    flushLog();
    EXPECT_EQ(counter("VELMOR - Differential Leakage"), 2);
    expectRunEndedSafely();
}

// The corner says which way only while a leakage test runs: the test after
// a touch current measured both ways shows none.
TEST_F(SecondSocket, TheCornerIsClearedForTheNextTest) {
    setAppliance("touch_ma = 0.05\n");
    startByIndex(addGroup("TOUCH", {storedTest(StoredTouchLeakage, 0, 0.25, 2), storedTest(StoredLoad, 0, 3000.0, 2)}));
    ASSERT_TRUE(runToMeasuring(0));
    EXPECT_EQ(cornerLabel(), kLToN);
    toPlugQuestion();
    tap("test");
    ASSERT_TRUE(runToMeasuring(0)) << "run state " << runState();
    EXPECT_EQ(cornerLabel(), kNToL);
    ASSERT_TRUE(runToMeasuring(1)) << "run state " << runState();
    EXPECT_EQ(cornerLabel(), "") << "the load test is measured one way";
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowPassed);
    EXPECT_EQ(tgc()->getRowStatus(1), TGC::RowPassed);
    expectRunEndedSafely();
}

// ---- not both ways -----------------------------------------------------------------------

struct OnceCase {
    const char* name;
    bool relayFitted;
    int settings;
};

class SecondSocketOff : public SecondSocket, public ::testing::WithParamInterface<OnceCase> {};

// Without the relay or without the setting the leakage runs once and the
// corner stays empty.
TEST_P(SecondSocketOff, TheLeakageRunsOnceWithoutACornerLabel) {
    const OnceCase& c = GetParam();
    MoxIdentification::getInstance().setRelayFitted(c.relayFitted);
    setUserSettings(c.settings);
    firstPass(leakageGroup(false), "");
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(cornerLabel(), "");
    flushLog();
    EXPECT_EQ(counter("VELMOR - Differential Leakage"), 1);
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Settings, SecondSocketOff,
                         ::testing::Values(OnceCase{"NoRelay", false, 2}, OnceCase{"SettingOff", true, 0}),
                         testsupport::CaseName());

}  // namespace
}  // namespace groupsecondsockettest
}  // namespace grouptest

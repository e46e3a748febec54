// What happens inside a test of a run: the earth pause and forward-only
// continuity (put back when the test ends), the reversed-supply leakage run
// with and without the leakage hardware, and the IEC lead's bond shown with
// the extension lead's null it is judged with.
#include <atomic>

#include "control/MoxRpeController.h"
#include "measurement/ContinuityTest.h"
#include "tests/flows/tesskagroup/TesskaGroupFixture.h"

namespace tesskagroup {
// The names of this file alone: its binary compiles it in one unit with others.
namespace groupmeasuretest {
namespace {

constexpr int P = TG::RowPassed;

// How continuity runs measured: after each reading the next one in one
// direction (forward only) or in both.
std::atomic<int> singleReadings{0};
std::atomic<int> bothReadings{0};
void countReadings(MoxTestBase* test, int state) {
    if (dynamic_cast<ContinuityTest*>(test) == nullptr) return;
    if (state == ContinuityTest::nextSingle) ++singleReadings;
    if (state == ContinuityTest::nextBoth) ++bothReadings;
}

// Only the bond entry on: the group is its bond (or continuity) test.
void onlyBond() {
    MoxConfiguration& s = MoxConfiguration::getInstance();
    s.setCiRpeTime(2);
    s.setCiRisoTime(TG::kTestOff);
    s.setCiVaTime(TG::kTestOff);
    s.setCiIpeTime(TG::kTestOff);
}

// ---- the earth pause ------------------------------------------------------------------

struct EarthCase {
    const char* name;
    const char* model;  // Dorvan: bond test, Halvet: continuity test
    bool continuity;
};

class EarthPause : public TesskaGroupTest, public ::testing::WithParamInterface<EarthCase> {};

// Relay 5 open: the test pauses with the earth warning; TEST goes on. A
// paused continuity run finishes forward only, and afterwards the continuity
// test measures both directions again: in the group's next run and in a
// single continuity test.
TEST_P(EarthPause, WarnsAndLeavesNoForwardOnlyBehind) {
    const EarthCase& c = GetParam();
    useModel(c.model);
    onlyBond();
    useAppliance("kettle");
    MoxTestBase::setStateObserver(&countReadings);
    fault({"relay", "5", "open"});
    start(1, false);
    tap("test");
    ASSERT_TRUE(runUntil([] { return at(TG::PausedInTest); }, 30000));
    EXPECT_EQ(warningText(), "Unable to verify earth connection,|parallel paths may exist.|Refer to User Guide.");
    EXPECT_EQ(line(0), "");
    EXPECT_EQ(line(1), "Press TEST to continue, Esc to abort.");
    EXPECT_TRUE(KeypadAccess::keysEnabled()) << "OK must reach the window at the pause";
    singleReadings = 0;
    bothReadings = 0;
    tap("test");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(line(1), "Asset PASSED");
    EXPECT_EQ(warningText(), "");
    if (c.continuity) {
        EXPECT_GT(singleReadings, 0) << "the paused continuity run goes on forward only";
        EXPECT_EQ(bothReadings, 0);
    }
    EXPECT_FALSE(ContinuityTest::getInstance()->getForwardOnly()) << "forward only left behind";
    flushLog();
    EXPECT_TRUE(contains(generalLog(), logRow(44, "", "")));

    // The group again, the relay sound: a continuity run measures both ways.
    fault({"relay", "5", "ok"});
    singleReadings = 0;
    bothReadings = 0;
    tap("test");
    ASSERT_TRUE(runUntil([] { return at(TG::WaitForTestKey); }, 5000));
    tap("test");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(line(1), "Asset PASSED");
    if (c.continuity) {
        EXPECT_GT(bothReadings, 0);
        EXPECT_EQ(singleReadings, 0);
    }

    // A single continuity test after the group.
    singleReadings = 0;
    bothReadings = 0;
    MoxRpeController* rpe = MoxRpeController::getInstance();
    rpe->gen(new EvRpeStart(MoxRpeController::Continuity200mA));
    runFor(50);
    if (rpe->getActiveState() == MoxRpeController::WaitForProbe) tap("test");
    ASSERT_TRUE(runUntil([rpe] { return rpe->getCurrentState() == MoxRpeController::Idle; }, 30000));
    EXPECT_GT(bothReadings, 0) << "the single test measured forward only";
    EXPECT_EQ(singleReadings, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, EarthPause,
                         ::testing::Values(EarthCase{"BondTest", "Dorvan", false},
                                           EarthCase{"ContinuityTest", "Halvet", true}),
                         testsupport::CaseName());

// A pause of another test (the insulation test's open circuit) never makes
// the next continuity run forward only.
TEST_F(TesskaGroupTest, AnInsulationPauseLeavesTheContinuityTestAlone) {
    useModel("Halvet");
    MoxConfiguration::getInstance().setCiVaTime(TG::kTestOff);
    MoxConfiguration::getInstance().setCiIpeTime(TG::kTestOff);
    useAppliance("none");
    setAppliance("connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = 200e6\n");
    start(1, false);
    tap("test");
    ASSERT_TRUE(runUntil([] { return at(TG::PausedInTest) && tg()->getCurrentTest() == 1; }, 30000));
    EXPECT_EQ(line(0), "Please ensure appliance is switched on");
    EXPECT_EQ(line(1), "Press TEST to continue, Esc to abort.");
    EXPECT_FALSE(ContinuityTest::getInstance()->getForwardOnly());
    tap("test");
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(ContinuityTest::getInstance()->getForwardOnly());
}

// ---- the load test's circuit pauses ------------------------------------------------------

struct CircuitCase {
    const char* name;
    const char* appliance;
    const char* line0;
    const char* warning;
};

class CircuitPause : public TesskaGroupTest, public ::testing::WithParamInterface<CircuitCase> {};

// The load test finds the appliance short-circuited or switched off: it
// waits for the user with the status's prompt; Esc then ends the run safely.
TEST_P(CircuitPause, WaitsWithItsPromptAndEscEndsTheRunSafely) {
    const CircuitCase& c = GetParam();
    MoxConfiguration& s = MoxConfiguration::getInstance();
    s.setCiRpeTime(TG::kTestOff);
    s.setCiRisoTime(TG::kTestOff);
    s.setCiIpeTime(TG::kTestOff);
    useAppliance("none");
    setAppliance(c.appliance);
    start(1, false);
    tap("test");
    ASSERT_TRUE(runUntil([] { return at(TG::PausedBeforeTest); }, 10000));
    tap("test");
    ASSERT_TRUE(runUntil([] { return at(TG::PausedInTest); }, 30000)) << "state " << tg()->getActiveState();
    EXPECT_EQ(line(0), c.line0);
    EXPECT_EQ(line(1), "Press TEST to continue, Esc to abort.");
    EXPECT_EQ(warningText(), c.warning);
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    tap("esc");
    ASSERT_TRUE(waitIdle(10000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 5000));
    EXPECT_EQ(line(1), errorText(36));
    expectRunEndedSafely();
    EXPECT_FALSE(ContinuityTest::getInstance()->getForwardOnly());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, CircuitPause,
    ::testing::Values(CircuitCase{"ShortCircuit",
                                  "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = "
                                  "200e6\nln_resistance = short\n",
                                  "", "WARNING: Asset may be short circuit."},
                      CircuitCase{"SwitchedOff",
                                  "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = "
                                  "200e6\nload_va = 2300\n",
                                  "Please ensure appliance is switched on", " "}),
    testsupport::CaseName());

// Continued past every warning, the load test of a shorted appliance blows
// the instrument's fuse: no harmless reading, the group does not pass, and
// nothing is left on.
TEST_F(TesskaGroupTest, AShortedApplianceContinuedPastItsWarningsBlowsTheFuseAndDoesNotPass) {
    MoxConfiguration& s = MoxConfiguration::getInstance();
    s.setCiRpeTime(TG::kTestOff);
    s.setCiRisoTime(TG::kTestOff);
    s.setCiIpeTime(TG::kTestOff);
    useAppliance("short-circuit");
    start(1, false);
    tap("test");
    ASSERT_TRUE(runToEnd());
    EXPECT_GT(answeredPauses, 0) << "no warning of the short";
    EXPECT_TRUE(board->state().fuseBlown);
    EXPECT_FALSE(tg()->isGroupPassed());
    EXPECT_NE(line(1), "Asset PASSED");
    EXPECT_NE(cell(0, 1), "0VA") << "a harmless reading";
    expectRunEndedSafely();
}

// ---- the reversed-supply leakage run --------------------------------------------------------

class ReversedLeakage : public TesskaGroupTest {
protected:
    void SetUp() override {
        TesskaGroupTest::SetUp();
        if (HasFatalFailure()) return;
        MoxConfiguration& s = MoxConfiguration::getInstance();
        s.setCiRpeTime(TG::kTestOff);
        s.setCiRisoTime(TG::kTestOff);
        s.setCiVaTime(TG::kTestOff);
        s.setCiIpeTime(2);
        MoxIdentification::getInstance().setRelayFitted(true);
        setUserSettings(2);
        useAppliance("kettle");
    }
    void useLeakageHardware(bool fitted) {
        MoxIdentification::getInstance().setLeakageHardwareFlag(fitted);
        fault({"leakage-hardware", fitted ? "fitted" : "absent"});
    }
    // Started, the warning answered, the first (normal supply) run measuring.
    void firstRun() {
        start(1, false);
        ASSERT_TRUE(tg()->getEntry(0).reverseLeakage);
        tap("test");
        ASSERT_TRUE(runToMeasuring(0));
        EXPECT_EQ(cornerLabel(), "L\u2192N");
    }
};

TEST_F(ReversedLeakage, WithTheHardwareTheSecondRunStartsAtOnce) {
    useLeakageHardware(true);
    firstRun();
    ASSERT_TRUE(runUntil([this] { return measuring() && cornerLabel() == "N\u2192L"; }, 60000))
        << "state " << tg()->getActiveState();
    EXPECT_EQ(tg()->getEntry(0).parameters->getReverseLeakage(), true) << "the parameters switch the supply";
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(answeredPauses, 0) << "no second warning";
    EXPECT_EQ(line(1), "Asset PASSED");
    EXPECT_EQ(tg()->getRowStatus(0), P);
    EXPECT_FALSE(tg()->getEntry(0).parameters->getReverseLeakage());
    expectRunEndedSafely();
    flushLog();
    EXPECT_EQ(startedTests(), (std::vector<std::string>{"Differential Leakage", "Differential Leakage"}));
}

struct AskCase {
    const char* name;
    const char* key;
    bool measuredAgain;
};

class ReverseQuestion : public ReversedLeakage, public ::testing::WithParamInterface<AskCase> {};

TEST_P(ReverseQuestion, WithoutTheHardwareThePopUpAsks) {
    const AskCase& c = GetParam();
    useLeakageHardware(false);
    firstRun();
    ASSERT_TRUE(runUntil([] { return at(TG::ReversePrompt); }, 60000)) << "state " << tg()->getActiveState();
    EXPECT_EQ(popUp(),
              "Please reverse the polarity of the asset's supply plug.\nThen press OK to proceed, or Esc to cancel.");
    EXPECT_TRUE(energisedNow().empty()) << "nothing is on while the user replugs";
    const std::string first = cell(0, 1);
    tap(c.key);
    if (c.measuredAgain) {
        ASSERT_TRUE(runUntil([] { return measuring(); }, 10000)) << "state " << tg()->getActiveState();
        EXPECT_EQ(cornerLabel(), "N\u2192L");
    }
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(answeredPauses, 0) << "the question was the confirmation";
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(line(1), "Asset PASSED");
    EXPECT_EQ(tg()->getRowStatus(0), P);
    if (!c.measuredAgain) {
        EXPECT_EQ(cell(0, 1), first) << "the first result stands";
    }
    expectRunEndedSafely();
    flushLog();
    EXPECT_EQ(startedTests().size(), c.measuredAgain ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReverseQuestion,
                         ::testing::Values(AskCase{"OkMeasuresAgain", "enter", true},
                                           AskCase{"TestMeasuresAgain", "test", true},
                                           AskCase{"EscKeepsTheFirstResult", "esc", false}),
                         testsupport::CaseName());

// ---- the IEC lead's bond --------------------------------------------------------------------

// The extension lead's null is taken off the bond value the window shows,
// as it is for the verdict.
TEST_F(TesskaGroupTest, TheIecBondIsShownWithTheExtensionLeadsNull) {
    MoxConfiguration& s = MoxConfiguration::getInstance();
    s.setExtLeadNull(0.2);
    s.setLeadNull(0.0);
    s.setIecRpeLimit(150);  // 0.15 ohm: only the corrected value passes
    // A lead of 0.3 ohm earth.
    useAppliance("none");
    setAppliance(
        "class = lead\nconnected = yes\nearth_resistance = 0.3\ninsulation_resistance = 100e6\npolarity = normal\n");
    start(1, true);
    tap("test");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(tg()->getRowStatus(1), P);
    const double shown = numberIn(cell(1, 1));
    EXPECT_NEAR(shown, 0.1, 0.02) << cell(1, 1);
    EXPECT_LE(shown, 0.15) << "a passed value is never shown above its limit";
    EXPECT_EQ(line(1), "Asset PASSED");
}

}  // namespace
}  // namespace groupmeasuretest
}  // namespace tesskagroup

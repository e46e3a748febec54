// The earth-bond and continuity controller on the simulated instrument: the
// menu's start event, the bond or continuity test on the board's appliance,
// the probe prompt of the larger family and of models without the bond
// measurement, keys on the board's keypad, the result or the error on the
// results window, the log rows and counters read back; every way out leaves
// the board safe, the system functions on and the controller idle, and no
// new start is taken before the aborted test object is idle.
#include <atomic>
#include <cmath>
#include <memory>

#include "control/MoxRpeController.h"
#include "core/MoxConfiguration.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace rpecontrollertest {
namespace {

using RC = MoxRpeController;

constexpr const char* kAttachProbe = "Attach probe and press TEST to start";
const std::string kOhm = "\xce\xa9";

std::string rpeParams(int bondCurrent) {
    std::string p = "Quick Test - Test Class: 1   <--> Appliance Voltage: Unknown <--> Expert Mode: OFF ";
    if (bondCurrent == 1) p += "<--> Test Type: 10A";
    if (bondCurrent == 2) p += "<--> Test Type: 25A";
    return p;
}
const char* rpeName(int bondCurrent) {
    return bondCurrent == 3 ? "Continuity" : "Earth Bond";
}
const char* rpeCounter(int bondCurrent) {
    return bondCurrent == 1   ? "VelmorQT or TESSKA - Earth Bond 10A"
           : bondCurrent == 2 ? "VelmorQT or TESSKA - Earth Bond 25A"
                              : "VelmorQT or TESSKA - Continuity";
}

// How a continuity run measured: after each reading it goes on to its next
// reading in one direction (forward only) or in both.
std::atomic<int> singleReadings{0};
std::atomic<int> bothReadings{0};
void countReadings(MoxTestBase* test, int state) {
    // (Told from the constructor on: getInstance must not be asked here.)
    if (dynamic_cast<ContinuityTest*>(test) == nullptr) return;
    if (state == ContinuityTest::nextSingle) ++singleReadings;
    if (state == ContinuityTest::nextBoth) ++bothReadings;
}

class RpeControllerTest : public ControllerRunTest {
protected:
    void SetUp() override {
        ControllerRunTest::SetUp();
        velmorMenu = std::make_unique<uitest::Recorder>();
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, velmorMenu.get());
    }
    void TearDown() override {
        MoxTestBase::setStateObserver(nullptr);
        ControllerRunTest::TearDown();
        velmorMenu.reset();
    }

    static RC* rpe() { return RC::getInstance(); }

    void start(int bondCurrent) {
        rpe()->gen(new EvRpeStart(bondCurrent));
        runFor(20);
    }
    bool atProbePrompt() {
        return rpe()->getCurrentState() == RC::Test && rpe()->getActiveState() == RC::WaitForProbe &&
               results().line1 == kAttachProbe;
    }
    bool measuring() { return rpe()->getCurrentState() == RC::Test && rpe()->getActiveState() == RC::Measuring; }
    bool paused() { return rpe()->getActiveState() == RC::WaitForContinue; }
    bool idle() { return rpe()->getCurrentState() == RC::Idle; }
    bool waitIdle(int ms = 30000) {
        return runUntil([this] { return idle(); }, ms);
    }
    // Started (past a prompt, when there is one) and measuring, the first reading on screen.
    void startAndMeasure(int bondCurrent) {
        start(bondCurrent);
        if (rpe()->getActiveState() == RC::WaitForProbe) tap("test");
        ASSERT_TRUE(runUntil(
            [this] {
                const std::string l = results().line1;
                return measuring() && (l.rfind("Bond", 0) == 0 || l.rfind("Continuity", 0) == 0);
            },
            20000))
            << "no reading shown; state " << rpe()->getActiveState();
    }
    void fault(const std::vector<std::string>& words) {
        std::string answer;
        ASSERT_EQ(board->fault(words, &answer), 0) << answer;
    }
    void plugIn(const std::string& appliance) {
        if (appliance.find('=') == std::string::npos) return useAppliance(appliance);
        useAppliance("none");
        setAppliance(appliance);
    }

    std::unique_ptr<uitest::Recorder> velmorMenu;
};

// ---- the result cell ------------------------------------------------------------

struct ResistanceText {
    const char* name;
    double ohms;
    bool continuity;
    double leadNull;
    const char* text;
};

class RpeResultText : public ::testing::TestWithParam<ResistanceText> {};

TEST_P(RpeResultText, ReadsAsTheUserSeesItWithTheLeadNullTakenOff) {
    MoxConfiguration::getInstance().setLeadNull(GetParam().leadNull);
    char out[80];
    RC::resultText(GetParam().ohms, GetParam().continuity, out, sizeof out);
    EXPECT_STREQ(out, GetParam().text);
    MoxConfiguration::getInstance().setLeadNull(0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Resistances, RpeResultText,
    ::testing::Values(ResistanceText{"BondShort", 0.0, false, 0.0, "< 0.01 "},
                      ResistanceText{"BondTenthOfAnOhm", 0.1, false, 0.0, "0.10 "},
                      ResistanceText{"BondAtItsBound", 1.99, false, 0.0, "1.99 "},
                      ResistanceText{"BondAboveItsBound", 2.5, false, 0.0, "> 1.99 "},
                      ResistanceText{"ContinuityAboveItsBound", 25.0, true, 0.0, "> 19.99 "},
                      ResistanceText{"ContinuityBelowItsBound", 2.5, true, 0.0, "2.50 "},
                      ResistanceText{"ContinuityOpen", ContinuityTest::kOpen, true, 0.0, "> 19.99 "},
                      ResistanceText{"LeadNullTakenOff", 0.15, false, 0.05, "0.10 "},
                      ResistanceText{"LeadNullAboveTheReadingGivesZero", 0.03, false, 0.05, "< 0.01 "}),
    testsupport::CaseName());

// ---- whole runs on the smaller family ---------------------------------------------

struct RunCase {
    const char* name;
    const char* appliance;
    int bondCurrent;
    std::vector<std::string> fault;  // empty: none
    const char* cell;                // without the ohm sign; null: the reading near `ohms`
    double ohms;
    const char* line0;  // null: not checked
    const char* line1;  // prefix; null: the error's text
    int error;          // the abort's error, 0: a result
};

class RpeRun : public RpeControllerTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RpeRun, ReachesItsResultOnScreenLogsAndCounts) {
    const RunCase& c = GetParam();
    plugIn(c.appliance);
    if (!c.fault.empty()) fault(c.fault);
    start(c.bondCurrent);
    EXPECT_EQ(rpe()->getDuration(), 5) << "the settings' RpeTestTime";
    ASSERT_TRUE(waitIdle());
    runFor(50);

    ResultsView v = results();
    ASSERT_TRUE(v.shown);
    EXPECT_EQ(v.row, c.bondCurrent == 1   ? "10Amp Earth Bond"
                     : c.bondCurrent == 2 ? "25Amp Earth Bond"
                                          : "200mA Continuity");
    if (c.cell != nullptr) {
        EXPECT_EQ(v.cell, c.cell + kOhm);
    } else if (c.error == 0) {
        EXPECT_NEAR(numberIn(v.cell), c.ohms, c.ohms * 0.05 + 0.01) << v.cell;
    }
    if (c.line0 != nullptr) {
        EXPECT_EQ(v.line0, c.line0);
    }
    if (c.line1 != nullptr) {
        EXPECT_EQ(v.line1.rfind(c.line1, 0), 0u) << v.line1;
    } else {
        EXPECT_EQ(v.line1, utf8(lookupUiText(getErrorTextId(c.error))));
    }

    flushLog();
    const std::string params = rpeParams(c.bondCurrent);
    std::vector<std::string> general = generalLog();
    ASSERT_FALSE(general.empty());
    EXPECT_EQ(general[0], logRow(0, std::string("Test Started - ") + rpeName(c.bondCurrent), params));
    if (c.error != 0) {
        EXPECT_EQ(systemLog(), std::vector<std::string>{logRow(c.error, rpeName(c.bondCurrent), params)});
    } else {
        EXPECT_TRUE(systemLog().empty());
    }
    EXPECT_EQ(counter(rpeCounter(c.bondCurrent)), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
    expectEndedSafely(rpe(), RC::Idle);
}

INSTANTIATE_TEST_SUITE_P(
    Appliances, RpeRun,
    ::testing::Values(
        RunCase{"Bond10A", "kettle", 1, {}, nullptr, 0.07, "Timer: 0s", "Bond: ", 0},
        RunCase{"Bond25A", "kettle", 2, {}, nullptr, 0.07, "Timer: 0s", "Bond: ", 0},
        RunCase{"Continuity", "kettle", 3, {}, nullptr, 0.07, "Timer: 0s", "Continuity: ", 0},
        RunCase{"BondOfAHighEarth",
                "connected = yes\nclass = 1\nearth_resistance = 2.5\n",
                1,
                {},
                "> 1.99 ",
                0,
                "Timer: 0s",
                "Bond: > 1.99 ",
                0},
        RunCase{"ContinuityOfAnOpenEarth", "open-earth", 3, {}, "> 19.99 ", 0, "Timer: 0s", "Continuity: > 19.99 ", 0},
        RunCase{"BondOverheated",
                "kettle",
                1,
                {"triac", "hot"},
                nullptr,
                0,
                "Power switch overheated, please wait..",
                "Test aborted. Please allow MOX to cool.",
                57},
        RunCase{"BondTransformerFaulty", "kettle", 1, {"bondtx", "faulty"}, nullptr, 0, nullptr, nullptr, 37}),
    testsupport::CaseName());

// A saturated 25 A bond warns and goes on at 10 A to its result.
TEST_F(RpeControllerTest, ASaturated25ABondWarnsAndFinishes) {
    plugIn("connected = yes\nclass = 1\nearth_resistance = 0.005\n");
    start(2);
    ASSERT_TRUE(waitIdle());
    ResultsView v = results();
    EXPECT_EQ(v.warning, "25A Bond limit exceeded,|10A Bond enabled.");
    EXPECT_EQ(v.cell, "< 0.01 " + kOhm);
    expectEndedSafely(rpe(), RC::Idle);
}

// ---- the probe prompt -----------------------------------------------------------

struct PromptCase {
    const char* name;
    const char* model;
    int bondCurrent;
};

class RpeProbePrompt : public RpeControllerTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(RpeProbePrompt, WaitsForTestBeforeMeasuring) {
    const PromptCase& c = GetParam();
    useModel(c.model);
    useAppliance("kettle");
    start(c.bondCurrent);
    ASSERT_TRUE(atProbePrompt()) << rpe()->getActiveState();
    EXPECT_TRUE(energisedNow().empty()) << "nothing measured before TEST";
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    runFor(500);
    EXPECT_TRUE(atProbePrompt());
    tap("test");
    ASSERT_TRUE(waitIdle());
    EXPECT_NEAR(numberIn(results().cell), 0.07, 0.015) << results().cell;
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{logRow(0, std::string("Test Started - ") + rpeName(c.bondCurrent),
                                                            rpeParams(c.bondCurrent))});
    expectEndedSafely(rpe(), RC::Idle);
}

INSTANTIATE_TEST_SUITE_P(Models, RpeProbePrompt,
                         ::testing::Values(
                             // The larger family prompts before every test.
                             PromptCase{"LargerFamilyBond", "Mirvet", 1},
                             PromptCase{"LargerFamilyContinuity", "Ambrel", 3},
                             PromptCase{"LargerFamilyWithoutBond", "Quorin", 3},
                             // Without the bond measurement the earth cannot be checked: probe first.
                             PromptCase{"SmallerFamilyWithoutBond", "Halvet", 3}),
                         testsupport::CaseName());

// The smaller family's models that have the bond measurement start at once.
TEST_F(RpeControllerTest, ASmallerFamilyModelWithTheBondMeasurementStartsTheContinuityAtOnce) {
    useModel("Brisol");
    useAppliance("kettle");
    start(3);
    EXPECT_NE(rpe()->getActiveState(), RC::WaitForProbe);
    EXPECT_NE(results().line1, kAttachProbe);
    ASSERT_TRUE(waitIdle());
    expectEndedSafely(rpe(), RC::Idle);
}

TEST_F(RpeControllerTest, EscAtTheLargerFamilysPromptGoesBackWithTheKeysOn) {
    useModel("Mirvet");
    useAppliance("kettle");
    start(1);
    ASSERT_TRUE(atProbePrompt());
    tap("esc");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiBack::Id});
    expectEndedSafely(rpe(), RC::Idle);
    flushLog();
    EXPECT_TRUE(systemLog().empty());
}

// The smaller family's Esc at the prompt goes to the window manager, not to
// this controller: the next start from the menu is taken all the same.
TEST_F(RpeControllerTest, AStartWhileWaitingForTheProbeIsTaken) {
    useModel("Halvet");
    useAppliance("kettle");
    start(3);
    ASSERT_TRUE(atProbePrompt());
    tap("esc");
    EXPECT_EQ(tesskaMainMenu->take(), std::vector<int>{EvMoxUiBack::Id});
    start(3);
    ASSERT_TRUE(atProbePrompt());
    tap("test");
    ASSERT_TRUE(waitIdle());
    EXPECT_NEAR(numberIn(results().cell), 0.07, 0.015) << results().cell;
    expectEndedSafely(rpe(), RC::Idle);
}

// ---- ways out of a running test -------------------------------------------------

enum class Stop { PressTest, Esc, EscAtPause, MainsLoss, MainsLossAtPrompt };

struct StopCase {
    const char* name;
    int bondCurrent;
    Stop how;
};

class RpeStop : public RpeControllerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RpeStop, EndsAsAUsersAbortWithTheBoardSafe) {
    const StopCase& c = GetParam();
    MoxConfiguration::getInstance().setRpeTestTime(0);  // runs until stopped
    useAppliance("kettle");
    if (c.how == Stop::MainsLoss || c.how == Stop::MainsLossAtPrompt) watchMains();
    if (c.how == Stop::EscAtPause) {
        fault({"relay", "5", "open"});
        start(c.bondCurrent);
        ASSERT_TRUE(runUntil([this] { return paused(); }, 20000));
        tap("esc");
    } else if (c.how == Stop::MainsLossAtPrompt) {
        // The mains going at the larger family's prompt: nothing runs yet.
        useModel("Mirvet");
        start(c.bondCurrent);
        ASSERT_TRUE(atProbePrompt());
        setMains(false);
    } else {
        startAndMeasure(c.bondCurrent);
        if (HasFatalFailure()) return;
        // (The 200 mA continuity current is nothing the safety observer watches.)
        if (c.bondCurrent != 3) {
            EXPECT_FALSE(energisedNow().empty()) << "nothing on while the test runs";
        }
        EXPECT_FALSE(KeypadAccess::keysEnabled()) << "keys on while the test runs";
        if (c.how == Stop::PressTest) tap("test");
        if (c.how == Stop::Esc) tap("esc");
        if (c.how == Stop::MainsLoss) setMains(false);
    }
    ASSERT_TRUE(waitIdle()) << "state " << rpe()->getActiveState();
    EXPECT_EQ(results().line1, "User aborted");
    EXPECT_EQ(results().warning, "");
    expectBoardSafe();
    if (c.how == Stop::MainsLoss || c.how == Stop::MainsLossAtPrompt) {
        EXPECT_FALSE(KeypadAccess::keysEnabled()) << "held off on battery";
        restoreMains();
    }
    expectEndedSafely(rpe(), RC::Idle);
    flushLog();
    EXPECT_TRUE(systemLog().empty()) << "a user's abort is not logged";
}

INSTANTIATE_TEST_SUITE_P(Ways, RpeStop,
                         ::testing::Values(StopCase{"BondTestPressed", 1, Stop::PressTest},
                                           StopCase{"ContinuityTestPressed", 3, Stop::PressTest},
                                           StopCase{"BondEsc", 2, Stop::Esc},
                                           StopCase{"ContinuityEscAtThePausePrompt", 3, Stop::EscAtPause},
                                           StopCase{"BondEscAtThePausePrompt", 1, Stop::EscAtPause},
                                           StopCase{"BondMainsLost", 1, Stop::MainsLoss},
                                           StopCase{"ContinuityMainsLost", 3, Stop::MainsLoss},
                                           StopCase{"MainsLostAtTheProbePrompt", 1, Stop::MainsLossAtPrompt}),
                         testsupport::CaseName());

// An abort is followed by the test object's late answer (an idle bond or
// continuity test answers the controller's abort once more): no new start is
// taken until the test object is idle and that answer is behind us, so a
// second TEST right after the abort starts nothing, and the next start runs
// to its result undisturbed.
TEST_F(RpeControllerTest, NoNewStartBeforeTheAbortedTestIsIdle) {
    MoxConfiguration::getInstance().setRpeTestTime(0);
    useAppliance("kettle");
    startAndMeasure(1);
    if (HasFatalFailure()) return;
    rpe()->gen(new EvMoxUiTestOn());  // stops the test
    rpe()->gen(new EvMoxUiTestOn());  // at once again: too early for a new start
    rpe()->gen(new EvRpeStart(1));    // and the menu's start as well
    ASSERT_TRUE(waitIdle());
    runFor(200);
    EXPECT_TRUE(idle()) << "a start was taken while the old test was ending";
    expectEndedSafely(rpe(), RC::Idle);
    flushLog();
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);

    MoxConfiguration::getInstance().setRpeTestTime(2);
    tap("test");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(results().line0, "Timer: 0s") << "the new test ran to its end";
    EXPECT_NEAR(numberIn(results().cell), 0.07, 0.015) << results().cell;
    expectEndedSafely(rpe(), RC::Idle);
}

// ---- the earth pause and forward-only ---------------------------------------------

// An unverified earth pauses the test with the warning; TEST goes on. The
// continuity run that paused measures forward only; later continuity runs
// measure both directions again, whether the pause came from a continuity
// or from a bond test.
TEST_F(RpeControllerTest, TheEarthPauseWarnsAndForwardOnlyStaysWithThePausedRun) {
    useAppliance("kettle");
    MoxTestBase::setStateObserver(&countReadings);
    struct Step {
        int bondCurrent;
        bool relay5Open;
        bool bothDirections;
    };
    const Step steps[] = {{3, true, false}, {3, false, true}, {1, true, false}, {3, false, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE("bond current " + std::to_string(s.bondCurrent) + (s.relay5Open ? ", relay 5 open" : ""));
        fault({"relay", "5", s.relay5Open ? "open" : "ok"});
        singleReadings = 0;
        bothReadings = 0;
        start(s.bondCurrent);
        if (s.relay5Open) {
            ASSERT_TRUE(runUntil([this] { return paused(); }, 20000));
            ResultsView v = results();
            EXPECT_EQ(v.warning, "Unable to verify earth connection,|parallel paths may exist.|Refer to User Guide.");
            EXPECT_EQ(v.line0, "");
            EXPECT_EQ(v.line1, "Press TEST to continue, Esc to abort.");
            EXPECT_TRUE(KeypadAccess::keysEnabled()) << "Enter must reach the window at the pause";
            tap("test");
        }
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(results().warning, "");
        EXPECT_NEAR(numberIn(results().cell), 0.07, 0.015) << results().cell;
        if (s.bondCurrent == 3) {
            EXPECT_EQ(bothReadings > 0, s.bothDirections) << bothReadings << " both, " << singleReadings << " single";
            EXPECT_EQ(singleReadings > 0, !s.bothDirections)
                << bothReadings << " both, " << singleReadings << " single";
        }
        expectEndedSafely(rpe(), RC::Idle);
    }
    flushLog();
    EXPECT_TRUE(contains(generalLog(), logRow(44, "", "")));
}

// A relay check cleared by someone else (the lead null clears it for its own
// run) and never used must not let this bond test go to high current
// unchecked: with relay 5 faulty the bond test still pauses.
TEST_F(RpeControllerTest, TheBondTestAlwaysRunsItsRelayCheck) {
    useAppliance("kettle");
    fault({"relay", "5", "open"});
    BondTest::getInstance()->setRelayCheck(false);
    start(1);
    ASSERT_TRUE(runUntil([this] { return paused(); }, 20000)) << "the bond test skipped its relay check";
    EXPECT_EQ(rpe()->getErrorNumber(), 44);
    tap("esc");
    ASSERT_TRUE(waitIdle());
    expectEndedSafely(rpe(), RC::Idle);
}

// ---- bad parameters -----------------------------------------------------------

struct BadParams {
    const char* name;
    int bondCurrent;
    int duration;
};

class RpeBadParams : public RpeControllerTest, public ::testing::WithParamInterface<BadParams> {};

TEST_P(RpeBadParams, AreRefusedWithTheConsoleLinesAndNothingShown) {
    const BadParams& c = GetParam();
    MoxConfiguration::getInstance().setRpeTestTime(c.duration);
    MoxUiWindow* before = currentWindow();
    captureConsole();
    start(c.bondCurrent);
    runFor(50);
    std::string out = console();
    const std::string expected =
        "MoxRpeController: MRpe_ParamsError entry\nMoxRpeController: bondCurrent: " + std::to_string(c.bondCurrent) +
        "\nMoxRpeController: durationS: " + std::to_string(c.duration) + "\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(currentWindow(), before) << "a refused start changes no window";
    expectControllerIdle(rpe(), RC::Idle);
    EXPECT_TRUE(KeypadAccess::keysEnabled()) << "a refused start leaves the keys on";
    EXPECT_TRUE(energisedNow().empty());
    flushLog();
    EXPECT_TRUE(generalLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, RpeBadParams,
                         ::testing::Values(BadParams{"Current0", 0, 5}, BadParams{"Current4", 4, 5},
                                           BadParams{"CurrentNegative", -1, 5}, BadParams{"Duration61", 1, 61},
                                           BadParams{"DurationNegative", 3, -1}),
                         testsupport::CaseName());

TEST_F(RpeControllerTest, TheStartRowCarriesTheUsersExpertMode) {
    useAppliance("kettle");
    setUserSettings(1);
    start(3);
    ASSERT_TRUE(waitIdle());
    flushLog();
    EXPECT_EQ(generalLog(),
              std::vector<std::string>{logRow(0, "Test Started - Continuity",
                                              "Quick Test - Test Class: 1   <--> Appliance Voltage: Unknown <--> "
                                              "Expert Mode: ON  ")});
}

// ---- TEST in idle -----------------------------------------------------------------

TEST_F(RpeControllerTest, TestInIdleRepeatsTheTestWithTheSettingsReadAgain) {
    useAppliance("kettle");
    MoxConfiguration::getInstance().setRpeTestTime(2);
    start(3);
    ASSERT_TRUE(waitIdle());
    MoxConfiguration::getInstance().setRpeTestTime(3);
    tap("test");
    ASSERT_TRUE(runUntil([this] { return !idle(); }, 1000)) << "TEST in idle started nothing";
    EXPECT_EQ(rpe()->getDuration(), 3);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(results().row, "200mA Continuity");
    EXPECT_NEAR(numberIn(results().cell), 0.07, 0.015) << results().cell;
    flushLog();
    const std::string started = logRow(0, "Test Started - Continuity", rpeParams(3));
    EXPECT_EQ(generalLog(), (std::vector<std::string>{started, started}));
    EXPECT_EQ(counter("VelmorQT or TESSKA - Continuity"), 2);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 2);
    expectEndedSafely(rpe(), RC::Idle);
}

}  // namespace
}  // namespace rpecontrollertest
}  // namespace controltest

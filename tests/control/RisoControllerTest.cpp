// The insulation controller on the simulated instrument: the menu's start
// event, the insulation test on the board's appliance, keys on the board's
// keypad, the result or the error on the results window, the pauses' texts,
// the log rows and counters read back; every way out leaves the board safe,
// the system functions on and the controller idle.
#include <cmath>

#include "control/MoxRisoController.h"
#include "core/MoxConfiguration.h"
#include "measurement/InsulationTest.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace risocontrollertest {
namespace {

using RC = MoxRisoController;

// Rebuilds the parameter text that the log rows must carry, character for character. The class
// comes first here, while start() takes the voltage first; swapping them still compiles. Voltage
// code 2 stands for 500V and 1 for 250V.
std::string risoParams(int testClass, int testVoltage) {
    return std::string("Quick Test - Test Class: ") + (testClass == 1 ? "1" : "2") +
           "   <--> Appliance Voltage: 230V <--> Expert Mode: OFF <--> Test Type: " +
           (testVoltage == 2 ? "500V" : "250V");
}

class RisoControllerTest : public ControllerRunTest {
protected:
    static RC* riso() { return RC::getInstance(); }

    // Sends the event the menu would send, then lets the system run briefly so the controller can
    // take it before the caller looks at its state. The arguments are passed on unchecked, which
    // the refused-parameter cases rely on.
    void start(int testVoltage, int testClass, int supplyCode = 1) {
        riso()->gen(new EvRisoStart(nullptr, testVoltage, testClass, supplyCode));
        runFor(20);
    }
    // Both levels are checked: the outer state must be Test and the innermost one Measuring, so a
    // pause inside a test does not count.
    bool measuring() { return riso()->getCurrentState() == RC::Test && riso()->getActiveState() == RC::Measuring; }
    bool paused() { return riso()->getActiveState() == RC::WaitForContinue; }
    bool idle() { return riso()->getCurrentState() == RC::Idle; }
    // Returns at once if the controller is already idle, so it proves that a run ended only when
    // the caller knows that one began. The default leaves ample room for the five-second test of
    // the settings.
    bool waitIdle(int ms = 30000) {
        return runUntil([this] { return idle(); }, ms);
    }
    // Started and measuring, the first reading on screen.
    void startAndMeasure(int testVoltage = 2, int testClass = 1) {
        start(testVoltage, testClass);
        ASSERT_TRUE(runUntil([this] { return measuring() && results().line1.rfind("Ins", 0) == 0; }, 20000))
            << "no reading shown; state " << riso()->getActiveState();
    }
    // A preset's name, or scenario lines over nothing connected.
    void plugIn(const std::string& appliance) {
        if (appliance.find('=') == std::string::npos) return useAppliance(appliance);
        useAppliance("none");
        setAppliance(appliance);
    }
    // A refused command is fatal and shows the board's answer, since a misspelt fault would
    // otherwise leave a healthy board and a misleading result.
    void fault(const std::vector<std::string>& words) {
        std::string answer;
        ASSERT_EQ(board->fault(words, &answer), 0) << answer;
    }
};

// ---- the result cell ------------------------------------------------------------

struct ResistanceText {
    const char* name;
    double ohms;
    const char* text;
};

class RisoResultText : public ::testing::TestWithParam<ResistanceText> {};

// resultText writes into the caller's buffer and needs no running controller, so this fixture has
// no board. The text ends in "M" without the Ω; the whole runs below add it when they compare the
// cell.
TEST_P(RisoResultText, ReadsAsTheUserSeesIt) {
    char out[80];
    RC::resultText(GetParam().ohms, out, sizeof out);
    EXPECT_STREQ(out, GetParam().text);
}

// Both ends of the range are inclusive: 10000 Ω reads 0.01 M and 99.99e6 Ω reads 99.99 M, and only
// values beyond them get a "<" or ">". Two decimals are kept, so half a megohm reads 0.50 M.
INSTANTIATE_TEST_SUITE_P(Resistances, RisoResultText,
                         ::testing::Values(ResistanceText{"Short", 0.0, "< 0.01 M"},
                                           ResistanceText{"JustBelowTheFloor", 9999.0, "< 0.01 M"},
                                           ResistanceText{"TheFloor", 10000.0, "0.01 M"},
                                           ResistanceText{"HalfAMegohm", 0.5e6, "0.50 M"},
                                           ResistanceText{"TheCeiling", 99.99e6, "99.99 M"},
                                           ResistanceText{"JustAboveTheCeiling", 99.995e6, "> 99.99 M"},
                                           ResistanceText{"Open", 1e12, "> 99.99 M"}),
                         testsupport::CaseName());

// ---- whole runs ---------------------------------------------------------------

struct RunCase {
    const char* name;
    const char* appliance;
    // Stuck closed here, whereas the pause cases below stick their relay open.
    const char* relayFault;  // stuck closed, or null
    int testVoltage;
    int testClass;
    // NaN marks the cell as unchecked. It compares unequal to everything, itself included, so the
    // test has to ask isnan.
    double megohms;        // the result cell; NaN: not checked
    const char* cellText;  // exact, or null
    int error;             // the abort's error, 0: a result
};

class RisoRun : public RisoControllerTest, public ::testing::WithParamInterface<RunCase> {};

// One body covers results and aborts. Screen and system log differ by c.error; the start row, the
// counters and the closing checks are common to both, so a test that aborts is still counted as
// one test.
TEST_P(RisoRun, ReachesItsResultOnScreenLogsAndCounts) {
    const RunCase& c = GetParam();
    useAppliance(c.appliance);
    // Set before the start, so the relay is already stuck when the controller begins its work.
    if (c.relayFault != nullptr) fault({"relay", c.relayFault, "closed"});
    start(c.testVoltage, c.testClass);
    EXPECT_EQ(riso()->getDuration(), 5) << "the settings' RisoTestTime";
    ASSERT_TRUE(waitIdle());
    runFor(50);
    // A relay stuck closed reads as on: freed, the board shows what the firmware left.
    if (c.relayFault != nullptr) fault({"relay", c.relayFault, "ok"});

    ResultsView v = results();
    ASSERT_TRUE(v.shown);
    EXPECT_EQ(v.row, c.testVoltage == 2 ? "Ins. 500V" : "Ins. 250V");
    // The Ω as UTF-8, two bytes long. With the space and the M it makes the four bytes that the
    // line's ending is compared with below.
    const std::string ohm = "\xce\xa9";
    if (c.cellText != nullptr) {
        EXPECT_EQ(v.cell, c.cellText + ohm);
    }
    if (!std::isnan(c.megohms)) {
        // The allowance is five percent plus one display step of 0.01: 0.035 for the heater's 0.5
        // MΩ and 2.51 for the drill's 50 MΩ.
        EXPECT_NEAR(numberIn(v.cell), c.megohms, c.megohms * 0.05 + 0.01) << v.cell;
    }
    if (c.error == 0) {
        EXPECT_EQ(v.line0, "Timer: 0s");
        EXPECT_EQ(v.line1.rfind("Ins : ", 0), 0u) << v.line1;
        EXPECT_EQ(v.line1.substr(v.line1.size() - 4), " M" + ohm) << v.line1;
    } else {
        EXPECT_EQ(v.line1, utf8(lookupUiText(getErrorTextId(c.error))));
    }

    // Rows are read back only after this flush, or the newest ones could be absent and the checks
    // for an empty log would prove nothing.
    flushLog();
    const std::string params = risoParams(c.testClass, c.testVoltage);
    std::vector<std::string> general = generalLog();
    ASSERT_FALSE(general.empty());
    EXPECT_EQ(general[0], logRow(0, "Test Started - Insulation", params));
    if (c.error != 0) {
        // An abort must leave exactly one system row, with the error's number and the same
        // parameters as the start row. A result leaves none, and adds nothing to the general log
        // after the start row.
        EXPECT_EQ(systemLog(), std::vector<std::string>{logRow(c.error, "Insulation", params)});
    } else {
        EXPECT_TRUE(systemLog().empty());
        EXPECT_EQ(general.size(), 1u);
    }
    EXPECT_EQ(
        counter(c.testVoltage == 2 ? "VelmorQT or TESSKA - Insulation 500V" : "VelmorQT or TESSKA - Insulation 250V"),
        1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
    expectEndedSafely(riso(), RC::Idle);
    EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled()) << "the results windows' keys stay off";
}

const double kNone = std::nan("");

// The kettle is above the range, so its exact text is checked; the drill and the heater have
// finite values and are checked by number. The relay row ends in error 56 and expects no cell at
// all.
INSTANTIATE_TEST_SUITE_P(Appliances, RisoRun,
                         ::testing::Values(RunCase{"KettleAt500V", "kettle", nullptr, 2, 1, kNone, "> 99.99 M", 0},
                                           RunCase{"DrillAt250V", "drill", nullptr, 1, 2, 50.0, nullptr, 0},
                                           RunCase{"LeakyHeaterAt500V", "leaky-heater", nullptr, 2, 1, 0.5, nullptr, 0},
                                           RunCase{"FaultyRelay21", "kettle", "21", 2, 1, kNone, nullptr, 56}),
                         testsupport::CaseName());

// ---- pauses -------------------------------------------------------------------

struct PauseCase {
    const char* name;
    const char* appliance;
    const char* relayFault;  // stuck open, or null
    int code;
    const char* line0;
    const char* warning;
    // The two rows use different keys, TEST and Enter, so together they show that either one
    // leaves the pause.
    const char* goOn;  // the key that goes on
};

class RisoPause : public RisoControllerTest, public ::testing::WithParamInterface<PauseCase> {};

// The controller must stop by itself at the pause, show the texts for its code, and after one key
// carry on to an ordinary result. The warning has to be gone by then.
TEST_P(RisoPause, ShowsItsTextsAndGoesOnToTheResult) {
    const PauseCase& c = GetParam();
    plugIn(c.appliance);
    if (c.relayFault != nullptr) fault({"relay", c.relayFault, "open"});
    start(2, 1);
    ASSERT_TRUE(runUntil([this] { return paused(); }, 20000)) << riso()->getActiveState();
    EXPECT_EQ(riso()->getErrorNumber(), c.code);
    ResultsView v = results();
    EXPECT_EQ(v.line0, c.line0);
    EXPECT_EQ(v.line1, "Press TEST to continue, Esc to abort.");
    EXPECT_EQ(v.warning, c.warning);
    EXPECT_TRUE(KeypadAccess::keysEnabled()) << "Enter must reach the window at the pause";
    tap(c.goOn);
    ASSERT_TRUE(waitIdle());
    v = results();
    EXPECT_EQ(v.line0, "Timer: 0s");
    EXPECT_EQ(v.line1.rfind("Ins : ", 0), 0u) << v.line1;
    EXPECT_EQ(v.warning, "");
    flushLog();
    // Searched for, not compared as a whole, because the start row is in the same log. The pause's
    // row carries only its code, with empty text and parameters.
    EXPECT_TRUE(contains(generalLog(), logRow(c.code, "", "")));
    expectEndedSafely(riso(), RC::Idle);
}

// The first pause comes from relay 5 stuck open under a sound appliance, the second from the
// appliance itself: class 1, connected, but 100 MΩ. They fill opposite places on screen, one the
// warning and the other the top line.
INSTANTIATE_TEST_SUITE_P(
    Codes, RisoPause,
    ::testing::Values(PauseCase{"UnverifiedEarth", "kettle", "5", 44, "",
                                "Unable to verify earth connection,|parallel paths may exist.|Refer to User Guide.",
                                "test"},
                      PauseCase{"SwitchedOff", "connected = yes\nclass = 1\ninsulation_resistance = 100e6\n", nullptr,
                                66, "Please ensure appliance is switched on", "", "enter"}),
    testsupport::CaseName());

// The short-circuit pause (a code the insulation test may send): the warning
// and the red prompt; Esc then fails the test as a user's abort.
TEST_F(RisoControllerTest, TheShortCircuitPauseWarnsAndEscEndsTheTest) {
    useAppliance("kettle");
    // Without a time limit the test cannot finish before the pause event is sent, which would
    // leave nothing to pause.
    MoxConfiguration::getInstance().setRisoTestTime(0);  // runs until stopped
    startAndMeasure();
    if (HasFatalFailure()) return;
    // The event is sent directly, so the kettle need not be faulty. Only the controller's handling
    // of code 65 is under test, not the measurement that would raise it.
    riso()->gen(new EvTestPause(65));
    ASSERT_TRUE(runUntil([this] { return paused(); }, 1000));
    ResultsView v = results();
    EXPECT_EQ(v.warning, "WARNING: Asset may be short circuit.");
    // This pause puts its prompt in the top line and says "to fail", where the other pauses use
    // the second line and say "to abort".
    EXPECT_EQ(v.line0, "Press TEST to continue, Esc to fail.");
    tap("esc");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(results().line1, "User aborted");
    EXPECT_EQ(results().warning, "");
    expectEndedSafely(riso(), RC::Idle);
    flushLog();
    EXPECT_TRUE(systemLog().empty()) << "a user's abort is not logged";
}

// ---- ways out of a running test -------------------------------------------------

enum class Stop { PressTest, Esc, EscAtPause, MainsLoss };

struct StopCase {
    const char* name;
    Stop how;
};

class RisoStop : public RisoControllerTest, public ::testing::WithParamInterface<StopCase> {};

// Four ways out must all look the same afterwards: "User aborted", an empty timer line, the board
// safe and nothing in the system log.
TEST_P(RisoStop, EndsAsAUsersAbortWithTheBoardSafe) {
    const StopCase& c = GetParam();
    MoxConfiguration::getInstance().setRisoTestTime(0);  // runs until stopped
    useAppliance("kettle");
    // Watching has to begin before the test runs, so that the loss set further down is noticed.
    if (c.how == Stop::MainsLoss) watchMains();
    // This way does not use startAndMeasure: the appliance brings the controller to the pause
    // prompt, and Esc is pressed there, not during measurement.
    if (c.how == Stop::EscAtPause) {
        plugIn("connected = yes\nclass = 1\ninsulation_resistance = 100e6\n");
        start(2, 1);
        ASSERT_TRUE(runUntil([this] { return paused(); }, 20000));
        tap("esc");
    } else {
        startAndMeasure();
        if (HasFatalFailure()) return;
        // Shows that something was switched on, without which the later check of a safe board
        // would pass even if the test had never energised anything.
        EXPECT_FALSE(energisedNow().empty()) << "nothing on while the test runs";
        EXPECT_FALSE(KeypadAccess::keysEnabled()) << "keys on while the test runs";
        EXPECT_FALSE(MoxUiTestResultsWindow::getKeysEnabled());
        if (c.how == Stop::PressTest) tap("test");
        if (c.how == Stop::Esc) tap("esc");
        if (c.how == Stop::MainsLoss) setMains(false);
    }
    ASSERT_TRUE(waitIdle()) << "state " << riso()->getActiveState();
    EXPECT_EQ(results().line1, "User aborted");
    EXPECT_EQ(results().line0, "");
    // Checked before the mains return, so that the abort itself must have made the board safe.
    expectBoardSafe();
    if (c.how == Stop::MainsLoss) {
        EXPECT_FALSE(KeypadAccess::keysEnabled()) << "held off on battery";
        // The closing checks expect the keys and system functions to be on again, which they are
        // not while the instrument is held on battery.
        restoreMains();
    }
    expectEndedSafely(riso(), RC::Idle);
    EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled());
    flushLog();
    EXPECT_TRUE(systemLog().empty()) << "a user's abort is not logged";
}

INSTANTIATE_TEST_SUITE_P(Ways, RisoStop,
                         ::testing::Values(StopCase{"TestPressed", Stop::PressTest}, StopCase{"Esc", Stop::Esc},
                                           StopCase{"EscAtThePausePrompt", Stop::EscAtPause},
                                           StopCase{"MainsLost", Stop::MainsLoss}),
                         testsupport::CaseName());

// Letting go of TEST sends its own event, and the running test must ignore it. The final "Timer:
// 0s" tells a full run from an abort, which leaves that line empty.
TEST_F(RisoControllerTest, TestReleasedDuringTheTestChangesNothing) {
    useAppliance("kettle");
    startAndMeasure();
    if (HasFatalFailure()) return;
    riso()->gen(new EvMoxUiTestOff());
    runFor(50);
    EXPECT_TRUE(measuring());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(results().line0, "Timer: 0s") << "the test ran to its end";
    expectEndedSafely(riso(), RC::Idle);
}

// ---- bad parameters -----------------------------------------------------------

struct BadParams {
    const char* name;
    int testVoltage;
    int testClass;
    int supplyCode;
    int duration;
};

class RisoBadParams : public RisoControllerTest, public ::testing::WithParamInterface<BadParams> {};

// A refusal must happen before any side effect: the same window, keys still on, nothing energised
// and no start row in the log. The console is captured before the start, since the lines are
// written while the event is handled.
TEST_P(RisoBadParams, AreRefusedWithTheConsoleLinesAndNothingShown) {
    const BadParams& c = GetParam();
    MoxConfiguration::getInstance().setRisoTestTime(c.duration);
    MoxUiWindow* before = currentWindow();
    captureConsole();
    start(c.testVoltage, c.testClass, c.supplyCode);
    runFor(50);
    std::string out = console();
    // Compared as one block, so the order of the lines counts as well. Only class and voltage are
    // printed, even when the supply code or the duration is the value refused.
    const std::string expected =
        "MoxRISOController: MRISO_CheckParams: Error\n"
        "MoxRISOController: MRISO_ParamsError entry\n"
        "MoxRISOController: applianceClass: " +
        std::to_string(c.testClass) +
        "\n"
        "MoxRISOController: testVoltage: " +
        std::to_string(c.testVoltage) + "\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(currentWindow(), before) << "a refused start changes no window";
    expectControllerIdle(riso(), RC::Idle);
    EXPECT_TRUE(KeypadAccess::keysEnabled()) << "a refused start leaves the keys on";
    EXPECT_TRUE(energisedNow().empty());
    flushLog();
    EXPECT_TRUE(generalLog().empty());
}

// Each row spoils a single value and keeps the others valid, so a refusal can have only that
// cause. Voltage and class accept 1 and 2, and the rows lie just outside or further off. A
// duration of 0 is not listed because it is valid and means no time limit.
INSTANTIATE_TEST_SUITE_P(Values, RisoBadParams,
                         ::testing::Values(BadParams{"Voltage0", 0, 1, 1, 5}, BadParams{"Voltage3", 3, 1, 1, 5},
                                           BadParams{"VoltageNegative", -1, 1, 1, 5}, BadParams{"Class0", 2, 0, 1, 5},
                                           BadParams{"Class3", 2, 3, 1, 5}, BadParams{"ClassNegative", 2, -2, 1, 5},
                                           BadParams{"Supply0", 2, 1, 0, 5}, BadParams{"Supply4", 2, 1, 4, 5},
                                           BadParams{"Duration21", 2, 1, 1, 21},
                                           BadParams{"DurationNegative", 2, 1, 1, -1}),
                         testsupport::CaseName());

// ---- TEST in idle -----------------------------------------------------------------

TEST_F(RisoControllerTest, TestInIdleRepeatsTheTestWithTheSettingsReadAgain) {
    useAppliance("drill");
    MoxConfiguration::getInstance().setRisoTestTime(2);
    start(1, 2);
    ASSERT_TRUE(waitIdle());
    MoxConfiguration::getInstance().setRisoTestTime(3);
    tap("test");
    // Waits for the controller to leave idle first; otherwise waitIdle() would succeed at once and
    // the results read would be those of the first run.
    ASSERT_TRUE(runUntil([this] { return !idle(); }, 1000)) << "TEST in idle started nothing";
    EXPECT_EQ(riso()->getDuration(), 3);
    ASSERT_TRUE(waitIdle());
    ResultsView v = results();
    EXPECT_EQ(v.row, "Ins. 250V");
    EXPECT_NEAR(numberIn(v.cell), 50.0, 2.5) << v.cell;
    flushLog();
    // Class 2 at 250V, the same pair as start(1, 2) above with the arguments the other way round.
    // Both runs must log this identical row, and each must count as a test of its own.
    const std::string started = logRow(0, "Test Started - Insulation", risoParams(2, 1));
    EXPECT_EQ(generalLog(), (std::vector<std::string>{started, started}));
    EXPECT_EQ(counter("VelmorQT or TESSKA - Insulation 250V"), 2);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 2);
    expectEndedSafely(riso(), RC::Idle);
}

}  // namespace
}  // namespace risocontrollertest
}  // namespace controltest

// The flash controller on the simulated instrument: from the menu's start
// event through the "press and hold TEST" prompt, keys on the board's
// keypad, the flash test on the board's appliance, to the result or the
// error on the results window; the log rows and counters read back from the
// event-log database; every way out leaves the board safe, the system
// functions on and the controller idle.
#include <algorithm>
#include <cmath>

#include "control/MoxFlashController.h"
#include "control/SingleTestSupport.h"
#include "measurement/MoxFlashTest.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace flashcontrollertest {
namespace {

using FC = MoxFlashController;

// The prompt counts as shown when both the state and this text agree, so a window left over from
// another state does not pass for it.
constexpr const char* kPrompt = "To commence testing, press and|HOLD DOWN the TEST button.";
// These strings are compared with the whole parameter part of the start row, so the run of spaces
// after the class digit counts too. They hold for supply code 1, which reads as 230V; another
// supply or the expert setting needs a text of its own.
constexpr const char* kParams1500 =
    "Quick Test - Test Class: 1   <--> Appliance Voltage: 230V <--> Expert Mode: OFF <--> Test Type: 1500V";
constexpr const char* kParams3000 =
    "Quick Test - Test Class: 2   <--> Appliance Voltage: 230V <--> Expert Mode: OFF <--> Test Type: 3000V";

class FlashControllerTest : public ControllerRunTest {
protected:
    static FC* flash() { return FC::getInstance(); }

    // The event is queued with gen(), so the short run afterwards gives the controller time to
    // take it before the caller looks at the screen or the state.
    void start(int testClass, int supplyCode) {
        flash()->gen(new EvFlashStart(nullptr, testClass, supplyCode));
        runFor(20);
    }
    bool promptShown() { return flash()->getCurrentState() == FC::WaitForTestKey && onScreen(kPrompt); }
    // The menu's start, the prompt, TEST pressed and held until the first reading is shown.
    void startAndHold(int testClass, int supplyCode = 1) {
        start(testClass, supplyCode);
        // A failed ASSERT leaves just this helper, not the test that called it. A caller that must
        // not go on without a running test therefore asks HasFatalFailure() straight after the
        // call.
        ASSERT_TRUE(promptShown());
        press("test");
        // The wait is for the text of a reading and not for a state, so that on return there is a
        // measurement on screen which a later end can keep or replace.
        ASSERT_TRUE(runUntil([this] { return results().line1.find("Flash Test") == 0; }, 10000))
            << "no reading shown; state " << flash()->getActiveState();
        // Two levels of state are checked: getCurrentState() gives the outer one, Running, while
        // getActiveState() gives the step within it, here Measuring or, at a pause,
        // WaitForContinue.
        ASSERT_EQ(flash()->getCurrentState(), FC::Running);
        ASSERT_EQ(flash()->getActiveState(), FC::Measuring);
    }
    bool idle() { return flash()->getCurrentState() == FC::Idle; }
    bool waitIdle(int ms = 10000) {
        return runUntil([this] { return idle(); }, ms);
    }
};

// ---- the texts of the results window --------------------------------------

struct CurrentText {
    const char* name;
    double amperes;
    const char* text;
};

// resultText() is called on the class and writes into the caller's buffer, so these cases need
// neither the board nor a running controller.
class FlashResultText : public ::testing::TestWithParam<CurrentText> {};

TEST_P(FlashResultText, ReadsAsTheUserSeesIt) {
    char out[80];
    FC::resultText(GetParam().amperes, out, sizeof out);
    EXPECT_STREQ(out, GetParam().text);
}

// The values sit on both sides of each limit. 0.00009 A is 0.09 mA and gives the floor text, while
// 0.0001 A is already printed as 0.10 mA; 0.003 A is still printed as a number and 0.0031 A
// becomes "> 3 mA". The blank before "<" belongs to the text, as the comparison is exact.
INSTANTIATE_TEST_SUITE_P(
    Currents, FlashResultText,
    ::testing::Values(CurrentText{"None", 0.0, " < 0.10 mA"}, CurrentText{"JustBelowTheFloor", 0.00009, " < 0.10 mA"},
                      CurrentText{"TheFloor", 0.0001, "0.10 mA"}, CurrentText{"TwoMilliamps", 0.002, "2.00 mA"},
                      CurrentText{"TheCeiling", 0.003, "3.00 mA"}, CurrentText{"AboveTheCeiling", 0.0031, "> 3 mA"}),
    testsupport::CaseName());

// The interim line's 500 ms rule counts whole time: two readings a second
// or more apart are never taken for a short gap, whatever their fractions.
struct Gap {
    const char* name;
    // A Time is written here as whole seconds and a binary fraction of a second in units of
    // 1/2^32, so 0x80000000 stands for half a second.
    Time earlier;
    Time later;
    int64_t ms;
};

class InterimGap : public ::testing::TestWithParam<Gap> {};

TEST_P(InterimGap, IsTheWholeElapsedTime) {
    EXPECT_EQ(SingleTestSupport::InterimRefresh::elapsedMs(GetParam().earlier, GetParam().later), GetParam().ms);
}

constexpr uint32_t kHalf = 0x80000000u;
constexpr uint32_t kFifth = 0x33333333u;  // 0.2 s

// The expected figures are the whole seconds times 1000 plus the difference of the fractions, cut
// toward zero. kFifth lies a hair below 0.2 s, so from 10.0 to 11.2 the fraction gives 199 and the
// sum is 1199. From 10.5 to 11.2 the fractions differ by -300 and 1000 - 300 is 700. A clock that
// went back gives 0, not a negative gap.
INSTANTIATE_TEST_SUITE_P(Readings, InterimGap,
                         ::testing::Values(Gap{"SameSecond", {10, kFifth}, {10, kHalf}, 300},
                                           Gap{"NextSecondSmallerFraction", {10, kHalf}, {11, kFifth}, 700},
                                           Gap{"OneSecondAndAFifth", {10, 0}, {11, kFifth}, 1199},
                                           Gap{"TwoWholeSeconds", {10, kFifth}, {12, kFifth}, 2000},
                                           Gap{"ClockBackwards", {12, 0}, {10, 0}, 0}),
                         testsupport::CaseName());

// ---- whole runs -------------------------------------------------------------

enum class End { Release, Finish, Breakdown, Overheated };

struct RunCase {
    const char* name;
    int testClass;
    const char* appliance;
    // Release and Finish are brought about by the test while it measures; Breakdown and Overheated
    // come from the simulated board, set up before the start.
    End end;
    const char* line0;  // "" : not checked
    const char* line1;  // prefix
    double cellMa;      // NaN: the cell is not checked
    int error;          // in the system log, 0: none
    const char* counter;
    const char* params;
};

class FlashRun : public FlashControllerTest, public ::testing::WithParamInterface<RunCase> {};

// One body serves all four ends: prepare the appliance or the fault, start, bring about the end,
// then compare the window, both logs and the counters. The window is read before the logs, and the
// check for a safe end comes last.
TEST_P(FlashRun, ReachesItsResultOnScreenLogsAndCounts) {
    const RunCase& c = GetParam();
    useAppliance(c.appliance);
    if (c.end == End::Breakdown) setAppliance("flash_breakdown = yes\n");
    // The hot triac must be set before the start. This run is expected to abort without a reading,
    // so startAndHold(), which insists on one, cannot be used and the prompt and the key are
    // handled here.
    if (c.end == End::Overheated) {
        std::string answer;
        ASSERT_EQ(board->fault({"triac", "hot"}, &answer), 0) << answer;
        start(c.testClass, 1);
        ASSERT_TRUE(promptShown());
        press("test");
    } else {
        startAndHold(c.testClass);
        if (HasFatalFailure()) return;
        runFor(1500);
        // For a breakdown neither line applies: the test has to end by itself while TEST is still
        // held down.
        if (c.end == End::Release) release("test");
        if (c.end == End::Finish) MoxFlashTest::getInstance()->gen(new EvExitFlashTest());
    }
    ASSERT_TRUE(waitIdle());
    // TEST is still down after the other three ends, which shows that they do not depend on its
    // release. It is let go here so that the key is up for the closing checks.
    if (c.end != End::Release) release("test");
    runFor(50);

    ResultsView v = results();
    ASSERT_TRUE(v.shown);
    EXPECT_EQ(v.row, c.testClass == 1 ? "Flash 1500 Vac" : "Flash 3000 Vac");
    if (*c.line0 != 0) {
        EXPECT_EQ(v.line0, c.line0);
    }
    // rfind() with position 0 matches at the start alone, so this is a prefix check; the reading
    // that follows "Flash Test :  " is left to the check of the cell.
    EXPECT_EQ(v.line1.rfind(c.line1, 0), 0u) << v.line1;
    // NaN is unequal even to itself, so isnan() is needed to recognise an unchecked cell. For 2.0
    // mA the tolerance is 2.0 * 0.05 + 0.01 = 0.11 mA, so 1.89 to 2.11 passes.
    if (!std::isnan(c.cellMa)) {
        EXPECT_NEAR(numberIn(v.cell), c.cellMa, c.cellMa * 0.05 + 0.01) << v.cell;
        EXPECT_EQ(v.cell.substr(v.cell.size() - 3), " mA");
    }
    EXPECT_EQ(v.warning, "") << "the HV warning stays off with the result";

    // The log is flushed before its rows and the counters are read back from the database.
    flushLog();
    std::vector<std::string> general = generalLog();
    ASSERT_GE(general.size(), 1u);
    EXPECT_EQ(general[0], std::string("|Test Started - Flash|") + c.params);
    // An error of the test has to appear in both logs with the same row. A user's abort leaves the
    // system log empty and just the start row in the general one.
    if (c.error != 0) {
        EXPECT_EQ(systemLog(), std::vector<std::string>{logRow(c.error, "Flash", c.params)});
        EXPECT_TRUE(contains(general, logRow(c.error, "Flash", c.params)));
    } else {
        EXPECT_EQ(systemLog(), std::vector<std::string>{});
        EXPECT_EQ(general.size(), 1u) << "a user's abort is not logged";
    }
    // A test counts once under its own voltage and once in the total, whether it finished, failed
    // or was aborted.
    EXPECT_EQ(counter(c.counter), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
    expectEndedSafely(flash(), FC::Idle);
}

// Not constexpr, because std::nan() is an ordinary function that cannot be used in a constant
// expression.
const double kNone = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Ends, FlashRun,
    ::testing::Values(
        // With no duration TEST is held as long as wanted; releasing it ends the test.
        RunCase{"Class1TestReleased", 1, "leaky-heater", End::Release, "", "User aborted", 2.0, 0,
                "VelmorQT or TESSKA - Flash 1500V", kParams1500},
        // An end with a result (the remote interface's stop) shows the final current.
        RunCase{"Class2Finished", 2, "leaky-heater", End::Finish, "Timer: 0s", "Flash Test :  ", 2.0, 0,
                "VelmorQT or TESSKA - Flash 3000V", kParams3000},
        RunCase{"Class1Breakdown", 1, "kettle", End::Breakdown, "", "Appliance dielectric breakdown", kNone, 59,
                "VelmorQT or TESSKA - Flash 1500V", kParams1500},
        RunCase{"Overheated", 1, "kettle", End::Overheated, "Power switch overheated, please wait..",
                "Test aborted. Please allow MOX to cool.", kNone, 57, "VelmorQT or TESSKA - Flash 1500V", kParams1500}),
    testsupport::CaseName());

// ---- ways out of a running test ---------------------------------------------

enum class Stop { ReleaseTest, PressTestAgain, EscAtPause, MainsLoss };

struct StopCase {
    const char* name;
    Stop how;
};

class FlashStop : public FlashControllerTest, public ::testing::WithParamInterface<StopCase> {};

// Each way out has to end with the same text and the same log, a single kind of abort, whatever
// caused it.
TEST_P(FlashStop, EndsAsAUsersAbortWithTheBoardSafe) {
    const StopCase& c = GetParam();
    useAppliance("leaky-heater");
    // The mains must be watched before the test starts, so that their loss later reaches the
    // running controller.
    if (c.how == Stop::MainsLoss) watchMains();
    // With relay 5 open the run stops at the earth pause before a reading is shown, so
    // startAndHold() would time out. TEST is released first, which the pause ignores, and Esc is
    // then what ends the test.
    if (c.how == Stop::EscAtPause) {
        std::string answer;
        ASSERT_EQ(board->fault({"relay", "5", "open"}, &answer), 0) << answer;
        start(1, 1);
        press("test");
        ASSERT_TRUE(runUntil([this] { return flash()->getActiveState() == FC::WaitForContinue; }, 10000));
        release("test");
        tap("esc");
    } else {
        startAndHold(1);
        if (HasFatalFailure()) return;
        // Without proof that something was energised and the keys were off, the checks after the
        // end could pass on a test that had done nothing.
        EXPECT_FALSE(energisedNow().empty()) << "nothing on while the test runs";
        EXPECT_FALSE(KeypadAccess::keysEnabled()) << "keys on while the test runs";
        if (c.how == Stop::ReleaseTest) release("test");
        // TEST is already held down on the keypad, so a second press is sent as its event.
        if (c.how == Stop::PressTestAgain) flash()->gen(new EvMoxUiTestOn());
        if (c.how == Stop::MainsLoss) setMains(false);
    }
    ASSERT_TRUE(waitIdle()) << "state " << flash()->getActiveState();
    if (c.how != Stop::ReleaseTest && c.how != Stop::EscAtPause) release("test");
    EXPECT_EQ(results().line1, "User aborted");
    // The board is checked before the mains come back: it has to be safe on battery already, not
    // just after the recovery.
    expectBoardSafe();
    if (c.how == Stop::MainsLoss) {
        // On battery the power-down controller holds the keys off; they come
        // back with the mains, not with the end of the test.
        EXPECT_FALSE(KeypadAccess::keysEnabled());
        restoreMains();
    }
    expectEndedSafely(flash(), FC::Idle);
    flushLog();
    std::vector<std::string> general = generalLog();
    EXPECT_EQ(general.front(), std::string("|Test Started - Flash|") + kParams1500);
    EXPECT_TRUE(systemLog().empty()) << "a user's abort is not logged";
}

INSTANTIATE_TEST_SUITE_P(Ways, FlashStop,
                         ::testing::Values(StopCase{"TestReleased", Stop::ReleaseTest},
                                           StopCase{"TestPressedAgain", Stop::PressTestAgain},
                                           StopCase{"EscAtThePausePrompt", Stop::EscAtPause},
                                           StopCase{"MainsLost", Stop::MainsLoss}),
                         testsupport::CaseName());

// ---- the prompt ---------------------------------------------------------------

struct PromptExit {
    const char* name;
    const char* key;  // on the board's keypad; null: `event` or the mains loss
    int event;        // sent as the prompt sends it (the keypad drops home while the keys are off)
    int toMainMenu;   // the event the family's main menu gets, 0: none
};

class FlashPromptExit : public FlashControllerTest, public ::testing::WithParamInterface<PromptExit> {};

TEST_P(FlashPromptExit, GivesTheKeysBackAndLeavesTheControllerIdle) {
    const PromptExit& c = GetParam();
    useAppliance("kettle");
    watchMains();
    start(1, 1);
    ASSERT_TRUE(promptShown());
    EXPECT_FALSE(KeypadAccess::keysEnabled()) << "the prompt switches the keys off";
    // Events recorded up to the prompt are dropped here, so that what take() returns later comes
    // from the way out alone.
    tesskaMainMenu->take();
    if (c.key != nullptr)
        tap(c.key);
    else if (c.event == EvMoxUiMainMenu::Id)
        flash()->gen(new EvMoxUiMainMenu());
    else
        setMains(false);
    ASSERT_TRUE(waitIdle());
    std::vector<int> toMenu = tesskaMainMenu->take();
    // Esc and Home must send exactly one event to the menu. After a mains loss other events may
    // arrive, so there the check is just that no Back is among them.
    if (c.toMainMenu != 0) {
        EXPECT_EQ(toMenu, std::vector<int>{c.toMainMenu});
    } else {
        EXPECT_TRUE(std::find(toMenu.begin(), toMenu.end(), EvMoxUiBack::Id) == toMenu.end());
    }
    // After Esc or Home the keys are on again and nothing is to be restored. After the mains loss
    // they stay off until the mains return, and the closing check expects them on.
    if (!KeypadAccess::keysEnabled()) restoreMains();
    expectEndedSafely(flash(), FC::Idle);
    flushLog();
    for (const std::string& row : generalLog())
        EXPECT_EQ(row.find("Test Started"), std::string::npos) << "nothing started, nothing logged: " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FlashPromptExit,
    ::testing::Values(PromptExit{"Esc", "esc", 0, EvMoxUiBack::Id},
                      PromptExit{"Home", nullptr, EvMoxUiMainMenu::Id, EvMoxUiMainMenu::Id},
                      // The controller is registered with the power-down controller from the prompt on.
                      PromptExit{"MainsLost", nullptr, 0, 0}),
    testsupport::CaseName());

// Releasing TEST at the prompt is neither a start nor an abort: the state and the text stay, and
// nothing is energised.
TEST_F(FlashControllerTest, TestReleasedAtThePromptShowsThePromptAgain) {
    useAppliance("kettle");
    start(1, 1);
    ASSERT_TRUE(promptShown());
    flash()->gen(new EvMoxUiTestOff());
    runFor(50);
    EXPECT_TRUE(promptShown());
    EXPECT_TRUE(energisedNow().empty());
}

// ---- pauses -------------------------------------------------------------------

// An unverified earth pauses the test: the warning and the prompt show, TEST
// released is ignored there, and TEST (or Enter) goes on with the HV warning back.
TEST_F(FlashControllerTest, TheEarthPauseWarnsAndGoesOnWithTest) {
    // The opened relay leaves the earth unverified. A non-zero return means the board refused the
    // fault, and the answer then says why.
    useAppliance("leaky-heater");
    std::string answer;
    ASSERT_EQ(board->fault({"relay", "5", "open"}, &answer), 0) << answer;
    start(1, 1);
    press("test");
    ASSERT_TRUE(runUntil([] { return flash()->getActiveState() == FC::WaitForContinue; }, 10000));
    ResultsView v = results();
    EXPECT_EQ(v.line1, "Press TEST to continue, Esc to abort.");
    EXPECT_EQ(v.warning, "Unable to verify earth connection,|parallel paths may exist.|Refer to User Guide.");
    EXPECT_TRUE(KeypadAccess::keysEnabled()) << "Enter must reach the window at the pause";
    release("test");
    EXPECT_EQ(flash()->getActiveState(), FC::WaitForContinue) << "TEST released at the pause is no abort";
    // The second press is what resumes the test. The key is then held again, so its release
    // further down counts as an abort and no longer as the ignored release at the pause.
    press("test");
    ASSERT_TRUE(runUntil([this] { return results().line1.find("Flash Test") == 0; }, 10000));
    EXPECT_EQ(flash()->getActiveState(), FC::Measuring);
    EXPECT_EQ(results().warning, "Warning - HV test in progress!");
    EXPECT_FALSE(KeypadAccess::keysEnabled());
    release("test");
    ASSERT_TRUE(waitIdle());
    flushLog();
    // The row has the code 44 with an empty source and no parameters, unlike the row of an error
    // that ends the test.
    EXPECT_TRUE(contains(generalLog(), logRow(44, "", ""))) << "the pause is logged with its code";
    expectEndedSafely(flash(), FC::Idle);
}

// ---- bad parameters ---------------------------------------------------------

struct BadParams {
    const char* name;
    int testClass;
    int supplyCode;
};

class FlashBadParams : public FlashControllerTest, public ::testing::WithParamInterface<BadParams> {};

TEST_P(FlashBadParams, AreRefusedWithTheConsoleLineAndNothingShown) {
    // The window is remembered before the start, as the proof of a refusal is that the very same
    // one is still current afterwards.
    MoxUiWindow* before = currentWindow();
    captureConsole();
    start(GetParam().testClass, GetParam().supplyCode);
    runFor(50);
    std::string out = console();
    EXPECT_NE(out.find("MoxFlashController: MFC_CheckParams: Error\n"), std::string::npos) << out;
    EXPECT_EQ(currentWindow(), before) << "a refused start changes no window";
    expectControllerIdle(flash(), FC::Idle);
    EXPECT_TRUE(KeypadAccess::keysEnabled()) << "a refused start leaves the keys on";
    flushLog();
    EXPECT_TRUE(generalLog().empty());
}

// The codes lie just outside the accepted ranges, classes 1 and 2 and supplies 1 to 3, and also
// far away: below zero and at 1 << 30, which still fits a positive int.
INSTANTIATE_TEST_SUITE_P(Codes, FlashBadParams,
                         ::testing::Values(BadParams{"Class0", 0, 1}, BadParams{"Class3", 3, 1},
                                           BadParams{"ClassNegative", -1, 1}, BadParams{"Supply0", 1, 0},
                                           BadParams{"Supply4", 1, 4}, BadParams{"SupplyNegative", 2, -3},
                                           BadParams{"BothHuge", 1 << 30, 1 << 30}),
                         testsupport::CaseName());

// Supply code 3 has to read as 110V and the user's setting as "ON  ", where the second blank keeps
// the field as wide as "OFF ".
TEST_F(FlashControllerTest, TheStartRowCarriesTheUsersExpertMode) {
    useAppliance("kettle");
    setUserSettings(1);
    startAndHold(1, 3);
    if (HasFatalFailure()) return;
    release("test");
    ASSERT_TRUE(waitIdle());
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - Flash|Quick Test - Test Class: 1   <--> "
                                                     "Appliance Voltage: 110V <--> Expert Mode: ON  <--> Test Type: "
                                                     "1500V"});
}

// ---- TEST in idle -----------------------------------------------------------

TEST_F(FlashControllerTest, TestInIdleRepeatsTheTestWithTheSameParameters) {
    useAppliance("leaky-heater");
    startAndHold(2);
    release("test");
    ASSERT_TRUE(waitIdle());
    // The text is waited for and not read at once, so the test does not depend on the window being
    // up to date the moment the state turns idle.
    ASSERT_TRUE(runUntil([this] { return results().line1 == "User aborted"; }, 1000));

    // TEST on the results window: the prompt again, then the same test.
    press("test");
    // One press in idle brings back the prompt and no more; it takes a release and a second press
    // to start the test, so a single touch of the key does not switch on high voltage.
    ASSERT_TRUE(promptShown());
    release("test");
    ASSERT_TRUE(promptShown());
    press("test");
    ASSERT_TRUE(runUntil([this] { return results().line1.find("Flash Test") == 0; }, 10000));
    EXPECT_EQ(results().row, "Flash 3000 Vac");
    release("test");
    ASSERT_TRUE(waitIdle());
    flushLog();
    const std::string started = std::string("|Test Started - Flash|") + kParams3000;
    // The repeat is a test of its own: it writes a second, identical start row, and both counters
    // go up to 2.
    EXPECT_EQ(generalLog(), (std::vector<std::string>{started, started}));
    EXPECT_EQ(counter("VelmorQT or TESSKA - Flash 3000V"), 2);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 2);
    expectEndedSafely(flash(), FC::Idle);
}

}  // namespace
}  // namespace flashcontrollertest
}  // namespace controltest

// The load (VA) controller on the simulated target with an appliance on the
// board: finished and aborted runs with the texts of the results window, the
// log rows and counters read back from the event log, refused starts, the
// user's aborts, a mains loss, and after every end of a run the board safe,
// keys and system functions back on and the controller idle.
#include <climits>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "control/MoxVAController.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "measurement/FUSE.h"
#include "measurement/OperationTest.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextTable.h"
#include "tests/control/SingleTestFixture.h"
#include "ui/tesska/TesskaUiVAResultsWindow.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace vacontrollertest {
namespace {

using VA = MoxVAController;

// A row without an error starts with "|", its error column being empty. The parameter text ends in
// a blank after "OFF", and the rows are compared whole, so that blank counts.
const std::string kStartParams230 =
    "Quick Test - Test Class: Unknown <--> Appliance Voltage: 230V <--> Expert Mode: OFF ";

// How the event log stores a row with an error: the error's text around the message.
std::string errorRow(int error, const std::string& message, const std::string& parameters) {
    // For error 22 with message "VA" this gives "22| - <text> - VA|<parameters>". With an empty
    // message and no parameters it gives "66| - <text> - |", the form a pause is logged in.
    return std::to_string(error) + "| - " + utf8(lookupUiText(getErrorTextId(error))) + " - " + message + "|" +
           parameters;
}

// Tests post a start, wait on the controller's states with a time limit, and then read the screen
// and the log. The controller is a singleton, so each test has to leave it idle for the next one.
class VAControllerTest : public SingleTestTest {
protected:
    static VA* va() { return VA::getInstance(); }

    void start(int supply) { va()->gen(new EvVAStart(nullptr, supply)); }
    // Returns false when the time runs out, so callers wrap it in an assertion. The sub-state has
    // to be seen while it lasts; one already left again is not found.
    bool waitSub(int sub, int ms = 60000) {
        return runUntil([&] { return va()->getTestSubState() == sub; }, ms);
    }
    // Both must be idle at the same moment: the controller and the test object are separate state
    // machines, and one being idle does not show that the other is.
    bool waitIdle(int ms = 120000) {
        return runUntil([&] { return va()->getCurrentState() == VA::Idle && OperationTest::getInstance()->isIdle(); },
                        ms);
    }
    // Started and measuring (past the parameter check and the start).
    void startAndMeasure(int supply) {
        start(supply);
        // An ASSERT in a helper ends only the helper. The calling test runs on after a failure
        // here unless it checks for it.
        ASSERT_TRUE(waitSub(VA::Measuring)) << "state " << va()->getActiveState();
    }

    // Null when another window is showing, which is why the helpers below test the result before
    // using it.
    TesskaUiVAResultsWindow* window() { return dynamic_cast<TesskaUiVAResultsWindow*>(currentWindow()); }
    // Cell (0, 1) holds the reading, next to the symbol name in (0, 0). The text is copied out
    // under the GUI lock. A missing window gives a marker rather than "", so a test expecting an
    // empty cell cannot pass without the window.
    std::string cell() {
        PegLockGuard lock;
        auto* w = window();
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no window>";
        return utf8(w->getResultsTable()->GetCellText(0, 1));
    }
    std::string line(int n) {
        PegLockGuard lock;
        auto* w = window();
        if (w == nullptr || w->getMessageLine(n) == nullptr) return "<no line>";
        return utf8(w->getMessageLine(n)->GetText());
    }

    // Every way a run ends: idle, the test object idle, nothing energised,
    // key input, fuse monitoring and the window's keys back on.
    void expectEndedSafely() {
        // Idle is also the state before a start has been handled. A test must therefore have seen
        // the run leave Idle before calling this, or the wait succeeds at once.
        ASSERT_TRUE(waitIdle());
        // The states are read again after a further 200 ms, so a controller that merely passes
        // through Idle is caught.
        runFor(200);
        EXPECT_EQ(va()->getCurrentState(), VA::Idle);
        EXPECT_EQ(va()->getTestSubState(), 0);
        EXPECT_TRUE(OperationTest::getInstance()->isIdle());
        EXPECT_TRUE(energisedNow().empty());
        EXPECT_TRUE(KeypadAccess::keysEnabled());
        EXPECT_TRUE(FUSE::isEnabled());
        EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled());
        PegLockGuard lock;
        // The window's own keys are checked only if the results window is the one on screen; the
        // class-wide flag above is checked in either case.
        if (auto* w = window()) {
            EXPECT_TRUE(w->windowKeysEnabled());
        }
    }
};

// ------------------------------------------------------------------ finished runs

struct LoadCase {
    const char* name;
    const char* appliance;
    double expectedVA;  // within 5 %
    // 1 goes with expert mode "ON" in the logged parameters, 0 with "OFF".
    int settings;       // the user's settings word
    // Padded to four characters, "OFF " or "ON  ", as the log row has it; the comparison is exact.
    const char* expert;
};

class VALoadTest : public VAControllerTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(VALoadTest, ShowsTheLoadLogsTheStartAndCountsIt) {
    const LoadCase& c = GetParam();
    setUserSettings(c.settings);
    useAppliance(c.appliance);
    startAndMeasure(1);
    // The interim line is refreshed while the test runs (interims a whole
    // second apart must not be taken for 0 ms apart).
    ASSERT_TRUE(runUntil([&] { return line(1).rfind("Load: ", 0) == 0; }, 30000)) << line(1);
    // The timer counts down, so 8s has to appear during the run and 0s is what remains at its end.
    ASSERT_TRUE(runUntil([&] { return line(0) == "Timer: 8s"; }, 30000)) << line(0);
    expectEndedSafely();

    // The cell and the interim line show the final value, whole VA.
    const std::string shown = cell();
    // At least one digit and "VA". Anything shorter would make the substr or stod calls below
    // throw instead of failing the test.
    ASSERT_GE(shown.size(), 3u);
    ASSERT_EQ(shown.substr(shown.size() - 2), "VA");
    const std::string digits = shown.substr(0, shown.size() - 2);
    // The extra 3 VA widens the band for small loads: 2300 allows 118 either way (2182 to 2418),
    // 300 allows 18 (282 to 318).
    EXPECT_NEAR(std::stod(digits), c.expectedVA, c.expectedVA * 0.05 + 3.0);
    // With "2300VA" in the cell the line must read "Load: 2300 VA", so both come from the same
    // final value.
    EXPECT_EQ(line(1), "Load: " + digits + " VA");
    EXPECT_EQ(line(0), "Timer: 0s");
    EXPECT_EQ(currentWindow()->getTabTextId(), 317);  // "Load Result"
    EXPECT_TRUE(onScreen("Load"));

    // The rows are read back from the stored log, so what is pending has to be flushed first.
    flushLog();
    const std::string params =
        std::string("Quick Test - Test Class: Unknown <--> Appliance Voltage: 230V <--> ") + "Expert Mode: " + c.expert;
    // Comparing the whole vector also proves that a finished run adds no second row.
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - VA|" + params});
    EXPECT_TRUE(systemLog().empty());
    EXPECT_EQ(counter("VelmorQT or TESSKA - VA"), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
}

INSTANTIATE_TEST_SUITE_P(Appliances, VALoadTest,
                         ::testing::Values(LoadCase{"Kettle", "kettle", 2300.0, 0, "OFF "},
                                           LoadCase{"DrillExpert", "drill", 300.0, 1, "ON  "}),
                         [](const auto& i) { return std::string(i.param.name); });

// The same run on another model: the table names the row "VA" where the other shows "Load", and
// the tab has a different text.
TEST_F(VAControllerTest, TheIntKeypadShowsTheSymbolNames) {
    useModel("Dorvan", 0);
    MoxConfiguration::getInstance().setVaTestTime(1);
    useAppliance("kettle");
    startAndMeasure(1);
    expectEndedSafely();
    EXPECT_EQ(currentWindow()->getTabTextId(), 316);  // "VA Result"
    PegLockGuard lock;
    EXPECT_EQ(utf8(window()->getResultsTable()->GetCellText(0, 0)), "VA");
}

TEST_F(VAControllerTest, TestInIdleRepeatsTheTestWithTheSameSupply) {
    useAppliance("kettle");
    MoxConfiguration::getInstance().setVaTestTime(2);
    startAndMeasure(1);
    expectEndedSafely();
    tap("test");
    // Seeing Measuring again proves that the key began a second run. Without this wait the check
    // below would pass on the controller still idle from the first.
    ASSERT_TRUE(waitSub(VA::Measuring));
    expectEndedSafely();
    EXPECT_EQ(va()->getSupplyCode(), 1);
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>(2, "|Test Started - VA|" + kStartParams230));
    EXPECT_EQ(counter("VelmorQT or TESSKA - VA"), 2);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 2);
}

// ------------------------------------------------------------------ refused starts

struct RefusedCase {
    const char* name;
    // Supplies 1 and 2 start runs elsewhere in these tests; the values refused here lie on both
    // sides of them.
    int supply;
    // 60 is the longest duration accepted and 61 the first refused.
    int duration;  // VaTestTime
};

class VARefusedTest : public VAControllerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(VARefusedTest, StaysIdleWithNothingShownLoggedOrSwitchedOff) {
    const RefusedCase& c = GetParam();
    MoxConfiguration::getInstance().setVaTestTime(c.duration);
    useAppliance("kettle");
    MoxUiWindow* before = currentWindow();
    start(c.supply);
    // That nothing happens cannot be waited for, so the controller gets a fixed half second in
    // which a wrongly accepted start would show.
    runFor(500);
    EXPECT_EQ(va()->getCurrentState(), VA::Idle);
    EXPECT_EQ(currentWindow(), before);
    EXPECT_TRUE(OperationTest::getInstance()->isIdle());
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_TRUE(energisedNow().empty());
    flushLog();
    EXPECT_TRUE(generalLog().empty());
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 0);
}

// Each case has one bad parameter and keeps the other valid, so a refusal points to that
// parameter.
INSTANTIATE_TEST_SUITE_P(Parameters, VARefusedTest,
                         ::testing::Values(RefusedCase{"SupplyZero", 0, 10}, RefusedCase{"SupplyFour", 4, 10},
                                           RefusedCase{"SupplyNegative", -1, 10},
                                           RefusedCase{"SupplyMostNegative", INT_MIN, 10},
                                           RefusedCase{"Duration61", 1, 61}, RefusedCase{"DurationNegative", 1, -1}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(VAControllerTest, ADurationOf60IsAccepted) {
    MoxConfiguration::getInstance().setVaTestTime(60);
    useAppliance("kettle");
    startAndMeasure(1);
    EXPECT_EQ(va()->getDuration(), 60);
    // Stopping by key spares the test the full minute.
    tap("test");  // stop it
    expectEndedSafely();
}

// ------------------------------------------------------------------ aborts

TEST_F(VAControllerTest, AnAbortByTheTestShowsItsErrorAndIsLoggedInBothLogs) {
    useAppliance("kettle");
    start(2);  // a 120 V socket on a 230 V instrument cannot be switched on
    // The wait is for leaving Idle, not for Measuring, because this run is aborted before a
    // reading. It also keeps the next check from passing before the start has been handled.
    ASSERT_TRUE(runUntil([&] { return va()->getCurrentState() != VA::Idle; }, 5000));
    expectEndedSafely();
    EXPECT_TRUE(onScreen("ERROR 22")) << line(1);
    EXPECT_EQ(cell(), "") << "no reading was taken";
    flushLog();
    const std::string params = "Quick Test - Test Class: Unknown <--> Appliance Voltage: 120V <--> Expert Mode: OFF ";
    const std::vector<std::string> general = generalLog();
    // Fatal, because the rows are indexed next.
    ASSERT_EQ(general.size(), 2u);
    EXPECT_EQ(general[0], "|Test Started - VA|" + params);
    EXPECT_EQ(general[1], errorRow(22, "VA", params));
    EXPECT_EQ(systemLog(), std::vector<std::string>{errorRow(22, "VA", params)});
}

struct UserAbortCase {
    const char* name;
    const char* key;
};

class VAUserAbortTest : public VAControllerTest, public ::testing::WithParamInterface<UserAbortCase> {};

TEST_P(VAUserAbortTest, StopsTheTestShowsUserAbortedAndLogsNothing) {
    useAppliance("kettle");
    startAndMeasure(1);
    // Over 1000 VA the kettle's load is clearly being read, so the value kept next is a real
    // interim.
    ASSERT_TRUE(runUntil([&] { return va()->getResultValue() > 1000; }, 30000));
    // Taken before the key is pressed. Another interim may still arrive in between, hence the 5 %
    // allowed when the cell is compared.
    const double last = va()->getResultValue();
    tap(GetParam().key);
    expectEndedSafely();
    EXPECT_EQ(va()->getErrorNumber(), 36);
    EXPECT_TRUE(onScreen("User aborted")) << line(1);
    // The last interim value stands in the result cell.
    EXPECT_NEAR(std::stod(cell()), last, last * 0.05);
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - VA|" + kStartParams230});
    EXPECT_TRUE(systemLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, VAUserAbortTest,
                         ::testing::Values(UserAbortCase{"TestPressed", "test"}, UserAbortCase{"Esc", "esc"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct PauseCase {
    const char* name;
    const char* appliance;
    // The error number that the pause sets and logs: 66 for the open circuit, 65 for the short
    // circuit.
    int pause;
    std::vector<std::string> texts;
};

class VAPauseTest : public VAControllerTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(VAPauseTest, APauseAsksAndEscEndsTheRun) {
    const PauseCase& c = GetParam();
    useAppliance(c.appliance);
    start(1);
    ASSERT_TRUE(waitSub(VA::WaitForContinue));
    EXPECT_EQ(va()->getErrorNumber(), c.pause);
    for (const std::string& t : c.texts) EXPECT_TRUE(onScreen(t)) << t;
    // Keys must work during the pause, since the run goes on or ends only by the user's answer.
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    tap("esc");
    expectEndedSafely();
    EXPECT_TRUE(onScreen("User aborted"));
    flushLog();
    // The pause leaves its own row, with neither message nor parameters; the Esc that follows adds
    // none.
    EXPECT_EQ(generalLog(),
              (std::vector<std::string>{"|Test Started - VA|" + kStartParams230, errorRow(c.pause, "", "")}));
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, VAPauseTest,
    ::testing::Values(PauseCase{"OpenCircuit",
                                "none",
                                66,
                                {"Please ensure appliance is switched on", "Press TEST to continue, Esc to abort."}},
                      PauseCase{"ShortCircuit",
                                "short-circuit",
                                65,
                                {"WARNING: Asset may be short circuit.", "Press TEST to continue, Esc to fail."}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(VAControllerTest, TestAtAPauseContinuesTheRun) {
    useAppliance("none");
    start(1);
    ASSERT_TRUE(waitSub(VA::WaitForContinue));
    // Connected before TEST is pressed, so the resumed run finds a load. The figures agree: 230 V
    // squared over 23 ohms is 2300 VA.
    setAppliance("connected = yes\nclass = 1\nln_resistance = 23\nload_va = 2300\n");
    tap("test");
    ASSERT_TRUE(runUntil([&] { return va()->getTestSubState() == VA::Measuring; }, 5000));
    EXPECT_FALSE(onScreen("Press TEST to continue"));
    expectEndedSafely();
    EXPECT_NE(cell(), "");
    EXPECT_FALSE(onScreen("User aborted"));
}

TEST_F(VAControllerTest, AMainsLossStopsTheRunSafelyAndTheKeysComeBackWithTheMains) {
    auto* pd = MoxPowerDownController::getInstance();
    uitest::Recorder menu;
    pd->setReceivers(&menu, &menu);
    ASSERT_TRUE(pd->gen(new EvMoxPowerDownStart()));
    // The mains must be watched before it is taken away, or the loss would not be noticed.
    ASSERT_TRUE(runUntil([&] { return pd->isWatchingMains(); }, 1000));
    useAppliance("kettle");
    startAndMeasure(1);
    ASSERT_TRUE(runUntil([&] { return va()->getResultValue() > 0; }, 30000));
    // Shows that something was energised, which gives the later check for nothing energised its
    // meaning.
    ASSERT_FALSE(energisedNow().empty());

    setMains(false);
    // The full end-of-run check has to wait until the mains is back, because the keys return only
    // then.
    ASSERT_TRUE(waitIdle());
    runFor(200);
    EXPECT_TRUE(energisedNow().empty());
    EXPECT_EQ(va()->getErrorNumber(), 36) << line(0) << "/" << line(1);
    EXPECT_TRUE(onScreen("User aborted"));
    EXPECT_TRUE(OperationTest::getInstance()->isIdle());

    setMains(true);
    ASSERT_TRUE(runUntil([&] { return !pd->getSystemFunctionsDisabled(); }, 10000));
    expectEndedSafely();
    // The recorder is a local and the power-down controller a singleton that outlives it, so the
    // pointers must be cleared before the test returns.
    pd->setReceivers(nullptr, nullptr);
}

// ------------------------------------------------------------------ the interim refresh

// Half a second of the whole time between two readings, not of their
// sub-second parts alone: readings a whole second apart are due.
struct RefreshCase {
    const char* name;
    bool refreshed;
    Time last;
    Time now;
    bool due;
};

// The second part of a Time counts in units of 2^-32 s: 2^31 is half a second, and 2^32 / 10
// rounded up is a tenth.
constexpr uint32_t kHalf = 0x80000000u;
constexpr uint32_t kTenth = 429496730u;

// Needs no board or controller run, as the function under test is static and works on its
// arguments alone.
class VARefreshTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(VARefreshTest, TheWholeElapsedTimeCounts) {
    const RefreshCase& c = GetParam();
    EXPECT_EQ(VA::isRefreshDue(c.refreshed, c.last, c.now), c.due);
}

// AcrossASecond goes from 5.4 s to 6.1 s: 0.7 s, due although the fraction has fallen. ATenth goes
// from 5.9 s to 6.0 s and is not due although the whole second has changed. NeverRefreshed is due
// whatever the times.
INSTANTIATE_TEST_SUITE_P(Times, VARefreshTest,
                         ::testing::Values(RefreshCase{"NeverRefreshed", false, {5, 0}, {5, 1}, true},
                                           RefreshCase{"OneWholeSecond", true, {5, 0}, {6, 0}, true},
                                           RefreshCase{"TwoWholeSeconds", true, {5, kTenth}, {7, kTenth}, true},
                                           RefreshCase{"HalfASecond", true, {5, 0}, {5, kHalf}, true},
                                           RefreshCase{"AcrossASecond", true, {5, 4 * kTenth}, {6, kTenth}, true},
                                           RefreshCase{"ATenth", true, {5, 9 * kTenth}, {6, 0}, false},
                                           RefreshCase{"ShortOfHalf", true, {5, 0}, {5, kHalf - kTenth}, false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vacontrollertest
}  // namespace controltest

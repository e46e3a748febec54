// Single tests of the smaller family run end to end, driven only by keys on
// the board's keypad: the test's menu (opened as the main menu opens it), its
// options, TEST; the measurement against the simulated appliance; the result
// on screen, the log row and the usage counters read back from the event
// log. And the ways a running test can end early: Esc, TEST released, mains
// lost. Each must leave the board with nothing energised, the keys and the
// system functions on again and the controller ready for the next test.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxVAController.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegSpreadSheet.h"
#include "sim/board/Board.h"
#include "tests/control/SingleTestFixture.h"
#include "tests/support/CaseName.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/tesska/TesskaUiRcdResultsWindow.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

namespace controltest {

namespace {

enum class Kind { Flash, Riso, Rpe, Ipe, VA };

struct RunCase {
    const char* name;
    Kind kind;
    const char* appliance;              // board preset
    std::vector<std::string> menuKeys;  // in the menu, before TEST (or Enter as the last key)
    bool startWithTest;                 // the last step is TEST (else Enter)
    const char* cell;                   // the result cell, exactly
    const char* logMessage;
    const char* logTail;  // the end of the log row's parameters
    const char* counter;
};

OMReactive* controllerOf(Kind kind) {
    switch (kind) {
        case Kind::Flash:
            return MoxFlashController::getInstance();
        case Kind::Riso:
            return MoxRisoController::getInstance();
        case Kind::Rpe:
            return MoxRpeController::getInstance();
        case Kind::Ipe:
            return MoxIpeController::getInstance();
        case Kind::VA:
            return MoxVAController::getInstance();
    }
    return nullptr;
}

// The idle state of each controller: the result is on screen there.
int idleStateOf(Kind kind) {
    switch (kind) {
        case Kind::Flash:
            return 7;
        case Kind::Ipe:
            return 6;
        default:
            return 5;
    }
}

class SingleTestRun : public SingleTestTest {
protected:
    void openMenu(Kind kind) {
        OMReactive* c = controllerOf(kind);
        switch (kind) {
            case Kind::Flash:
                screen->showTesskaFlashMenuWindow(c);
                break;
            case Kind::Riso:
                screen->showTesskaRisoMenuWindow(c);
                break;
            case Kind::Rpe:
                screen->showTesskaRpeMenuWindow(c);
                break;
            case Kind::Ipe:
                screen->showTesskaIpeMenuWindow(c);
                break;
            case Kind::VA:
                screen->showTesskaVAMenuWindow(c);
                break;
        }
        runFor(20);
    }

    std::string resultCell() {
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(currentWindow());
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no results window>";
        PegLockGuard lock;
        return utf8(w->getResultsTable()->GetCellText(0, 1));
    }

    // Message line 1 of the results window: the interim line, a prompt or the error.
    std::string messageLine1() {
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(currentWindow());
        if (w == nullptr) return "";
        PegLockGuard lock;
        PegMLTextButton* l = w->getMessageLine(1);
        return l == nullptr ? "" : utf8(l->GetText());
    }

    bool idle(Kind kind) { return controllerOf(kind)->getCurrentState() == idleStateOf(kind); }

    // Runs until the controller is back in its idle state with a results window up.
    bool runToResult(Kind kind, int maxMs = 90000) {
        return runUntil([&] { return idle(kind) && dynamic_cast<MoxUiTestResultsWindow*>(currentWindow()); }, maxMs);
    }

    // What any ended test must leave behind.
    void expectAtRest(Kind kind) {
        EXPECT_TRUE(idle(kind)) << "state " << controllerOf(kind)->getCurrentState();
        EXPECT_TRUE(runUntil([&] { return energisedNow().empty(); }, 500)) << ::testing::PrintToString(energisedNow());
        EXPECT_TRUE(KeypadAccess::keysEnabled());
        EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled());
    }

    // Keys up to the start of the measurement; flash holds TEST at its prompt.
    void start(const RunCase& c) {
        openMenu(c.kind);
        for (const std::string& k : c.menuKeys) tap(k);
        tap(c.startWithTest ? "test" : "enter");
        if (c.kind == Kind::Flash) {
            ASSERT_TRUE(runUntil([] { return MoxFlashController::getInstance()->getCurrentState() == 5; }, 2000));
            press("test");
        }
    }
};

class SingleTestRunCases : public SingleTestRun, public ::testing::WithParamInterface<RunCase> {};

}  // namespace

TEST_P(SingleTestRunCases, FromTheMenuByKeysToTheResultWithItsLogRowAndCounters) {
    const RunCase& c = GetParam();
    useAppliance(c.appliance);
    start(c);
    if (c.kind == Kind::Flash) {
        // A single flash test has no time limit: it runs while TEST is held.
        ASSERT_TRUE(runUntil([] { return MoxFlashController::getInstance()->getCurrentState() == 8; }, 2000));
        runFor(3000);
        release("test");
    }
    ASSERT_TRUE(runToResult(c.kind)) << "state " << controllerOf(c.kind)->getCurrentState();
    runFor(50);
    EXPECT_EQ(resultCell(), c.cell);
    expectAtRest(c.kind);

    flushLog();
    std::vector<std::string> rows = generalLog();
    ASSERT_FALSE(rows.empty());
    const std::string& row = rows.front();
    EXPECT_EQ(row.rfind(std::string("|") + c.logMessage + "|Quick Test - ", 0), 0u) << row;
    EXPECT_EQ(row.substr(row.size() - std::string(c.logTail).size()), c.logTail) << row;
    EXPECT_EQ(counter(c.counter), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
    EXPECT_TRUE(systemLog().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SmallerFamily, SingleTestRunCases,
    ::testing::Values(
        RunCase{"Flash1500ThroughTheHeldTestKey", Kind::Flash, "leaky-heater", {"down"}, true, "2.00 mA",
                "Test Started - Flash", "Test Type: 1500V", "VelmorQT or TESSKA - Flash 1500V"},
        RunCase{"InsulationClassI500", Kind::Riso, "kettle", {"down", "down", "down"}, false, "> 99.99 M\u03a9",
                "Test Started - Insulation", "Test Type: 500V", "VelmorQT or TESSKA - Insulation 500V"},
        RunCase{"InsulationOfALeakyHeater", Kind::Riso, "leaky-heater", {"down", "down", "down"}, false, "0.50 M\u03a9",
                "Test Started - Insulation", "Test Type: 500V", "VelmorQT or TESSKA - Insulation 500V"},
        RunCase{"EarthBond10A", Kind::Rpe, "kettle", {"down"}, true, "0.07 \u03a9",
                "Test Started - Earth Bond", "Test Type: 10A", "VelmorQT or TESSKA - Earth Bond 10A"},
        RunCase{"EarthBondOpenEarth", Kind::Rpe, "open-earth", {"down"}, true, "> 1.99 \u03a9",
                "Test Started - Earth Bond", "Test Type: 10A", "VelmorQT or TESSKA - Earth Bond 10A"},
        // Leakage is measured at 110 % of the appliance's rating.
        RunCase{"DifferentialLeakageClassI", Kind::Ipe, "kettle", {"down", "down", "enter", "down"}, false, "0.27 mA",
                "Test Started - Differential Leakage", "OFF <--> ", "VelmorQT or TESSKA - Differential Leakage"},
        RunCase{"LoadOnThe230VSocket", Kind::VA, "kettle", {}, true, "2300VA",
                "Test Started - VA", "OFF ", "VelmorQT or TESSKA - VA"}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });
// clang-format on

namespace {

// A run that ends before its first reading has no value to show: the result
// cell stays empty beside the error, whatever ended it (the test object's
// own abort, TEST, Esc). A reading taken before the end stays in the cell.
enum class EndBy { Itself, Test, Esc, ReleaseTest };

struct AbortCase {
    const char* name;
    Kind kind;
    const char* appliance;              // board preset
    const char* scenario;               // more scenario lines, or ""
    std::vector<std::string> fault;     // a board fault, or none
    std::vector<std::string> menuKeys;  // as in RunCase
    bool startWithTest;
    int supplyCode;  // load test: started by its event with this supply (0: by the menu)
    EndBy end;
    int afterMs;        // the end comes this long after the start...
    bool afterReading;  // ...or after the first reading is on the interim line
    const char* line1;  // the error's text on message line 1
    const char* cell;   // the result cell exactly; null: a reading's number
};

// The interim lines' labels: a reading is on screen.
bool showsReading(const std::string& line) {
    for (const char* label : {"Flash Test :", "Ins :", "Bond: ", "Continuity: ", "Leakage: ", "Load: "})
        if (line.rfind(label, 0) == 0) return true;
    return false;
}

class SingleTestAbortCases : public SingleTestRun, public ::testing::WithParamInterface<AbortCase> {};

}  // namespace

TEST_P(SingleTestAbortCases, ShowTheErrorAndOnlyAReadingThatWasTaken) {
    const AbortCase& c = GetParam();
    useAppliance(c.appliance);
    if (*c.scenario != 0) setAppliance(c.scenario);
    if (!c.fault.empty()) {
        std::string answer;
        ASSERT_EQ(board->fault(c.fault, &answer), 0) << answer;
    }
    if (c.supplyCode != 0) {
        MoxVAController::getInstance()->gen(new EvVAStart(nullptr, c.supplyCode));
    } else {
        start(RunCase{c.name, c.kind, c.appliance, c.menuKeys, c.startWithTest, "", "", "", ""});
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(runUntil([&] { return !idle(c.kind); }, 2000));
    if (c.afterReading) {
        ASSERT_TRUE(runUntil([&] { return showsReading(messageLine1()); }, 30000)) << messageLine1();
    } else if (c.afterMs > 0) {
        runFor(c.afterMs);
    }
    if (c.end != EndBy::Itself) {
        // Still running, and (unless meant to) nothing read yet.
        ASSERT_FALSE(idle(c.kind));
        if (!c.afterReading) {
            ASSERT_FALSE(showsReading(messageLine1())) << messageLine1();
        }
    }
    switch (c.end) {
        case EndBy::Test:
            tap("test");
            break;
        case EndBy::Esc:
            tap("esc");
            break;
        case EndBy::ReleaseTest:
            release("test");
            break;
        case EndBy::Itself:
            break;
    }
    ASSERT_TRUE(runToResult(c.kind, 60000)) << "state " << controllerOf(c.kind)->getCurrentState();
    if (c.kind == Kind::Flash && c.end != EndBy::ReleaseTest) release("test");
    runFor(50);
    EXPECT_EQ(messageLine1(), c.line1);
    if (c.cell != nullptr) {
        EXPECT_EQ(resultCell(), c.cell);
    } else {
        const std::string cell = resultCell();
        const size_t digit = cell.find_first_of("0123456789");
        EXPECT_NE(digit, std::string::npos) << cell;
        EXPECT_EQ(cell.find('<'), std::string::npos) << "a reading below the range: " << cell;
    }
    expectAtRest(c.kind);
}

namespace {
const std::vector<std::string> kBond10A{"down"};
const std::vector<std::string> kDifferential{"down", "down", "enter", "down"};
const std::vector<std::string> kInsulation500{"down", "down", "down"};
const std::vector<std::string> kFlash1500{"down"};
}  // namespace

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SmallerFamily, SingleTestAbortCases,
    ::testing::Values(
        // Before the first reading: nothing in the cell.
        AbortCase{"BondTransformerFaulty", Kind::Rpe, "kettle", "", {"bondtx", "faulty"}, kBond10A, true, 0,
                  EndBy::Itself, 0, false, "Faulty bond test transformer", ""},
        AbortCase{"EscAtTheStartOfA10ABond", Kind::Rpe, "kettle", "", {}, kBond10A, true, 0,
                  EndBy::Esc, 100, false, "User aborted", ""},
        AbortCase{"TestAtTheStartOfAContinuity", Kind::Rpe, "kettle", "", {}, {"down", "down"}, true, 0,
                  EndBy::Test, 100, false, "User aborted", ""},
        AbortCase{"LeakageClippedAt80mA", Kind::Ipe, "kettle", "leakage_ma = 80\n", {}, kDifferential, false, 0,
                  EndBy::Itself, 0, false, "ERROR 32 - ADC signal clipped", ""},
        AbortCase{"TestFourSecondsIntoALeakage", Kind::Ipe, "kettle", "", {}, kDifferential, false, 0,
                  EndBy::Test, 4000, false, "User aborted", ""},
        AbortCase{"InsulationSourceRelayStuckOpen", Kind::Riso, "kettle", "", {"relay", "13", "open"}, kInsulation500,
                  false, 0, EndBy::Itself, 0, false, "ERROR 35 - Hardware Failure", ""},
        AbortCase{"TestAtTheStartOfAnInsulation", Kind::Riso, "kettle", "", {}, kInsulation500, false, 0,
                  EndBy::Test, 100, false, "User aborted", ""},
        AbortCase{"LoadSocketThatCannotBeSwitchedOn", Kind::VA, "kettle", "", {}, {}, true, 2,
                  EndBy::Itself, 0, false, "ERROR 22 - Test Failed.", ""},
        AbortCase{"FlashTestReleasedAtOnce", Kind::Flash, "leaky-heater", "", {}, kFlash1500, true, 0,
                  EndBy::ReleaseTest, 50, false, "User aborted", ""},
        // After the first reading: the last reading stays.
        AbortCase{"EscAfterTheFirstBondReading", Kind::Rpe, "kettle", "", {}, kBond10A, true, 0,
                  EndBy::Esc, 0, true, "User aborted", nullptr},
        AbortCase{"TestAfterTheFirstLeakageReading", Kind::Ipe, "kettle", "", {}, kDifferential, false, 0,
                  EndBy::Test, 0, true, "User aborted", nullptr},
        AbortCase{"TestAfterTheFirstInsulationReading", Kind::Riso, "leaky-heater", "", {}, kInsulation500, false, 0,
                  EndBy::Test, 0, true, "User aborted", nullptr},
        AbortCase{"FlashReleasedAfterTheFirstReading", Kind::Flash, "leaky-heater", "", {}, kFlash1500, true, 0,
                  EndBy::ReleaseTest, 0, true, "User aborted", nullptr}),
    [](const ::testing::TestParamInfo<AbortCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST_F(SingleTestRun, EndedByTheUserOrTheSupplyEachLeavesTheBoardSafeAndTheControllerReady) {
    const RunCase insulation{"", Kind::Riso, "kettle", {"down", "down", "down"}, false, "", "", "", ""};
    const RunCase flash{"", Kind::Flash, "leaky-heater", {"down"}, true, "", "", "", ""};
    const RunCase load{"", Kind::VA, "kettle", {}, true, "", "", "", ""};
    const RunCase bond{"", Kind::Rpe, "kettle", {"down"}, true, "", "", "", ""};
    struct End {
        const char* name;
        const RunCase* run;
        std::function<void()> end;
        bool mainsLost;
    };
    const End ends[] = {
        {"Esc during the insulation test", &insulation, [&] { tap("esc"); }, false},
        {"TEST released during the flash test", &flash, [&] { release("test"); }, false},
        {"mains lost during the load test", &load, [&] { setMains(false); }, true},
        {"mains lost during the bond test", &bond, [&] { setMains(false); }, true},
    };
    // Long test times: a run that ignored its end would still be measuring.
    MoxConfiguration& config = MoxConfiguration::getInstance();
    config.setRisoTestTime(20);
    config.setVaTestTime(60);
    config.setRpeTestTime(60);
    for (const End& e : ends) {
        SCOPED_TRACE(e.name);
        setMains(true);
        runFor(100);
        useAppliance(e.run->appliance);
        start(*e.run);
        // Well inside the measurement: something is energised.
        ASSERT_TRUE(runUntil([&] { return !energisedNow().empty(); }, 5000));
        runFor(300);
        e.end();
        ASSERT_TRUE(runToResult(e.run->kind, 3000)) << "state " << controllerOf(e.run->kind)->getCurrentState();
        if (!e.mainsLost) {
            EXPECT_TRUE(onScreen("User aborted"));
        }
        expectAtRest(e.run->kind);
        if (e.mainsLost) setMains(true);
        runFor(200);
        // Ready for the next test from the menu.
        EXPECT_TRUE(idle(e.run->kind));
    }
}

// Two tests must never drive the board together: a start for another test
// while one runs (from a menu left open by mistake, the remote interface) is
// refused, nothing more is energised, logged or counted, and the running test's
// window stays up. Once it has ended, the other test starts as usual.
TEST_F(SingleTestRun, AStartForAnotherTestWhileOneRunsIsRefused) {
    useAppliance("kettle");
    const RunCase insulation{"", Kind::Riso, "kettle", {"down", "down", "down"}, false, "", "", "", ""};
    start(insulation);
    ASSERT_TRUE(runUntil([&] { return !energisedNow().empty(); }, 5000));
    const std::vector<std::string> energised = energisedNow();
    MoxUiWindow* window = currentWindow();

    MoxVAController::getInstance()->gen(new EvVAStart(nullptr, 1));
    MoxRcdController::getInstance()->gen(new EvRcdStart(false));
    MoxRpeController::getInstance()->gen(new EvRpeStart(1));
    runFor(500);
    EXPECT_EQ(MoxVAController::getInstance()->getCurrentState(), idleStateOf(Kind::VA));
    EXPECT_EQ(MoxRcdController::getInstance()->getCurrentState(), 4);
    EXPECT_EQ(MoxRpeController::getInstance()->getCurrentState(), idleStateOf(Kind::Rpe));
    EXPECT_EQ(currentWindow(), window);
    EXPECT_EQ(energisedNow(), energised);

    ASSERT_TRUE(runToResult(Kind::Riso, 20000));
    expectAtRest(Kind::Riso);
    flushLog();
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - VA"), 0);

    // The instrument is free again.
    MoxVAController::getInstance()->gen(new EvVAStart(nullptr, 1));
    ASSERT_TRUE(runUntil([] { return MoxVAController::getInstance()->getCurrentState() != 5; }, 2000));
    ASSERT_TRUE(runToResult(Kind::VA, 30000));
    expectAtRest(Kind::VA);
    flushLog();
    EXPECT_EQ(counter("VelmorQT or TESSKA - VA"), 1);
}

// A test left at its prompt, when the user went back to the menus through the
// global keys, holds nothing: the next test starts as usual.
TEST_F(SingleTestRun, ATestLeftAtItsPromptDoesNotBlockTheNext) {
    MoxRcdController* rcd = MoxRcdController::getInstance();
    rcd->gen(new EvRcdStart(false));
    // At its prompt only once its start has run to the end on the framework's
    // thread: it leaves idle before it shows its window, and a menu opened in
    // between would be covered by that window and get none of the keys.
    ASSERT_TRUE(runUntil([&] { return rcd->getActiveState() == MoxRcdController::WaitForTestKey; }, 2000));
    ASSERT_NE(dynamic_cast<TesskaUiRcdResultsWindow*>(currentWindow()), nullptr);
    const RunCase insulation{"", Kind::Riso, "kettle", {"down", "down", "down"}, false, "", "", "", ""};
    useAppliance("kettle");
    start(insulation);
    ASSERT_TRUE(runUntil([] { return MoxRisoController::getInstance()->getCurrentState() != 5; }, 2000));
    ASSERT_TRUE(runToResult(Kind::Riso, 20000));
    EXPECT_EQ(resultCell(), "> 99.99 M\u03a9");
    expectAtRest(Kind::Riso);
}

}  // namespace controltest

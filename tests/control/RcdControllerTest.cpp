// The RCD controller on the simulated target with an RCD on the board: the
// full and the 30 mA sequences with a trip time per step, a failing step
// ending the sequence, the measurement's time-out, the polarity check, the
// user's aborts and a mains loss; after every end the board safe, keys and
// system functions back on and the controller idle. The user's part (the
// RCD's test button, resetting it after a trip) is played on the board.
#include <cmath>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "control/MoxRcdController.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "measurement/FUSE.h"
#include "measurement/RCDTest.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextTable.h"
#include "tests/control/SingleTestFixture.h"
#include "ui/tesska/TesskaUiRcdResultsWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace rcdcontrollertest {
namespace {

using Rcd = MoxRcdController;

std::string params(const char* type) {
    return std::string("Quick Test - Test Class: Unknown <--> Appliance Voltage: 230V <--> Expert Mode: OFF <--> ") +
           "Test Type: " + type;
}

// A cell such as "28.4 ms" in milliseconds.
double ms(const std::string& cell) {
    return std::stod(cell);
}

// How the event log stores a row with an error: the error's text around the message.
std::string errorRow(int error, const std::string& message, const std::string& parameters) {
    return std::to_string(error) + "| - " + utf8(lookupUiText(getErrorTextId(error))) + " - " + message + "|" +
           parameters;
}

class RcdControllerTest : public SingleTestTest {
protected:
    static Rcd* rcd() { return Rcd::getInstance(); }

    void useSequence(int sequence) { MoxConfiguration::getInstance().setRcdTestSequence(sequence); }
    // The RCD, resetting itself (or not) after a trip.
    void useRcd(const std::string& extra = "") {
        useAppliance("rcd-30ma");
        if (!extra.empty()) setAppliance(extra);
    }
    bool rcdOn() { return board->scenario().rcdOn; }
    void rcdSwitch(const char* how) {
        std::string answer;
        ASSERT_EQ(board->fault({"rcd", how}, &answer), 0) << answer;
    }

    // The window open and waiting for TEST, as after the menu's start event.
    void open() {
        rcd()->gen(new EvRcdStart(false));
        ASSERT_TRUE(runUntil([&] { return rcd()->getGlobalSubState() == Rcd::WaitForTestKey; }, 5000));
        EXPECT_TRUE(onScreen("Press TEST to start, Esc to abort."));
    }

    // The user at the RCD: presses its test button when asked (unless told
    // not to), switches it on again whenever it is waited for.
    bool act(bool pressButton) {
        const int sub = rcd()->getGlobalSubState();
        if (sub == Rcd::AwaitReset && !rcdOn()) rcdSwitch("reset");
        if (pressButton && sub == Rcd::Measuring && rcd()->getTestIndex() == 0 && rcdOn()) rcdSwitch("trip");
        return false;
    }
    // Runs the sequence to its end with the user's part played.
    bool runSequence(bool pressButton = true, int maxMs = 300000) {
        return runUntil(
            [&] {
                act(pressButton);
                return rcd()->getCurrentState() == Rcd::Idle && RCDTest::getInstance()->isIdle();
            },
            maxMs);
    }
    bool waitIdle(int ms = 60000) {
        return runUntil([&] { return rcd()->getCurrentState() == Rcd::Idle && RCDTest::getInstance()->isIdle(); }, ms);
    }
    // Runs with the user's part until the controller measures test `index`.
    bool runToMeasuring(int index, bool pressButton = true, int maxMs = 60000) {
        return runUntil(
            [&] {
                act(pressButton);
                return rcd()->getGlobalSubState() == Rcd::Measuring && rcd()->getTestIndex() == index;
            },
            maxMs);
    }

    TesskaUiRcdResultsWindow* window() { return dynamic_cast<TesskaUiRcdResultsWindow*>(currentWindow()); }
    std::string cell(int row, int column = 1) {
        PegLockGuard lock;
        auto* w = window();
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no window>";
        const PEGCHAR* t = w->getResultsTable()->GetCellText(row, column);
        return t != nullptr ? utf8(t) : std::string();
    }
    std::string line(int n) {
        PegLockGuard lock;
        auto* w = window();
        if (w == nullptr || w->getMessageLine(n) == nullptr) return "<no line>";
        const PEGCHAR* t = w->getMessageLine(n)->GetText();
        return t != nullptr ? utf8(t) : std::string();
    }

    void expectEndedSafely() {
        ASSERT_TRUE(waitIdle());
        runFor(200);
        EXPECT_EQ(rcd()->getCurrentState(), Rcd::Idle);
        EXPECT_EQ(rcd()->getGlobalSubState(), 0);
        EXPECT_TRUE(RCDTest::getInstance()->isIdle());
        EXPECT_TRUE(energisedNow().empty());
        EXPECT_TRUE(KeypadAccess::keysEnabled());
        EXPECT_TRUE(FUSE::isEnabled());
        EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled());
    }
};

// ------------------------------------------------------------------ whole sequences

TEST_F(RcdControllerTest, TheFullSequenceTimesEveryStepAndPassesTheAsset) {
    useSequence(2);
    useRcd();
    open();
    EXPECT_EQ(cell(0, 2), "Pass/Fail");
    EXPECT_EQ(cell(1, 2), "> 2000ms");
    EXPECT_EQ(cell(2, 2), "< 300ms");
    EXPECT_EQ(cell(3, 2), "< 40ms");
    tap("test");
    ASSERT_TRUE(runSequence());
    expectEndedSafely();

    EXPECT_EQ(line(1), "Asset PASSED");
    EXPECT_EQ(cell(0), "Pass");
    EXPECT_EQ(cell(1), "> 2000ms");
    // The board's device: about 25 ms at the rated current, 12 ms at five times.
    EXPECT_NEAR(ms(cell(2)), 25.0, 4.0) << cell(2);
    EXPECT_NEAR(ms(cell(3)), 12.0, 4.0) << cell(3);
    EXPECT_EQ(cell(2).substr(cell(2).size() - 3), " ms");
    EXPECT_EQ(line(0).rfind("5 x I at 180\u00b0 trip test:", 0), 0u) << line(0);

    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - RCD|" + params("Full")});
    EXPECT_TRUE(systemLog().empty());
    EXPECT_EQ(counter("VelmorQT or TESSKA - RCD Full"), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
}

TEST_F(RcdControllerTest, The30mASequenceRunsTheButtonAndTheRatedCurrentBothWays) {
    useSequence(1);
    useRcd();
    open();
    EXPECT_EQ(cell(0, 2), "Pass/Fail");
    EXPECT_EQ(cell(1, 2), "< 300ms");
    tap("test");
    ASSERT_TRUE(runSequence());
    expectEndedSafely();
    EXPECT_EQ(line(1), "Asset PASSED");
    EXPECT_EQ(cell(0), "Pass");
    EXPECT_NEAR(ms(cell(1)), 25.0, 4.0) << cell(1);
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - RCD|" + params("30mA")});
    EXPECT_EQ(counter("VelmorQT or TESSKA - RCD 30mA"), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - RCD Full"), 0);
}

// A failing step ends the sequence: its row shows why, the later rows stay
// empty and the asset fails.
struct FailCase {
    const char* name;
    const char* device;  // scenario lines for the RCD
    int failingRow;
    const char* lineStart;            // line 0 starts so
    bool tripsShown;                  // the cell shows a time (else "No Trip")
    const char* reference = nullptr;  // the screen at the end, as this reference image
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class RcdFailTest : public RcdControllerTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(RcdFailTest, StopsTheSequenceAtTheFailingStep) {
    const FailCase& c = GetParam();
    useSequence(2);
    useRcd(c.device);
    open();
    tap("test");
    ASSERT_TRUE(runSequence());
    expectEndedSafely();
    EXPECT_EQ(line(1), "Asset FAILED");
    EXPECT_EQ(line(0).rfind(c.lineStart, 0), 0u) << line(0);
    const std::string failed = cell(c.failingRow);
    if (c.tripsShown) {
        EXPECT_EQ(failed.substr(failed.size() - 2), "ms") << failed;
        EXPECT_NE(failed, "> 2000ms");
        EXPECT_EQ(line(0).find("No Trip"), std::string::npos) << line(0);
    } else {
        EXPECT_EQ(failed, "No Trip");
        EXPECT_NE(line(0).find("No Trip"), std::string::npos) << line(0);
    }
    for (int row = c.failingRow + 1; row < 4; ++row) EXPECT_EQ(cell(row), "") << row;
    if (c.reference != nullptr) expectMatchesReference(c.reference, PegRect(0, 0, 319, 239));
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - RCD|" + params("Full")});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RcdFailTest,
    ::testing::Values(
        // Half the rated current must not trip it.
        FailCase{"HalfCurrentTrips", "rcd_trip_fraction = 0.4\n", 1, "\u00bd x I trip test:", true},
        // A trip at or after the limit is no trip within it: "No Trip".
        FailCase{"RatedCurrentTooSlow", "rcd_trip_ms_1x = 310\n", 2, "1 x I at 0\u00b0 trip test:", false,
                 "rcd_results_no_trip"},
        FailCase{"RatedCurrentNeverTrips", "rcd_trip_fraction = 10\n", 2, "1 x I at 0\u00b0 trip test:", false}),
    [](const auto& i) { return std::string(i.param.name); });

// A device that trips at half its current, but only after 2 s, passes that
// step and is left open: the rated-current step, which needs no reset of its
// own, waits for the user to reset it instead of finding it off (error 79).
TEST_F(RcdControllerTest, AHalfCurrentTripPastTwoSecondsAsksForTheResetBeforeTheRatedCurrent) {
    useSequence(2);
    useRcd("rcd_trip_fraction = 0.3\n" + std::string("rcd_trip_ms_1x = 2005\nrcd_trip_ms_5x = 2005\n"));
    open();
    tap("test");
    ASSERT_TRUE(runToMeasuring(1));
    ASSERT_TRUE(runUntil([&] { return rcd()->getTestIndex() == 2; }, 20000));
    runFor(200);
    EXPECT_EQ(rcd()->getGlobalSubState(), Rcd::AwaitReset);
    EXPECT_FALSE(rcdOn());
    EXPECT_EQ(cell(1), "> 2000ms");
    EXPECT_EQ(line(1), utf8(lookupUiText(202)));
    // Reset, the rated current is measured: this device is too slow for it.
    rcdSwitch("reset");
    ASSERT_TRUE(runSequence());
    expectEndedSafely();
    EXPECT_EQ(line(1), "Asset FAILED");
    EXPECT_EQ(cell(2), "No Trip");
}

// An RCD switched off after its reset, before a test's current: no test
// was made, so the state is the answer, never a time or "No Trip".
TEST_F(RcdControllerTest, AnRcdFoundOpenWhenItsCurrentIsDueEndsWithError79) {
    useSequence(2);
    useRcd();
    open();
    tap("test");
    ASSERT_TRUE(runToMeasuring(2));
    rcdSwitch("trip");
    ASSERT_TRUE(runSequence());
    expectEndedSafely();
    EXPECT_EQ(line(1), "ERROR 79 - Incorrect RCD state");
    EXPECT_EQ(cell(1), "> 2000ms");
    EXPECT_EQ(cell(2), "");
    flushLog();
    EXPECT_EQ(generalLog(),
              (std::vector<std::string>{"|Test Started - RCD|" + params("Full"), errorRow(79, "RCD", params("Full"))}));
}

// The verdict of a whole sequence on a 50 Hz and a 60 Hz supply, with
// devices a millisecond either side of each limit and one that never trips.
struct SupplyCase {
    const char* name;
    double hertz;
    int sequence;
    std::string device;
    int failingRow;                      // -1: the asset passes
    const char* halfCell = "";           // the half-current row's cell (full sequence), when not empty
    const char* failedCell = "No Trip";  // the failing row's cell
};

void PrintTo(const SupplyCase& c, std::ostream* os) {
    *os << c.name;
}

class RcdSupplyTest : public RcdControllerTest, public ::testing::WithParamInterface<SupplyCase> {};

TEST_P(RcdSupplyTest, JudgesEveryStepRightOnItsSupply) {
    const SupplyCase& c = GetParam();
    useSequence(c.sequence);
    useRcd(c.device);
    useSupply(230.0, c.hertz, 230, static_cast<int>(c.hertz));
    open();
    tap("test");
    ASSERT_TRUE(runSequence());
    expectEndedSafely();
    // Measured on the supply the row names (most verdicts below are the same on either).
    EXPECT_NEAR(RCDTest::getInstance()->getMainsFrequency(), c.hertz, 0.1);
    EXPECT_EQ(line(1), c.failingRow < 0 ? "Asset PASSED" : "Asset FAILED");
    if (c.failingRow >= 0) {
        EXPECT_EQ(cell(c.failingRow), c.failedCell);
        for (int row = 1; row < c.failingRow; ++row) EXPECT_NE(cell(row), "") << row;
    }
    if (*c.halfCell != '\0') {
        EXPECT_EQ(cell(1), c.halfCell);
    }
}

std::string sameAtEveryCurrent(int ms) {
    return "rcd_trip_ms_1x = " + std::to_string(ms) + "\nrcd_trip_ms_5x = " + std::to_string(ms) + "\n";
}

INSTANTIATE_TEST_SUITE_P(Supplies, RcdSupplyTest,
                         ::testing::Values(
                             // A sound device holds at half its current on either supply (at 60 Hz
                             // its 101 cycles once lasted 1.68 s and read as a trip within 2 s).
                             SupplyCase{"SoundDevice50", 50.0, 2, "", -1, "> 2000ms"},
                             SupplyCase{"SoundDevice60", 60.0, 2, "", -1, "> 2000ms"},
                             // One that never trips fails the rated current (at 60 Hz its 16
                             // cycles once ended at 267 ms and read as a trip within 300 ms).
                             SupplyCase{"NeverTrips50", 50.0, 2, "rcd_trip_fraction = 10\n", 2, "> 2000ms"},
                             SupplyCase{"NeverTrips60", 60.0, 1, "rcd_trip_fraction = 10\n", 1},
                             SupplyCase{"RatedJustUnder50", 50.0, 1, sameAtEveryCurrent(299), -1},
                             SupplyCase{"RatedJustOver50", 50.0, 1, sameAtEveryCurrent(301), 1},
                             SupplyCase{"RatedJustUnder60", 60.0, 1, sameAtEveryCurrent(299), -1},
                             SupplyCase{"RatedJustOver60", 60.0, 1, sameAtEveryCurrent(301), 1},
                             SupplyCase{"FiveTimesJustUnder50", 50.0, 2, sameAtEveryCurrent(39), -1},
                             SupplyCase{"FiveTimesJustOver50", 50.0, 2, sameAtEveryCurrent(41), 3},
                             SupplyCase{"FiveTimesJustUnder60", 60.0, 2, sameAtEveryCurrent(39), -1},
                             SupplyCase{"FiveTimesJustOver60", 60.0, 2, sameAtEveryCurrent(41), 3},
                             // Tripping at half its current: within 2 s fails; after 2 s passes
                             // that step, and the rated current waits for the RCD's reset (then
                             // the device is too slow for it).
                             SupplyCase{"HalfJustUnder60", 60.0, 2,
                                        "rcd_trip_fraction = 0.3\n" + sameAtEveryCurrent(1999), 1, "", "1999.5ms"},
                             SupplyCase{"HalfJustOver60", 60.0, 2,
                                        "rcd_trip_fraction = 0.3\n" + sameAtEveryCurrent(2001), 2, "> 2000ms"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RcdControllerTest, TheButtonNeverPressedFailsAfterTheTimeOut) {
    useSequence(2);
    useRcd();
    open();
    tap("test");
    ASSERT_TRUE(runToMeasuring(0, false));
    // Not yet after 119 s.
    runUntil([&] { return false; }, 119000);
    EXPECT_EQ(rcd()->getGlobalSubState(), Rcd::Measuring);
    ASSERT_TRUE(runSequence(false, 5000));
    expectEndedSafely();
    EXPECT_EQ(cell(0), "Fail");
    EXPECT_EQ(cell(1), "");
    EXPECT_EQ(line(1), "Asset FAILED");
}

TEST_F(RcdControllerTest, TestInIdleOpensTheTestAgain) {
    useSequence(1);
    useRcd();
    open();
    tap("test");
    ASSERT_TRUE(runSequence());
    expectEndedSafely();
    tap("test");
    ASSERT_TRUE(runUntil([&] { return rcd()->getGlobalSubState() == Rcd::WaitForTestKey; }, 5000));
    EXPECT_EQ(cell(0), "");
    tap("test");
    ASSERT_TRUE(runSequence());
    expectEndedSafely();
    flushLog();
    EXPECT_EQ(generalLog().size(), 2u);
    EXPECT_EQ(counter("VelmorQT or TESSKA - RCD 30mA"), 2);
}

// ------------------------------------------------------------------ polarity

TEST_F(RcdControllerTest, AReversedSupplyEndsBeforeTheRcdTestAndTheUserCanLeaveTheMessage) {
    useSequence(2);
    useRcd();
    useSupply(230.0, 50.0, 230, 50, false, "reversed");
    open();
    tap("test");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(currentWindow()->getTabTextId(), 201);  // "RCD polarity warning"
    EXPECT_TRUE(onScreen("Reverse instrument power supply"));
    EXPECT_NE(dynamic_cast<MoxUiMessageWindow*>(currentWindow()), nullptr);
    expectEndedSafely();
    // Nothing reached the RCD test: nothing was ever switched on.
    EXPECT_TRUE(board->energised().empty());
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - RCD|" + params("Full")});

    // Esc and home leave through the window manager to the family's main menu.
    tesskaMainMenu->take();
    tap("esc");
    tap("home");
    EXPECT_EQ(tesskaMainMenu->take(), (std::vector<int>{EvMoxUiBack::Id, EvMoxUiMainMenu::Id}));
    EXPECT_EQ(rcd()->getCurrentState(), Rcd::Idle);
}

// ------------------------------------------------------------------ aborts

struct AbortCase {
    const char* name;
    int atSubState;
    const char* key;
};

class RcdUserAbortTest : public RcdControllerTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(RcdUserAbortTest, StopsTheTestShowsUserAbortedAndLogsNothing) {
    const AbortCase& c = GetParam();
    useSequence(2);
    useRcd();
    open();
    tap("test");
    ASSERT_TRUE(runUntil(
        [&] {
            act(false);
            return rcd()->getGlobalSubState() == c.atSubState;
        },
        60000));
    tap(c.key);
    expectEndedSafely();
    EXPECT_EQ(line(1), utf8(lookupUiText(getErrorTextId(36))));
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - RCD|" + params("Full")});
    EXPECT_TRUE(systemLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, RcdUserAbortTest,
                         ::testing::Values(AbortCase{"EscWhileMeasuring", Rcd::Measuring, "esc"},
                                           AbortCase{"TestWhileMeasuring", Rcd::Measuring, "test"},
                                           AbortCase{"EscWhileAwaitingTheReset", Rcd::AwaitReset, "esc"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RcdControllerTest, AnAbortByTheTestIsShownAndLoggedInBothLogs) {
    useSequence(2);
    useRcd("iec_mains = yes\n");
    open();
    tap("test");
    ASSERT_TRUE(runUntil([&] { return rcd()->getCurrentState() != Rcd::Global; }, 30000));
    expectEndedSafely();
    EXPECT_EQ(line(1), utf8(lookupUiText(getErrorTextId(70))));
    flushLog();
    const std::vector<std::string> general = generalLog();
    ASSERT_EQ(general.size(), 2u);
    EXPECT_EQ(general[1], errorRow(70, "RCD", params("Full")));
    EXPECT_EQ(systemLog(), std::vector<std::string>{errorRow(70, "RCD", params("Full"))});
}

TEST_F(RcdControllerTest, LeavingWhileTheTestRunsStopsItSafely) {
    useSequence(2);
    useRcd();
    open();
    tap("test");
    ASSERT_TRUE(runToMeasuring(1));
    ASSERT_FALSE(energisedNow().empty());
    // The main menu moves on (a hot key), telling this controller to go back.
    rcd()->gen(new EvMoxUiBack());
    expectEndedSafely();
}

TEST_F(RcdControllerTest, AMainsLossStopsTheRunSafelyAndTheKeysComeBackWithTheMains) {
    auto* pd = MoxPowerDownController::getInstance();
    uitest::Recorder menu;
    pd->setReceivers(&menu, &menu);
    ASSERT_TRUE(pd->gen(new EvMoxPowerDownStart()));
    ASSERT_TRUE(runUntil([&] { return pd->isWatchingMains(); }, 1000));
    useSequence(2);
    useRcd();
    open();
    tap("test");
    ASSERT_TRUE(runToMeasuring(1));
    ASSERT_FALSE(energisedNow().empty());

    setMains(false);
    ASSERT_TRUE(waitIdle());
    runFor(200);
    EXPECT_TRUE(energisedNow().empty());
    EXPECT_EQ(line(1), utf8(lookupUiText(getErrorTextId(36))));
    EXPECT_TRUE(RCDTest::getInstance()->isIdle());

    setMains(true);
    ASSERT_TRUE(runUntil([&] { return !pd->getSystemFunctionsDisabled(); }, 10000));
    expectEndedSafely();
    pd->setReceivers(nullptr, nullptr);
}

// ------------------------------------------------------------------ judging

// The pass rule of each kind of entry, on the measured seconds as they
// stand: a trip on the limit fails, and so does one that rounding down to a
// tenth of a second would pull under the limit (45 ms against 40 ms).
struct JudgeCase {
    const char* name;
    int testCode;
    double limit;
    double tripTime;
    int status;
    bool passes;
};

class RcdJudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(RcdJudgeTest, JudgesTheTripTimeAgainstTheLimit) {
    const JudgeCase& c = GetParam();
    const Rcd::Entry e{c.testCode, 1, c.tripTime, 0, 0, c.limit};
    EXPECT_EQ(Rcd::passes(e, c.status), c.passes);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RcdJudgeTest,
    ::testing::Values(
        JudgeCase{"ButtonOpened", 1, 0.0, 0.0, 2, true}, JudgeCase{"ButtonStillClosed", 1, 0.0, 0.0, 1, false},
        JudgeCase{"HalfNoTrip", 2, 2.0, 0.0, 0, true}, JudgeCase{"HalfTripsAfterTheLimit", 2, 2.0, 2.02, 0, true},
        JudgeCase{"HalfTripsOnTheLimit", 2, 2.0, 2.0, 0, false}, JudgeCase{"HalfTrips", 2, 2.0, 0.5, 0, false},
        JudgeCase{"RatedInside", 4, 0.3, 0.2999, 0, true}, JudgeCase{"RatedOnTheLimit", 5, 0.3, 0.3, 0, false},
        JudgeCase{"RatedJustAfter", 4, 0.3, 0.3049, 0, false}, JudgeCase{"RatedNoTrip", 5, 0.3, 0.0, 0, false},
        JudgeCase{"FiveTimesInside", 6, 0.04, 0.0399, 0, true},
        JudgeCase{"FiveTimesOnTheLimit", 7, 0.04, 0.04, 0, false},
        JudgeCase{"FiveTimesTooSlow", 6, 0.04, 0.045, 0, false}, JudgeCase{"UnknownCode", 3, 0.3, 0.01, 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace rcdcontrollertest
}  // namespace controltest

// Whole runs of the smaller family's groups on the board's appliances: the
// table, the keys at the pauses, the verdict, the rows' colours, the start
// rows and counters read back from the event log, and the board safe after.
#include "tests/flows/tesskagroup/TesskaGroupFixture.h"

namespace tesskagroup {
// The names of this file alone: its binary compiles it in one unit with others.
namespace groupruntest {
namespace {

// One letter per table row keeps the expected results short: {P, F, N, N} is a group whose second
// test failed and whose last two were never reached.
constexpr int P = TG::RowPassed;
constexpr int F = TG::RowFailed;
constexpr int N = TG::RowPending;

// One group run and what it must leave behind. rows covers the whole table, while started names
// just the tests that began, in order, so a group that fails early has fewer names than rows: the
// leaky heater expects {P, F, N, N} but two names.
struct RunCase {
    const char* name;
    const char* model;
    const char* appliance;  // a preset, or scenario lines
    int applianceClass;
    bool iecLead;
    const char* key;  // answers the pauses
    bool passed;
    std::vector<int> rows;
    std::vector<std::string> started;
    int pauses;  // answered before and in tests
};

class GroupRun : public TesskaGroupTest, public ::testing::WithParamInterface<RunCase> {};

// Sets up the model and appliance, checks that the group waits for TEST, runs it to its end with
// the case's key at the pauses, and then compares the screen, the rows and the event log with the
// case.
TEST_P(GroupRun, ReachesItsVerdictWithItsLogRows) {
    const RunCase& c = GetParam();
    useModel(c.model);
    // An equals sign tells scenario lines from a preset's name: "extension-lead" has none, "class
    // = lead" has one.
    if (std::string(c.appliance).find('=') == std::string::npos) {
        useAppliance(c.appliance);
    } else {
        useAppliance("none");
        setAppliance(c.appliance);
    }
    start(c.applianceClass, c.iecLead);
    // A group refused at its start never waits for TEST, so this stops the case here and prints
    // the state, the error and the message line.
    ASSERT_TRUE(at(TG::WaitForTestKey)) << "state " << tg()->getActiveState() << ", error " << tg()->getGroupError()
                                        << ": " << line(1);
    EXPECT_TRUE(energisedNow().empty()) << "nothing runs before TEST";
    tap("test");
    ASSERT_TRUE(runToEnd(c.key));

    EXPECT_EQ(tg()->isGroupPassed(), c.passed);
    EXPECT_EQ(line(1), c.passed ? "Asset PASSED" : "Asset FAILED");
    EXPECT_EQ(rowStatuses(), c.rows);
    // The load and leakage tests pause before they run. A passing kettle therefore has two pauses,
    // the drill, which has no leakage row, has one, and a group that fails before the load has
    // none.
    EXPECT_EQ(answeredPauses, c.pauses);
    expectRunEndedSafely();

    flushLog();
    // The names are those of the log, not of the test object: the Halvet case runs continuity and
    // still expects "Earth Bond".
    EXPECT_EQ(startedTests(), c.started);
    // The group counts once however many tests it ran, while the next counter grows with each
    // started test: a passing kettle gives 1 and 4, the open earth 1 and 1.
    EXPECT_EQ(counter("TESSKA - Test Group Tests"), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), static_cast<int>(c.started.size()));
    // The group's results are shown and logged, never stored: no row of any
    // other kind than the starts (and the pauses' rows).
    for (const std::string& r : systemLog()) ADD_FAILURE() << "system log row " << r;
}

const std::string kLeadLines = "class = lead\nconnected = yes\nearth_resistance = 0.3\ninsulation_resistance = 100e6\n";

// In the failing cases the first failed test ends the group, so the rows after F stay N. The two
// plain kettle cases differ in model and in the key that answers the pauses, TEST or OK, and must
// end alike.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupRun,
    ::testing::Values(
        RunCase{"ClassIKettlePasses",
                "Dorvan",
                "kettle",
                1,
                false,
                "test",
                true,
                {P, P, P, P},
                {"Earth Bond", "Insulation", "VA", "Differential Leakage"},
                2},
        RunCase{"ClassIKettleAnsweredWithOk",
                "Brisol",
                "kettle",
                1,
                false,
                "enter",
                true,
                {P, P, P, P},
                {"Earth Bond", "Insulation", "VA", "Differential Leakage"},
                2},
        RunCase{"ClassIOpenEarthFailsAtTheBond",
                "Dorvan",
                "open-earth",
                1,
                false,
                "test",
                false,
                {F, N, N, N},
                {"Earth Bond"},
                0},
        RunCase{"ClassILowInsulationFailsThere",
                "Dorvan",
                "leaky-heater",
                1,
                false,
                "test",
                false,
                {P, F, N, N},
                {"Earth Bond", "Insulation"},
                0},
        RunCase{"ClassIHalvetRunsContinuityLoggedAsBond",
                "Halvet",
                "kettle",
                1,
                false,
                "test",
                true,
                {P, P, P, P},
                {"Earth Bond", "Insulation", "VA", "Differential Leakage"},
                2},
        RunCase{"ClassIIDrillPasses", "Dorvan", "drill", 2, false, "test", true, {P, P}, {"Insulation", "VA"}, 1},
        RunCase{"IecLeadPasses",
                "Dorvan",
                "extension-lead",
                1,
                true,
                "test",
                true,
                {P, P, P},
                {"IEC Polarity", "Earth Bond", "Insulation"},
                0},
        RunCase{"IecLeadReversedFailsAtPolarity",
                "Dorvan",
                "class = lead\nconnected = yes\nearth_resistance = 0.3\ninsulation_resistance = 100e6\n"
                "polarity = reversed\n",
                1,
                true,
                "test",
                false,
                {F, N, N},
                {"IEC Polarity"},
                0}),
    testsupport::CaseName());

// ---- the start rows and counters ---------------------------------------------------

TEST_F(TesskaGroupTest, TheStartRowsCarryTheGroupsParametersAndCountEachTest) {
    useAppliance("kettle");
    setUserSettings(1);  // expert mode, as the rows say
    // Type 2 must appear as 25A in the bond's row and counter, and insulation type 1 on the next
    // line as 250V. They are set before the start, so the run has them from its beginning.
    MoxConfiguration::getInstance().setCiRpeType(2);
    MoxConfiguration::getInstance().setCiRisoType(1);
    start(1, false);
    tap("test");
    ASSERT_TRUE(runToEnd());
    flushLog();
    // The general log also holds rows of other kinds, such as those of the pauses, so the start
    // rows are picked out. Comparing the whole list then checks their order and that there is no
    // extra one.
    std::vector<std::string> starts;
    for (const std::string& r : generalLog())
        if (r.find("Test Started") != std::string::npos) starts.push_back(r);
    EXPECT_EQ(starts,
              (std::vector<std::string>{
                  logRow(0, "Test Started - Earth Bond", groupParams("1   ", "230V", "<--> Test Type: 25A", true)),
                  logRow(0, "Test Started - Insulation", groupParams("1   ", "230V", "<--> Test Type: 250V", true)),
                  logRow(0, "Test Started - VA", groupParams("1   ", "230V", "", true)),
                  logRow(0, "Test Started - Differential Leakage", groupParams("1   ", "230V", "", true)),
              }));
    // Bond and insulation have their type in the counter's name; load and leakage have none, just
    // as their rows carry no test type.
    EXPECT_EQ(counter("TESSKA Group - Earth Bond 25A"), 1);
    EXPECT_EQ(counter("TESSKA Group - Insulation 250V"), 1);
    EXPECT_EQ(counter("TESSKA Group - VA"), 1);
    EXPECT_EQ(counter("TESSKA Group - Differential Leakage"), 1);
    EXPECT_EQ(counter("TESSKA - Test Group Tests"), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 4);
}

// The class passed is 1, as for the kettle, yet the rows must say EXT: the lead flag decides the
// field. It is padded to four characters, like "1   ".
TEST_F(TesskaGroupTest, TheIecLeadsRowsSayExt) {
    useAppliance("extension-lead");
    start(1, true);
    tap("test");
    ASSERT_TRUE(runToEnd());
    flushLog();
    EXPECT_TRUE(contains(generalLog(), logRow(0, "Test Started - IEC Polarity", groupParams("EXT ", "230V"))));
    EXPECT_TRUE(contains(generalLog(),
                         logRow(0, "Test Started - Earth Bond", groupParams("EXT ", "230V", "<--> Test Type: 10A"))));
    EXPECT_EQ(counter("TESSKA Group - IEC Polarity"), 1);
}

// ---- what the table shows ----------------------------------------------------------

TEST_F(TesskaGroupTest, TheClassITableShowsRowsLimitsAndThePrompt) {
    useAppliance("kettle");
    start(1, false);
    ASSERT_TRUE(at(TG::WaitForTestKey));
    EXPECT_EQ(tab(), "Class I Results");
    EXPECT_EQ(rowHeadings(), (std::vector<std::string>{"Bond", "Ins.", "Load", "Ipe"}));
    // Column 2 holds the limit, where the other tests read the measured value from column 1.
    EXPECT_EQ(cell(0, 2), "\u2264  0.2 \u03a9");
    EXPECT_EQ(line(1), "Attach probe and press TEST to start");
    EXPECT_EQ(tg()->getSupplyVoltageCode(), 1);
    // The run has not begun: Esc leaves through the window manager.
    EXPECT_EQ(tg()->getActiveState(), TG::WaitForTestKey);
}

TEST_F(TesskaGroupTest, LoadAndLeakageWarnAndWaitBeforeTheyRun) {
    useAppliance("kettle");
    start(1, false);
    tap("test");
    // The pauses are answered by hand here instead of by runToEnd(), so that the warning, the
    // outputs and the rows can be looked at while the group waits.
    ASSERT_TRUE(runUntil([] { return at(TG::PausedBeforeTest); }, 60000));
    // Tests are counted from 0, so 2 is the load and 3 the leakage test.
    EXPECT_EQ(tg()->getCurrentTest(), 2);
    EXPECT_EQ(warningText(), "Asset will operate. Ensure asset is safe.|Press OK to continue.");
    EXPECT_TRUE(energisedNow().empty()) << "the load is not on before OK";
    EXPECT_EQ(rowStatuses(), (std::vector<int>{P, P, N, N}));
    tap("enter");
    // The test number is part of the condition because the group may still be at the load's pause
    // just after the key, and the state alone would match at once.
    ASSERT_TRUE(runUntil([] { return at(TG::PausedBeforeTest) && tg()->getCurrentTest() == 3; }, 60000));
    EXPECT_EQ(warningText(), "Asset will operate. Ensure asset is safe.|Press OK to continue.");
    tap("test");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(line(1), "Asset PASSED");
}

TEST_F(TesskaGroupTest, TestInIdleRepeatsTheSameGroup) {
    useAppliance("drill");
    start(2, false);
    tap("test");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(line(1), "Asset PASSED");
    tap("test");  // the finished window: the same group again
    // The repeat goes back to waiting for TEST instead of running straight on, so a second tap is
    // needed below. Class, headings and rows are checked in between, while the new table is still
    // all pending.
    ASSERT_TRUE(runUntil([] { return at(TG::WaitForTestKey); }, 5000));
    EXPECT_EQ(tg()->getApplianceClass(), 2);
    EXPECT_EQ(rowHeadings(), (std::vector<std::string>{"Ins.", "Load"}));
    EXPECT_EQ(rowStatuses(), (std::vector<int>{N, N}));
    tap("test");
    ASSERT_TRUE(runToEnd());
    flushLog();
    // Both runs count, the first and its repeat.
    EXPECT_EQ(counter("TESSKA - Test Group Tests"), 2);
}

// Back in idle (the main menu leaving its menus) is not answered: nothing
// would make the menu jump.
TEST_F(TesskaGroupTest, BackInIdleSendsNothing) {
    useAppliance("drill");
    start(2, false);
    tap("test");
    ASSERT_TRUE(runToEnd());
    // Empties the recorder of anything the run itself sent, so that what is found below can come
    // from the two events alone.
    tesskaMainMenu->take();
    tg()->gen(new EvMoxUiBack());
    tg()->gen(new EvMoxUiMainMenu());
    // Nothing is expected to happen, so there is no state to wait for; a fixed time gives an
    // answer the chance to appear.
    runFor(50);
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    EXPECT_EQ(tg()->getCurrentState(), TG::Idle);
}

// A class the menu never sends ends the run silently, without a window.
TEST_F(TesskaGroupTest, AClassOutsideOneAndTwoOpensNothing) {
    // 0 and 3 are the neighbours of the valid classes 1 and 2, and -1 stands for negative values.
    for (int cls : {0, 3, -1}) {
        // Idle is also the state before the event, so it proves little alone; the unchanged window
        // pointer shows that no results window was opened.
        MoxUiWindow* before = currentWindow();
        tg()->gen(new EvTGStart(cls, false));
        runFor(50);
        EXPECT_EQ(tg()->getCurrentState(), TG::Idle) << cls;
        EXPECT_EQ(currentWindow(), before) << cls;
    }
}

}  // namespace
}  // namespace groupruntest
}  // namespace tesskagroup

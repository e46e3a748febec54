// The group tables: tests left out by their time setting (999), the PE
// question, the titles, limits and warnings by the instrument's sockets,
// and every field of an entry written afresh on each build.
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/OperationTest.h"
#include "measurement/PolarityTest.h"
#include "tests/flows/tesskagroup/TesskaGroupFixture.h"

namespace tesskagroup {
// The names of this file alone: its binary compiles it in one unit with others.
namespace grouptabletest {
namespace {

// ---- settings at 999 ------------------------------------------------------------------

struct OffCase {
    const char* name;
    int applianceClass;
    std::vector<int> off;  // settings switched off: 1 RPE, 2 RISO, 3 VA, 4 IPE (class II: 2 RISO, 3 VA)
    // Expected headings from the top row down. The list's length is also the expected test count,
    // and an empty list sends the case down the empty-table branch.
    std::vector<std::string> rows;
    const char* prompt;  // message line 1 when the table opens
};

// The fixture's SetUp gives every test a time of 1, so a case differs from the full table only by
// what its off list switches off.
class SettingOff : public TesskaGroupTest, public ::testing::WithParamInterface<OffCase> {};

// Switches the listed settings off, starts the group as the main menu does, then compares the
// rows, the count and the opening prompt. A case with rows must end up waiting for TEST. A case
// without rows has to show that TEST does nothing and that back still ends the run.
TEST_P(SettingOff, LeavesItsTestOutOfTheTable) {
    const OffCase& c = GetParam();
    MoxConfiguration& s = MoxConfiguration::getInstance();
    for (int which : c.off) {
        if (c.applianceClass == 1) {
            if (which == 1) s.setCiRpeTime(TG::kTestOff);
            if (which == 2) s.setCiRisoTime(TG::kTestOff);
            if (which == 3) s.setCiVaTime(TG::kTestOff);
            if (which == 4) s.setCiIpeTime(TG::kTestOff);
        } else {
            // Class II has its own settings and no bond or leakage row, so 1 or 4 in a class II
            // case would switch nothing off.
            if (which == 2) s.setCiiRisoTime(TG::kTestOff);
            if (which == 3) s.setCiiVaTime(TG::kTestOff);
        }
    }
    // The times and the appliance have to be in place before start(), which returns with the table
    // already built and shown.
    useAppliance(c.applianceClass == 1 ? "kettle" : "drill");
    start(c.applianceClass, false);
    EXPECT_EQ(rowHeadings(), c.rows);
    EXPECT_EQ(tg()->getTestCount(), static_cast<int>(c.rows.size()));
    EXPECT_LE(tg()->getTestCount(), TG::kMaxTests);
    EXPECT_EQ(line(1), c.prompt);
    if (c.rows.empty()) {
        // The empty table stays: TEST starts nothing, back leaves.
        EXPECT_EQ(tg()->getActiveState(), TG::TableShown);
        // The state is checked again after the key, together with the board's outputs, so a TEST
        // key that started something would show up in either.
        tap("test");
        EXPECT_EQ(tg()->getActiveState(), TG::TableShown);
        EXPECT_TRUE(energisedNow().empty());
        // The event is only queued here; waitIdle() lets the controller process it before the
        // end-of-run checks look at the board.
        tg()->gen(new EvMoxUiBack());
        ASSERT_TRUE(waitIdle(2000));
        expectRunEndedSafely();
        return;
    }
    EXPECT_EQ(tg()->getActiveState(), TG::WaitForTestKey);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingOff,
    ::testing::Values(
        OffCase{"ClassIAllOn", 1, {}, {"Bond", "Ins.", "Load", "Ipe"}, "Attach probe and press TEST to start"},
        OffCase{"ClassIBondOff", 1, {1}, {"Ins.", "Load", "Ipe"}, ""},
        OffCase{"ClassIInsulationOff", 1, {2}, {"Bond", "Load", "Ipe"}, "Attach probe and press TEST to start"},
        OffCase{"ClassILoadOff", 1, {3}, {"Bond", "Ins.", "Ipe"}, "Attach probe and press TEST to start"},
        OffCase{"ClassILeakageOff", 1, {4}, {"Bond", "Ins.", "Load"}, "Attach probe and press TEST to start"},
        OffCase{"ClassIOnlyLeakage", 1, {1, 2, 3}, {"Ipe"}, ""}, OffCase{"ClassIAllOff", 1, {1, 2, 3, 4}, {}, ""},
        OffCase{"ClassIIAllOn", 2, {}, {"Ins.", "Load"}, "Attach probe and press TEST to start"},
        OffCase{"ClassIIInsulationOff", 2, {2}, {"Load"}, ""},
        OffCase{"ClassIILoadOff", 2, {3}, {"Ins."}, "Attach probe and press TEST to start"},
        OffCase{"ClassIIAllOff", 2, {2, 3}, {}, ""}),
    testsupport::CaseName());

// Goes further than the table check: the whole group runs, and the log has to show that the
// insulation test was not started.
TEST_F(TesskaGroupTest, ATestSwitchedOffNeverRuns) {
    MoxConfiguration::getInstance().setCiRisoTime(TG::kTestOff);
    useAppliance("kettle");
    start(1, false);
    tap("test");
    // TEST was tapped once to begin; runToEnd() then answers each pause before or inside a test
    // with TEST until the controller is idle.
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(line(1), "Asset PASSED");
    // The started tests are read from the general log, so it is flushed before the rows are looked
    // up.
    flushLog();
    // The log uses the tests' own names, not the row headings: Bond, Load and Ipe appear here as
    // Earth Bond, VA and Differential Leakage.
    EXPECT_EQ(startedTests(), (std::vector<std::string>{"Earth Bond", "VA", "Differential Leakage"}));
}

// ---- the keypad's row names -----------------------------------------------------------

TEST_F(TesskaGroupTest, TheInternationalKeypadShowsTheSymbolNames) {
    useModel("Dorvan", 0);
    start(1, false);
    EXPECT_EQ(rowHeadings(), (std::vector<std::string>{"Rpe", "Riso", "VA", "Ipe"}));
    tg()->gen(new EvMoxUiBack());
    ASSERT_TRUE(waitIdle(2000));
    // The second group can start only after the first has gone back to idle. It has a tab title of
    // its own, puts polarity first and has neither a load nor a leakage row.
    start(1, true);
    EXPECT_EQ(tab(), "IEC Lead");
    EXPECT_EQ(rowHeadings(), (std::vector<std::string>{"IEC Polarity", "Rpe", "Riso"}));
}

// Model and bond type decide together: a Dorvan with type 2 gets the bond test, while the same
// model with type 3 gets continuity, as does the Halvet with type 1.
TEST_F(TesskaGroupTest, AContinuityTestStandsInForTheBondWhereThereIsNone) {
    struct Case {
        const char* model;
        int rpeType;
        const char* row;
        bool continuity;
    };
    for (const Case& c : {Case{"Halvet", 1, "Continuity", true}, Case{"Dorvan", 3, "Continuity", true},
                          Case{"Dorvan", 2, "Bond", false}}) {
        SCOPED_TRACE(std::string(c.model) + " type " + std::to_string(c.rpeType));
        useModel(c.model);
        MoxConfiguration::getInstance().setCiRpeType(c.rpeType);
        start(1, false);
        EXPECT_EQ(rowHeading(0), c.row);
        const TG::TesskaGroupTest& e = tg()->getEntry(0);
        // The kind stays KindBond even when continuity stands in, so the kind does not tell which
        // test will run. The heading and the test pointer do.
        EXPECT_EQ(e.kind, TG::KindBond);
        if (c.continuity)
            EXPECT_EQ(e.test, ContinuityTest::getInstance());
        else
            EXPECT_EQ(e.test, BondTest::getInstance());
        // Each round must leave the controller idle, or the next start() would meet a group that
        // is still open.
        tg()->gen(new EvMoxUiBack());
        ASSERT_TRUE(waitIdle(2000));
    }
}

// ---- the PE question --------------------------------------------------------------------

struct PeCase {
    const char* name;
    const char* key;
    std::vector<std::string> rows;
};

class PeQuestion : public TesskaGroupTest, public ::testing::WithParamInterface<PeCase> {};

TEST_P(PeQuestion, ComesFirstAndDecidesTheBondRow) {
    const PeCase& c = GetParam();
    setUserSettings(4);
    useAppliance("kettle");
    start(1, false);
    ASSERT_TRUE(at(TG::PeQuestion));
    // Fixes the state's numeric value, so inserting or reordering states ahead of it makes this
    // fail.
    EXPECT_EQ(tg()->getActiveState(), 43) << "the results window reads this number";
    EXPECT_NE(dynamic_cast<TesskaUiOstrelMessage*>(currentWindow()), nullptr);
    tap(c.key);
    ASSERT_TRUE(runUntil([] { return at(TG::WaitForTestKey); }, 5000));
    EXPECT_EQ(rowHeadings(), c.rows);
    EXPECT_EQ(line(1), "Attach probe and press TEST to start");
    // Derived from the row count: Enter gives four rows, so the bond was not skipped; Esc gives
    // three, so it was.
    EXPECT_EQ(tg()->isBondSkipped(), c.rows.size() == 3);
}

INSTANTIATE_TEST_SUITE_P(Keys, PeQuestion,
                         ::testing::Values(PeCase{"OkKeepsTheBond", "enter", {"Bond", "Ins.", "Load", "Ipe"}},
                                           PeCase{"EscLeavesItOut", "esc", {"Ins.", "Load", "Ipe"}}),
                         testsupport::CaseName());

TEST_F(TesskaGroupTest, ThePeQuestionIsOnlyForAClassIBond) {
    setUserSettings(4);
    struct Case {
        int cls;
        bool iec;
        bool bondOff;
    };
    for (const Case& c : {Case{2, false, false}, Case{1, true, false}, Case{1, false, true}}) {
        SCOPED_TRACE(std::to_string(c.cls) + (c.iec ? " IEC" : "") + (c.bondOff ? " bond off" : ""));
        // Written in every round, so that no round depends on the value the one before it left
        // behind.
        MoxConfiguration::getInstance().setCiRpeTime(c.bondOff ? TG::kTestOff : 1);
        start(c.cls, c.iec);
        EXPECT_TRUE(at(TG::WaitForTestKey));
        // window() is null unless page 0 is the results window, so this also shows that the
        // question's message window did not open.
        EXPECT_NE(window(), nullptr);
        tg()->gen(new EvMoxUiBack());
        ASSERT_TRUE(waitIdle(2000));
    }
}

// ---- the sockets: title, supply, load limit and warning -------------------------------------

struct SocketCase {
    const char* name;
    bool socket110V;
    double mainsVolts;
    const char* title;
    int supplyCode;
    double loadLimit;
    const char* warning;
};

class Sockets : public TesskaGroupTest, public ::testing::WithParamInterface<SocketCase> {};

TEST_P(Sockets, DecideTitleSupplyLoadLimitAndWarning) {
    const SocketCase& c = GetParam();
    ASSERT_EQ(MoxIdentification::getInstance().setTestSocket110V(c.socket110V), 0);
    useAppliance("kettle");
    ASSERT_EQ(board->setMainsVolts(c.mainsVolts), 0);
    start(1, false);
    EXPECT_EQ(tab(), c.title);
    EXPECT_EQ(tg()->getSupplyVoltageCode(), c.supplyCode);
    EXPECT_DOUBLE_EQ(tg()->getEntry(2).limit, c.loadLimit);
    EXPECT_EQ(utf8(lookupUiText(tg()->getEntry(2).warningTextId)), c.warning);
    // Load and leakage must carry the same warning, so comparing the ids is enough once entry 2's
    // text has been checked.
    EXPECT_EQ(tg()->getEntry(3).warningTextId, tg()->getEntry(2).warningTextId);
}

// The last two cases differ in mains voltage alone. Going from 230 V to 110 V changes the title,
// moves the supply code from 1 to 3 and lowers the load limit from 3000 to 1800, while the warning
// stays the same because it follows the socket.
INSTANTIATE_TEST_SUITE_P(
    Values, Sockets,
    ::testing::Values(SocketCase{"NoSocket110V", false, 230.0, "Class I Results", 1, 3000.0,
                                 "Asset will operate. Ensure asset is safe.|Press OK to continue."},
                      SocketCase{"Socket110VOnA230VSupply", true, 230.0, "Class I Results (230V Test Socket)", 1,
                                 3000.0,
                                 "Warning: power will be applied to both| sockets. Ensure only one socket is|used, "
                                 "asset is switched on and safe."},
                      SocketCase{"Socket110VOnA110VSupply", true, 110.0, "Class I Results (110V Test Socket)", 3,
                                 1800.0,
                                 "Warning: power will be applied to both| sockets. Ensure only one socket is|used, "
                                 "asset is switched on and safe."}),
    testsupport::CaseName());

TEST_F(TesskaGroupTest, TheIecGroupOnA110VSupplyUsesPolarityMode2) {
    ASSERT_EQ(MoxIdentification::getInstance().setTestSocket110V(true), 0);
    ASSERT_EQ(board->setMainsVolts(110.0), 0);
    start(1, true);
    // The cast is unchecked and relies on polarity being the first entry of the IEC group.
    const auto* p = static_cast<const PolarityTestParameters*>(tg()->getEntry(0).parameters);
    EXPECT_EQ(p->getPolarityMode(), 2);
    EXPECT_TRUE(p->getExtensionLead());
}

// ---- every field written on each build ------------------------------------------------------

// Entries of a group built after another (or first of all) carry nothing of
// the earlier one: the IEC lead's entries have the common warning box, no
// prompt of their own, and neither confirmation nor reversed leakage.
TEST_F(TesskaGroupTest, EveryFieldOfAnEntryIsWrittenOnEachBuild) {
    const PegRect common(5, 145, 313, 196);
    // The first build of all: the IEC group's warning box is where it belongs.
    useAppliance("extension-lead");
    start(1, true);
    EXPECT_EQ(warningRect(), common);
    tg()->gen(new EvMoxUiBack());
    ASSERT_TRUE(waitIdle(2000));

    // A class I group with everything a field can carry, then the IEC lead again.
    MoxIdentification::getInstance().setRelayFitted(true);
    setUserSettings(2 | 4);
    start(1, false);
    ASSERT_TRUE(at(TG::PeQuestion));
    tap("esc");  // the insulation row gets the prompt
    ASSERT_TRUE(runUntil([] { return at(TG::WaitForTestKey); }, 5000));
    EXPECT_EQ(tg()->getEntry(0).promptTextId, 5);
    // With the bond left out the rows are Ins., Load and Ipe, so index 2 is the leakage entry.
    EXPECT_TRUE(tg()->getEntry(2).reverseLeakage);
    tg()->gen(new EvMoxUiBack());
    ASSERT_TRUE(waitIdle(2000));

    start(1, true);
    // Stops here if the count is wrong, since the loop below reads entries 0 to 2.
    ASSERT_EQ(tg()->getTestCount(), 3);
    const int16_t prompts[3] = {301, -1, -1};
    const int kinds[3] = {TG::KindIecPolarity, TG::KindBond, TG::KindInsulation};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const TG::TesskaGroupTest& e = tg()->getEntry(i);
        EXPECT_EQ(e.kind, kinds[i]);
        EXPECT_EQ(e.promptTextId, prompts[i]);
        EXPECT_EQ(e.warningTextId, -1);
        EXPECT_EQ(e.warningRect, common);
        EXPECT_FALSE(e.confirmFirst);
        EXPECT_FALSE(e.continueOnOpenCircuit);
        EXPECT_FALSE(e.reverseLeakage);
        ASSERT_NE(e.parameters, nullptr);
        EXPECT_TRUE(e.parameters->getExtensionLead());
        // The flag is held in the parameters as well as in the entry, and each has to be cleared.
        EXPECT_FALSE(e.parameters->getReverseLeakage());
    }
    EXPECT_EQ(tg()->getEntry(0).test, PolarityTest::getInstance());
    EXPECT_EQ(tg()->getEntry(2).test, InsulationTest::getInstance());
    EXPECT_EQ(line(1), "Press TEST to start, Esc to abort.");
}

}  // namespace
}  // namespace grouptabletest
}  // namespace tesskagroup

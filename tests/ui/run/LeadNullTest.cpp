// The lead-null window and its controller on the simulated instrument: a lead
// of known resistance on the board, keys on the board's keypad, the null
// measured by the bond test (models with the earth-bond measurement) or the
// continuity test (the others), stored in the settings and read back from
// the configuration database, then taken off a following bond result. Every
// way out (finished, Esc, mains loss) leaves the board safe, the keys and
// system functions on, the controller idle and the test objects' flags as
// they were before the null.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "control/MoxNullController.h"
#include "control/MoxRpeController.h"
#include "core/DatabaseQuery.h"
#include "core/MoxConfiguration.h"
#include "core/MoxRowStore.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "platform/gui/PegMenuButton.h"
#include "storage/MoxDatabaseManager.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"
#include "tests/ui/run/NullRunFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/windows/MoxUiNullWindow.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace leadnulltest {
namespace {

using NC = MoxNullController;
using NW = MoxUiNullWindow;
namespace K = MoxUiKeys;

const std::string kOhm = "\xce\xa9";
// The relay that only an extension lead's bond or continuity run switches
// on (the neutral voltage path of the extension lead adaptor).
constexpr int kExtensionLeadRelay = 8;

// The configuration database that refuses every write, as a full or failing
// flash would; everything else goes to the database manager.
class RefusingStore : public MoxRowStore {
public:
    static constexpr int kError = 108;  // "Database Operation Failure"
    int32_t selectRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns, bool mountFlag,
                       SelectStatus* status, const char* columnList) override {
        return MoxDatabaseManager::getInstance().selectRows(id, tableIdx, query, columns, mountFlag, status,
                                                            columnList);
    }
    int32_t writeRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns) override {
        if (id == DatabaseConfiguration) return kError;
        return MoxDatabaseManager::getInstance().writeRows(id, tableIdx, query, columns);
    }
};
RefusingStore refusingStore;

using nulltest::flagsNow;
using nulltest::kDefaultFlags;
using nulltest::kOtherFlags;
using nulltest::setFlags;
using nulltest::TestFlags;

std::string ohms(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

class LeadNullTest : public nulltest::NullRunTest {
protected:
    void SetUp() override {
        NullRunTest::SetUp();
        if (HasFatalFailure()) return;
        velmorMenu = std::make_unique<uitest::Recorder>();
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, velmorMenu.get());
    }
    void TearDown() override {
        MoxDatabaseManager::installAsRowStore();
        MoxTestBase::setStateObserver(nullptr);
        NullRunTest::TearDown();
        velmorMenu.reset();
    }

    int highlighted() {
        PegLockGuard lock;
        NW* w = window();
        if (w == nullptr || w->getMenu() == nullptr) return -1;
        PegMenuButton* b = w->getMenu()->getSelectedButton();
        return b != nullptr ? b->Id() : 0;
    }
    // The entry highlighted by the keypad's arrows, then TEST.
    void testOn(int button) {
        for (int b = 1; b < button; ++b) tap("down");
        ASSERT_EQ(highlighted(), button);
        tap("test");
    }
    // Measures with TEST on `button` until the controller is idle again;
    // `extensionPath` tells whether the run went through the extension lead's
    // path on the board.
    void measure(int button, bool* extensionPath = nullptr) {
        testOn(button);
        if (HasFatalFailure()) return;
        bool extension = false;
        ASSERT_TRUE(runUntil(
            [&] {
                extension = extension || board->state().relay(kExtensionLeadRelay);
                return idle() && MoxTestBase::running() == nullptr;
            },
            20000))
            << "state " << null()->getCurrentState();
        runFor(50);
        if (extensionPath != nullptr) *extensionPath = extension;
    }
    // A fresh window that takes keys, the controller idle, nothing on.
    void expectNullEnded(const TestFlags& before) {
        SCOPED_TRACE("after the null");
        expectEndedSafely(null(), NC::Idle);
        EXPECT_EQ(flagsNow(), before) << "the test flags changed for the null are not back";
        ASSERT_NE(window(), nullptr);
        EXPECT_TRUE(window()->areKeysEnabled());
        EXPECT_EQ(NW::getNullStatus(), NW::Instructions) << "an outcome is shown once";
    }

    std::unique_ptr<uitest::Recorder> velmorMenu;
};

// ---- measured, stored, read back ----------------------------------------------------

struct MeasureCase {
    const char* name;
    const char* model;
    int button;  // SetLeadNull or SetExtLeadNull
    double leadOhms;
    bool stored;
    const char* shown;  // the info box when not stored
};

void PrintTo(const MeasureCase& c, std::ostream* os) {
    *os << c.name;
}

class LeadNullMeasure : public LeadNullTest, public ::testing::WithParamInterface<MeasureCase> {};

TEST_P(LeadNullMeasure, StoresAReadingWithinTheLimitInItsRow) {
    const MeasureCase& c = GetParam();
    useModel(c.model);
    const bool extension = c.button == NW::SetExtLeadNull;
    storeNulls(0.0, 0.0);
    connectLead(c.leadOhms);
    openWindow();
    EXPECT_EQ(info(), "Connect bond lead between " + kOhm + " Probe|Socket and Zero " + kOhm +
                          " post.|Press TEST button to Null");
    bool extensionPath = false;
    measure(c.button, &extensionPath);
    if (HasFatalFailure()) return;
    EXPECT_EQ(extensionPath, extension) << "the extension flag did not reach the test's start";

    const int row = extension ? NW::kExtLeadNullRow : NW::kLeadNullRow;
    const int otherRow = extension ? NW::kLeadNullRow : NW::kExtLeadNullRow;
    MoxConfiguration& settings = MoxConfiguration::getInstance();
    const double inMemory = extension ? settings.getExtLeadNull() : settings.getLeadNull();
    if (c.stored) {
        EXPECT_NEAR(inMemory, c.leadOhms, 0.02 + c.leadOhms * 0.02);
        // (Stored with 15 significant digits.)
        EXPECT_NEAR(storedRow(row), inMemory, 1e-12);
        EXPECT_EQ(info(), inMemory < 0.01 ? "Null set < 0.01 " + kOhm : ohms("Null set = %#.2f ", inMemory) + kOhm);
    } else {
        EXPECT_EQ(inMemory, 0.0);
        EXPECT_EQ(storedRow(row), 0.0);
        EXPECT_EQ(info(), std::string(c.shown) + kOhm);
    }
    EXPECT_EQ(storedRow(otherRow), 0.0) << "the other lead's null changed";
    expectNullEnded(kDefaultFlags);
}

INSTANTIATE_TEST_SUITE_P(
    Leads, LeadNullMeasure,
    ::testing::Values(
        MeasureCase{"LeadByBond", "Dorvan", NW::SetLeadNull, 0.25, true, nullptr},
        MeasureCase{"ExtensionLeadByBond", "Dorvan", NW::SetExtLeadNull, 0.4, true, nullptr},
        MeasureCase{"ShortLeadByBond", "Dorvan", NW::SetLeadNull, 0.004, true, nullptr},
        MeasureCase{"LeadAboveTheBondLimit", "Dorvan", NW::SetLeadNull, 1.5, false, "Null not set > 1.00 "},
        MeasureCase{"LeadByContinuity", "Halvet", NW::SetLeadNull, 5.0, true, nullptr},
        MeasureCase{"ExtensionLeadByContinuity", "Halvet", NW::SetExtLeadNull, 0.3, true, nullptr},
        MeasureCase{"LeadAboveTheContinuityLimit", "Halvet", NW::SetLeadNull, 12.0, false, "Null not set > 9.99 "}),
    testsupport::CaseName());

// What the simulated board's null measurement sees: the probe and the
// earth pin through the test socket, so the lead's resistance only with
// something connected there whose earth is 0 ohm; without, the earth is open
// and the null is refused as above the limit.
TEST_F(LeadNullTest, TheSimulatedLeadIsSeenOnlyThroughAConnectedZeroOhmEarth) {
    const struct {
        const char* scenario;
        bool stored;
    } setups[] = {
        {"lead_resistance = 0.25\n", false},
        {"connected = yes\nlead_resistance = 0.25\n", false},
        {"connected = yes\nearth_resistance = 0\nlead_resistance = 0.25\n", true},
    };
    // By the bond test, and by the continuity test on a model without bond.
    for (const auto& [model, refused] :
         {std::pair{"Dorvan", "Null not set > 1.00 "}, std::pair{"Halvet", "Null not set > 9.99 "}}) {
        useModel(model);
        for (const auto& s : setups) {
            SCOPED_TRACE(std::string(model) + ": " + s.scenario);
            storeNulls(0.0, 0.0);
            useAppliance("none");
            setAppliance(s.scenario);
            openWindow();
            measure(NW::SetLeadNull);
            if (HasFatalFailure()) return;
            const double leadNull = MoxConfiguration::getInstance().getLeadNull();
            if (s.stored) {
                EXPECT_NEAR(leadNull, 0.25, 0.02);
            } else {
                EXPECT_EQ(leadNull, 0.0);
                EXPECT_EQ(info(), refused + kOhm);
            }
        }
    }
}

// The null is what the next bond result subtracts: the lead's 0.25 ohm comes
// off an appliance earth of 0.1 ohm measured through the same lead.
TEST_F(LeadNullTest, TheStoredNullComesOffTheNextBondResult) {
    storeNulls(0.0, 0.0);
    connectLead(0.25);
    openWindow();
    measure(NW::SetLeadNull);
    if (HasFatalFailure()) return;
    const double leadNull = MoxConfiguration::getInstance().getLeadNull();
    EXPECT_NEAR(leadNull, 0.25, 0.02);
    EXPECT_NEAR(storedRow(NW::kLeadNullRow), leadNull, 1e-9);

    useAppliance("none");
    setAppliance("connected = yes\nclass = 1\nearth_resistance = 0.1\nlead_resistance = 0.25\n");
    MoxRpeController* rpe = MoxRpeController::getInstance();
    rpe->gen(new EvRpeStart(MoxRpeController::Bond10A));
    runFor(50);
    ASSERT_TRUE(runUntil(
        [rpe] { return rpe->getCurrentState() == MoxRpeController::Idle && MoxTestBase::running() == nullptr; },
        30000));
    const ResultsView v = results();
    ASSERT_TRUE(v.shown);
    EXPECT_NEAR(numberIn(v.cell), 0.10, 0.02) << v.cell << " (the lead measured " << leadNull << ")";
    expectEndedSafely(rpe, MoxRpeController::Idle);
}

// ---- aborted nulls ------------------------------------------------------------------

enum class Stop { Esc, MainsLoss };

struct AbortCase {
    const char* name;
    const char* model;
    int button;
    Stop how;
    TestFlags before;
};

void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

class LeadNullAbort : public LeadNullTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(LeadNullAbort, StoresNothingAndLeavesEverythingAsBefore) {
    const AbortCase& c = GetParam();
    useModel(c.model);
    storeNulls(0.12, 0.34);
    connectLead(0.25);
    if (c.how == Stop::MainsLoss) watchMains();
    openWindow();
    setFlags(c.before);
    testOn(c.button);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 5000)) << "no measurement started";
    EXPECT_EQ(null()->getCurrentState(), NC::Measuring);
    EXPECT_FALSE(KeypadAccess::keysEnabled()) << "keys on while the null is measured";
    runFor(300);
    if (c.how == Stop::Esc) tap("esc");
    if (c.how == Stop::MainsLoss) setMains(false);
    ASSERT_TRUE(runUntil([this] { return idle() && MoxTestBase::running() == nullptr; }, 10000))
        << "state " << null()->getCurrentState();
    runFor(100);
    EXPECT_EQ(null()->getErrorNumber(), 36);
    expectBoardSafe();
    if (c.how == Stop::MainsLoss) {
        EXPECT_FALSE(KeypadAccess::keysEnabled()) << "held off on battery";
        restoreMains();
    }
    // The 20 ohms an abort hands over is above every limit.
    EXPECT_EQ(info(), ohms("Null not set > %#.2f ", NW::nullLimit()) + kOhm);
    MoxConfiguration& settings = MoxConfiguration::getInstance();
    EXPECT_EQ(settings.getLeadNull(), 0.12);
    EXPECT_EQ(settings.getExtLeadNull(), 0.34);
    EXPECT_EQ(storedRow(NW::kLeadNullRow), 0.12);
    EXPECT_EQ(storedRow(NW::kExtLeadNullRow), 0.34);
    expectNullEnded(c.before);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeadNullAbort,
    ::testing::Values(
        AbortCase{"EscOnABondNull", "Dorvan", NW::SetLeadNull, Stop::Esc, kDefaultFlags},
        AbortCase{"EscOnAContinuityNull", "Halvet", NW::SetLeadNull, Stop::Esc, kDefaultFlags},
        AbortCase{"EscWithOtherFlagsBefore", "Dorvan", NW::SetExtLeadNull, Stop::Esc, kOtherFlags},
        AbortCase{"EscOnAContinuityNullWithOtherFlagsBefore", "Halvet", NW::SetLeadNull, Stop::Esc, kOtherFlags},
        AbortCase{"MainsLossOnABondNull", "Dorvan", NW::SetLeadNull, Stop::MainsLoss, kDefaultFlags},
        AbortCase{"MainsLossOnAContinuityNull", "Halvet", NW::SetExtLeadNull, Stop::MainsLoss, kOtherFlags}),
    testsupport::CaseName());

// A finished null puts back flags another controller left for the next run too.
TEST_F(LeadNullTest, AFinishedNullPutsBackTheFlagsItFound) {
    for (const char* model : {"Dorvan", "Halvet"}) {
        SCOPED_TRACE(model);
        useModel(model);
        connectLead(0.25);
        openWindow();
        setFlags(kOtherFlags);
        measure(NW::SetLeadNull);
        if (HasFatalFailure()) return;
        EXPECT_NEAR(MoxConfiguration::getInstance().getLeadNull(), 0.25, 0.02);
        expectNullEnded(kOtherFlags);
        setFlags(kDefaultFlags);
    }
}

// ---- keys while the controller measures ------------------------------------------------

TEST_F(LeadNullTest, HomePowerAndASecondTestAreIgnoredWhileTheNullIsMeasured) {
    connectLead(0.25);
    openWindow();
    testOn(NW::SetLeadNull);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 5000));
    // Posted to the window as the kit would deliver them (the keypad itself
    // lets only Esc and TEST through while a test runs).
    for (int key : {int(K::Home), int(K::Power), int(K::TestPressed), int(K::QuickTest)}) pressKey(key);
    tap("home");
    tap("test");
    EXPECT_TRUE(tesskaMainMenu->take().empty()) << "a key left the window while the null was measured";
    EXPECT_TRUE(powerButton->take().empty()) << "the power key went through while the null was measured";
    EXPECT_TRUE(KeypadAccess::keypadInterruptEnabled());
    ASSERT_TRUE(runUntil([this] { return idle() && MoxTestBase::running() == nullptr; }, 20000));
    runFor(50);
    EXPECT_NEAR(MoxConfiguration::getInstance().getLeadNull(), 0.25, 0.02) << "the null did not run to its end";
    expectNullEnded(kDefaultFlags);
}

// Another test object running (the remote interface's, say): the null is not
// started, and the window that handed over its keys is replaced all the same.
TEST_F(LeadNullTest, ANullIsRefusedWhileAnotherTestRuns) {
    storeNulls(0.12, 0.34);
    connectLead(0.25);
    openWindow();
    uitest::Recorder other;
    BondTest::getInstance()->send(new EvTestBondStart(&other, 0, 1, false));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == BondTest::getInstance(); }, 5000));
    tap("test");
    runFor(100);
    EXPECT_TRUE(idle());
    EXPECT_EQ(null()->getItsTest(), nullptr);
    EXPECT_EQ(info(), "Null not set > 1.00 " + kOhm);
    EXPECT_TRUE(window()->areKeysEnabled());
    EXPECT_EQ(MoxConfiguration::getInstance().getLeadNull(), 0.12);
    BondTest::getInstance()->send(new EvTestAbort());
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 5000));
    runFor(100);
    expectBoardSafe();
    EXPECT_EQ(flagsNow(), kDefaultFlags);
}

TEST_F(LeadNullTest, EscLeavesAnIdleWindowByFamily) {
    openWindow();
    tap("esc");
    EXPECT_EQ(tesskaMainMenu->take(), std::vector<int>{EvMoxUiBack::Id}) << "the smaller family's global Esc";
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->areKeysEnabled());

    useModel("Mirvet");
    openWindow();
    tap("esc");
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiBack::Id}) << "back to the larger family's main menu";
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    EXPECT_FALSE(window()->areKeysEnabled()) << "one way back only";
    tap("test");
    EXPECT_TRUE(idle()) << "TEST after leaving started a null";
}

// ---- the outcome on screen -------------------------------------------------------------

TEST_F(LeadNullTest, TheOutcomeStaysUntilTheUserMovesTheHighlight) {
    connectLead(0.25);
    openWindow();
    measure(NW::SetLeadNull);
    if (HasFatalFailure()) return;
    const std::string outcome = info();
    EXPECT_EQ(outcome.rfind("Null set = 0.2", 0), 0u) << outcome;
    EXPECT_EQ(highlighted(), NW::SetLeadNull);
    runFor(5000);  // many ticks of the info timer
    EXPECT_EQ(info(), outcome);
    EXPECT_EQ(highlighted(), NW::SetLeadNull);

    const struct {
        const char* key;
        int button;
        std::string text;
    } moves[] = {
        {"down", NW::RemoveLeadNull, " "},
        {"down", NW::SetExtLeadNull,
         "Connect extension lead adaptor |between test socket and IEC plug.|Press TEST button to Null"},
        {"down", NW::RemoveExtLeadNull, " "},
        {"up", NW::SetExtLeadNull,
         "Connect extension lead adaptor |between test socket and IEC plug.|Press TEST button to Null"},
        {"up", NW::RemoveLeadNull, " "},
        {"up", NW::SetLeadNull,
         "Connect bond lead between " + kOhm + " Probe|Socket and Zero " + kOhm + " post.|Press TEST button to Null"},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.button);
        tap(m.key);
        runFor(600);
        EXPECT_EQ(highlighted(), m.button);
        EXPECT_EQ(info(), m.text);
    }
}

// ---- removing a null ---------------------------------------------------------------------

struct RemoveCase {
    const char* name;
    int button;
    const char* key;  // TEST, or Enter (the entry's click)
};

void PrintTo(const RemoveCase& c, std::ostream* os) {
    *os << c.name;
}

class LeadNullRemove : public LeadNullTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(LeadNullRemove, StoresZeroAndSaysSo) {
    const RemoveCase& c = GetParam();
    storeNulls(0.12, 0.34);
    openWindow();
    for (int b = 1; b < c.button; ++b) tap("down");
    ASSERT_EQ(highlighted(), c.button);
    tap(c.key);
    runFor(100);
    EXPECT_EQ(info(), "Lead null OFF");
    const bool extension = c.button == NW::RemoveExtLeadNull;
    MoxConfiguration& settings = MoxConfiguration::getInstance();
    EXPECT_EQ(settings.getLeadNull(), extension ? 0.12 : 0.0);
    EXPECT_EQ(settings.getExtLeadNull(), extension ? 0.0 : 0.34);
    EXPECT_EQ(storedRow(NW::kLeadNullRow), extension ? 0.12 : 0.0);
    EXPECT_EQ(storedRow(NW::kExtLeadNullRow), extension ? 0.0 : 0.34);
    EXPECT_TRUE(idle());
    EXPECT_EQ(MoxTestBase::running(), nullptr) << "a removal measures nothing";
    EXPECT_TRUE(window()->areKeysEnabled());
}

INSTANTIATE_TEST_SUITE_P(Entries, LeadNullRemove,
                         ::testing::Values(RemoveCase{"LeadByTest", NW::RemoveLeadNull, "test"},
                                           RemoveCase{"LeadByItsEntry", NW::RemoveLeadNull, "enter"},
                                           RemoveCase{"ExtensionLeadByTest", NW::RemoveExtLeadNull, "test"},
                                           RemoveCase{"ExtensionLeadByItsEntry", NW::RemoveExtLeadNull, "enter"}),
                         testsupport::CaseName());

TEST_F(LeadNullTest, ChoosingASetEntryMeasuresNothingOnlyTestDoes) {
    storeNulls(0.12, 0.34);
    connectLead(0.25);
    openWindow();
    NW* before = window();
    for (int button : {NW::SetLeadNull, NW::SetExtLeadNull}) {
        while (highlighted() != button) tap("down");
        tap("enter");
        runFor(300);
        EXPECT_TRUE(idle());
        EXPECT_EQ(MoxTestBase::running(), nullptr);
        EXPECT_EQ(window(), before) << "the window was replaced";
        EXPECT_TRUE(window()->areKeysEnabled());
    }
    EXPECT_EQ(MoxConfiguration::getInstance().getLeadNull(), 0.12);
    EXPECT_EQ(MoxConfiguration::getInstance().getExtLeadNull(), 0.34);
}

// ---- a configuration that cannot be saved --------------------------------------------------

TEST_F(LeadNullTest, AFailedSaveKeepsTheOldNullAndShowsTheError) {
    storeNulls(0.12, 0.34);
    connectLead(0.25);
    MoxRowStore::install([]() -> MoxRowStore& { return refusingStore; });
    const std::string error = utf8(lookupUiText(getErrorTextId(RefusingStore::kError)));
    EXPECT_NE(error, "");
    MoxConfiguration& settings = MoxConfiguration::getInstance();

    openWindow();
    measure(NW::SetLeadNull);
    if (HasFatalFailure()) return;
    EXPECT_EQ(info(), error);
    EXPECT_EQ(settings.getLeadNull(), 0.12) << "a null that was not saved is taken off results";
    expectNullEnded(kDefaultFlags);

    tap("down");
    tap("test");  // Remove Lead Null
    runFor(100);
    EXPECT_EQ(info(), error);
    EXPECT_EQ(settings.getLeadNull(), 0.12);

    for (int b = 1; b < NW::RemoveExtLeadNull; ++b) tap("down");
    tap("enter");  // Remove Extension Lead Null
    runFor(100);
    EXPECT_EQ(info(), error);
    EXPECT_EQ(settings.getExtLeadNull(), 0.34);

    MoxDatabaseManager::installAsRowStore();
    EXPECT_EQ(storedRow(NW::kLeadNullRow), 0.12);
    EXPECT_EQ(storedRow(NW::kExtLeadNullRow), 0.34);
    EXPECT_TRUE(window()->areKeysEnabled());
}

}  // namespace
}  // namespace leadnulltest
}  // namespace controltest

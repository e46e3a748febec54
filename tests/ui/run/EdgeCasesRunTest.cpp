// Edge probes on the simulated instrument: the lead null stopped by Esc or
// a mains loss at every moment of its run (before the controller took the
// TEST, while measuring, as the reading comes, while the test object winds
// down), TEST pressed twice, the null window replaced while it measures, and
// a failed screen capture's pop-up over a running insulation test.
//
// Every way out must leave the board safe, the controller idle with no test
// linked, the system functions on, the bond and continuity flags as they
// were, and the stored null either untouched or stored whole (memory, the
// configuration database and the window agreeing).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "control/MoxNullController.h"
#include "control/MoxRisoController.h"
#include "core/MoxConfiguration.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/vfs/Vfs.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"
#include "tests/ui/run/NullRunFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/windows/MoxUiNullWindow.h"
#include "ui/windows/TesskaUiOstrelMessage.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace edgecasesruntest {
namespace {

using NC = MoxNullController;
using NW = MoxUiNullWindow;
namespace K = MoxUiKeys;

using nulltest::flagsNow;
using nulltest::kDefaultFlags;
using nulltest::kOtherFlags;
using nulltest::setFlags;
using nulltest::TestFlags;

// Holds the framework's main thread (where the controllers run) until let go:
// events sent meanwhile wait in its queue behind this one.
class MainThreadHold : public OMReactive {
public:
    MainThreadHold() : OMReactive(nullptr) {
        CreateSemaphore(0, &release_);
        startBehavior();
    }
    ~MainThreadHold() override { CloseSemaphore(release_); }
    int rootState_processEvent() override {
        Time limit = TimeFromMilliseconds(5000);
        TimedWaitForSemaphore(release_, &limit);
        return eventConsumed;
    }
    void hold() { gen(new EvNext()); }
    void letGo() { ReleaseSemaphore(release_); }

private:
    Semaphore release_ = 0;
};

class NullEdgeTest : public nulltest::NullRunTest {
protected:
    void TearDown() override {
        vfs::setPartitionSize("/data0", -1);
        NullRunTest::TearDown();
    }

    bool nullEnded() { return idle() && MoxTestBase::running() == nullptr; }

    // The lead null is untouched (0.12) or stored whole (the 0.25 lead), and
    // memory, database and the window's words agree.
    void expectNullUntouchedOrStoredWhole() {
        const double inMemory = MoxConfiguration::getInstance().getLeadNull();
        const double inDb = storedRow(NW::kLeadNullRow);
        EXPECT_NEAR(inDb, inMemory, 1e-9) << "memory and database disagree";
        const bool untouched = inMemory == 0.12;
        const bool stored = std::fabs(inMemory - 0.25) < 0.03;
        EXPECT_TRUE(untouched || stored) << "lead null " << inMemory;
        const std::string shown = info();
        if (stored) {
            EXPECT_EQ(shown.rfind("Null set", 0), 0u) << shown;
        }
        if (untouched) {
            EXPECT_EQ(shown.rfind("Null not set", 0), 0u) << shown;
        }
        EXPECT_EQ(MoxConfiguration::getInstance().getExtLeadNull(), 0.34);
        EXPECT_EQ(storedRow(NW::kExtLeadNullRow), 0.34);
    }
};

// ---- stopped at every moment ------------------------------------------------------------

enum class Stop { Esc, MainsLoss };

struct MomentCase {
    const char* name;
    const char* model;
    Stop how;
    int afterMs;  // after TEST was tapped
};

void PrintTo(const MomentCase& c, std::ostream* os) {
    *os << c.name;
}

class NullStopMoment : public NullEdgeTest, public ::testing::WithParamInterface<MomentCase> {};

TEST_P(NullStopMoment, EveryMomentEndsSafelyWithFlagsBackAndNothingHalfStored) {
    const MomentCase& c = GetParam();
    useModel(c.model);
    storeNulls(0.12, 0.34);
    connectLead(0.25);
    if (c.how == Stop::MainsLoss) watchMains();
    openWindow();
    setFlags(kOtherFlags);
    tap("test");
    runFor(c.afterMs);
    if (c.how == Stop::Esc) tap("esc");
    if (c.how == Stop::MainsLoss) setMains(false);
    runFor(50);
    ASSERT_TRUE(runUntil([this] { return nullEnded(); }, 10000)) << "state " << null()->getCurrentState();
    runFor(300);
    expectBoardSafe();
    expectControllerIdle(null(), NC::Idle);
    EXPECT_EQ(flagsNow(), kOtherFlags) << "the flags changed for the null are not back";
    if (c.how == Stop::MainsLoss) restoreMains();
    runFor(100);
    expectSystemFunctionsOn();
    expectNullUntouchedOrStoredWhole();
    ASSERT_NE(window(), nullptr) << "the null window is gone";
    EXPECT_TRUE(window()->areKeysEnabled()) << "the window is left without keys";
    // The window still works: a second null runs to its end.
    setFlags(kDefaultFlags);
    tap("test");
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 3000)) << "no second null started";
    ASSERT_TRUE(runUntil([this] { return nullEnded(); }, 10000));
    runFor(100);
    EXPECT_NEAR(MoxConfiguration::getInstance().getLeadNull(), 0.25, 0.03);
    EXPECT_EQ(flagsNow(), kDefaultFlags);
}

INSTANTIATE_TEST_SUITE_P(Moments, NullStopMoment,
                         ::testing::Values(MomentCase{"EscAtOnce", "Dorvan", Stop::Esc, 0},
                                           MomentCase{"EscEarly", "Halvet", Stop::Esc, 100},
                                           MomentCase{"EscNearTheEndBond", "Dorvan", Stop::Esc, 1750},
                                           MomentCase{"EscNearTheEndContinuity", "Halvet", Stop::Esc, 1750},
                                           MomentCase{"EscAsTheReadingComes", "Dorvan", Stop::Esc, 1850},
                                           MomentCase{"EscAfterTheReading", "Dorvan", Stop::Esc, 2100},
                                           MomentCase{"MainsLossAtOnce", "Dorvan", Stop::MainsLoss, 0},
                                           MomentCase{"MainsLossNearTheEnd", "Dorvan", Stop::MainsLoss, 1800},
                                           MomentCase{"MainsLossAsTheReadingComes", "Halvet", Stop::MainsLoss, 1900},
                                           MomentCase{"MainsLossAfterTheReading", "Dorvan", Stop::MainsLoss, 2100}),
                         testsupport::CaseName());

// Esc pressed straight after TEST, before the controller took the TEST: the
// user cancelled, so nothing may be stored.
TEST_F(NullEdgeTest, EscRightAfterTestCancelsTheNull) {
    storeNulls(0.12, 0.34);
    connectLead(0.25);
    openWindow();
    // Both keys reach the window before the controller's thread takes the TEST.
    MainThreadHold mainThread;
    mainThread.hold();
    PegKit::Post(PegMessage::Key(K::TestPressed));
    PegKit::Post(PegMessage::Key(K::Esc));
    dispatch();
    mainThread.letGo();
    runFor(100);
    ASSERT_TRUE(runUntil([this] { return nullEnded(); }, 10000));
    runFor(200);
    expectEndedSafely(null(), NC::Idle);
    EXPECT_EQ(flagsNow(), kDefaultFlags);
    EXPECT_EQ(MoxConfiguration::getInstance().getLeadNull(), 0.12) << "the cancelled null was measured and stored";
    EXPECT_EQ(storedRow(NW::kLeadNullRow), 0.12);
}

// ---- TEST twice -------------------------------------------------------------------------

TEST_F(NullEdgeTest, TestPressedTwiceQuicklyMeasuresOnce) {
    storeNulls(0.12, 0.34);
    connectLead(0.25);
    openWindow();
    PegKit::Post(PegMessage::Key(K::TestPressed));
    PegKit::Post(PegMessage::Key(K::TestPressed));
    dispatch();
    tap("test", 20);
    tap("test", 20);
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 3000));
    ASSERT_TRUE(runUntil([this] { return nullEnded(); }, 10000));
    // Nothing was left queued to start a second run on the fresh window.
    runFor(3000);
    EXPECT_TRUE(idle());
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    EXPECT_NEAR(MoxConfiguration::getInstance().getLeadNull(), 0.25, 0.03);
    expectEndedSafely(null(), NC::Idle);
    EXPECT_EQ(flagsNow(), kDefaultFlags);
}

// ---- the window replaced while the null is measured ---------------------------------------

struct ReplaceCase {
    const char* name;
    bool freshNullWindow;  // a fresh null window for the controller, or another page
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class NullWindowReplaced : public NullEdgeTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(NullWindowReplaced, TheReadingNeverReachesAGoneWindow) {
    const ReplaceCase& c = GetParam();
    storeNulls(0.12, 0.34);
    connectLead(0.25);
    openWindow();
    tap("test");
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 3000));
    runFor(500);
    if (c.freshNullWindow)
        screen->showNullWindow(null());
    else
        screen->showTesskaOstrelMessage(tesskaMainMenu);
    runFor(50);
    ASSERT_TRUE(runUntil([this] { return nullEnded(); }, 10000));
    runFor(200);
    expectEndedSafely(null(), NC::Idle);
    EXPECT_EQ(flagsNow(), kDefaultFlags);
    const double inMemory = MoxConfiguration::getInstance().getLeadNull();
    EXPECT_NEAR(storedRow(NW::kLeadNullRow), inMemory, 1e-9);
    if (c.freshNullWindow) {
        // The new window takes the reading.
        EXPECT_NEAR(inMemory, 0.25, 0.03);
        ASSERT_NE(window(), nullptr);
        EXPECT_TRUE(window()->areKeysEnabled());
    } else {
        // The page the user went to stays; nothing is stored behind it.
        EXPECT_NE(dynamic_cast<TesskaUiOstrelMessage*>(screen->getWindow(0)), nullptr);
        EXPECT_EQ(inMemory, 0.12);
        // The outcome waits for no later window.
        EXPECT_EQ(NW::getNullStatus(), NW::Instructions);
    }
}

INSTANTIATE_TEST_SUITE_P(Replacements, NullWindowReplaced,
                         ::testing::Values(ReplaceCase{"ByAFreshNullWindow", true},
                                           ReplaceCase{"ByAnotherPage", false}),
                         testsupport::CaseName());

// ---- a capture's error pop-up over a running insulation test -----------------------------

// The remote interface asks for a capture while the user runs an insulation
// test at the instrument; the capture fails (a folder stands in its file's place) and its
// error pop-up opens over the results window. Esc must still end the test.
TEST_F(NullEdgeTest, EscStillEndsAnInsulationTestUnderACapturesErrorPopUp) {
    namespace fs = std::filesystem;
    useAppliance("kettle");
    MoxRisoController* riso = MoxRisoController::getInstance();
    riso->gen(new EvRisoStart(nullptr, 2, 1, 1));
    ASSERT_TRUE(runUntil(
        [riso] {
            return riso->getCurrentState() == MoxRisoController::Test &&
                   riso->getActiveState() == MoxRisoController::Measuring;
        },
        20000));
    runFor(500);
    const std::string folder = target->root() + "/data0/screens";
    fs::create_directories(folder);
    // A folder where the capture's file goes: it cannot be written.
    fs::create_directories(folder + "/screen1001.bmp");
    ::testing::internal::CaptureStdout();
    EXPECT_NE(screen->screenDump(), 0);
    ::testing::internal::GetCapturedStdout();
    runFor(20);
    ASSERT_NE(screen->getPopUp(), nullptr) << "no error pop-up: nothing to probe";
    tap("esc");
    runFor(200);
    const bool stillMeasuring =
        riso->getCurrentState() == MoxRisoController::Test && riso->getActiveState() == MoxRisoController::Measuring;
    EXPECT_FALSE(stillMeasuring) << "Esc closed the capture's pop-up; the insulation test runs on";
    // Whatever happened, the test is ended for the fixture.
    if (stillMeasuring) tap("esc");
    ASSERT_TRUE(runUntil([riso] { return riso->getCurrentState() == MoxRisoController::Idle; }, 30000));
    runFor(100);
    expectBoardSafe();
}

}  // namespace
}  // namespace edgecasesruntest
}  // namespace controltest

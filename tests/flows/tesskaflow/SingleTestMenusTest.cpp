// The smaller family's main menu and its single tests: each test kind
// reached from the home screen by its key, started from its menu on the
// simulated board, and "back" taking the user to the right menu; the models
// without a test kind; the RCD test waiting for the supply polarity.
#include <gtest/gtest.h>

#include <functional>

#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxVAController.h"
#include "core/MoxIdentification.h"
#include "measurement/MoxTestBase.h"
#include "measurement/RCDTest.h"
#include "tests/flows/tesskaflow/TesskaFlowFixture.h"
#include "ui/tesska/TesskaUiFlashMenuWindow.h"
#include "ui/tesska/TesskaUiIpeMenuWindow.h"
#include "ui/tesska/TesskaUiRisoMenuWindow.h"
#include "ui/tesska/TesskaUiRpeMenuWindow.h"
#include "ui/tesska/TesskaUiVAMenuWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"
#include "ui/windows/MoxUiTestResultsWindow.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"
#include "ui/windows/TesskaUiSetupMenuWindow.h"

namespace tesskaflow {
namespace {

// Common base for the test classes below: each test begins with the main menu already open, so a
// test body can start by choosing a model or tapping a key.
class SingleTestMenusTest : public TesskaFlowTest {
protected:
    void SetUp() override {
        TesskaFlowTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the menu would be opened on a fixture that is only partly set up.
        if (HasFatalFailure()) return;
        openMainMenu();
    }
    // Static, so it can be handed to runUntil as a plain predicate and called from lambdas that do
    // not capture the fixture.
    static bool testRunning() { return MoxTestBase::running() != nullptr; }
};

// ---- every single test from its key ------------------------------------------------

struct SingleCase {
    const char* name;
    const char* model;
    const char* appliance;
    const char* key;
    int menuState;
    int testState;
    std::function<bool(MoxUiWindow*)> isMenuWindow;
    // A function rather than a stored pointer: the table is built during static initialization,
    // and the controller must not be asked for until the test body runs.
    std::function<MoxController*()> controller;
    // Each controller has its own Idle enumerator, so the value is carried as an int next to the
    // controller it belongs to and compared with that controller's getCurrentState().
    int idleState;
    bool holdTest;                               // the flash test runs while TEST is held down
    // Rows that leave this out get the single key "test". The Leakage row overrides it with
    // "right", "test", so it moves off the entry highlighted first before starting.
    std::vector<const char*> choose = {"test"};  // keys that start the menu's test
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SingleCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SingleCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a predicate that hides the window type, so one test body can check a different menu class
// for each row. A null window gives false, because dynamic_cast of a null pointer is null.
template <typename W>
std::function<bool(MoxUiWindow*)> is() {
    return [](MoxUiWindow* w) { return dynamic_cast<W*>(w) != nullptr; };
}

// The initializers are positional, so a new field in SingleCase must go at the end or every row
// has to change. Flash is the one row with holdTest set, and continuity appears twice to cover two
// models.
const SingleCase kSingleCases[] = {
    {"ContinuityDorvan", "Dorvan", "kettle", "z", MMC::RpeMenu, MMC::RpeTest, is<TesskaUiRpeMenuWindow>(),
     [] { return static_cast<MoxController*>(MoxRpeController::getInstance()); }, MoxRpeController::Idle, false},
    {"ContinuityBrisol", "Brisol", "kettle", "z", MMC::RpeMenu, MMC::RpeTest, is<TesskaUiRpeMenuWindow>(),
     [] { return static_cast<MoxController*>(MoxRpeController::getInstance()); }, MoxRpeController::Idle, false},
    {"Insulation", "Dorvan", "kettle", "c", MMC::RisoMenu, MMC::RisoTest, is<TesskaUiRisoMenuWindow>(),
     [] { return static_cast<MoxController*>(MoxRisoController::getInstance()); }, MoxRisoController::Idle, false},
    {"Leakage",
     "Dorvan",
     "kettle",
     "b",
     MMC::IpeMenu,
     MMC::IpeTest,
     is<TesskaUiIpeMenuWindow>(),
     [] { return static_cast<MoxController*>(MoxIpeController::getInstance()); },
     MoxIpeController::Idle,
     false,
     {"right", "test"}},
    {"Load", "Halvet", "kettle", "m", MMC::VAMenu, MMC::VATest, is<TesskaUiVAMenuWindow>(),
     [] { return static_cast<MoxController*>(MoxVAController::getInstance()); }, MoxVAController::Idle, false},
    {"Flash", "Dorvan", "kettle", "period", MMC::FlashMenu, MMC::FlashTest, is<TesskaUiFlashMenuWindow>(),
     [] { return static_cast<MoxController*>(MoxFlashController::getInstance()); }, MoxFlashController::Idle, true},
};

class SingleTestFromItsKey : public SingleTestMenusTest, public ::testing::WithParamInterface<SingleCase> {};

// Walks one row through the whole round trip: key, menu, test, result, menu, home. Window and menu
// state are both checked on the way, since either could be right while the other is not.
TEST_P(SingleTestFromItsKey, OpensItsMenuRunsOnTheBoardAndGoesBackToItsMenu) {
    const SingleCase& c = GetParam();
    useModel(c.model);
    useAppliance(c.appliance);
    tap(c.key);
    ASSERT_TRUE(runUntilMenuIn(c.menuState)) << "menu state " << menu()->getActiveState();
    // The two getters report different levels: for the Insulation row the active state is RisoMenu
    // while the current state is the enclosing Menus.
    EXPECT_EQ(menu()->getCurrentState(), MMC::Menus);
    EXPECT_TRUE(c.isMenuWindow(currentWindow()));

    // The menu's highlighted entry, started with TEST.
    for (const char* key : c.choose) tap(key);
    // The tap above only chose the menu entry. The second press waits until the menu has reached
    // the test state, so that it is the test and not the menu that receives the held key.
    if (c.holdTest) {
        ASSERT_TRUE(runUntilMenuIn(c.testState));
        press("test");
    }
    ASSERT_TRUE(runUntilMenuIn(c.testState)) << "menu state " << menu()->getActiveState();
    MoxController* controller = c.controller();
    // Some tests wait for TEST once more (the probe, the prompt).
    if (!c.holdTest && !runUntil(testRunning, 2000)) tap("test");
    // A held test gets no extra tap, so this is its first wait for a measurement; for the others
    // it follows the possible second TEST.
    ASSERT_TRUE(runUntil(testRunning, 10000)) << "controller state " << controller->getActiveState();
    if (c.holdTest) {
        // Flashed as long as TEST is held.
        runFor(1500);
        release("test");
    }
    // Both conditions are needed: the measurement can be gone while its controller is still
    // finishing. For the held test the key must be released first, as it runs for as long as TEST
    // is down.
    ASSERT_TRUE(runUntil([&] { return !testRunning() && controller->getCurrentState() == c.idleState; }, 180000))
        << "controller state " << controller->getActiveState();
    runFor(100);
    EXPECT_NE(dynamic_cast<MoxUiTestResultsWindow*>(currentWindow()), nullptr) << "the result stays shown";
    // The end of the measurement does not move the menu; it stays in the test state until the user
    // presses Esc.
    EXPECT_EQ(menu()->getActiveState(), c.testState);

    // Back from the result to the menu, and from the menu home.
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(c.menuState)) << "menu state " << menu()->getActiveState();
    EXPECT_TRUE(c.isMenuWindow(currentWindow()));
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    EXPECT_NE(current<TesskaUiSelfTestWindow>(), nullptr);
    EXPECT_EQ(screen->getCurrentIndex(), MMC::HomePageIndex);
    // The RPE key reaches the main menu twice when it is the key receiver:
    // the second builds the menu again and tells the group controller once
    // more to drop what it had.
    const size_t backs = std::string(c.key) == "z" ? 2 : 1;
    // The whole list is compared, so an extra or a missing event fails too. For "z" the expected
    // list is Back, Back; for "c" it is a single Back.
    EXPECT_EQ(group->take(), std::vector<std::string>(backs, "Back"));
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SingleTestFromItsKey, ::testing::ValuesIn(kSingleCases), testsupport::CaseName());

// ---- the model without the earth-bond test ----------------------------------------------

struct HalvetCase {
    const char* name;
    bool fromSetupPage;  // the home screen was last built on the setup page
};

void PrintTo(const HalvetCase& c, std::ostream* os) {
    *os << c.name;
}

class HalvetContinuity : public SingleTestMenusTest, public ::testing::WithParamInterface<HalvetCase> {};

// The same body serves both start pages: the page is read before the key is tapped, and the end of
// the test must bring back that page, not simply the first one.
TEST_P(HalvetContinuity, StartsAtOnceWithoutAMenuAndEndsOnTheHomeScreen) {
    useModel("Halvet");
    useAppliance("kettle");
    if (GetParam().fromSetupPage) {
        // Back from a setup option: the home screen is built on the setup page.
        menu()->gen(new EvMoxUiSetupMenuOption(0));
        ASSERT_TRUE(runUntilMenuIn(MMC::SetupOption));
        menu()->gen(new EvMoxUiBack());
        ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
        runFor(20);
        // Fatal, because if the setup page were not showing, the second case would only repeat the
        // first.
        ASSERT_EQ(screen->getCurrentIndex(), MMC::SetupPageIndex);
    }
    const int page = menu()->getHomePageIndex();
    MoxRpeController* rpe = MoxRpeController::getInstance();
    tap("z");
    ASSERT_TRUE(runUntilMenuIn(MMC::RpeTest));
    // No bond menu: the continuity test waits for the probe on its results window.
    EXPECT_EQ(current<TesskaUiRpeMenuWindow>(), nullptr);
    // Reaching RpeTest is not enough: the controller must have got as far as waiting for the probe
    // before TEST is tapped, or the key could arrive too early.
    ASSERT_TRUE(runUntil([rpe] { return rpe->getActiveState() == MoxRpeController::WaitForProbe; }, 2000))
        << rpe->getActiveState();
    EXPECT_EQ(rpe->getBondCurrent(), MoxRpeController::Continuity200mA);
    EXPECT_TRUE(onScreen("Attach probe and press TEST to start"));
    tap("test");
    ASSERT_TRUE(runUntil(testRunning, 5000));
    ASSERT_TRUE(runUntil([rpe] { return !testRunning() && rpe->getCurrentState() == MoxRpeController::Idle; }, 60000));
    runFor(50);
    EXPECT_EQ(menu()->getActiveState(), MMC::RpeTest);
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    runFor(20);
    // The window expected depends on the page: the self-test window on the home page, the setup
    // menu on the setup page.
    if (page == MMC::HomePageIndex) {
        EXPECT_NE(current<TesskaUiSelfTestWindow>(), nullptr);
    } else {
        EXPECT_NE(current<TesskaUiSetupMenuWindow>(), nullptr);
    }
    EXPECT_EQ(screen->getCurrentIndex(), page) << "the page the home screen had";
    // The page on display and the page the menu remembers are separate values, and both must have
    // survived the test.
    EXPECT_EQ(menu()->getHomePageIndex(), page);
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(Pages, HalvetContinuity,
                         ::testing::Values(HalvetCase{"FromTheHomePage", false}, HalvetCase{"FromTheSetupPage", true}),
                         testsupport::CaseName());

// ---- a test the instrument does not have ---------------------------------------------------

struct UnavailableCase {
    const char* name;
    const char* model;
    int rcd;
    const char* key;
    // The state entered is the same one a model with the test would use: "period" leads to
    // FlashMenu on Dorvan as well. What tells the cases apart is the window shown there.
    int state;
};

void PrintTo(const UnavailableCase& c, std::ostream* os) {
    *os << c.name;
}

// The flash rows keep the RCD fitted and the last row uses Dorvan, which has the flash test, so
// each row lacks just the test its key asks for.
const UnavailableCase kUnavailableCases[] = {
    {"FlashOnHalvet", "Halvet", 1, "period", MMC::FlashMenu},
    {"FlashOnBrisol", "Brisol", 1, "period", MMC::FlashMenu},
    {"RcdNotFitted", "Dorvan", 0, "i", MMC::RcdTest},
};

class UnavailableTest : public SingleTestMenusTest, public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(UnavailableTest, SaysSoAndStartsNothing) {
    const UnavailableCase& c = GetParam();
    useModel(c.model);
    MoxIdentification::getInstance().setRcd(c.rcd);
    tap(c.key);
    ASSERT_TRUE(runUntilMenuIn(c.state));
    runFor(20);
    ASSERT_NE(current<MoxUiMessageWindow>(), nullptr);
    EXPECT_EQ(tabText(), "Test Unavailable");
    // rfind with position 0 can match only at the start, so this tests for a prefix and lets
    // further text follow.
    EXPECT_EQ(messageText().rfind("This function is not available|on this model.", 0), 0u) << messageText();
    // Gives a test that starts late the time to show itself before the checks that nothing is
    // running.
    runFor(500);
    EXPECT_FALSE(testRunning());
    // Both controllers are checked for every row, so a key that woke the wrong one is noticed as
    // well.
    EXPECT_EQ(MoxFlashController::getInstance()->getCurrentState(), MoxFlashController::Idle);
    EXPECT_EQ(MoxRcdController::getInstance()->getCurrentState(), MoxRcdController::Idle);
    // Enter does nothing; Esc leaves.
    tap("enter");
    EXPECT_EQ(menu()->getActiveState(), c.state);
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    EXPECT_EQ(screen->getCurrentIndex(), MMC::HomePageIndex);
}

INSTANTIATE_TEST_SUITE_P(Models, UnavailableTest, ::testing::ValuesIn(kUnavailableCases), testsupport::CaseName());

// ---- RCD and the supply polarity --------------------------------------------------------------

class RcdPolarityTest : public SingleTestMenusTest {
protected:
    void SetUp() override {
        SingleTestMenusTest::SetUp();
        if (HasFatalFailure()) return;
        // Without a fitted RCD the key would end at the "Test Unavailable" message, as in the
        // RcdNotFitted case, and never get to the polarity check.
        MoxIdentification::getInstance().setRcd(1);
        MoxIdentification::getInstance().setSchukoFitted(false);
        useAppliance("rcd-30ma");
        // Reversed is the starting point for this class; a test that wants normal wiring must set
        // it before tapping the RCD key.
        setAppliance("mains_wiring = reversed\n");
    }
    static MoxRcdController* rcd() { return MoxRcdController::getInstance(); }
    // The warning shown, the main menu polling.
    void waitForPolarity() {
        tap("i");
        ASSERT_TRUE(runUntilMenuIn(MMC::WaitPolarity));
        runFor(20);
        EXPECT_EQ(tabText(), "RCD polarity warning");
        EXPECT_EQ(messageText(), "Reverse instrument power supply|polarity to complete this test");
        EXPECT_EQ(rcd()->getCurrentState(), MoxRcdController::Idle);
    }
};

TEST_F(RcdPolarityTest, WarnsOnceWaitsAndStartsTheTestByItselfOnceThePolarityIsNormal) {
    waitForPolarity();
    MoxUiWindow* warning = currentWindow();
    runFor(2000);
    EXPECT_EQ(menu()->getActiveState(), MMC::WaitPolarity);
    EXPECT_EQ(currentWindow(), warning) << "the warning is shown once";
    // The flag is false once the warning has been shown and true again after the test has opened,
    // which is checked further down; it is what lets a later wait warn again.
    EXPECT_FALSE(MMC::getRcdPolarityWarning());
    EXPECT_EQ(rcd()->getCurrentState(), MoxRcdController::Idle);

    // No key is tapped here: the change of wiring alone must take the menu from WaitPolarity to
    // RcdTest.
    setAppliance("mains_wiring = normal\n");
    ASSERT_TRUE(runUntilMenuIn(MMC::RcdTest, 1000));
    ASSERT_TRUE(runUntil([] { return rcd()->getActiveState() == MoxRcdController::WaitForTestKey; }, 1000));
    EXPECT_TRUE(MMC::getRcdPolarityWarning());
    EXPECT_NE(dynamic_cast<MoxUiTestResultsWindow*>(currentWindow()), nullptr);
    // TEST runs it on the board.
    tap("test");
    // Compares with the RCD test's own instance, so some other measurement running would not pass.
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == RCDTest::getInstance(); }, 10000))
        << rcd()->getActiveState();
    tap("esc");
    // The first Esc only stops the measurement and leaves the menu in RcdTest; a second one is
    // needed to go home.
    ASSERT_TRUE(runUntil([] { return rcd()->getCurrentState() == MoxRcdController::Idle && !testRunning(); }, 10000));
    EXPECT_EQ(menu()->getActiveState(), MMC::RcdTest);
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    expectBoardSafe();
}

TEST_F(RcdPolarityTest, LeavingTheWaitEndsThePolling) {
    waitForPolarity();
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    setAppliance("mains_wiring = normal\n");
    // Polling that was still alive would open the test within this time, the same limit the test
    // above allows for it.
    runFor(1000);
    EXPECT_EQ(menu()->getActiveState(), MMC::MainMenu);
    EXPECT_EQ(rcd()->getCurrentState(), MoxRcdController::Idle);
    // The next wait warns again.
    setAppliance("mains_wiring = reversed\n");
    waitForPolarity();
}

TEST_F(RcdPolarityTest, WithANormalPolarityTheTestOpensAtOnce) {
    setAppliance("mains_wiring = normal\n");
    tap("i");
    ASSERT_TRUE(runUntilMenuIn(MMC::RcdTest));
    ASSERT_TRUE(runUntil([] { return rcd()->getActiveState() == MoxRcdController::WaitForTestKey; }, 1000));
    runFor(500);
    EXPECT_EQ(menu()->getActiveState(), MMC::RcdTest);
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    // Here no measurement was started, so one Esc both leaves the menu state and takes the
    // controller from WaitForTestKey back to Idle.
    ASSERT_TRUE(runUntil([] { return rcd()->getCurrentState() == MoxRcdController::Idle; }, 1000));
}

}  // namespace
}  // namespace tesskaflow

// The quick tests of the larger family through its main menu: the
// quick-test key, the menu of each test, the test run on the simulated
// board to its result, and the way back (Esc) to the test's menu or the
// quick-test list and on to the home screen. A controller that gets
// EvMoxUiBack while idle must not answer with anything that moves the menu.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxVAController.h"
#include "core/MoxConfiguration.h"
#include "measurement/RCDTest.h"
#include "screens/VelmorUiFlashMenuWindow.h"
#include "screens/VelmorUiIpeMenuWindow.h"
#include "screens/VelmorUiQuickTestWindow.h"
#include "screens/VelmorUiRisoMenuWindow.h"
#include "tests/flows/velmormenu/MenuFixture.h"
#include "ui/tesska/TesskaUiRcdResultsWindow.h"
#include "ui/tesska/TesskaUiVAMenuWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"

namespace menutest {
namespace {

class QuickTests : public MenuTest {
public:
    // For the cases' steps.
    using controltest::SingleTestTest::press;
    using controltest::SingleTestTest::release;
    using controltest::SingleTestTest::runFor;
    using controltest::SingleTestTest::runUntil;
    using controltest::SingleTestTest::tap;
    using MenuTest::page0Controller;
    using MenuTest::shown;

    // The quick-test list, opened with its key on the home screen.
    void openQuickTests() {
        startMenu();
        tap("quicktest");
        ASSERT_TRUE(inQuickTest(MM::QuickTestMenu));
        ASSERT_TRUE(shown<VelmorUiQuickTestWindow>());
        EXPECT_FALSE(screen->getQuickTestKeyEnabled());
        EXPECT_EQ(page0Controller(), menu());
    }
    // As a single-test menu window does when the user starts its test.
    void startFromMenu(OMReactive* controller, OMEvent* start) {
        toMenu(new EvTestContinue());
        controller->gen(start);
        runFor(30);
    }
    // The results window's result cell (row 0, column 1).
    std::string resultCell() {
        PegLockGuard lock;
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(screen->getWindow(0));
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no results window>";
        return utf8(w->getResultsTable()->GetCellText(0, 1));
    }
    std::string resultLine(int n) {
        PegLockGuard lock;
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(screen->getWindow(0));
        if (w == nullptr || w->getMessageLine(n) == nullptr) return "<no results window>";
        return utf8(w->getMessageLine(n)->GetText());
    }
    // The user at the RCD: switches it on when it is waited for, presses its
    // test button when the first test asks for it.
    void actAtRcd() {
        MoxRcdController* rcd = MoxRcdController::getInstance();
        std::string answer;
        const int sub = rcd->getGlobalSubState();
        if (sub == MoxRcdController::AwaitReset && !board->scenario().rcdOn) board->fault({"rcd", "reset"}, &answer);
        if (sub == MoxRcdController::Measuring && rcd->getTestIndex() == 0 && board->scenario().rcdOn)
            board->fault({"rcd", "trip"}, &answer);
    }
};

// ---- each quick test from its menu to its result and back -------------------------------------

// The same text, or the same reading within 1 % and the same unit (the
// board's samples carry a little noise).
bool sameReading(const std::string& got, const std::string& want) {
    if (got == want) return true;
    if (want.empty() || want[0] < '0' || want[0] > '9') return false;
    size_t gotEnd = 0, wantEnd = 0;
    double g = 0, w = 0;
    try {
        g = std::stod(got, &gotEnd);
        w = std::stod(want, &wantEnd);
    } catch (...) {
        return false;
    }
    return got.substr(gotEnd) == want.substr(wantEnd) && std::fabs(g - w) <= 0.01 * std::fabs(w);
}

struct QuickCase {
    const char* name;
    const char* appliance;                       // board preset
    std::function<OMEvent*()> menuEvent;         // from the quick-test list
    int menuState;                               // after it
    std::function<bool(QuickTests&)> menuShown;  // what the menu state shows
    std::function<void(QuickTests&)> start;      // the user starts the test
    int testState;
    OMReactive* (*controller)();
    int idleState;  // the controller's state with the result shown
    const char* cell;
    int backState;  // after Esc on the result
};

OMReactive* flash() {
    return MoxFlashController::getInstance();
}
OMReactive* riso() {
    return MoxRisoController::getInstance();
}
OMReactive* ipe() {
    return MoxIpeController::getInstance();
}
OMReactive* va() {
    return MoxVAController::getInstance();
}
OMReactive* rpe() {
    return MoxRpeController::getInstance();
}
OMReactive* rcd() {
    return MoxRcdController::getInstance();
}

void PrintTo(const QuickCase& c, std::ostream* os) {
    *os << c.name;
}

class QuickTestRuns : public QuickTests, public ::testing::WithParamInterface<QuickCase> {};

TEST_P(QuickTestRuns, FromTheQuickTestListToTheResultOnTheBoardAndBack) {
    const QuickCase& c = GetParam();
    useAppliance(c.appliance);
    ASSERT_NE(c.menuState, 0);
    openQuickTests();
    toMenu(c.menuEvent());
    // The load and bond tests go to their test state at once. (The load
    // menu reads the live sockets as it is built.)
    ASSERT_TRUE(runUntil([&] { return c.menuShown(*this) && inQuickTest(c.menuState); }, 5000)) << quick();
    c.start(*this);
    ASSERT_TRUE(inQuickTest(c.testState)) << quick();
    ASSERT_TRUE(runUntil(
        [&] {
            if (c.controller == &rcd) actAtRcd();
            return c.controller()->getCurrentState() == c.idleState && page0Controller() == c.controller() &&
                   MoxTestBase::running() == nullptr;
        },
        300000))
        << "state " << c.controller()->getCurrentState();
    runFor(50);
    if (c.controller == &rcd)
        EXPECT_EQ(resultLine(1), "Asset PASSED");
    else
        EXPECT_TRUE(sameReading(resultCell(), c.cell)) << resultCell() << " for " << c.cell;
    EXPECT_TRUE(inQuickTest(c.testState)) << "the result stays on screen";
    expectBoardSafe();
    expectSystemFunctionsOn();

    // Esc on the result: back to the test's menu, or to the list.
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return inQuickTest(c.backState); }, 2000)) << quick();
    runFor(100);
    EXPECT_TRUE(inQuickTest(c.backState)) << "nothing more moved the menu: " << quick();
    EXPECT_EQ(c.controller()->getCurrentState(), c.idleState);
    if (c.backState == MM::QuickTestMenu) {
        EXPECT_TRUE(shown<VelmorUiQuickTestWindow>());
    } else {
        EXPECT_TRUE(c.menuShown(*this));
        tap("esc");
        ASSERT_TRUE(inQuickTest(MM::QuickTestMenu));
        EXPECT_TRUE(shown<VelmorUiQuickTestWindow>());
    }
    // And Esc once more to the home screen, the quick-test key on again.
    tap("esc");
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(homeShown(0));
    EXPECT_TRUE(screen->getQuickTestKeyEnabled());
}

template <typename W>
std::function<bool(QuickTests&)> showing() {
    return [](QuickTests& t) { return t.shown<W>(); };
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Tests, QuickTestRuns,
    ::testing::Values(
        QuickCase{"Insulation500V", "kettle", [] { return new EvMoxUiRISOMenu(); }, MM::RisoMenu,
                  showing<VelmorUiRisoMenuWindow>(),
                  [](QuickTests& t) { t.startFromMenu(riso(), new EvRisoStart(nullptr, 2, 1, 1)); },
                  MM::RisoTest, &riso, MoxRisoController::Idle, "> 99.99 M\u03a9", MM::RisoMenu},
        QuickCase{"DifferentialLeakage", "kettle", [] { return new EvMoxUiIpeMenu(); }, MM::IpeMenu,
                  showing<VelmorUiIpeMenuWindow>(),
                  [](QuickTests& t) { t.startFromMenu(ipe(), new EvIpeStart(nullptr, 1, 1, 1)); },
                  MM::IpeTest, &ipe, MoxIpeController::Idle, "0.27 mA", MM::IpeMenu},
        // The load menu is a real window: TEST starts its default socket.
        QuickCase{"LoadByTheMenusKeys", "kettle", [] { return new EvMoxUiVAMenu(); }, MM::VATest,
                  showing<TesskaUiVAMenuWindow>(), [](QuickTests& t) { t.tap("test"); },
                  MM::VATest, &va, MoxVAController::Idle, "2300VA", MM::QuickTestMenu},
        // The bond test waits at its probe prompt for TEST.
        QuickCase{"EarthBond10A", "kettle", [] { return new EvMoxUiRPETest(1); }, MM::RpeTest,
                  [](QuickTests& t) { return t.page0Controller() == rpe(); },
                  [](QuickTests& t) {
                      ASSERT_TRUE(t.runUntil(
                          [] { return MoxRpeController::getInstance()->getActiveState() == MoxRpeController::WaitForProbe; },
                          2000));
                      t.tap("test");
                  },
                  MM::RpeTest, &rpe, MoxRpeController::Idle, "0.07 \u03a9", MM::QuickTestMenu},
        // The flash test runs while TEST is held.
        QuickCase{"Flash1500V", "leaky-heater", [] { return new EvMoxUiFlashMenu(); }, MM::FlashMenu,
                  showing<VelmorUiFlashMenuWindow>(),
                  [](QuickTests& t) {
                      t.startFromMenu(flash(), new EvFlashStart(nullptr, 1, 1));
                      ASSERT_TRUE(t.runUntil([] { return flash()->getCurrentState() == MoxFlashController::WaitForTestKey; }, 2000));
                      t.press("test");
                      ASSERT_TRUE(t.runUntil([] { return flash()->getCurrentState() == MoxFlashController::Running; }, 2000));
                      t.runFor(3000);
                      t.release("test");
                  },
                  MM::FlashTest, &flash, MoxFlashController::Idle, "2.00 mA", MM::FlashMenu},
        QuickCase{"Rcd", "rcd-30ma", [] { return new EvMoxUiRCDMenu(); }, MM::RcdTest,
                  [](QuickTests& t) { return t.page0Controller() == rcd(); },
                  [](QuickTests& t) {
                      ASSERT_TRUE(t.runUntil(
                          [] { return MoxRcdController::getInstance()->getGlobalSubState() == MoxRcdController::WaitForTestKey; },
                          5000));
                      t.tap("test");
                  },
                  MM::RcdTest, &rcd, MoxRcdController::Idle, "", MM::QuickTestMenu}),
    testsupport::CaseName());
// clang-format on

// ---- the flash test on a model without it --------------------------------------------------

struct FlashModelCase {
    const char* name;
    const char* model;
    bool offered;
};

void PrintTo(const FlashModelCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashByModel : public QuickTests, public ::testing::WithParamInterface<FlashModelCase> {};

TEST_P(FlashByModel, AModelWithoutTheFlashTestSaysSoAndEscGoesBackToTheList) {
    useModel(GetParam().model);
    openQuickTests();
    toMenu(new EvMoxUiFlashMenu());
    EXPECT_TRUE(inQuickTest(MM::FlashMenu));
    if (GetParam().offered) {
        EXPECT_TRUE(shown<VelmorUiFlashMenuWindow>());
        EXPECT_EQ(page0Controller(), flash());
    } else {
        EXPECT_TRUE(shown<MoxUiMessageWindow>());
        EXPECT_EQ(tab(), "Test Unavailable");
        EXPECT_TRUE(onScreen("This function is not available"));
    }
    tap("esc");
    EXPECT_TRUE(inQuickTest(MM::QuickTestMenu));
    EXPECT_TRUE(shown<VelmorUiQuickTestWindow>());
}

INSTANTIATE_TEST_SUITE_P(Models, FlashByModel,
                         ::testing::Values(FlashModelCase{"Quorin", "Quorin", false},
                                           FlashModelCase{"Mirvet", "Mirvet", false},
                                           FlashModelCase{"Ambrel", "Ambrel", true}),
                         testsupport::CaseName());

// ---- leaving a test before it starts -----------------------------------------------------------

TEST_F(QuickTests, EscAtTheRcdPromptLeavesTheRcdTestAndStopsAtTheList) {
    useAppliance("rcd-30ma");
    openQuickTests();
    toMenu(new EvMoxUiRCDMenu());
    ASSERT_TRUE(inQuickTest(MM::RcdTest));
    EXPECT_EQ(menu()->getRcdState(), MM::RcdRunning);
    ASSERT_TRUE(runUntil(
        [] { return MoxRcdController::getInstance()->getGlobalSubState() == MoxRcdController::WaitForTestKey; }, 5000));
    // The window tells its controller and the menu; the menu tells the RCD
    // controller again, which by then is idle and must stay quiet.
    tap("esc");
    runFor(200);
    EXPECT_TRUE(inQuickTest(MM::QuickTestMenu)) << state() << "/" << quick();
    EXPECT_EQ(menu()->getRcdState(), 0);
    EXPECT_TRUE(shown<VelmorUiQuickTestWindow>());
    EXPECT_EQ(rcd()->getCurrentState(), MoxRcdController::Idle);
    EXPECT_TRUE(RCDTest::getInstance()->isIdle());
    expectBoardSafe();
}

TEST_F(QuickTests, EscAtTheBondProbePromptGoesBackToTheListOnce) {
    useAppliance("kettle");
    openQuickTests();
    toMenu(new EvMoxUiRPETest(2));
    EXPECT_EQ(menu()->getRpeSelection(), 2);
    ASSERT_TRUE(runUntil(
        [] { return MoxRpeController::getInstance()->getActiveState() == MoxRpeController::WaitForProbe; }, 2000));
    tap("esc");
    runFor(200);
    EXPECT_TRUE(inQuickTest(MM::QuickTestMenu)) << state() << "/" << quick();
    EXPECT_EQ(rpe()->getCurrentState(), MoxRpeController::Idle);
    expectBoardSafe();
    expectSystemFunctionsOn();
}

struct IdleBackCase {
    const char* name;
    OMReactive* (*controller)();
};

void PrintTo(const IdleBackCase& c, std::ostream* os) {
    *os << c.name;
}

class IdleControllerBack : public QuickTests, public ::testing::WithParamInterface<IdleBackCase> {};

TEST_P(IdleControllerBack, AnIdleControllerTakesBackWithoutAnswering) {
    openQuickTests();
    toMenu(new EvMoxUiRISOMenu());
    ASSERT_TRUE(inQuickTest(MM::RisoMenu));
    GetParam().controller()->gen(new EvMoxUiBack());
    runFor(200);
    EXPECT_TRUE(inQuickTest(MM::RisoMenu)) << "the menu was not moved";
    EXPECT_TRUE(shown<VelmorUiRisoMenuWindow>());
}

INSTANTIATE_TEST_SUITE_P(Controllers, IdleControllerBack,
                         ::testing::Values(IdleBackCase{"Rcd", &rcd}, IdleBackCase{"Rpe", &rpe},
                                           IdleBackCase{"Riso", &riso}, IdleBackCase{"Ipe", &ipe},
                                           IdleBackCase{"VA", &va}, IdleBackCase{"Flash", &flash}),
                         testsupport::CaseName());

TEST_F(QuickTests, TheHomeKeyInAMenuOfTheListGoesHome) {
    openQuickTests();
    toMenu(new EvMoxUiIpeMenu());
    ASSERT_TRUE(inQuickTest(MM::IpeMenu));
    tap("home");
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(homeShown(0));
    EXPECT_EQ(quick(), 0);
    EXPECT_TRUE(screen->getQuickTestKeyEnabled());
    // The quick-test key from another menu opens the list afresh.
    toMenu(new EvMoxUiSelectAsset());
    ASSERT_TRUE(inMenus(MM::SelectAsset));
    tap("quicktest");
    EXPECT_TRUE(inQuickTest(MM::QuickTestMenu));
    EXPECT_FALSE(menu()->isScannerOn());
}

}  // namespace
}  // namespace menutest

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

namespace tesskaflow {
namespace {

class SingleTestMenusTest : public TesskaFlowTest {
protected:
    void SetUp() override {
        TesskaFlowTest::SetUp();
        if (HasFatalFailure()) return;
        openMainMenu();
    }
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
    std::function<MoxController*()> controller;
    int idleState;
    bool holdTest;                               // the flash test runs while TEST is held down
    std::vector<const char*> choose = {"test"};  // keys that start the menu's test
};

void PrintTo(const SingleCase& c, std::ostream* os) {
    *os << c.name;
}

template <typename W>
std::function<bool(MoxUiWindow*)> is() {
    return [](MoxUiWindow* w) { return dynamic_cast<W*>(w) != nullptr; };
}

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

TEST_P(SingleTestFromItsKey, OpensItsMenuRunsOnTheBoardAndGoesBackToItsMenu) {
    const SingleCase& c = GetParam();
    useModel(c.model);
    useAppliance(c.appliance);
    tap(c.key);
    ASSERT_TRUE(runUntilMenuIn(c.menuState)) << "menu state " << menu()->getActiveState();
    EXPECT_EQ(menu()->getCurrentState(), MMC::Menus);
    EXPECT_TRUE(c.isMenuWindow(currentWindow()));

    // The menu's highlighted entry, started with TEST.
    for (const char* key : c.choose) tap(key);
    if (c.holdTest) {
        ASSERT_TRUE(runUntilMenuIn(c.testState));
        press("test");
    }
    ASSERT_TRUE(runUntilMenuIn(c.testState)) << "menu state " << menu()->getActiveState();
    MoxController* controller = c.controller();
    // Some tests wait for TEST once more (the probe, the prompt).
    if (!c.holdTest && !runUntil(testRunning, 2000)) tap("test");
    ASSERT_TRUE(runUntil(testRunning, 10000)) << "controller state " << controller->getActiveState();
    if (c.holdTest) {
        // Flashed as long as TEST is held.
        runFor(1500);
        release("test");
    }
    ASSERT_TRUE(runUntil([&] { return !testRunning() && controller->getCurrentState() == c.idleState; }, 180000))
        << "controller state " << controller->getActiveState();
    runFor(100);
    EXPECT_NE(dynamic_cast<MoxUiTestResultsWindow*>(currentWindow()), nullptr) << "the result stays shown";
    EXPECT_EQ(menu()->getActiveState(), c.testState);

    // Back from the result to the menu, and from the menu home.
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(c.menuState)) << "menu state " << menu()->getActiveState();
    EXPECT_TRUE(c.isMenuWindow(currentWindow()));
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    EXPECT_NE(current<TesskaUiSelfTestWindow>(), nullptr);
    EXPECT_EQ(screen->getCurrentIndex(), MMC::HomePageIndex);
    EXPECT_EQ(group->take(), std::vector<std::string>{"Back"});
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SingleTestFromItsKey, ::testing::ValuesIn(kSingleCases), testsupport::CaseName());

}  // namespace
}  // namespace tesskaflow

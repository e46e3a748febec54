// The smaller family's main menu and its real test-group controller together:
// a hot key to another group while a group's test waits at a pause; a group
// that cannot run for want of a live test socket showing its error until a key.
#include <gtest/gtest.h>

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "measurement/MoxTestBase.h"
#include "tests/flows/tesskaflow/TesskaFlowFixture.h"

namespace tesskaflow {
namespace {

using TG = TesskaTestGroupController;

class MenuAndGroup : public TesskaFlowTest {
protected:
    void SetUp() override {
        TesskaFlowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
        openMainMenu();
        menu()->setTestGroupReceiver(nullptr);
        TG::getInstance()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::TesskaTestGroup, TG::getInstance());
    }
    void TearDown() override {
        TG::resetInstance();
        TesskaFlowTest::TearDown();
    }
};

// The bond test stops at its pause (a relay of its path open); the class II
// key stops it and asks for the class II group, which must be what the
// next TEST runs, not the class I group the stopped test belonged to.
TEST_F(MenuAndGroup, AnotherGroupsKeyAtAPauseGetsThatGroupOnceTheStoppedTestHasEnded) {
    useModel("Dorvan", 1);
    useAppliance("kettle");
    std::string answer;
    ASSERT_EQ(board->fault({"relay", "5", "open"}, &answer), 0) << answer;
    MoxConfiguration& c = MoxConfiguration::getInstance();
    c.setCiRpeTime(1);
    c.setCiRpeLimit(200);
    TG* tg = TG::getInstance();
    tap("w");
    ASSERT_TRUE(runUntil([tg] { return tg->getRunningState() == TG::WaitForTestKey; }, 5000));
    ASSERT_EQ(tg->getApplianceClass(), 1);
    tap("test");
    ASSERT_TRUE(runUntil([tg] { return tg->getRunningState() == TG::PausedInTest; }, 30000));

    tap("r");  // the class II group
    ASSERT_TRUE(runUntil(
        [tg] { return MoxTestBase::running() == nullptr && tg->getRunningState() == TG::WaitForTestKey; }, 10000))
        << "group state " << tg->getActiveState();
    EXPECT_EQ(tg->getApplianceClass(), 2);
    EXPECT_EQ(menu()->getActiveState(), MMC::ClassIITestGroup);
    EXPECT_EQ(tabText(), "Class II Results");
}

// A 230 V instrument without the 110 V socket on a 110 V supply: the class I
// group has no usable live test socket for its load test and ends with error
// 22. The error stays in the group's window, its row red, until the user
// leaves it (it used to flash for a moment before the home page came back);
// Esc then goes home and TEST would repeat the group.
TEST_F(MenuAndGroup, AGroupWithoutALiveTestSocketShowsItsErrorUntilAKey) {
    useAppliance("kettle");
    ASSERT_EQ(board->setMainsVolts(110.0), 0);
    TG* tg = TG::getInstance();
    tap("w");
    ASSERT_TRUE(runUntil([tg] { return tg->getGroupError() == 22; }, 5000)) << "group state " << tg->getActiveState();
    runFor(5000);
    EXPECT_EQ(tg->getActiveState(), TG::Idle);
    EXPECT_EQ(menu()->getActiveState(), MMC::ClassITestGroup);
    EXPECT_EQ(tabText(), "Class I Results");
    EXPECT_TRUE(onScreen("ERROR 22 - Test Failed.")) << testing::PrintToString(screenTexts());
    EXPECT_EQ(currentWindow()->getController(), tg);
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
    // Esc leaves it for the home page.
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu)) << menu()->getActiveState();
    EXPECT_EQ(tabText(), "Home");
    EXPECT_FALSE(onScreen("ERROR 22 - Test Failed."));
}

}  // namespace
}  // namespace tesskaflow

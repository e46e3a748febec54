// The controller base: its statechart defaults, its hooks and the switch of
// the system functions around a test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxController.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "tests/core/CoreFixture.h"

namespace {

// CoreTest prepares the target, the board and the program's hooks but leaves the framework off;
// this fixture starts it as the last step. CoreTest::TearDown ends it again, so no teardown is
// needed here.
class ControllerTest : public coretest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(OXF::init());
    }
};

TEST_F(ControllerTest, TheBaseEntersStateOneConsumesNothingAndItsHooksDoNothing) {
    MoxController controller;
    EXPECT_EQ(controller.getCurrentState(), 0);
    EXPECT_TRUE(controller.startBehavior());
    EXPECT_EQ(controller.getCurrentState(), 1);
    EXPECT_EQ(controller.getActiveState(), 1);
    EXPECT_EQ(controller.rootState_processEvent(), OMReactive::eventNotConsumed);
    // These calls carry no expectation of their own: returning is the check, for a negative text
    // id too.
    controller.showErrorNumber(22);
    controller.showTextMessage(123);
    controller.showTextMessage(-1);
    EXPECT_EQ(controller.getItsTest(), nullptr);
    MoxController test;
    controller.setItsTest(&test);
    EXPECT_EQ(controller.getItsTest(), &test);
}

// Both paths register the caller, and the latest one wins: b replaces a although a has not enabled
// anything again. The argument decides whether keys and fuse are touched, so after false both are
// still on.
TEST_F(ControllerTest, DisablingRegistersAndSwitchesFuseOffAndKeysOnlyWhenAsked) {
    MoxController a, b;
    KeypadAccess::enableKeys(true);
    EXPECT_EQ(a.disableSystemFunctions(false), 0);
    EXPECT_EQ(MoxPowerDownController::getInstance()->getItsMoxController(), &a);
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_TRUE(FuseTest::getInstance()->getMonitoringEnabled());

    EXPECT_EQ(b.disableSystemFunctions(true), 0);
    EXPECT_EQ(MoxPowerDownController::getInstance()->getItsMoxController(), &b);
    EXPECT_FALSE(KeypadAccess::keysEnabled());
}

TEST_F(ControllerTest, EnablingTurnsKeysAndFuseOnAndKeepsTheRegistration) {
    MoxController controller;
    KeypadAccess::enableKeys(false);  // off before, whoever switched it
    ASSERT_EQ(controller.disableSystemFunctions(false), 0);
    // Read after disabling, so that the difference of one belongs to enableSystemFunctions alone.
    int enables = board->fuseEnables();
    EXPECT_EQ(controller.enableSystemFunctions(), 0);
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_EQ(board->fuseEnables(), enables + 1);
    EXPECT_EQ(MoxPowerDownController::getInstance()->getItsMoxController(), &controller);
}

TEST_F(ControllerTest, WhileThePowerDownControllerHoldsThemOffEnablingIsRefusedAndChangesNothing) {
    MoxController controller;
    ASSERT_EQ(controller.disableSystemFunctions(true), 0);
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(true);
    // A refusal has to be complete: the result is non-zero, the keys stay off and the board's
    // count does not move.
    int enables = board->fuseEnables();
    EXPECT_NE(controller.enableSystemFunctions(), 0);
    EXPECT_FALSE(KeypadAccess::keysEnabled());
    EXPECT_EQ(board->fuseEnables(), enables);
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(false);
    // The same call succeeds once the hold is lifted, so a refusal leaves nothing behind that must
    // be reset.
    EXPECT_EQ(controller.enableSystemFunctions(), 0);
    EXPECT_TRUE(KeypadAccess::keysEnabled());
}

// Derives straight from the test framework's base because CoreTest would install the board, and
// with it the device whose absence is tested.
class FuseWithoutDevice : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();  // no board: "FuseIODevice" is not there
        ASSERT_TRUE(OXF::init());
    }
    void TearDown() override {
        OXF::end();
        FuseTest::resetInstance();  // bound to this case's target
        target.reset();
    }
    std::unique_ptr<testsupport::SimTarget> target;
};

TEST_F(FuseWithoutDevice, BothSwitchesReportError22) {
    EXPECT_FALSE(FuseTest::getInstance()->getMonitoringEnabled());
    // The errors are printed to stdout, so both switches run inside one capture. The first search
    // text ends at the opening parenthesis, which leaves the detail after it open.
    testing::internal::CaptureStdout();
    EXPECT_EQ(FUSE::disable(), 22);
    EXPECT_EQ(FUSE::enable(), 22);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FUSE::disable: Error, WriteIODeviceRegister FUSE_IOD_REG_DISABLE_INTERRUPT Failed ("),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("FUSE::enable:  Error, WriteIODeviceRegister FUSE_IOD_REG_ENABLE_INTERRUPT Failed"),
              std::string::npos)
        << out;
}

}  // namespace

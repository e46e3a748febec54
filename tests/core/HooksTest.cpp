// The base's hooks: what the base does before the program has installed them
// (refuses, never pretends), and that the program's installation puts the
// database manager, the keypad driver and the power-down controller behind
// them.
#include <gtest/gtest.h>

#include <memory>

#include "app/MoxHooks.h"
#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxController.h"
#include "core/MoxRowStore.h"
#include "core/MoxSystemFunctions.h"
#include "measurement/FUSE.h"
#include "platform/oxf/OXF.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxFileSystemMounter.h"
#include "tests/core/CoreFixture.h"

namespace {

// As before the program installs them, whatever an earlier case of this
// process installed.
class BaseWithoutHooks : public ::testing::Test {
protected:
    void SetUp() override {
        MoxRowStore::install(nullptr);
        MoxSystemFunctions::install(nullptr);
        KeypadAccess::setBackend(nullptr);
        MoxConfiguration::resetInstance();
        target = std::make_unique<testsupport::SimTarget>();
        ASSERT_TRUE(OXF::init());
    }
    void TearDown() override {
        OXF::end();
        MoxConfiguration::resetInstance();
        meastest::forgetObjects();
        target.reset();
    }
    std::unique_ptr<testsupport::SimTarget> target;
};

TEST_F(BaseWithoutHooks, SettingsAreRefusedControllersGetNoFuseAndKeysStayOff) {
    MoxConfiguration& cfg = MoxConfiguration::getInstance();
    EXPECT_EQ(cfg.load(), 103);
    int row = 3;
    EXPECT_EQ(cfg.save(row), 103);
    SelectStatus status;
    status.rows = 7;
    DatabaseQuery q;
    EXPECT_EQ(MoxRowStore::get().selectRows(DatabaseConfiguration, 1, &q, nullptr, true, &status, nullptr), 103);
    EXPECT_EQ(status.rows, 0) << "no rows are reported read";

    MoxController controller;
    EXPECT_EQ(controller.disableSystemFunctions(true), 22);
    EXPECT_FALSE(MoxSystemFunctions::get().heldOff());
    EXPECT_EQ(controller.enableSystemFunctions(), 22);
    EXPECT_FALSE(KeypadAccess::keysEnabled());
    EXPECT_EQ(KeypadAccess::layout(), 1);  // QWERTY, as from start-up
}

class InstalledHooks : public coretest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(OXF::init());
    }
};

TEST_F(InstalledHooks, TheRowStoreIsTheCurrentDatabaseManagerEvenAfterAFreshOne) {
    EXPECT_EQ(&MoxRowStore::get(), static_cast<MoxRowStore*>(&MoxDatabaseManager::getInstance()));
    MoxDatabaseManager::resetInstance();
    EXPECT_EQ(&MoxRowStore::get(), static_cast<MoxRowStore*>(&MoxDatabaseManager::getInstance()));
    MoxDatabaseManager::resetInstance();
}

TEST_F(InstalledHooks, TheSystemFunctionsAreThePowerDownControllersAndTheFuseMonitors) {
    MoxController controller;
    KeypadAccess::enableKeys(true);
    EXPECT_EQ(controller.disableSystemFunctions(true), 0);
    EXPECT_EQ(MoxPowerDownController::getInstance()->getItsMoxController(), &controller);
    EXPECT_FALSE(KeypadAccess::keysEnabled());
    EXPECT_FALSE(FUSE::isEnabled());
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(true);
    EXPECT_TRUE(MoxSystemFunctions::get().heldOff());
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(false);
    EXPECT_EQ(controller.enableSystemFunctions(), 0);
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_TRUE(FUSE::isEnabled());
    // Installing again changes nothing.
    MoxHooks::install();
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_EQ(MoxPowerDownController::getInstance()->getItsMoxController(), &controller);
}

}  // namespace

namespace {

// A read-write mount that fails gives fuse monitoring back, but not while the
// power-down controller holds it off for its time on battery.
TEST_F(InstalledHooks, AFailedReadWriteMountGivesFuseMonitoringBackOnlyWhenNotHeldOff) {
    for (bool held : {true, false}) {
        ASSERT_EQ(FUSE::disable(), 0);
        MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(held);
        EXPECT_NE(MoxFileSystemMounter::getInstance().MountReadWriteFileSystem("NoSuchDevice:0", "/nowhere", "ffs",
                                                                               nullptr, false),
                  0);
        EXPECT_EQ(FUSE::isEnabled(), !held) << (held ? "held off" : "not held");
    }
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(false);
}

}  // namespace

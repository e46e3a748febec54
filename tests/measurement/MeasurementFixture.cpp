/*
 * Builds a simulated instrument for each measurement test and takes it apart again, so that no
 * state passes from one test to the next. SetUp() creates the target, installs the board on its
 * server, provisions the file root, and then drops cached state before calibration and
 * identification are loaded from that root. TearDown() lets go of the objects first and of the
 * board and target last. Helper runs a function on a second task beside the test; its constructor
 * and entry() hand the object over through two variables shared by all helpers.
 */
#include "tests/measurement/MeasurementFixture.h"

#include <stdlib.h>

#include <cstdlib>

#include "app/MoxHooks.h"
#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "app/MoxStartupController.h"
#include "app/MoxSystemController.h"
#include "app/MoxUiController.h"
#include "clock/MoxRtc.h"
#include "clock/SystemClock.h"
#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxManualCalibrationController.h"
#include "control/MoxNullController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxShellTestController.h"
#include "control/MoxVAController.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/tesska/TesskaStartupController.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "flows/velmor/VelmorStartupController.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "measurement/BCbridge.h"
#include "measurement/BondTest.h"
#include "measurement/CleanUp.h"
#include "measurement/ContinuityTest.h"
#include "measurement/FuseTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/Keypad.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "measurement/PolarityTest.h"
#include "measurement/RCDTest.h"
#include "measurement/VisualTest.h"
#include "platform/vfs/Vfs.h"
#include "screens/MoxUsbBarcodeScannerDriver.h"
#include "screens/MoxUsbLabelPrinter.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "storage/MoxUserManager.h"
#include "tests/support/TestRoot.h"

namespace meastest {

namespace {
// The task's entry function takes no argument, so the new Helper is passed to it here. The value
// counts only until entry() has released `taken`.
Helper* starting = nullptr;
Semaphore taken = 0;
// Drops what was loaded from the current root, so that the next getInstance() cannot answer with
// data of an earlier test. Runs both before the loading in SetUp() and at the end of a test.
void forgetStorage() {
    Calibration::resetInstance();
    MoxConfiguration::resetInstance();
    MoxIdentification::resetInstance();
    MoxDatabaseManager::resetInstance();
    MoxUserManager::resetInstance();  // its current user belongs to the last root
    MoxFileSystemMounter::getInstance().reset();
    vfs::reset();
}

}  // namespace

// A singleton that keeps state between calls needs a line here, or a later test in the same
// process starts with what an earlier one left.
void forgetObjects() {
    // The controllers first: they hold test objects.
    MoxSystemController::resetInstance();
    MoxUiController::resetInstance();
    MoxStartupController::resetInstance();
    MoxPowerButtonController::resetInstance();
    MoxPowerDownController::resetInstance();
    TesskaStartupController::resetInstance();
    TesskaMainMenuController::resetInstance();
    TesskaTestGroupController::resetInstance();
    VelmorStartupController::resetInstance();
    VelmorMainMenuController::resetInstance();
    VelmorTestGroupController::resetInstance();
    MoxFlashController::resetInstance();
    MoxIpeController::resetInstance();
    MoxManualCalibrationController::resetInstance();
    MoxNullController::resetInstance();
    MoxRcdController::resetInstance();
    MoxRisoController::resetInstance();
    MoxRpeController::resetInstance();
    MoxShellTestController::resetInstance();
    MoxVAController::resetInstance();
    MoxUsbLabelPrinter::resetInstance();
    MoxUsbBarcodeScannerDriver::resetInstance();
    MoxUsbMassStorageDriver::resetInstance();
    BCbridge::resetInstance();
    BondTest::resetInstance();
    ContinuityTest::resetInstance();
    InsulationTest::resetInstance();
    MoxFlashTest::resetInstance();
    MoxSubstituteTest::resetInstance();
    OperationTest::resetInstance();
    PolarityTest::resetInstance();
    RCDTest::resetInstance();
    VisualTest::resetInstance();
    FuseTest::resetInstance();
    KeypadAccess::resetInstance();
    SystemClock::resetInstance();
    MoxRtc::resetInstance();
    CleanUp::resetState();
}

// If an ASSERT fails here, GoogleTest skips the test body but still calls TearDown(), which
// therefore has to cope with a half-finished set-up.
void MeasurementTest::SetUp() {
    ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
    target = std::make_unique<testsupport::SimTarget>();
    board = sim::Board::install(target->server(), boardOptions());
    MoxHooks::install();
    // As moxsim provision makes it; the target's own instrument.conf stays.
    std::string error;
    // Has to come before the loads below, which read what it writes.
    ASSERT_TRUE(testsupport::provisionRoot(target->root(), "", &error)) << error;
    drv_forget_state();
    kpd_forget_state();
    forgetHardware();
    forgetStorage();
    ASSERT_EQ(Calibration::getInstance().load(nullptr), 0);
    MoxIdentification& id = MoxIdentification::getInstance();
    ASSERT_EQ(id.getLoadResult(), 0);
    // Tests that call initHardware() without useSupply() rely on these defaults of 230 V and 50
    // Hz.
    ASSERT_EQ(id.getWorkingSupplyVoltage(), 230);
    ASSERT_EQ(id.getWorkingSupplyFrequency(), 50);
}

void MeasurementTest::TearDown() {
    forgetObjects();
    forgetHardware();
    forgetStorage();
    // The board was installed on the target's server, so it goes before the target.
    board.reset();
    target.reset();
}

Helper::Helper(std::function<void()> fn, Value priority) : fn_(std::move(fn)) {
    // Helpers are made by one task at a time: the handshake below hands over `starting`.
    EXPECT_EQ(CreateSemaphore(0, &done_), Success);
    EXPECT_EQ(CreateSemaphore(0, &taken), Success);
    // Has to be set before RunTask(), as the task may read it at once.
    starting = this;
    EXPECT_EQ(CreateANSICTask("helper", entry, priority, 65536, &task_), Success);
    EXPECT_EQ(RunTask(task_), Success);
    // The task has its function before the next helper can be made.
    WaitForSemaphore(taken);
    CloseSemaphore(taken);
    taken = 0;
}

void Helper::entry() {
    // Copied to a local before `taken` is released: from then on the next Helper may overwrite
    // `starting`.
    Helper* self = starting;
    ReleaseSemaphore(taken);
    self->fn_();
    // Must stay the last use of `self`, since a waiting destructor may go on to destroy the object
    // as soon as this is released.
    ReleaseSemaphore(self->done_);
}

void Helper::join() {
    // `done_` is released once, so a second wait would block for good; the flag lets the
    // destructor follow an explicit join().
    if (joined_) return;
    joined_ = true;
    WaitForSemaphore(done_);
}

// Waits for the function to end, so what it captured by reference from the enclosing scope stays
// valid if declared before the helper. A function that never returns hangs the test here.
Helper::~Helper() {
    join();
    CloseSemaphore(done_);
}

}  // namespace meastest

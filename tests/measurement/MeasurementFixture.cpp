#include "tests/measurement/MeasurementFixture.h"

#include <stdlib.h>

#include <cstdlib>

#include "core/MoxHooks.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxFileSystemMounter.h"

namespace meastest {

namespace {
Helper* starting = nullptr;
Semaphore taken = 0;
void forgetStorage() {
    Calibration::resetInstance();
    MoxIdentification::resetInstance();
    MoxDatabaseManager::resetInstance();
    MoxFileSystemMounter::getInstance().reset();
    vfs::reset();
}

}  // namespace

void MeasurementTest::SetUp() {
    ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
    target = std::make_unique<testsupport::SimTarget>();
    board = sim::Board::install(target->server(), boardOptions());
    MoxHooks::install();
    std::string provision = testsupport::binDir() + "/moxsim provision --root '" + target->root() + "' >/dev/null";
    ASSERT_EQ(std::system(provision.c_str()), 0);
    drv_forget_state();
    forgetHardware();
    forgetStorage();
    ASSERT_EQ(Calibration::getInstance().load(nullptr), 0);
    MoxIdentification& id = MoxIdentification::getInstance();
    ASSERT_EQ(id.getLoadResult(), 0);
    ASSERT_EQ(id.getWorkingSupplyVoltage(), 230);
    ASSERT_EQ(id.getWorkingSupplyFrequency(), 50);
}

void MeasurementTest::TearDown() {
    forgetHardware();
    forgetStorage();
    board.reset();
    target.reset();
}

Helper::Helper(std::function<void()> fn, Value priority) : fn_(std::move(fn)) {
    // Helpers are made by one task at a time: the handshake below hands over `starting`.
    EXPECT_EQ(CreateSemaphore(0, &done_), Success);
    EXPECT_EQ(CreateSemaphore(0, &taken), Success);
    starting = this;
    EXPECT_EQ(CreateANSICTask("helper", entry, priority, 65536, &task_), Success);
    EXPECT_EQ(RunTask(task_), Success);
    // The task has its function before the next helper can be made.
    WaitForSemaphore(taken);
    CloseSemaphore(taken);
    taken = 0;
}

void Helper::entry() {
    Helper* self = starting;
    ReleaseSemaphore(taken);
    self->fn_();
    ReleaseSemaphore(self->done_);
}

void Helper::join() {
    if (joined_) return;
    joined_ = true;
    WaitForSemaphore(done_);
}

Helper::~Helper() {
    join();
    CloseSemaphore(done_);
}

}  // namespace meastest

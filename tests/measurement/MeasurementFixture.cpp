#include "tests/measurement/MeasurementFixture.h"

namespace meastest {

namespace {
Helper* starting = nullptr;
Semaphore taken = 0;
}  // namespace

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

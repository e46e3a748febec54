// Tasks, sleeps, semaphores, clocks and alarms in virtual time.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel/Kernel.h"
#include "tests/support/SimTarget.h"

namespace {

using testsupport::SimTarget;

// Flattens a clock reading to one nanosecond count so that two readings can be subtracted. EXPECT
// is used because ASSERT needs a function returning void; after a failed read the test carries on,
// with the failure recorded.
int64_t clockNs(Clock c = AddressSpaceClock) {
    Time t{};
    EXPECT_EQ(GetClockTime(c, &t), Success);
    return TimeToNanoseconds(t);
}

// Shared by haltingTask and its test as globals, since a task's entry takes no arguments. They
// outlive a test, so the test sets all three afresh before the task runs.
std::atomic<int> haltStep{0};
Semaphore haltReached = 0;
Semaphore haltDone = 0;

// Each stretch stores its step before releasing a semaphore, so a test whose wait has returned
// reads the new step. The release comes before the halt, which means the waiter can wake while
// this task is still on its way to HaltTask.
void haltingTask() {
    haltStep = 1;
    ReleaseSemaphore(haltReached);
    HaltTask(CurrentTask());
    haltStep = 2;  // only after another task ran it again
    ReleaseSemaphore(haltDone);
    HaltTask(CurrentTask());
    haltStep = 3;
    ReleaseSemaphore(haltDone);
}

TEST(KernelTasks, TaskHaltedBySelfContinuesAfterItsHaltPointWhenRun) {
    SimTarget target;
    haltStep = 0;
    ASSERT_EQ(CreateSemaphore(0, &haltReached), Success);
    ASSERT_EQ(CreateSemaphore(0, &haltDone), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("Halter", haltingTask, 200, 4096, &t), Success);
    // Created halted: nothing runs until RunTask.
    ASSERT_EQ(SleepMilliseconds(5), Success);
    EXPECT_EQ(haltStep.load(), 0);
    ASSERT_EQ(RunTask(t), Success);
    ASSERT_EQ(WaitForSemaphore(haltReached), Success);
    ASSERT_EQ(SleepMilliseconds(1), Success);  // time moves only once it is halted
    EXPECT_EQ(haltStep.load(), 1);
    // Each RunTask carries the task past one halt: step 2 resumes after the first HaltTask, step 3
    // after the second, and then the entry returns. The sleep at the end lets the task reach its
    // next halt before it is run again.
    for (int step = 2; step <= 3; ++step) {
        ASSERT_EQ(RunTask(t), Success);
        ASSERT_EQ(WaitForSemaphore(haltDone), Success);
        EXPECT_EQ(haltStep.load(), step);
        ASSERT_EQ(SleepMilliseconds(1), Success);
    }
}

TEST(KernelTasks, IdentificationNameAndPriority) {
    SimTarget target;
    Task t;
    // The entry is never run here: the task stays halted until it is closed, so the semaphores
    // haltingTask uses don't matter.
    ASSERT_EQ(CreateANSICTask("AdcTask", haltingTask, 254, 4096, &t), Success);
    ASSERT_EQ(SetTaskIdentification(t, 0x1234), Success);
    Address id = 0;
    ASSERT_EQ(GetTaskIdentification(t, &id), Success);
    EXPECT_EQ(id, 0x1234u);
    char name[32];
    ASSERT_EQ(GetTaskName(t, name, sizeof name), Success);
    EXPECT_STREQ(name, "AdcTask");
    Value prio = 0, weight = 0;
    ASSERT_EQ(GetPriorityAndWeight(t, &prio, &weight), Success);
    EXPECT_EQ(prio, 254u);
    // Passes back the weight just read, so that only the priority changes.
    ASSERT_EQ(SetPriorityAndWeight(t, 100, weight, false), Success);
    ASSERT_EQ(GetPriorityAndWeight(t, &prio, nullptr), Success);
    EXPECT_EQ(prio, 100u);
    EXPECT_EQ(CloseTask(t), Success);
    EXPECT_EQ(RunTask(t), IllegalObjectNumber);
}

TEST(KernelTasks, SleepsAdvanceVirtualTimeExactly) {
    SimTarget target;
    int64_t t0 = clockNs();
    ASSERT_EQ(SleepSeconds(2), Success);
    ASSERT_EQ(SleepMilliseconds(30), Success);
    ASSERT_EQ(SleepMicroseconds(50), Success);
    // 2 s + 30 ms + 50 us = 2,030,050,000 ns. Exact equality holds only because the time is
    // virtual; sleeps on a host clock would overshoot.
    EXPECT_EQ(clockNs() - t0, 2030050000);
}

TEST(KernelTasks, PeriodicAlarmFiresOncePerIntervalOverAVirtualMinute) {
    SimTarget target;
    Clock c;
    ASSERT_EQ(CreateVirtualClock(AddressSpaceClock, CLOCK_READTIME | CLOCK_ALARM, &c), Success);
    Time now{};
    ASSERT_EQ(GetClockTime(c, &now), Success);
    int64_t start = TimeToNanoseconds(now);
    Time interval = TimeFromMilliseconds(250);
    // The first alarm is an absolute time on this clock, one interval after the start, while the
    // interval itself is a duration.
    Time first = TimeFromNanoseconds(start + TimeToNanoseconds(interval));
    ASSERT_EQ(SetClockAlarm(c, true, &first, &interval), Success);
    int fired = 0;
    // Firings come at 250 ms, 500 ms and so on, so the 240th lands on exactly 60 s and the strict
    // comparison ends the loop there. A lost alarm would lower the count; a late one would push
    // the end time past the minute.
    while (clockNs(c) < start + 60'000'000'000LL) {
        ASSERT_EQ(SynchronousReceive(c, nullptr), Success);
        ++fired;
    }
    EXPECT_EQ(fired, 240);
    EXPECT_EQ(clockNs(c) - start, 60'000'000'000LL);
    // Disabled, it fires no more: a bounded wait times out.
    ASSERT_EQ(SetClockAlarm(c, false, nullptr, nullptr), Success);
    Time wait = TimeFromMilliseconds(1000);
    // One second spans four intervals, so an alarm that was still running would end this wait with
    // Success.
    EXPECT_EQ(TimedSynchronousReceive(c, nullptr, &wait), OperationTimedOut);
    EXPECT_EQ(CloseClock(c), Success);
}

TEST(KernelTasks, OneShotAlarmAndNamedClocks) {
    SimTarget target;
    // The system clock starts at the target's epoch and can be set and moved.
    Time sys{};
    ASSERT_EQ(GetClockTime(PrimaryClock, &sys), Success);
    EXPECT_EQ(sys.Seconds, 1767225600);
    Clock standard;
    ASSERT_EQ(RequestResource(&standard, "StandardTick", target.password().c_str()), Success);
    Time set{1800000000, 0};
    // Set through the handle obtained by name, read back through PrimaryClock: both show the same
    // time, 1800000000 + 60 = 1800000060.
    ASSERT_EQ(SetClockTime(standard, &set), Success);
    Time delta{60, 0};
    ASSERT_EQ(AdjustClockTime(standard, &delta, true), Success);
    ASSERT_EQ(GetClockTime(PrimaryClock, &sys), Success);
    EXPECT_EQ(sys.Seconds, 1800000060);
    Clock c;
    ASSERT_EQ(CreateVirtualClock(PrimaryClock, CLOCK_ALARM, &c), Success);
    // Built from the reading taken after the adjustment; one based on the earlier reading would
    // already lie in the past.
    Time at = TimeFromNanoseconds(TimeToNanoseconds(sys) + 500'000'000);
    ASSERT_EQ(SetClockAlarm(c, false, &at, nullptr), Success);
    ASSERT_EQ(SynchronousReceive(c, nullptr), Success);
    ASSERT_EQ(GetClockTime(PrimaryClock, &sys), Success);
    EXPECT_EQ(TimeToNanoseconds(sys), TimeToNanoseconds(at));
    // A periodic alarm without an interval is refused.
    EXPECT_EQ(SetClockAlarm(c, true, &at, nullptr), ArgumentError);
}

TEST(KernelSemaphores, CountingBinaryTryClearAndTimedWait) {
    SimTarget target;
    Semaphore s;
    ASSERT_EQ(CreateSemaphore(2, &s), Success);
    EXPECT_EQ(TryToObtainSemaphore(s), Success);
    EXPECT_EQ(WaitForSemaphore(s), Success);
    // The two obtains above used up the initial count of 2, so a try fails at once where a wait
    // would block.
    EXPECT_EQ(TryToObtainSemaphore(s), ResourceNotAvailable);
    int64_t t0 = clockNs();
    Time limit = TimeFromMilliseconds(200);
    EXPECT_EQ(TimedWaitForSemaphore(s, &limit), OperationTimedOut);
    EXPECT_EQ(clockNs() - t0, 200'000'000);
    ReleaseSemaphore(s);
    ReleaseSemaphore(s);
    Value v = 0;
    ASSERT_EQ(GetSemaphoreValue(s, &v), Success);
    EXPECT_EQ(v, 2u);
    // Clearing drops the whole count of 2 in one call, as the failing try after it shows.
    EXPECT_EQ(TryToClearSemaphore(s), Success);
    EXPECT_EQ(TryToObtainSemaphore(s), ResourceNotAvailable);

    Semaphore b;
    ASSERT_EQ(CreateBinarySemaphore(&b), Success);
    ReleaseSemaphore(b);  // a binary semaphore holds at most one
    EXPECT_EQ(TryToObtainSemaphore(b), Success);
    EXPECT_EQ(TryToObtainSemaphore(b), ResourceNotAvailable);
    EXPECT_EQ(CloseSemaphore(b), Success);
    EXPECT_EQ(TryToObtainSemaphore(b), IllegalObjectNumber);
}

Semaphore wakeSem = 0;
// The sleep gives the test time to block first, so its wait is ended by a release and not
// satisfied by a count already there.
void releaser() {
    SleepMilliseconds(40);
    ReleaseSemaphore(wakeSem);
}

TEST(KernelSemaphores, WaitEndsWhenAnotherTaskReleases) {
    SimTarget target;
    ASSERT_EQ(CreateSemaphore(0, &wakeSem), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("Releaser", releaser, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    int64_t t0 = clockNs();
    Time limit = TimeFromMilliseconds(1000);
    // The limit is far beyond the 40 ms sleep, so Success can only come from the release. The
    // elapsed time must be the releaser's sleep, not the limit.
    EXPECT_EQ(TimedWaitForSemaphore(wakeSem, &limit), Success);
    EXPECT_EQ(clockNs() - t0, 40'000'000);
}

Connection waiterEnd = 0;
// Blocks in a receive on a connection nobody sends on. The result is ignored, as the test looks
// only at how the deadlock report describes this wait.
void waiterTask() {
    uint32_t v;
    Buffer b{DataBuffer | LastBuffer, reinterpret_cast<Address>(&v), sizeof v, 0};
    SynchronousReceive(waiterEnd, &b);
}

TEST(KernelDeadlock, ReportedWithEveryTaskAndItsCallWithoutHanging) {
    SimTarget target;
    Connection other;
    ASSERT_EQ(CreateConnection(&waiterEnd, &other), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("Waiter", waiterTask, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    Semaphore never;
    ASSERT_EQ(CreateSemaphore(0, &never), Success);
    // With Waiter stuck in its receive and no sleep or alarm pending, this wait leaves nothing
    // that could wake either task. It doesn't matter which of the two blocks first. The report is
    // read after the wait has failed, when it covers both.
    EXPECT_EQ(WaitForSemaphore(never), TargetDeadlocked);
    std::string report = target.server().deadlockReport();
    EXPECT_NE(report.find("Waiter"), std::string::npos) << report;
    EXPECT_NE(report.find("SynchronousReceive on connection"), std::string::npos) << report;
    EXPECT_NE(report.find("WaitForSemaphore"), std::string::npos) << report;
    // Later blocking calls fail at once instead of hanging.
    EXPECT_EQ(SleepMilliseconds(10), TargetDeadlocked);
}

// Every kind of blocking wait, on an object nothing will ever make ready:
// untimed it ends in the deadlock, timed it ends at its time-out.
struct BlockingWait {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only characters gtest accepts there.
    const char* name;
    const char* waitingIn;  // how the deadlock report names the wait
    // The same wait function as in timed, bound to a null limit by the untimed template.
    Error (*untimed)();
    Error (*timed)(const Time* limit);
    Error timedResult;
    int64_t timedNs;  // virtual time the timed wait takes (a queue has only a try)
};

// A null limit selects the untimed call, here and in the wait functions below. Each call makes its
// own object, so no other task can know it and end the wait.
Error semaphoreWait(const Time* limit) {
    Semaphore s;
    EXPECT_EQ(CreateSemaphore(0, &s), Success);
    return limit != nullptr ? TimedWaitForSemaphore(s, limit) : WaitForSemaphore(s);
}
// The activity is created but never started, so there is no completion to wait for.
Error activityWait(const Time* limit) {
    Activity a, got;
    EXPECT_EQ(CreateActivity(CurrentTask(), 100, false, 1, &a), Success);
    Address id;
    Error status;
    return limit != nullptr ? TimedWaitForActivity(&got, &id, &status, limit) : WaitForActivity(&got, &id, &status);
}
// Only whether limit is null counts, not its value: a non-null one selects the try, which returns
// at once on the empty queue. That is why its table row expects ResourceNotAvailable and 0 ns.
Error queueWait(const Time* limit) {
    MessageQueue q;
    EXPECT_EQ(CreateMessageQueue(4, 16, &q), Success);
    Address buffer;
    return limit != nullptr ? NotifiedReceiveOnMessageQueue(q, &buffer) : SynchronousReceiveOnMessageQueue(q, &buffer);
}
// This task holds both ends and sends nothing on the other one, so the receive can't complete.
Error connectionWait(const Time* limit) {
    Connection a, b;
    EXPECT_EQ(CreateConnection(&a, &b), Success);
    uint32_t v;
    Buffer buf{DataBuffer | LastBuffer, reinterpret_cast<Address>(&v), sizeof v, 0};
    return limit != nullptr ? TimedSynchronousReceive(a, &buf, limit) : SynchronousReceive(a, &buf);
}
// No alarm is set on the clock, so a receive on it has nothing to deliver.
Error clockWait(const Time* limit) {
    Clock c;
    EXPECT_EQ(CreateVirtualClock(AddressSpaceClock, 0, &c), Success);
    return limit != nullptr ? TimedSynchronousReceive(c, nullptr, limit) : SynchronousReceive(c, nullptr);
}
// Taking the wait as a template argument makes each instantiation a plain function without
// parameters, which the table can store as a pointer.
template <Error (*wait)(const Time*)>
Error untimed() {
    return wait(nullptr);
}

constexpr int64_t kLimitNs = 250000000;
// Each row runs through both tests below. A new kind of wait needs a row whose waitingIn is a
// piece of the text the deadlock report prints for it.
const BlockingWait kBlockingWaits[] = {
    {"Semaphore", "WaitForSemaphore", untimed<semaphoreWait>, semaphoreWait, OperationTimedOut, kLimitNs},
    {"Activity", "WaitForActivity", untimed<activityWait>, activityWait, OperationTimedOut, kLimitNs},
    {"MessageQueue", "receive on message queue", untimed<queueWait>, queueWait, ResourceNotAvailable, 0},
    {"Connection", "SynchronousReceive on connection", untimed<connectionWait>, connectionWait, OperationTimedOut,
     kLimitNs},
    {"Clock", "SynchronousReceive on clock", untimed<clockWait>, clockWait, OperationTimedOut, kLimitNs},
};

class KernelBlockingWait : public ::testing::TestWithParam<BlockingWait> {};

// Nothing else runs in this fresh target, so the test's own wait is enough to deadlock it.
TEST_P(KernelBlockingWait, FailsWithTargetDeadlockedWhenNothingCanEverEndIt) {
    SimTarget target;
    EXPECT_EQ(GetParam().untimed(), TargetDeadlocked);
    std::string report = target.server().deadlockReport();
    EXPECT_NE(report.find(GetParam().waitingIn), std::string::npos) << report;
}

TEST_P(KernelBlockingWait, ATimedWaitEndsAtItsTimeoutWithoutADeadlock) {
    SimTarget target;
    const Time limit = TimeFromNanoseconds(kLimitNs);
    int64_t before = clockNs();
    EXPECT_EQ(GetParam().timed(&limit), GetParam().timedResult);
    EXPECT_EQ(clockNs() - before, GetParam().timedNs);
    // A pending time-out counts as something that can still end a wait, so no deadlock may be
    // reported even though every task is blocked meanwhile.
    EXPECT_EQ(target.server().deadlockReport(), "");
}

INSTANTIATE_TEST_SUITE_P(EveryKind, KernelBlockingWait, ::testing::ValuesIn(kBlockingWaits),
                         [](const ::testing::TestParamInfo<BlockingWait>& info) { return info.param.name; });

}  // namespace

namespace {
Semaphore endedSem = 0;
// Returns straight after the release, so the task ends by itself instead of halting as haltingTask
// does.
void endingTask() {
    ReleaseSemaphore(endedSem);
}
}  // namespace

TEST(KernelTasks, ATaskThatEndedStaysUntilClosed) {
    SimTarget target;
    ASSERT_EQ(CreateSemaphore(0, &endedSem), Success);
    Task t;
    ASSERT_EQ(CreateProtectedTask("squareTask", endingTask, 128, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    ASSERT_EQ(WaitForSemaphore(endedSem), Success);
    ASSERT_EQ(SleepMilliseconds(1), Success);  // it has returned from its entry by now
    char name[32];
    EXPECT_EQ(GetTaskName(t, name, sizeof name), Success);
    // An ended task and a closed one fail differently: until it is closed the handle stays valid
    // and the name can be read, but running it gives ObjectIsClosed. After the close the handle
    // itself is refused with IllegalObjectNumber.
    EXPECT_EQ(RunTask(t), ObjectIsClosed);
    EXPECT_EQ(CloseProtectedTask(t), Success);
    EXPECT_EQ(CloseProtectedTask(t), IllegalObjectNumber);
}

// The target's event trace: what it records of a call (instant, task by
// name, the arguments that are the same in every run, the answer and when it
// came), what it leaves out, and that it records only while set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "sim/target/EventTrace.h"
#include "tests/support/SimTarget.h"

namespace {

using testsupport::SimTarget;

// The calls of the task named `task`, "call args", in order.
std::vector<const sim::TraceEvent*> callsOf(const std::vector<sim::TraceEvent>& events, const std::string& task) {
    // The pointers lead into the caller's vector, so that vector must outlive the result and must
    // not be changed while it is used.
    std::vector<const sim::TraceEvent*> out;
    // The match is on the end of the name, since a recorded name reads "program/task":
    // "/tracedTask" finds that task whatever the program is called. The size check comes first
    // because the subtraction would wrap round on a shorter name.
    for (const sim::TraceEvent& e : events)
        if (e.task.size() >= task.size() && e.task.compare(e.task.size() - task.size(), task.size(), task) == 0)
            out.push_back(&e);
    return out;
}

// A global, because the task's entry function takes no arguments. The test creates the semaphore
// before it runs the task.
Semaphore tracedDone = 0;
void tracedTask() {
    // Started at 5 ms, the task sleeps until 25 ms, which is when the test's own wait on the
    // semaphore is answered.
    SleepMilliseconds(20);
    ReleaseSemaphore(tracedDone);
}

TEST(EventTrace, IsOffUntilSetAndRecordsNothingOnceTakenAway) {
    SimTarget target;
    EXPECT_EQ(target.server().eventTrace(), nullptr);
    auto trace = std::make_shared<sim::EventTrace>();
    target.server().setEventTrace(trace);
    EXPECT_EQ(target.server().eventTrace(), trace);
    SleepMilliseconds(1);
    target.server().setEventTrace(nullptr);
    // Read only after the trace was taken away; the sleep that follows must leave this number as
    // it is.
    size_t recorded = trace->size();
    EXPECT_GE(recorded, 1u);
    SleepMilliseconds(1);
    EXPECT_EQ(trace->size(), recorded);
}

TEST(EventTrace, RecordsEachCallWithItsInstantTaskStableArgumentsAndAnswer) {
    SimTarget target;
    auto trace = std::make_shared<sim::EventTrace>();
    target.server().setEventTrace(trace);
    // The expected times count from here, so it does not matter how much virtual time the set-up
    // used.
    const int64_t start = target.now();

    Connection end1 = 0, end2 = 0;
    ASSERT_EQ(CreateConnection(&end1, &end2), Success);
    Semaphore s = 0;
    ASSERT_EQ(CreateSemaphore(0, &s), Success);
    Time fiveMs = TimeFromMilliseconds(5);
    // Nobody releases this semaphore, so the wait runs its full 5 ms and moves the clock from 0 to
    // 5 for the calls after it.
    EXPECT_EQ(TimedWaitForSemaphore(s, &fiveMs), OperationTimedOut);
    ASSERT_EQ(RegisterResource(s, "TraceProbe", "a-secret-password"), Success);
    ASSERT_EQ(CreateSemaphore(0, &tracedDone), Success);
    Task t = 0;
    ASSERT_EQ(CreateANSICTask("tracedTask", tracedTask, 90, 65536, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    ASSERT_EQ(WaitForSemaphore(tracedDone), Success);
    // Recording stops before the clean-up at the end of the test, so those calls are not among the
    // events.
    target.server().setEventTrace(nullptr);

    std::vector<sim::TraceEvent> events = trace->events();
    std::string all = trace->text();
    // Neither handles nor the password: only what every run has.
    EXPECT_EQ(all.find("a-secret-password"), std::string::npos) << all;

    struct Expected {
        const char* task;  // the end of "program/task"
        const char* call;
        const char* args;   // "@" stands for the test's own task
        const char* reply;  // what the answer names
        Error result;
        int64_t takenMs, answeredMs;  // after the start
    };
    // The rows are in order within one task, not across tasks: the Sleep of tracedTask is taken at
    // 5 ms, before the 25 ms answer of the row above it. Timeouts are in nanoseconds, so 5 ms
    // reads 5000000, and a wait without a limit reads -1.
    const Expected expected[] = {
        {"", "CreateConnection", "", "connection 1a of @, connection 1b of @", Success, 0, 0},
        {"", "CreateSemaphore", "0", "semaphore 1 of @", Success, 0, 0},
        {"", "WaitSemaphore", "[semaphore 1 of @] timeout 5000000", "", OperationTimedOut, 0, 5},
        {"", "RegisterResource", "[semaphore 1 of @] TraceProbe", "", Success, 5, 5},
        {"", "CreateSemaphore", "0", "semaphore 2 of @", Success, 5, 5},
        {"", "CreateTask", "tracedTask prio 90", "", Success, 5, 5},
        {"", "RunTask", "[task tracedTask]", "", Success, 5, 5},
        {"", "WaitSemaphore", "[semaphore 2 of @] timeout -1", "", Success, 5, 25},
        {"/tracedTask", "Sleep", "20000000 ns", "", Success, 5, 25},
        {"/tracedTask", "ReleaseSemaphore", "[semaphore 2 of @]", "", Success, 25, 25},
    };
    // The test's own task is the one that made the first call.
    ASSERT_FALSE(events.empty());
    const std::string self = events.front().task;
    auto withSelf = [&self](std::string text) {
        // Each search starts again from the front, so the name put in must not contain "@" itself,
        // or the loop would not end.
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, self);
        return text;
    };
    std::vector<const sim::TraceEvent*> mine = callsOf(events, self);
    std::vector<const sim::TraceEvent*> traced = callsOf(events, "/tracedTask");
    // One position per task. Each row takes the next event of its task, so an extra or missing
    // call shows up as a mismatch from there on; calls after a task's last row are not looked at.
    size_t m = 0, n = 0;
    for (const Expected& x : expected) {
        bool ofSelf = std::string(x.task).empty();
        std::vector<const sim::TraceEvent*>& list = ofSelf ? mine : traced;
        size_t& i = ofSelf ? m : n;
        ASSERT_LT(i, list.size()) << x.call << " " << x.args << " missing\n" << all;
        const sim::TraceEvent& e = *list[i++];
        SCOPED_TRACE(sim::EventTrace::format(e));
        EXPECT_EQ(e.call, x.call);
        EXPECT_EQ(e.args, withSelf(x.args));
        EXPECT_EQ(e.reply, withSelf(x.reply));
        EXPECT_TRUE(e.answered);
        EXPECT_EQ(e.result, x.result);
        EXPECT_EQ(e.atNs - start, x.takenMs * 1000000);
        EXPECT_EQ(e.answeredNs - start, x.answeredMs * 1000000);
    }
    EXPECT_EQ(trace->dropped(), 0u);
    UnregisterResource("TraceProbe", "a-secret-password");
    CloseSemaphore(s);
    CloseSemaphore(tracedDone);
    CloseConnection(end1);
    CloseConnection(end2);
}

TEST(EventTrace, KeepsAtMostItsLimitAndCountsTheRest) {
    SimTarget target;
    auto trace = std::make_shared<sim::EventTrace>(3);
    target.server().setEventTrace(trace);
    // Five calls against a limit of 3: the first three are kept and the other two only counted.
    for (int i = 0; i < 5; ++i) SleepMilliseconds(1);
    target.server().setEventTrace(nullptr);
    EXPECT_EQ(trace->size(), 3u);
    EXPECT_EQ(trace->dropped(), 2u);
    // A full trace must still take the answers of the calls it holds.
    for (const sim::TraceEvent& e : trace->events()) EXPECT_TRUE(e.answered) << sim::EventTrace::format(e);
}

}  // namespace

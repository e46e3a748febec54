// The comparison of two traces: what it lets differ (the order of tasks at
// one instant, the framework's wake-ups, a last self-halt) and what it does
// not (a call, an argument, an instant, an answer of a task).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/determinism/TraceCompare.h"

namespace {

using determinism::cutAt;
using determinism::sameCallsPerTask;
using determinism::sameTotalOrder;

constexpr int64_t kAtOnce = -2;  // answered at the instant it was taken
constexpr int64_t kNever = -1;   // not answered

// A call of task `id` taken at `at`, answered with Success at `answeredAt`.
sim::TraceEvent ev(int64_t at, const char* task, uint32_t id, const char* call, const char* args,
                   int64_t answeredAt = kAtOnce, const char* reply = "") {
    sim::TraceEvent e;
    e.atNs = at;
    e.task = task;
    e.taskId = id;
    e.call = call;
    e.args = args;
    e.answered = answeredAt != kNever;
    e.answeredNs = answeredAt == kAtOnce ? at : answeredAt;
    e.reply = reply;
    return e;
}

using Trace = std::vector<sim::TraceEvent>;

// Two framework threads: A queues an event for B, whose event activity
// receives on B's wake semaphore.
const Trace kBase = {
    ev(0, "p/B", 2, "AsyncReceive", "[activity 1 of p/B][semaphore 1 of p/B] caps"),
    ev(0, "p/B", 2, "WaitActivity", "timeout -1", 10, "activity 1 of p/B status 0"),
    ev(10, "p/A", 1, "ReleaseSemaphore", "[semaphore 1 of p/B]"),
    ev(10, "p/A", 1, "Sleep", "5 ns", 15),
    ev(10, "p/B", 2, "WriteRegister", "[IODevice Port] reg 16 = 1"),
    ev(10, "p/B", 2, "HaltTask", "[task B]", kNever),
};

struct Case {
    const char* name;
    Trace other;
    bool samePerTask;
    bool sameOrder;
};

class TraceComparison : public ::testing::TestWithParam<Case> {};

TEST_P(TraceComparison, HoldsTheRunsAgainstEachOther) {
    const Case& c = GetParam();
    EXPECT_EQ(static_cast<bool>(sameCallsPerTask(kBase, c.other)), c.samePerTask);
    EXPECT_EQ(static_cast<bool>(sameTotalOrder(kBase, c.other)), c.sameOrder);
}

Trace with(Trace t, size_t at, const sim::TraceEvent& e) {
    t[at] = e;
    return t;
}
Trace without(Trace t, size_t at) {
    t.erase(t.begin() + static_cast<long>(at));
    return t;
}
Trace swapped(Trace t, size_t a, size_t b) {
    std::swap(t[a], t[b]);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceComparison,
    ::testing::Values(
        Case{"Itself", kBase, true, true},
        // Tasks at one instant in the other order.
        Case{"TasksAtOneInstantSwapped", swapped(kBase, 3, 4), true, false},
        // A found its event queued and B awake: no wake-up, no wait for it.
        Case{"WithoutTheWakeUp", without(without(kBase, 2), 1), true, false},
        // B was closed before its last HaltTask came.
        Case{"WithoutTheLastSelfHalt", without(kBase, 5), true, false},
        // What a task does is compared.
        Case{"AnotherRegisterValue", with(kBase, 4, ev(10, "p/B", 2, "WriteRegister", "[IODevice Port] reg 16 = 2")),
             false, false},
        Case{"AnotherInstant", with(kBase, 4, ev(11, "p/B", 2, "WriteRegister", "[IODevice Port] reg 16 = 1")), false,
             false},
        Case{"AnotherAnswer", with(kBase, 3, ev(10, "p/A", 1, "Sleep", "5 ns", 16)), false, false},
        Case{"ACallMissing", without(kBase, 4), false, false},
        Case{"ASelfHaltAnswered", with(kBase, 5, ev(10, "p/B", 2, "HaltTask", "[task B]", 20)), false, false},
        // A release of another semaphore is no wake-up.
        Case{"AnotherRelease", with(kBase, 2, ev(10, "p/A", 1, "ReleaseSemaphore", "[semaphore 1 of p/A]")), false,
             false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(TraceCompare, ACutDropsCallsFromTheEndOnAndTakesLaterAnswersAsNotGiven) {
    Trace cut = cutAt(kBase, 10);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_TRUE(cut[0].answered);
    EXPECT_FALSE(cut[1].answered) << "answered at the end";
    EXPECT_EQ(cut[1].answeredNs, -1);
    EXPECT_TRUE(cut[1].reply.empty());
}

TEST(TraceCompare, TasksOfOneNameAtOneInstantAreComparedAsASet) {
    Trace a = {ev(0, "p/thread", 1, "Sleep", "1 ns", 1), ev(0, "p/thread", 2, "Sleep", "2 ns", 2)};
    Trace b = {ev(0, "p/thread", 7, "Sleep", "2 ns", 2), ev(0, "p/thread", 8, "Sleep", "1 ns", 1)};
    EXPECT_TRUE(sameCallsPerTask(a, b));
    b[0].args = "3 ns";
    EXPECT_FALSE(sameCallsPerTask(a, b));
}

}  // namespace

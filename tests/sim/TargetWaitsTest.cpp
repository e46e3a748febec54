// The waits and messages a target queues on its objects: one given up (timed
// out, its activity reset) must not stay queued for ever, or an object a
// program polls with a time-out but that is seldom ready grows with every poll.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/kernel/Kernel.h"
#include "tests/support/SimTarget.h"

namespace {

using testsupport::SimTarget;

constexpr int kGivenUp = 300;

// Objects nothing makes ready: no release, no message, no alarm.
struct Idle {
    Semaphore sem = 0;
    Connection end = 0, peer = 0;
    Clock clock = 0;
    Activity act = 0;
};

Error timedOut(Error e) {
    return e == OperationTimedOut ? Success : ArgumentError;
}

Error timedSemaphore(const Idle& o) {
    const Time limit = TimeFromMilliseconds(1);
    return timedOut(TimedWaitForSemaphore(o.sem, &limit));
}

Error timedConnection(const Idle& o) {
    const Time limit = TimeFromMilliseconds(1);
    return timedOut(TimedSynchronousReceive(o.end, nullptr, &limit));
}

Error timedClock(const Idle& o) {
    const Time limit = TimeFromMilliseconds(1);
    return timedOut(TimedSynchronousReceive(o.clock, nullptr, &limit));
}

Error resetSend(const Idle& o) {
    uint32_t word = 7;
    Buffer b{DataBuffer | LastBuffer, reinterpret_cast<Address>(&word), sizeof word, 0};
    if (AsynchronousSend(o.act, o.end, &b) != Success) return ArgumentError;
    return ResetActivity(o.act);
}

Error resetReceive(const Idle& o) {
    uint32_t word = 0;
    Buffer b{DataBuffer | LastBuffer, reinterpret_cast<Address>(&word), sizeof word, 0};
    if (AsynchronousReceive(o.act, o.end, &b) != Success) return ArgumentError;
    return ResetActivity(o.act);
}

struct WaitCase {
    const char* name;
    Error (*giveUp)(const Idle& objects);  // one wait queued and given up
};
void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(TargetWaits, AWaitOrSendGivenUpDoesNotStayQueued) {
    SimTarget target;
    Idle o;
    ASSERT_EQ(CreateSemaphore(0, &o.sem), Success);
    ASSERT_EQ(CreateConnection(&o.end, &o.peer), Success);
    ASSERT_EQ(CreateVirtualClock(AddressSpaceClock, 0, &o.clock), Success);
    ASSERT_EQ(CreateActivity(CurrentTask(), 100, false, 1, &o.act), Success);
    for (int i = 0; i < kGivenUp; ++i) ASSERT_EQ(GetParam().giveUp(o), Success) << "wait " << i;
    // The last one given up may wait for the next to push it out; no more.
    EXPECT_LE(target.server().queuedOnObjects(), 1u);
    // What is still wanted gets through: a release to the next wait, and a
    // send to the peer, itself and none of those given up before it.
    ASSERT_EQ(ReleaseSemaphore(o.sem), Success);
    EXPECT_EQ(WaitForSemaphore(o.sem), Success);
    uint32_t sent = 9, got = 0;
    Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(&sent), sizeof sent, 0};
    Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(&got), sizeof got, 0};
    ASSERT_EQ(AsynchronousSend(o.act, o.end, &tx), Success);
    ASSERT_EQ(SynchronousReceive(o.peer, &rx), Success);
    EXPECT_EQ(got, 9u);
}

INSTANTIATE_TEST_SUITE_P(Objects, TargetWaits,
                         ::testing::Values(WaitCase{"TimedSemaphoreWait", timedSemaphore},
                                           WaitCase{"TimedConnectionReceive", timedConnection},
                                           WaitCase{"TimedClockReceive", timedClock},
                                           WaitCase{"ResetActivityReceive", resetReceive},
                                           WaitCase{"ResetActivitySendNobodyTakes", resetSend}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

// Timeouts on the kernel's (virtual) time: delays, cancellation, stale
// timeouts and the limit of pending ones.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/oxf/OxfFixture.h"

namespace {

using namespace oxftest;

// Runs a small reactive object on the kernel's virtual clock and checks when its timeouts arrive,
// which never do, and how many may be pending. Test events carry a delay to the object's handler,
// which arms, blocks or cancels; a delivered timeout is logged with its delay and the clock
// reading, counted, and then signalled to the test thread. Tests wait on that signal before they
// look at the log or the counter. Because time is virtual, arrival times are compared exactly, to
// the millisecond.
int64_t clockMs() {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t) / 1000000;
}

// Waiting: entered by Arm (schedules its timeout), left by Leave or by its
// timeout. Hold blocks the thread for a while and then leaves Waiting.
class Timed : public OMReactive {
public:
    enum : short { Arm = 1, Leave = 2, Hold = 3 };
    enum State { Idle = 1, Waiting = 2 };
    Log log;
    Signal arrived;
    // Handle of the latest timeout set by Arm. Tests that call scheduleTimeout directly leave it
    // null, and their timeouts are still logged and counted.
    OMTimeout* pending = nullptr;
    bool checkWanted = false;
    std::atomic<int> timeouts{0};

    // With checkWanted set, only the timeout whose handle is still in pending gets through. A
    // match also clears pending, so the handler then finds it null already.
    bool isTimeoutWanted(const OMTimeout* t) override {
        if (!checkWanted) return true;
        return takeTimeout(pending, t);
    }

    // Anything that is not a timeout is cast to TestEvent unchecked, so tests may send this object
    // nothing else.
    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        if (e->isTypeOf(OMEvent::TimeoutEventId)) {
            auto* t = static_cast<OMTimeout*>(e);
            // The requested delay is logged, not the rounded one: a 15 ms timeout armed at 1000
            // with a 10 ms tick gives "15@1020".
            log.add(std::to_string(t->getDelay()) + "@" + std::to_string(clockMs()));
            if (t == pending) pending = nullptr;
            rootState_subState = Idle;
            // Counted after the log entry and before the post, so a test that has seen the count
            // or the signal also finds the entry.
            ++timeouts;
            arrived.post();
            return eventConsumed;
        }
        auto* te = static_cast<TestEvent*>(e);
        switch (te->getId()) {
            case Arm:
                pending = scheduleTimeout(te->value);
                rootState_subState = Waiting;
                return eventConsumed;
            case Hold:
                // Sleeping inside the handler keeps this thread from dispatching, so a timeout
                // that expires meanwhile has to queue.
                SleepMilliseconds(static_cast<Value>(te->value));
                [[fallthrough]];
            case Leave:
                exitWaiting();
                arrived.post();
                return eventConsumed;
        }
        return eventNotConsumed;
    }

private:
    void exitWaiting() {
        cancelTimeout(pending);
        pending = nullptr;
        rootState_subState = Idle;
    }
};

// Requested delay and the arrival expected with a 10 ms tick: 15 becomes 20, and 0 still takes one
// whole tick.
struct DelayCase {
    long delayMs;
    int64_t arrivesAfterMs;
};

class TimeoutDelays : public OxfTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(TimeoutDelays, ArriveAfterTheDelayRoundedUpToWholeTicks) {
    OXF::start(true);
    Timed t;
    // Read before Arm is sent; the exact comparison holds only if no virtual time passes before
    // the handler schedules the timeout.
    int64_t t0 = clockMs();
    t.send(new TestEvent(Timed::Arm, static_cast<int>(GetParam().delayMs)));
    ASSERT_TRUE(t.arrived.wait());
    EXPECT_EQ(t.log.lines(), (std::vector<std::string>{std::to_string(GetParam().delayMs) + "@" +
                                                       std::to_string(t0 + GetParam().arrivesAfterMs)}));
}

INSTANTIATE_TEST_SUITE_P(Tick10ms, TimeoutDelays,
                         ::testing::Values(DelayCase{10, 10}, DelayCase{15, 20}, DelayCase{500, 500}, DelayCase{0, 10},
                                           DelayCase{1, 10}, DelayCase{120000, 120000}),
                         [](const auto& i) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and each must be unique, such as 15msAt20ms.
                             return std::to_string(i.param.delayMs) + "msAt" + std::to_string(i.param.arrivesAfterMs) +
                                    "ms";
                         });

TEST_F(OxfTest, ATimeoutCancelledOnStateExitNeverArrives) {
    OXF::start(true);
    Timed t;
    t.send(new TestEvent(Timed::Arm, 100));
    SleepMilliseconds(50);
    t.send(new TestEvent(Timed::Leave));
    ASSERT_TRUE(t.arrived.wait());
    // Runs well past the 100 ms at which the timeout would have been due, so a late arrival would
    // be counted.
    SleepMilliseconds(500);
    EXPECT_EQ(t.timeouts.load(), 0);
    EXPECT_EQ(OMTimerManager::instance()->getPendingCount(), 0u);
}

TEST_F(OxfTest, ATimeoutThatFiredWhileTheThreadWasBusyIsStillCancelledByTheStateExit) {
    OXF::start(true);
    Timed t;
    t.send(new TestEvent(Timed::Arm, 10));
    // Held for 50 ms: the timeout expires meanwhile and waits in the queue
    // behind Hold, whose state exit then cancels it.
    t.send(new TestEvent(Timed::Hold, 50));
    ASSERT_TRUE(t.arrived.wait());
    SleepMilliseconds(200);
    EXPECT_EQ(t.timeouts.load(), 0);
    EXPECT_EQ(OMMainThread::instance()->getQueuedEventCount(), 0);
}

TEST_F(OxfTest, AStaleTimeoutIsRejectedByTheStillWantedHook) {
    OXF::start(true);
    Timed t;
    // Set before the first event, while no handler is reading it yet.
    t.checkWanted = true;
    int64_t t0 = clockMs();
    // Armed twice without a cancel: the first one is stale when it arrives.
    t.send(new TestEvent(Timed::Arm, 100));
    // Overwrites pending, so the timeout due at 100 no longer matches and the first signal comes
    // from the one due at 200.
    t.send(new TestEvent(Timed::Arm, 200));
    ASSERT_TRUE(t.arrived.wait());
    SleepMilliseconds(300);
    EXPECT_EQ(t.log.lines(), (std::vector<std::string>{"200@" + std::to_string(t0 + 200)}));
    EXPECT_EQ(t.pending, nullptr);  // the hook forgot the handle
}

TEST_F(OxfTest, AHundredTimeoutsArePendingAtOnceAndTheHundredAndFirstIsRefused) {
    OXF::start(true);
    Timed t;
    int64_t t0 = clockMs();
    std::vector<OMTimeout*> handles;
    for (int i = 0; i < 100; ++i) {
        // Delays run from 1000 down to 10 ms, while the log is expected in the opposite order,
        // from 10 up to 1000.
        OMTimeout* h = t.scheduleTimeout(10 * (100 - i));  // latest first, to exercise the ordering
        ASSERT_NE(h, nullptr) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(OMTimerManager::instance()->getPendingCount(), 100u);
    EXPECT_EQ(t.scheduleTimeout(5), nullptr);
    EXPECT_NE(errorText().find("100 timeouts pending"), std::string::npos);
    EXPECT_EQ(OMTimerManager::instance()->getPendingCount(), 100u);

    while (t.timeouts.load() < 100) ASSERT_TRUE(t.arrived.wait());
    auto lines = t.log.lines();
    ASSERT_EQ(lines.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        long delay = 10 * (i + 1);
        EXPECT_EQ(lines[i], std::to_string(delay) + "@" + std::to_string(t0 + delay));
    }
    EXPECT_EQ(OMTimerManager::instance()->getPendingCount(), 0u);
    // Room again.
    OMTimeout* again = t.scheduleTimeout(10);
    EXPECT_NE(again, nullptr);
    ASSERT_TRUE(t.arrived.wait());
}

TEST_F(OxfTest, TheTimeoutLimitAndTickComeFromInit) {
    // The running setup is ended first, so that init can apply a 50 ms tick and a limit of 3.
    OXF::end();
    ASSERT_TRUE(OXF::init(0, nullptr, 6423, nullptr, 50, 3, true));
    EXPECT_EQ(OMTimerManager::instance()->getTickMs(), 50u);
    EXPECT_EQ(OMTimerManager::instance()->getMaxTimeouts(), 3u);
    OXF::start(true);
    Timed t;
    int64_t t0 = clockMs();
    for (int i = 0; i < 3; ++i) ASSERT_NE(t.scheduleTimeout(10), nullptr);
    EXPECT_EQ(t.scheduleTimeout(10), nullptr);
    while (t.timeouts.load() < 3) ASSERT_TRUE(t.arrived.wait());
    // With a 50 ms tick, a 10 ms delay rounds up to 50.
    EXPECT_EQ(t.log.lines()[0], "10@" + std::to_string(t0 + 50));
    EXPECT_FALSE(OXF::init(0, nullptr, 6423, nullptr, 0, 100, true));
}

TEST_F(OxfTest, CancellingHandlesThatAreNoLongerPendingChangesNothing) {
    OXF::start(true);
    Timed a, b;
    OMTimeout* mine = a.scheduleTimeout(100);
    OMTimeout* theirs = b.scheduleTimeout(100);
    a.cancelTimeout(theirs);  // not a's: left alone
    a.cancelTimeout(nullptr);
    EXPECT_EQ(OMTimerManager::instance()->getPendingCount(), 2u);
    a.cancelTimeout(mine);
    a.cancelTimeout(mine);  // twice: the second finds nothing
    EXPECT_EQ(OMTimerManager::instance()->getPendingCount(), 1u);
    ASSERT_TRUE(b.arrived.wait());
    EXPECT_EQ(b.timeouts.load(), 1);
    // Both were scheduled for 100 ms, a's first, so a surviving timeout of a's would have been due
    // by now.
    EXPECT_EQ(a.timeouts.load(), 0);
}

}  // namespace

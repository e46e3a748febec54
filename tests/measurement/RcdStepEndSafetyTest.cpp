// The RCD test between the steps of a sequence:
// - the relay port refusing writes from the entry of a state in which a step
//   leaves its outputs: that step is not reported; its client gets one
//   EvTestAborted(43), logged, and the run is over;
// - a start from another client while a run is on: answered at once with
//   EvTestAborted(79), and the run goes on with its own client as before.
#include <string>

#include "core/MoxEvents.h"
#include "measurement/RCDTest.h"
#include "platform/kernel/KernelErrors.h"
#include "tests/measurement/SafeStateFixture.h"

namespace {

using meastest::EventRecorder;
using meastest::Received;

constexpr int kUnconfirmed = 43;
constexpr int kStartRefused = 79;

class RcdStepEnd : public safetytest::SafeStateTest {
protected:
    void SetUp() override {
        SafeStateTest::SetUp();
        test = RCDTest::getInstance();
        client->test = test;
    }
    void TearDown() override {
        board->failDevice("PortAIODevice", 0, WriteFailed);
        SafeStateTest::TearDown();
    }
    static int statusesAt(const EventRecorder& r) { return r.count(EvTestRCDStatus::Id); }
    bool waitState(int state, int ms = 30000) {
        for (int waited = 0; waited < ms; waited += 10) {
            if (test->getActiveState() == state) return true;
            sleepMs(10);
        }
        return false;
    }
    void refuseRelayWrites() { ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0); }

    RCDTest* test = nullptr;
};

// ---- a refused write where a step leaves its outputs ---------------------------------------------

struct RefusedAt {
    const char* name;
    int step;
    int state;  // the relay port refuses from this state's first entry on
    const char* scenario;
};

class RefusedWriteAtAStepsEnd : public RcdStepEnd, public ::testing::WithParamInterface<RefusedAt> {};

TEST_P(RefusedWriteAtAStepsEnd, EndsTheRunWith43AtThatStepInsteadOfItsStatus) {
    const RefusedAt& c = GetParam();
    appliance("rcd-30ma", c.scenario);
    client->atEntryOf(c.state, [this] { refuseRelayWrites(); });
    test->send(new EvTestRCDStart(client.get(), c.step));
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end, 60000)) << "the step's client heard nothing";
    EXPECT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, kUnconfirmed);
    EXPECT_EQ(statusesAt(*client), 0) << "the step was reported";
    ASSERT_TRUE(waitState(RCDTest::Idle)) << "the run is not over";
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    EXPECT_EQ(loggedErrors(kUnconfirmed), "1|1\n") << "rows of 43 in the general and the system log";

    // Nothing more comes, and once the port answers the instrument is made
    // safe and confirmed by itself, without a new start, within a bound.
    sleepMs(1000);
    EXPECT_EQ(client->finals(), 1);
    EXPECT_EQ(statusesAt(*client), 0);
    EXPECT_FALSE(CleanUp::safeStateConfirmed());
    ASSERT_EQ(board->failDevice("PortAIODevice", 0, WriteFailed), 0);
    const int64_t answered = nowNs();
    while (!CleanUp::safeStateConfirmed() && nowNs() - answered < 5000000000LL) sleepMs(10);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_LE(nowNs() - answered, 1000000000LL) << "confirmed only " << (nowNs() - answered) / 1000000 << " ms after";
    EXPECT_TRUE(board->energisedNow().empty());
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(States, RefusedWriteAtAStepsEnd,
                         ::testing::Values(RefusedAt{"SwitchedOnDetectWait", 0, RCDTest::DetectWait, ""},
                                           RefusedAt{"SwitchedOnStepDone", 0, RCDTest::StepDone, ""},
                                           RefusedAt{"SwitchedOnWaitNextStep", 0, RCDTest::WaitNextStep, ""},
                                           RefusedAt{"SwitchedOffWaitNextStep", 1, RCDTest::WaitNextStep,
                                                     "rcd_on = no\n"},
                                           RefusedAt{"HalfCurrentSequenceEnd", 2, RCDTest::SequenceEnd, ""},
                                           RefusedAt{"HalfCurrentStepDone", 2, RCDTest::StepDone, ""},
                                           RefusedAt{"HalfCurrentWaitNextStep", 2, RCDTest::WaitNextStep, ""},
                                           RefusedAt{"HalfCurrentAt180WaitNextStep", 3, RCDTest::WaitNextStep, ""},
                                           // The last step of a sequence ends in the safe state.
                                           RefusedAt{"RatedCurrentStepDone", 4, RCDTest::StepDone, ""},
                                           RefusedAt{"CurrentFreeStepDone", 8, RCDTest::StepDone, ""}),
                         [](const auto& i) { return std::string(i.param.name); });

// The same between two steps of one sequence: the first is reported, the second is not.
TEST_F(RcdStepEnd, ARefusedWriteAtTheSecondStepsEndEndsTheSequenceThere) {
    appliance("rcd-30ma");
    test->send(new EvTestRCDStart(client.get(), 0));
    ASSERT_TRUE(client->waitFor(EvTestRCDStatus::Id, 30000));
    ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
    EXPECT_FALSE(board->energisedNow().empty()) << "the supply stays on between steps";
    client->atEntryOf(RCDTest::WaitNextStep, [this] { refuseRelayWrites(); });
    test->send(new EvTestRCDStart(client.get(), 2));
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end, 60000));
    EXPECT_EQ(end.number, kUnconfirmed);
    EXPECT_EQ(statusesAt(*client), 1) << "only the first step is reported";
    ASSERT_TRUE(waitState(RCDTest::Idle));
    ASSERT_EQ(board->failDevice("PortAIODevice", 0, WriteFailed), 0);
    // The next start finds the safe state unconfirmed, confirms it and runs.
    EventRecorder next;
    next.test = test;
    test->send(new EvTestRCDStart(&next, 8));
    ASSERT_TRUE(next.waitFor(EvTestRCDStatus::Id, 30000));
    EXPECT_EQ(next.count(EvTestAborted::Id), 0);
    expectEndedSafely(test, RCDTest::Idle, 0, &next);
}

// ---- a start from another client ------------------------------------------------------------------

struct OtherStart {
    const char* name;
    int step;   // the run's step
    int state;  // the other client's start is sent at this state's entry
    const char* scenario;
};

class AnotherClientsStart : public RcdStepEnd, public ::testing::WithParamInterface<OtherStart> {};

TEST_P(AnotherClientsStart, IsRefusedAtOnceAndTheRunGoesOnWithItsOwnClient) {
    const OtherStart& c = GetParam();
    appliance("rcd-30ma", c.scenario);
    EventRecorder other;
    other.test = test;
    client->atEntryOf(c.state, [&] { test->send(new EvTestRCDStart(&other, 4)); });
    test->send(new EvTestRCDStart(client.get(), c.step));
    Received refused;
    ASSERT_TRUE(other.waitForFinal(&refused, 30000)) << "the other client heard nothing";
    EXPECT_EQ(refused.id, EvTestAborted::Id);
    EXPECT_EQ(refused.number, kStartRefused);

    // The run's own client gets its step's status, and only that.
    Received status;
    ASSERT_TRUE(client->waitFor(EvTestRCDStatus::Id, &status, 60000));
    EXPECT_EQ(status.number, c.step);
    EXPECT_EQ(client->finals(), 0);
    ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
    EXPECT_EQ(test->getStepIndex(), c.step) << "the other start was taken as the next step";
    EXPECT_EQ(test->getClient(), client.get());

    // Its next step is its own; the other client hears nothing more.
    test->send(new EvTestRCDStart(client.get(), 8));
    for (int waited = 0; statusesAt(*client) < 2 && waited < 30000; waited += 10) sleepMs(10);
    EXPECT_EQ(statusesAt(*client), 2);
    EXPECT_EQ(other.events().size(), 1u);
    expectEndedSafely(test, RCDTest::Idle, 0);
}

INSTANTIATE_TEST_SUITE_P(States, AnotherClientsStart,
                         ::testing::Values(OtherStart{"WhileItWaitsForTheDevice", 0, RCDTest::DetectWait, ""},
                                           OtherStart{"WhileTheCurrentIsCaptured", 2, RCDTest::SampleWait, ""},
                                           OtherStart{"WhileItWaitsForItsNextStep", 2, RCDTest::WaitNextStep, ""}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

// A remote RCD sequence and the safe state, through the remote test server:
// - the relay port refusing writes from the entry of a state in which an RCD
//   step leaves its outputs: the reply to that step's own request is the
//   43 FAIL line, not the step's status, and nothing is left waiting;
// - the relay port refusing while the sequence waits for its next step: the
//   reply to the request that ends the sequence is the 43 FAIL line, and that
//   request does nothing else;
// - a start from another client of the RCD test object while the remote
//   sequence is on: answered at once with its error, and the remote client's
//   next step is still its own.
#include <string>
#include <vector>

#include "measurement/RCDTest.h"
#include "platform/kernel/KernelErrors.h"
#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/measurement/EventRecorder.h"

namespace shelltest {
namespace {

constexpr int kUnconfirmed = 43;
constexpr int kStartRefused = 79;

class RemoteRcdSafety : public ShellTestServerTest {
protected:
    void TearDown() override {
        board->failDevice("PortAIODevice", 0, WriteFailed);
        ShellTestServerTest::TearDown();
    }
    static RCDTest* rcd() { return RCDTest::getInstance(); }
    static std::vector<std::string> rcdRequest(const char* option) {
        return {"test", "-SELECT", "RCD", "-OPT", option};
    }
    bool rcdWaitsForItsNextStep() {
        return MoxTestBase::running() == rcd() && rcd()->getActiveState() == RCDTest::WaitNextStep &&
               rcd()->getClient() == server();
    }
    // The first step of a sequence, reported as the device is on.
    void deviceOnStep() {
        ASSERT_EQ(remote(rcdRequest("CLOSE")), "CLOSED\n");
        waitServerWaiting();
        ASSERT_TRUE(rcdWaitsForItsNextStep());
    }
    static std::string failLine(int error) {
        return std::string("FAIL\n - ") + std::to_string(error) + " - " + getErrorText(error) + "\n";
    }
};

// ---- a refused write where a step leaves its outputs ---------------------------------------------

struct RemoteRefusal {
    const char* name;
    bool afterAFirstStep;  // the step is the second of its sequence
    const char* option;
    int state;  // the relay port refuses from this state's entry on
};

class RefusedWriteAtARemoteStepsEnd : public RemoteRcdSafety, public ::testing::WithParamInterface<RemoteRefusal> {};

TEST_P(RefusedWriteAtARemoteStepsEnd, IsTheReplyToThatStepsRequest) {
    const RemoteRefusal& c = GetParam();
    useAppliance("rcd-30ma");
    if (c.afterAFirstStep) deviceOnStep();
    if (HasFatalFailure()) return;
    atEntryOf(rcd(), c.state, [this] { board->failDevice("PortAIODevice", 1000000, WriteFailed); });
    EXPECT_EQ(remote(rcdRequest(c.option)), failLine(kUnconfirmed));
    waitServerWaiting();
    EXPECT_EQ(server()->getLastErrorNumber(), kUnconfirmed);
    EXPECT_EQ(MoxTestBase::running(), nullptr) << "the sequence is over";
    EXPECT_TRUE(rcd()->isIdle());

    // Once the port answers, the next remote RCD test confirms the safe state and runs.
    ASSERT_EQ(board->failDevice("PortAIODevice", 0, WriteFailed), 0);
    EXPECT_EQ(remote(rcdRequest("UNKNOWN")), "CLOSED\n");
    waitServerWaiting();
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
}

INSTANTIATE_TEST_SUITE_P(
    States, RefusedWriteAtARemoteStepsEnd,
    ::testing::Values(RemoteRefusal{"DeviceOnStepDone", false, "CLOSE", RCDTest::StepDone},
                      RemoteRefusal{"DeviceOnWaitNextStep", false, "CLOSE", RCDTest::WaitNextStep},
                      RemoteRefusal{"HalfCurrentSequenceEnd", true, "0.5,0", RCDTest::SequenceEnd},
                      RemoteRefusal{"HalfCurrentStepDone", true, "0.5,0", RCDTest::StepDone},
                      RemoteRefusal{"HalfCurrentWaitNextStep", true, "0.5,0", RCDTest::WaitNextStep},
                      RemoteRefusal{"RatedCurrentStepDone", true, "1,0", RCDTest::StepDone}),
    [](const ::testing::TestParamInfo<RemoteRefusal>& info) { return std::string(info.param.name); });

// ---- a refusal while the sequence waits, found as a request ends it ------------------------------

struct EndingRequest {
    const char* name;
    std::vector<std::string> words;
};

class ARefusalWhileASequenceWaits : public RemoteRcdSafety, public ::testing::WithParamInterface<EndingRequest> {};

TEST_P(ARefusalWhileASequenceWaits, IsTheReplyOfTheRequestThatEndsIt) {
    useAppliance("rcd-30ma");
    deviceOnStep();
    if (HasFatalFailure()) return;
    ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
    mark();
    EXPECT_EQ(remote(GetParam().words), failLine(kUnconfirmed));
    waitServerWaiting();
    EXPECT_EQ(server()->getLastErrorNumber(), kUnconfirmed);
    EXPECT_EQ(MoxTestBase::running(), nullptr) << "the sequence is over";
    EXPECT_EQ(testStatesSinceMark(), 2) << "a test object ran beyond the sequence's end (Cleaning, Idle)";

    ASSERT_EQ(board->failDevice("PortAIODevice", 0, WriteFailed), 0);
    EXPECT_EQ(remote(rcdRequest("UNKNOWN")), "CLOSED\n");
    waitServerWaiting();
    expectBoardSafe();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
}

INSTANTIATE_TEST_SUITE_P(Requests, ARefusalWhileASequenceWaits,
                         ::testing::Values(EndingRequest{"Abort", {"test", "-ABORT"}},
                                           EndingRequest{"AnotherTest", {"test", "-SELECT", "MAINS_V"}},
                                           EndingRequest{"ARefusedTest", {"test", "-SELECT", "BOND"}},
                                           EndingRequest{"ScreenDump", {"screendump"}},
                                           EndingRequest{"ManCal", {"mancal"}},
                                           EndingRequest{"AnotherWord", {"hello"}}),
                         [](const ::testing::TestParamInfo<EndingRequest>& info) {
                             return std::string(info.param.name);
                         });

// ---- a start from another client ------------------------------------------------------------------

struct OtherClient {
    const char* name;
    int state;  // 0: the other start comes while the sequence waits for its next step
};

class AnotherClientsStartDuringARemoteSequence : public RemoteRcdSafety,
                                                 public ::testing::WithParamInterface<OtherClient> {};

TEST_P(AnotherClientsStartDuringARemoteSequence, IsAnsweredAtOnceAndTheRemoteStepsStayTheRemoteClients) {
    const OtherClient& c = GetParam();
    useAppliance("rcd-30ma");
    // A device that holds at half its rated current.
    setAppliance("rcd_trip_fraction = 2\n");
    deviceOnStep();
    if (HasFatalFailure()) return;
    meastest::EventRecorder other;
    other.test = rcd();
    auto otherStart = [&] { rcd()->send(new EvTestRCDStart(&other, 4)); };
    std::string peer;
    if (c.state == 0) {
        otherStart();
    } else {
        atEntryOf(rcd(), c.state, otherStart);
        peer = startPeer(rcdRequest("0.5,0"));
    }
    meastest::Received refused;
    ASSERT_TRUE(other.waitForFinal(&refused, 30000)) << "the other client heard nothing";
    EXPECT_EQ(refused.id, EvTestAborted::Id);
    EXPECT_EQ(refused.number, kStartRefused);
    EXPECT_EQ(rcd()->getClient(), server());

    // The remote client's step, with its own reply.
    std::string reply;
    if (c.state == 0) {
        EXPECT_TRUE(rcdWaitsForItsNextStep()) << "the other start moved the sequence on";
        reply = remote(rcdRequest("0.5,0"));
    } else {
        ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; }, 60000));
        runFor(5);
        PeerRun run = collect(peer);
        EXPECT_EQ(run.status, 0) << run.errors;
        reply = run.reply;
    }
    EXPECT_EQ(reply, "CLOSED\n") << "half the rated current, not tripped";
    waitServerWaiting();
    ASSERT_TRUE(rcdWaitsForItsNextStep());
    EXPECT_EQ(rcd()->getStepIndex(), 2);
    EXPECT_EQ(other.events().size(), 1u) << "the other client heard more";

    // Another request ends the sequence safely.
    EXPECT_EQ(remote({"screendump"}), "OK\n");
    waitServerWaiting();
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(States, AnotherClientsStartDuringARemoteSequence,
                         ::testing::Values(OtherClient{"WhileItWaitsForItsNextStep", 0},
                                           OtherClient{"WhileARemoteStepCapturesItsCurrent", RCDTest::SampleWait}),
                         [](const ::testing::TestParamInfo<OtherClient>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace shelltest

// The remote RCD and flash tests and what a remote test must put back: an
// RCD sequence run step by step over several requests (and ended when the
// remote user goes on to something else), the -OPT code kept between
// requests, the pauses a remote RCD or flash test gets answered, the flash
// breakdown pin 66 (FLASH_BREAKDOWN_A) and key input given back at every end, and the one-run
// flags of the bond, continuity and RCD tests put back so that the next
// local test runs as it always does.
#include <algorithm>
#include <string>
#include <vector>

#include "core/KeypadAccess.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/RCDTest.h"
#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/support/CaseName.h"

namespace shelltest {
namespace {

constexpr int kPin66Port = 2;
// Pin 66 is found in word 66 / 32 = 2 of the board's 32-bit port words, at bit 66 % 32 = 2, which
// makes the mask 4.
constexpr uint32_t kPin66Bit = 1u << (66 % 32);

// Helpers shared by the RCD, flash and one-run flag tests. They look at the test objects, the
// simulated board and the state log directly, not through the server's replies, so a reply and
// what really happened can be compared.
class RemoteRcdFlashTest : public ShellTestServerTest {
protected:
    void fault(const std::vector<std::string>& words) {
        std::string answer;
        // A failed ASSERT leaves only this helper, not the test that called it; the board's answer
        // is printed to show which fault was not accepted.
        ASSERT_EQ(board->fault(words, &answer), 0) << answer;
    }
    // Both halves are needed: the RCD test is a single shared object, and its state says something
    // about the present only while it is also the running test.
    bool rcdWaitsForItsNextStep() {
        return MoxTestBase::running() == RCDTest::getInstance() &&
               RCDTest::getInstance()->getActiveState() == RCDTest::WaitNextStep;
    }
    // True while either trace of use is left, the output bit or the claim. A false result
    // therefore means that the pin is both an input and unclaimed. The level on the pin is a
    // separate matter, read with board->pin(66).
    bool pin66Driven() {
        // One snapshot serves both masks, so the two bits belong to the same moment.
        sim::BoardState s = board->state();
        return (s.output[kPin66Port] & kPin66Bit) != 0 || (s.claimed[kPin66Port] & kPin66Bit) != 0;
    }
    // The states `test` entered, in order, since the log was cleared.
    std::vector<int> statesOf(const MoxTestBase* test) {
        std::vector<int> out;
        for (const StateEntry& e : stateLog())
            if (e.test == test) out.push_back(e.state);
        return out;
    }
    static bool has(const std::vector<int>& states, int state) {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
};

// ---- RCD -----------------------------------------------------------------------------------

TEST_F(RemoteRcdFlashTest, AnRcdSequenceRunsStepByStepOverSeveralRequests) {
    // A device that holds at its rated current until the five-times step.
    useAppliance("rcd-30ma");
    // The fraction is a multiple of the rated current: the 0.5 step stays under 2 and must not
    // trip the device, the 5 step is over it and must.
    setAppliance("rcd_trip_fraction = 2\n");
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "CLOSE"}), "CLOSED\n");
    waitServerWaiting();
    ASSERT_TRUE(rcdWaitsForItsNextStep());
    // The service shell resets the schema checks after every command: the sequence goes on.
    EXPECT_EQ(remote({"ResetDatabase"}), "OK\n");
    ASSERT_TRUE(rcdWaitsForItsNextStep());
    // Half the rated current: no trip, the device still closed, the sequence goes on.
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "0.5,0"}), "CLOSED\n");
    waitServerWaiting();
    ASSERT_TRUE(rcdWaitsForItsNextStep());
    // The simulated device itself is asked too, so "CLOSED" is not taken on the reply's word
    // alone.
    EXPECT_TRUE(board->scenario().rcdOn);
    // Five times: it trips, and the sequence ends.
    const std::string reply = remote({"test", "-SELECT", "RCD", "-OPT", "5,180"});
    // The lower limit shuts out a reading of zero, which would mean that no trip was timed at all.
    const double seconds = valueOf(reply);
    EXPECT_GT(seconds, 0.0) << reply;
    EXPECT_LT(seconds, 0.04) << reply;
    waitServerWaiting();
    EXPECT_FALSE(board->scenario().rcdOn) << "tripped";
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
    expectRemoteMode(true);
}

// One trip step asked for on its own, on a 50 Hz and a 60 Hz instrument:
// a time only for a trip, within a millisecond of the device's; otherwise
// what the device did, or the error.
struct RemoteRcdCase {
    const char* name;
    double hertz;
    const char* option;
    // Settings laid over the "rcd-30ma" appliance; empty leaves that appliance as it is.
    std::string device;
    std::vector<std::string> fault;
    std::string reply;     // exactly, or empty for a time
    // Used only when `reply` is empty; rows with a fixed reply leave it at zero.
    double seconds = 0.0;  // the device's trip time
};

// googletest picks this up by the argument's type and prints the row's name in its messages in
// place of a dump of the whole struct.
void PrintTo(const RemoteRcdCase& c, std::ostream* os) {
    *os << c.name;
}

class RemoteRcdStepTest : public RemoteRcdFlashTest, public ::testing::WithParamInterface<RemoteRcdCase> {};

TEST_P(RemoteRcdStepTest, AnswersWhatTheDeviceDid) {
    const RemoteRcdCase& c = GetParam();
    useAppliance("rcd-30ma");
    // The row's settings come after useAppliance so that they change the chosen appliance, and the
    // supply and the fault are in place before the request starts the measurement.
    if (!c.device.empty()) setAppliance(c.device);
    useSupply(230.0, c.hertz, 230, static_cast<int>(c.hertz));
    if (!c.fault.empty()) fault(c.fault);
    const std::string reply = remote({"test", "-SELECT", "RCD", "-OPT", c.option});
    // Measured on the supply the row names (most replies are the same on either).
    EXPECT_NEAR(RCDTest::getInstance()->getMainsFrequency(), c.hertz, 0.1);
    // An empty reply chooses the timed check. For At301ms50 this accepts 0.300 to 0.302; the old
    // reading of 0.299201 is 0.0018 away and would fail.
    if (c.reply.empty()) {
        EXPECT_NEAR(valueOf(reply), c.seconds, 0.001) << reply;
    } else {
        EXPECT_EQ(reply, c.reply);
    }
    waitServerWaiting();
    // A half-current step waits for the next: another request ends it.
    if (rcdWaitsForItsNextStep()) {
        // SoundAtHalf60 comes this way. The state is asked and not the option, so a step that has
        // already ended its sequence gets no needless abort, and every row reaches the same checks
        // at rest below.
        EXPECT_EQ(remote({"test", "-ABORT"}), "END\n");
    }
    waitServerWaiting();
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
}

// Both trip times are set alike, so the device takes 301 ms whichever multiple of its current the
// row asks for.
const std::string kAt301 = "rcd_trip_ms_1x = 301\nrcd_trip_ms_5x = 301\n";
const std::string kFuseFail = "FAIL\n - 56 - ERROR 56 - IEC127-1 Fuse or relay failure\n";

INSTANTIATE_TEST_SUITE_P(Devices, RemoteRcdStepTest,
                         ::testing::Values(
                             // Never trips: once 0.264671 at 60 Hz, under the 300 ms limit.
                             RemoteRcdCase{"NeverTrips60", 60.0, "1,0", "rcd_trip_fraction = 10\n", {}, "CLOSED\n"},
                             RemoteRcdCase{"NeverTrips50", 50.0, "1,180", "rcd_trip_fraction = 10\n", {}, "CLOSED\n"},
                             // A sound device at half its current: once 1.68 s at 60 Hz.
                             RemoteRcdCase{"SoundAtHalf60", 60.0, "0.5,0", "", {}, "CLOSED\n"},
                             // A 301 ms device: once 0.299201.
                             RemoteRcdCase{"At301ms50", 50.0, "1,0", kAt301, {}, "", 0.301},
                             RemoteRcdCase{"At301ms60", 60.0, "1,180", kAt301, {}, "", 0.301},
                             RemoteRcdCase{
                                 "At41ms50", 50.0, "5,0", "rcd_trip_ms_1x = 41\nrcd_trip_ms_5x = 41\n", {}, "", 0.041},
                             // Off or not there: once 0.000000, an instant trip.
                             RemoteRcdCase{"AlreadyOff", 50.0, "1,0", "rcd_on = no\n", {}, "OPEN\n"},
                             RemoteRcdCase{"NotThere", 60.0, "5,180", "rcd = no\n", {}, "OPEN\n"},
                             // Through a blown fuse: once 0.0224.
                             RemoteRcdCase{"FuseBlown50", 50.0, "1,0", "", {"fuse", "blown"}, kFuseFail},
                             RemoteRcdCase{"FuseBlown60", 60.0, "0.5,180", "", {"fuse", "blown"}, kFuseFail}),
                         testsupport::CaseName());

TEST_F(RemoteRcdFlashTest, AWaitingRcdSequenceEndsSafelyWhenTheRemoteUserGoesOnToSomethingElse) {
    useAppliance("rcd-30ma");
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "CLOSE"}), "CLOSED\n");
    waitServerWaiting();
    ASSERT_TRUE(rcdWaitsForItsNextStep());
    // Shows that there is something to switch off; without it the safe board at the end would
    // prove little.
    EXPECT_FALSE(energisedNow().empty()) << "the supply is on the RCD's socket";
    // Unlike "ResetDatabase", which leaves a waiting sequence alone, this command ends it and
    // takes the server out of remote-test mode as well.
    EXPECT_EQ(remote({"screendump"}), "OK\n");
    waitServerWaiting();
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
    // The board check looks at the simulated hardware, this one at what the instrument's own
    // clean-up has recorded; both have to agree that the outputs are off.
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    expectRemoteMode(false);
}

TEST_F(RemoteRcdFlashTest, AnRcdSequenceLeftWaitingForItsNextStepIsEndedAfterTheBound) {
    useAppliance("rcd-30ma");
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "CLOSE"}), "CLOSED\n");
    waitServerWaiting();
    ASSERT_TRUE(rcdWaitsForItsNextStep());
    // Stops 2000 ms short of the bound, so an end that comes too early is noticed. The 3000 ms run
    // after it reaches 1000 ms past the bound, and the wait that follows leaves up to 10000 ms for
    // the shutdown itself.
    runFor(MoxShellTestController::kRcdNextStepWaitMs - 2000);
    EXPECT_TRUE(rcdWaitsForItsNextStep()) << "still within the bound";
    runFor(3000);
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 10000)) << "the sequence was not ended";
    expectBoardSafe();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    waitServerWaiting();
    // The server serves the next request as usual.
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0, 1.0));
    expectBoardSafe();
}

// A request that reaches a waiting RCD sequence without being its next step, and the answer it
// must get for itself.
struct EndingRequest {
    const char* name;
    std::vector<std::string> words;
    const char* reply;  // null: a mains voltage
};

class AWaitingRcdSequenceIsEndedByATestRequestThatIsNotItsNextStep
    : public RemoteRcdFlashTest,
      public ::testing::WithParamInterface<EndingRequest> {};

TEST_P(AWaitingRcdSequenceIsEndedByATestRequestThatIsNotItsNextStep, AndTheBoardIsAtRest) {
    useAppliance("rcd-30ma");
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "CLOSE"}), "CLOSED\n");
    waitServerWaiting();
    ASSERT_TRUE(rcdWaitsForItsNextStep());
    // The answer belongs to the new request, not to the sequence it ends: an abort gets "END", a
    // refused request "INVALID", and a voltage request its measured value, which shows that the
    // new test ran after the old one had let go.
    const std::string reply = remote(GetParam().words);
    if (GetParam().reply != nullptr)
        EXPECT_EQ(reply, GetParam().reply);
    else
        EXPECT_TRUE(nearValue(reply, 230.0, 1.0));
    waitServerWaiting();
    // This holds for the refused request too: although it starts nothing of its own, it must not
    // leave the sequence waiting.
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
}

// The refused row is a bond request with a time of 0, which the malformed-request table also
// expects to be answered "INVALID". The names become part of the test names, so they must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Requests, AWaitingRcdSequenceIsEndedByATestRequestThatIsNotItsNextStep,
    ::testing::Values(EndingRequest{"Abort", {"test", "-ABORT"}, "END\n"},
                      EndingRequest{
                          "Refused", {"test", "-SELECT", "BOND", "-CURRENT", "25", "-TIME", "0"}, "INVALID\n"},
                      EndingRequest{"AnotherTest", {"test", "-SELECT", "MAINS_V"}, nullptr}),
    [](const ::testing::TestParamInfo<EndingRequest>& info) { return std::string(info.param.name); });

// The hard case for the time limit: the step is delivered, but nobody is left to read its answer
// or to send another one, so the server has to end the sequence by itself.
TEST_F(RemoteRcdFlashTest, AnRcdSequenceWhoseClientDiesWithItsNextStepEndsWithinTheBound) {
    useAppliance("rcd-30ma");
    setAppliance("rcd_trip_fraction = 2\n");
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "CLOSE"}), "CLOSED\n");
    waitServerWaiting();
    ASSERT_TRUE(rcdWaitsForItsNextStep());
    // A half-current step is chosen because this device holds through it, so the sequence would go
    // back to waiting instead of ending with a trip.
    PeerRun died = runPeer({"--send-and-die", "test", "-SELECT", "RCD", "-OPT", "0.5,0"});
    EXPECT_EQ(died.status, 0) << died.errors;
    // The time allowed adds the wait for a next step to the time for a reply nobody takes, plus
    // 30000 ms of margin. An idle test object is not enough: the outputs must be off as well.
    ASSERT_TRUE(runUntil([this] { return MoxTestBase::running() == nullptr && energisedNow().empty(); },
                         MoxShellTestController::kRcdNextStepWaitMs + MoxShellTestController::kReplyTimeoutMs + 30000))
        << board->describe();
    expectBoardSafe();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    waitServerWaiting();
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0, 1.0));
}

TEST_F(RemoteRcdFlashTest, AnRcdStepThatWaitsForADeviceThatNeverAnswersIsAbortedAtItsTimeLimit) {
    useAppliance("rcd-30ma");
    setAppliance("rcd_on = no\n");
    // The peer is started in the background because no reply comes until the run limit has passed;
    // the loop below keeps the instrument going meanwhile. A peer status of 0 or more means that
    // it has ended, -1 that it is still waiting.
    const std::string peer = startPeer({"test", "-SELECT", "RCD", "-OPT", "CLOSE"});
    // The limit on the run comes first, then the wait for the test to answer its abort, so both
    // are added up before the margin.
    ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; },
                         MoxShellTestController::kRcdRunLimitMs + MoxShellTestController::kAbortAnswerWaitMs + 10000))
        << "no reply; server state " << server()->getActiveState();
    runFor(5);
    PeerRun run = collect(peer);
    EXPECT_EQ(run.status, 0) << run.errors;
    // The text is taken from the error table, so the test holds the reply to number 80 and to its
    // form, not to a second copy of the wording.
    EXPECT_EQ(run.reply, std::string("FAIL\n - 80 - ") + getErrorText(80) + "\n");
    waitServerWaiting();
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0, 1.0));
}

TEST_F(RemoteRcdFlashTest, TheRcdOptionOfTheLastRequestHoldsForOneThatGivesNone) {
    useAppliance("rcd-30ma");
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "UNKNOWN"}), "CLOSED\n");
    waitServerWaiting();
    EXPECT_EQ(RCDTest::getInstance()->getStepIndex(), 8);
    EXPECT_EQ(MoxTestBase::running(), nullptr) << "the current-free burst ends the sequence";
    // The step index would still read 8 from the first run, so it cannot show that the second
    // request did anything. With the log cleared, a Burst entry can only come from the second run.
    clearStateLog();
    EXPECT_EQ(remote({"test", "-SELECT", "RCD"}), "CLOSED\n");
    waitServerWaiting();
    EXPECT_EQ(RCDTest::getInstance()->getStepIndex(), 8);
    EXPECT_TRUE(has(statesOf(RCDTest::getInstance()), RCDTest::Burst)) << "a second run";
    expectBoardSafe();
}

TEST_F(RemoteRcdFlashTest, APauseOfARemoteRcdTestIsAnsweredWithoutAReply) {
    useAppliance("rcd-30ma");
    setAppliance("rcd_on = no\n");
    // Waits until the device is switched on.
    const std::string peer = startPeer({"test", "-SELECT", "RCD", "-OPT", "CLOSE"});
    // Both the RCD test and the server must have arrived in their running states before the pause
    // is sent, or the server would get it in a state other than the one under test.
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == RCDTest::getInstance(); }, 10000));
    ASSERT_TRUE(
        runUntil([this] { return server()->getActiveState() == MoxShellTestController::RcdTestRunning; }, 10000));
    // The test's pauses reach whoever runs it; here a recorder stands in for a moment.
    uitest::Recorder test;
    // From here on whatever the server sends to its test lands in the recorder, where it can be
    // read; the real RCD test goes on waiting for its device and sees nothing of the pause.
    server()->setItsTest(&test);
    server()->gen(new EvTestPause(44));
    // The event is handled as the simulated time runs, so the recorder is read only after this.
    runFor(20);
    std::vector<int> answered = test.take();
    // The real test must be back in place before the device is switched on, since the server needs
    // it for the rest of the request.
    server()->setItsTest(RCDTest::getInstance());
    EXPECT_EQ(answered, std::vector<int>{EvTestContinue::Id});
    EXPECT_EQ(server()->getActiveState(), MoxShellTestController::RcdTestRunning);
    EXPECT_EQ(peerStatus(peer), -1) << "no reply for a pause";
    // Switching the device on gives the test what it was waiting for, and the one reply of this
    // request follows.
    fault({"rcd", "reset"});
    ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; }, 60000));
    runFor(5);
    PeerRun run = collect(peer);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.reply, "CLOSED\n");
    waitServerWaiting();
    // The successful close leaves the sequence waiting for a next step with the supply on; this
    // command ends it, so that the board can be checked at rest.
    EXPECT_EQ(remote({"mancal"}), "OK\n");
    waitServerWaiting();
    expectBoardSafe();
}

// ---- flash -------------------------------------------------------------------------------

TEST_F(RemoteRcdFlashTest, AFinishedRemoteFlashTestGivesPin66AndKeyInputBack) {
    useAppliance("kettle");
    ASSERT_FALSE(pin66Driven());
    const std::string peer = startPeer({"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "4"});
    // The pin is given back by the time the reply has been dealt with, so its use can be seen only
    // while the test runs. The wait condition below looks on every pass and remembers it here.
    bool drivenDuringTheTest = false;
    ASSERT_TRUE(runUntil(
        [&] {
            // Three things at the same moment: the flash test is the one running, the pin is
            // claimed or an output, and its level is high.
            if (MoxTestBase::running() == MoxFlashTest::getInstance() && pin66Driven() && board->pin(66))
                drivenDuringTheTest = true;
            return peerStatus(peer) >= 0;
        },
        60000));
    runFor(5);
    PeerRun run = collect(peer);
    EXPECT_TRUE(nearValue(run.reply, 0.5e-3, 1e-6)) << run.reply << run.errors;
    EXPECT_TRUE(drivenDuringTheTest) << "the breakdown pin is held high while the test runs";
    // The pin and the keys are looked at once the server is idle again, not as soon as the peer
    // has its reply.
    waitServerWaiting();
    EXPECT_FALSE(pin66Driven()) << "pin 66 given back and an input again";
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    expectBoardSafe();
    // The next local flash test reads its breakdown input as usual.
    uitest::Recorder local;
    MoxFlashTest::getInstance()->gen(new EvTestFlashStart(&local, 1, 1, 2, false));
    // Waiting for the start first is essential: before the event is handled no test is running, so
    // the wait for the end would succeed at once and the checks would look at a run that had not
    // begun. The other local runs in these tests wait in the same two steps.
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 2000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    std::vector<int> ids = local.take();
    // Exactly one finish: none would be a run that broke off, two a run reported twice.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), EvTestFinished::Id), 1);
}

TEST_F(RemoteRcdFlashTest, AnAbortedRemoteFlashTestRepliesItsErrorAndGivesPin66Back) {
    useAppliance("kettle");
    // The appliance breaks down under the flash voltage, so the test ends with error 59 and the
    // pin has to be given back by the abort path instead of the normal finish.
    setAppliance("flash_breakdown = yes\n");
    const std::string reply = remote({"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500"});
    // The abort reply of the RCD and flash tests: FAIL, a newline, then the number and text.
    EXPECT_EQ(reply, std::string("FAIL\n - 59 - ") + getErrorText(59) + "\n");
    waitServerWaiting();
    EXPECT_EQ(server()->getLastErrorNumber(), 59);
    EXPECT_FALSE(pin66Driven());
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    expectBoardSafe();
    expectRemoteMode(true, true);
}

TEST_F(RemoteRcdFlashTest, AFlashTestWhoseBreakdownPinCannotBeClaimedIsRefusedWithItsError) {
    useAppliance("kettle");
    mark();
    // A count of 1 makes a single operation fail, so the claim is refused here and the second
    // request, further down, succeeds without the fault being cleared.
    ASSERT_EQ(board->failDevice("PortCIODevice", 1, 128), 0);
    const std::string reply = remote({"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "2"});
    EXPECT_EQ(reply, std::string("FAIL\n - 72 - ") + getErrorText(72) + "\n");
    waitServerWaiting();
    // Error 72 comes from the server while it prepares the run; no test object may have entered a
    // state since the mark.
    EXPECT_EQ(testStatesSinceMark(), 0) << "the flash test was not started";
    EXPECT_FALSE(pin66Driven());
    expectBoardSafe();
    // The next one runs.
    EXPECT_TRUE(
        nearValue(remote({"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "2"}), 0.5e-3, 1e-6));
    waitServerWaiting();
    EXPECT_FALSE(pin66Driven());
}

TEST_F(RemoteRcdFlashTest, ABreakdownPinThatCannotBeGivenBackIsTriedAgainAndBlocksTheNextFlashTest) {
    useAppliance("kettle");
    // Capturing starts before the request so that the message about the pin, written when the test
    // ends, is not missed.
    captureConsole();
    const std::string peer = startPeer({"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "4"});
    // The device may fail only after the pin has been claimed. Any earlier and the claim itself
    // would fail, which gives error 72 and no run at all.
    ASSERT_TRUE(
        runUntil([&] { return MoxTestBase::running() == MoxFlashTest::getInstance() && pin66Driven(); }, 10000));
    // The pin's device fails from here on.
    ASSERT_EQ(board->failDevice("PortCIODevice", 1000000, 128), 0);
    ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; }, 60000));
    runFor(5);
    PeerRun run = collect(peer);
    // The measurement was complete, so the client is still served although the pin could not be
    // released.
    EXPECT_EQ(run.status, 0) << run.errors;
    waitServerWaiting();
    EXPECT_TRUE(pin66Driven()) << "still claimed";
    const std::string log = console();
    EXPECT_NE(log.find("breakdown pin 66 not given back"), std::string::npos) << log;
    // Tried again, still failing: no flash test meanwhile.
    mark();
    // The refusal differs from a failed claim, which replies with error 72: here the pin is still
    // held from the last run, and the request is turned down as invalid before anything starts.
    EXPECT_EQ(remote({"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "2"}), "INVALID\n");
    waitServerWaiting();
    EXPECT_EQ(testStatesSinceMark(), 0);
    // The device answers again: the next request gives the pin back.
    std::string answer;
    ASSERT_EQ(board->fault({"clear"}, &answer), 0) << answer;
    // A command that has nothing to do with flash tests is enough to make the server try again, so
    // the pin does not stay held until someone asks for the next flash test.
    EXPECT_EQ(remote({"ResetDatabase"}), "OK\n");
    waitServerWaiting();
    EXPECT_FALSE(pin66Driven()) << "given back and an input";
    EXPECT_TRUE(
        nearValue(remote({"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "2"}), 0.5e-3, 1e-6));
    waitServerWaiting();
    EXPECT_FALSE(pin66Driven());
    expectBoardSafe();
}

TEST_F(RemoteRcdFlashTest, APauseOfARemoteFlashTestIsAnsweredAndTheTestFinishes) {
    useAppliance("kettle");
    // With this relay stuck open the flash test enters its Paused state, which the state log
    // confirms below; nobody is at the keys, so the server has to let it go on.
    fault({"relay", "5", "open"});
    const std::string reply = remote({"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "2"});
    EXPECT_TRUE(nearValue(reply, 0.5e-3, 1e-6)) << reply;
    EXPECT_TRUE(has(statesOf(MoxFlashTest::getInstance()), MoxFlashTest::Paused));
    waitServerWaiting();
    // One request, one reply: the pause must not have produced a reply of its own.
    EXPECT_EQ(server()->getReplyCount(), 1);
    EXPECT_FALSE(pin66Driven());
    expectBoardSafe();
}

// ---- the one-run flags --------------------------------------------------------------------

TEST_F(RemoteRcdFlashTest, AfterARemoteContinuityTestALocalOneChecksItsRelaysAndMakesItsProbePass) {
    useAppliance("kettle");
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "CONTINUITY", "-TIME", "2"}), 0.07, 0.02));
    waitServerWaiting();
    ContinuityTest* continuity = ContinuityTest::getInstance();
    // The remote run's states are copied out before the log is cleared for the local run.
    std::vector<int> remoteRun = statesOf(continuity);
    EXPECT_FALSE(has(remoteRun, ContinuityTest::relaySafetyCheck)) << "the remote run leaves the relay check out";
    // The flag is read here as well as seen at work below: the remote run has it off, and it must
    // be on again once the server is idle.
    EXPECT_TRUE(continuity->getRelayCheck());
    clearStateLog();
    uitest::Recorder local;
    BondTestParameters p;
    p.setDuration(2);
    continuity->gen(new EvTestStart(&local, &p));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 2000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    std::vector<int> localRun = statesOf(continuity);
    // Position of a state's first entry in the local run, or the length of the list if it is
    // missing. A missing measureStart would thus come out behind the relay check and fail the
    // comparison below.
    auto at = [&](int state) { return std::find(localRun.begin(), localRun.end(), state) - localRun.begin(); };
    // An ASSERT, because for a missing relay check `at` would return the list's length and the
    // comparison after it could pass wrongly.
    ASSERT_TRUE(has(localRun, ContinuityTest::relaySafetyCheck)) << "the local run checks the relays";
    EXPECT_LT(at(ContinuityTest::measureStart), at(ContinuityTest::relaySafetyCheck))
        << "after its probe pass, as a local run always does";
    std::vector<int> ids = local.take();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), EvTestFinished::Id), 1);
}

TEST_F(RemoteRcdFlashTest, AfterARemoteBondTestALocalOneMakesItsNullCheck) {
    useAppliance("kettle");
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "BOND", "-CURRENT", "10", "-TIME", "2"}), 0.07, 0.02));
    waitServerWaiting();
    // Shows that the remote run really had the null check switched off; otherwise the local run at
    // the end could not tell a flag put back from one that was never changed.
    EXPECT_FALSE(has(statesOf(BondTest::getInstance()), BondTest::NullCheck)) << "the remote run has none";
    clearStateLog();
    uitest::Recorder local;
    BondTestParameters p;
    p.setTestCurrent(1);
    p.setDuration(2);
    BondTest::getInstance()->gen(new EvTestStart(&local, &p));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 2000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    EXPECT_TRUE(has(statesOf(BondTest::getInstance()), BondTest::NullCheck));
    std::vector<int> ids = local.take();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), EvTestFinished::Id), 1);
}

TEST_F(RemoteRcdFlashTest, ARemoteStartTheTestRefusesAtOnceIsAnsweredAndItsFlagsArePutBack) {
    useAppliance("kettle");
    // The start is refused before the test does anything: the refusal comes
    // back at once and must find the server ready for it.
    CleanUp::holdOutputsOff(true);
    // The refusal of a bond or continuity test is on one line, "FAIL - 36 - ", where RCD and flash
    // tests put a newline after "FAIL".
    const std::string held = std::string("FAIL - 36 - ") + getErrorText(36) + "\n";
    EXPECT_EQ(remote({"test", "-SELECT", "BOND", "-CURRENT", "10", "-TIME", "2"}), held);
    waitServerWaiting();
    EXPECT_EQ(remote({"test", "-SELECT", "CONTINUITY", "-TIME", "2"}), held);
    waitServerWaiting();
    // The hold has to be lifted before the local run, which would otherwise be refused in the same
    // way and never start.
    CleanUp::holdOutputsOff(false);
    // The refused runs never reached their own clean-up: the server put their flags back.
    EXPECT_TRUE(ContinuityTest::getInstance()->getRelayCheck());
    clearStateLog();
    uitest::Recorder local;
    BondTestParameters p;
    p.setTestCurrent(1);
    p.setDuration(2);
    BondTest::getInstance()->gen(new EvTestStart(&local, &p));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 2000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    // For the continuity test the flag itself is read above; for the bond test it is shown by what
    // a local run does.
    EXPECT_TRUE(has(statesOf(BondTest::getInstance()), BondTest::NullCheck)) << "the local run makes its null check";
}

// The number of relay latch writes between the RCD test's relay check and its start-up step.
int relayCheckWrites(const std::vector<StateEntry>& log) {
    // -1 means that no relay check has been seen yet, so a Startup entry that comes before one is
    // passed over.
    int check = -1;
    for (const auto& e : log) {
        if (e.test != RCDTest::getInstance()) continue;
        // The log keeps the latch write count at each state entry, so the difference between two
        // entries is what was written in between: 12 at RelayCheck and 16 at Startup would give 4.
        // A later RelayCheck replaces an earlier one.
        if (e.state == RCDTest::RelayCheck) check = e.relayStrobes;
        if (e.state == RCDTest::Startup && check >= 0) return e.relayStrobes - check;
    }
    // Kept apart from 0, which is a real result: the state was passed through without a write. The
    // remote run must give 0, so a log without the two states does not pass for a skipped check.
    return -1;
}

TEST_F(RemoteRcdFlashTest, AfterARemoteRcdTestALocalOneChecksItsRelays) {
    useAppliance("rcd-30ma");
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "UNKNOWN"}), "CLOSED\n");
    waitServerWaiting();
    EXPECT_EQ(relayCheckWrites(stateLog()), 0) << "the remote run leaves the relay check out";
    clearStateLog();
    uitest::Recorder local;
    // Starts the same step as the remote request, whose "UNKNOWN" option leads to step index 8, so
    // the two runs differ only in who asked for them.
    RCDTest::getInstance()->gen(new EvTestRCDStart(&local, 8));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 2000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    EXPECT_GT(relayCheckWrites(stateLog()), 0) << "the local run checks relays 5 and 21";
}

}  // namespace
}  // namespace shelltest

// The instrument's one safe state on the simulated board: everything that
// can put energy on the sockets goes off and is read back; a relay write
// that is refused (the port refusing writes, or the other program holding
// "RelayDriverMutex") gives 43 after the retries, in both event logs and on
// the console, refuses the next start, and a start after the fault is mended
// confirms the safe state again.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/MoxEvents.h"
#include "drivers/Board.h"
#include "measurement/InsulationTest.h"
#include "platform/kernel/Settings.h"
#include "tests/measurement/SafeStateFixture.h"

namespace {

using meastest::EventRecorder;

using safetytest::SafeStateTest;

constexpr int64_t kMs = 1000000;

TEST_F(SafeStateTest, SwitchesEverythingOffReadsItBackAndConfirmsIt) {
    energiseEverything();
    const int64_t start = nowNs();
    EXPECT_EQ(CleanUp::getInstance()->makeSafe(), 0);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_EQ(CleanUp::lastFinding(), "");
    expectBoardSafe();
    // The power switch goes first, without the line's settling waits.
    bool seen = false;
    for (const sim::EnergisedInterval& i : board->energised()) {
        if (i.what != "power switch") continue;
        seen = true;
        EXPECT_GE(i.endNs, start);
        EXPECT_LT(i.endNs - start, 50 * kMs);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(loggedErrors(CleanUp::kUnconfirmed), "0|0\n");
}

TEST_F(SafeStateTest, TheFrontEndsRestBetweenStepsLeavesThePinsAndTheSafeStateAlone) {
    energiseEverything();
    ASSERT_EQ(CleanUp::getInstance()->cleanAll(), 0);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_EQ(board->muxChannel(), 0);
    EXPECT_EQ(board->gainCode(), 0);
    EXPECT_EQ(board->dac(3), 0);
    // The rest between steps is not the end of a run: the pins stay.
    EXPECT_TRUE(board->state().triacOn());
    EXPECT_TRUE(board->pin(IOD::EXTENSION_LEAD_TEST));
    ASSERT_EQ(CleanUp::getInstance()->makeSafe(), 0);
    expectBoardSafe();
}

// How a relay write is refused.
struct Refusal {
    const char* name;
    bool peerHoldsTheLatches;  // else the relays' port refuses every request
};

class RefusedRelayTest : public SafeStateTest, public ::testing::WithParamInterface<Refusal> {
protected:
    void refuse() {
        if (!GetParam().peerHoldsTheLatches) {
            ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
            return;
        }
        // The service shell's side takes "RelayDriverMutex" for longer than a
        // relay write waits, then sets relay 20 itself.
        ASSERT_GT(target->spawn("shell", "drivers_peer", {"hold-relays", "30000", "20"}), 0);
        Semaphore holding = 0;
        bool held = false;
        for (int i = 0; i < 1000 && !held; ++i) {
            held = RequestResource(&holding, "PeerHoldsRelays", target->password().c_str()) == Success;
            if (!held) SleepMilliseconds(1);
        }
        ASSERT_TRUE(held) << target->server().programOutput();
    }
    void mend() {
        if (!GetParam().peerHoldsTheLatches) {
            fault({"clear"});
            return;
        }
        for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
        ASSERT_EQ(target->server().liveProgramCount(), 0);
    }
    void startInsulation(EventRecorder* to, int seconds) {
        InsulationTest::getInstance()->send(new EvTestInsulationStart(to, 1, 2, 1, seconds, false));
    }
};

TEST_P(RefusedRelayTest, AnUnconfirmedSafeStateIs43InBothLogsAndRefusesStartsUntilConfirmed) {
    appliance("kettle");
    ASSERT_EQ(Relay_Set(MOX_RELAY_INSULATION_V_OUT), 0);
    refuse();
    testing::internal::CaptureStdout();
    EXPECT_EQ(CleanUp::getInstance()->makeSafe(), CleanUp::kUnconfirmed);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(CleanUp::safeStateConfirmed());
    EXPECT_NE(out.find("Error 43 - Hazardous relay Failure: Safe state not confirmed"), std::string::npos) << out;
    EXPECT_NE(CleanUp::lastFinding().find("relays"), std::string::npos) << CleanUp::lastFinding();
    // One report for the operation, after its retries.
    EXPECT_EQ(loggedErrors(43), "1|1\n");

    // The next start tries again, cannot confirm it, and is refused.
    startInsulation(client.get(), 1);
    ASSERT_TRUE(client->waitForFinal(60000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 43);
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 0);
    EXPECT_EQ(InsulationTest::getInstance()->getActiveState(), InsulationTest::Idle);
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    EXPECT_EQ(loggedErrors(43), "2|2\n");

    // Mended, the next start confirms the safe state and the test runs.
    mend();
    auto next = std::make_unique<EventRecorder>();
    startInsulation(next.get(), 1);
    ASSERT_TRUE(next->waitForFinal(60000));
    EXPECT_NE(next->last(EvTestFinished::Id), nullptr);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    for (int i = 0; i < 100 && InsulationTest::getInstance()->getActiveState() != InsulationTest::Idle; ++i)
        SleepMilliseconds(10);
    expectBoardSafe();
}
INSTANTIATE_TEST_SUITE_P(Refusals, RefusedRelayTest,
                         ::testing::Values(Refusal{"PortRefusesWrites", false}, Refusal{"PeerHoldsRelayMutex", true}),
                         [](const auto& i) { return std::string(i.param.name); });

// The insulation test aborted in MeasureInsI just as the relays' port stops
// answering: the run ends with one EvTestAborted(43), not a user stop.
std::shared_ptr<sim::Board> observedBoard;
bool refusedOnce = false;
void refuseAndAbortInMeasurement(MoxTestBase* test, int state) {
    if (refusedOnce || state != InsulationTest::MeasureInsI) return;
    refusedOnce = true;
    observedBoard->failDevice("PortAIODevice", 1000000, WriteFailed);
    test->send(new EvTestAbort());
}

TEST_F(SafeStateTest, AnInsulationAbortWithTheRelayPortRefusingEndsWith43) {
    appliance("kettle");
    observedBoard = board;
    refusedOnce = false;
    MoxTestBase::setStateObserver(refuseAndAbortInMeasurement);
    testing::internal::CaptureStdout();
    InsulationTest::getInstance()->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 0, false));
    ASSERT_TRUE(client->waitForFinal(60000));
    for (int i = 0; i < 100 && InsulationTest::getInstance()->getActiveState() != InsulationTest::Idle; ++i)
        SleepMilliseconds(10);
    SleepMilliseconds(500);  // anything sent late would arrive meanwhile
    std::string out = testing::internal::GetCapturedStdout();
    MoxTestBase::setStateObserver(nullptr);
    observedBoard.reset();
    ASSERT_TRUE(refusedOnce);
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 43);
    EXPECT_EQ(InsulationTest::getInstance()->getActiveState(), InsulationTest::Idle);
    EXPECT_NE(out.find("Error 43 - Hazardous relay Failure"), std::string::npos) << out;
    EXPECT_EQ(loggedErrors(43), "1|1\n");
    // What could not be released is still energised, and known to be.
    EXPECT_NE(board->relays(), 0u);
    EXPECT_FALSE(CleanUp::safeStateConfirmed());

    fault({"clear"});
    auto next = std::make_unique<EventRecorder>();
    InsulationTest::getInstance()->send(new EvTestInsulationStart(next.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(next->waitForFinal(60000));
    EXPECT_NE(next->last(EvTestFinished::Id), nullptr);
    for (int i = 0; i < 100 && InsulationTest::getInstance()->getActiveState() != InsulationTest::Idle; ++i)
        SleepMilliseconds(10);
    expectBoardSafe();
}

// The state observer sees every state entry before its work, and running()
// names the object from its start to its return to idle.
std::vector<int> seenStates;
MoxTestBase* seenRunning = nullptr;
void recordStates(MoxTestBase*, int state) {
    seenStates.push_back(state);
    if (state == InsulationTest::Setup) seenRunning = MoxTestBase::running();
}

TEST_F(SafeStateTest, TheObserverSeesEveryStateAndRunningNamesTheObjectUntilItsIdle) {
    appliance("kettle");
    InsulationTest* t = InsulationTest::getInstance();
    seenStates.clear();
    seenRunning = nullptr;
    MoxTestBase::setStateObserver(recordStates);
    t->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(client->waitForFinal(60000));
    for (int i = 0; i < 100 && t->getActiveState() != InsulationTest::Idle; ++i) SleepMilliseconds(10);
    MoxTestBase::setStateObserver(nullptr);
    EXPECT_EQ(seenRunning, t);
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    const std::vector<int> order = {InsulationTest::Init,         InsulationTest::RelayCheck,
                                    InsulationTest::CircuitCheck, InsulationTest::Setup,
                                    InsulationTest::Stabilise,    InsulationTest::MeasureInsI,
                                    InsulationTest::MeasureInsV,  InsulationTest::CalcStore};
    ASSERT_GE(seenStates.size(), order.size() + 2);
    EXPECT_TRUE(std::equal(order.begin(), order.end(), seenStates.begin())) << testing::PrintToString(seenStates);
    EXPECT_EQ(seenStates[seenStates.size() - 2], InsulationTest::Cleaning);
    EXPECT_EQ(seenStates.back(), InsulationTest::Idle);
}

// The outputs are one program's at a time: while the service shell holds a
// relay on, a start is refused with 43 and touches nothing; once the shell
// has switched it off, a start goes ahead and owns the outputs for its run.
TEST_F(SafeStateTest, AStartWhileTheShellHoldsAnOutputOnIsRefusedWith43) {
    appliance("kettle");
    // The shell stays up holding it: a program that ends gives up what it owned.
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "relay", std::to_string(MOX_RELAY_LIVE_V_OUT), "stay"}),
              0);
    for (int i = 0; i < 60000 && target->server().programOutput().find("peer stays up") == std::string::npos; ++i)
        SleepMilliseconds(1);
    ASSERT_NE(target->server().programOutput().find("peer board relay = 0"), std::string::npos)
        << target->server().programOutput();
    ASSERT_EQ(board->relays(), bit(MOX_RELAY_LIVE_V_OUT));

    testing::internal::CaptureStdout();
    InsulationTest::getInstance()->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(client->waitForFinal(60000));
    std::string out = testing::internal::GetCapturedStdout();
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 43);
    EXPECT_NE(out.find("held on by another program"), std::string::npos) << out;
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 0);
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    EXPECT_EQ(board->relays(), bit(MOX_RELAY_LIVE_V_OUT)) << "the refused start touched the board";
    EXPECT_EQ(Board_Owner(), BOARD_SHELL);

    // The shell's relay off (any program may switch off): the next start runs.
    ASSERT_EQ(Relay_Reset(MOX_RELAY_LIVE_V_OUT), 0);
    auto next = std::make_unique<EventRecorder>();
    InsulationTest::getInstance()->send(new EvTestInsulationStart(next.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(next->waitFor(EvTestInterimResult::Id, 60000)) << "no run";
    EXPECT_EQ(Board_Owner(), BOARD_TESTS);
    ASSERT_TRUE(next->waitForFinal(60000));
    EXPECT_NE(next->last(EvTestFinished::Id), nullptr);
    for (int i = 0; i < 100 && MoxTestBase::running() != nullptr; ++i) SleepMilliseconds(10);
    EXPECT_EQ(Board_Owner(), BOARD_NOBODY) << "the run's end gives the outputs back";
}

// A DAC whose device refuses its stop for a while (a thousand requests): the
// source goes off as soon as the device takes the stop, not a retry gap of
// the keeper's later for each refusal (which left the source on for 40 s
// after the relays had gone), and the console says so once per attempt, not
// once per refused request.
TEST_F(SafeStateTest, ADacThatRefusesItsStopForAWhileGoesOffAsSoonAsItTakesIt) {
    appliance("kettle");
    energiseEverything();
    ASSERT_EQ(board->failDevice("SSC1IODevice", 1000, 1), 0);
    const int64_t from = nowNs();
    testing::internal::CaptureStdout();
    CleanUp::getInstance()->makeSafe(false);
    int64_t offNs = -1;
    for (int i = 0; i < 60000 && offNs < 0; i += 10) {
        if (board->dac(3) == 0) offNs = nowNs();
        if (offNs < 0) SleepMilliseconds(10);
    }
    for (int i = 0; i < 100 && !CleanUp::safeStateConfirmed(); ++i) SleepMilliseconds(50);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(board->relays(), 0u);
    ASSERT_GE(offNs, 0) << "the DAC never went off";
    EXPECT_LT(offNs - from, 2000 * kMs) << "the DAC stayed on " << (offNs - from) / kMs << " ms";
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    expectBoardSafe();
    size_t said = 0;
    for (size_t at = out.find("dac_emergency_stop"); at != std::string::npos;
         at = out.find("dac_emergency_stop", at + 1))
        ++said;
    EXPECT_LE(said, 12u) << out;
}

// The hold's decisions and the writes that act on them are not split by
// another thread. Each case stops the first thread at its decision (the race
// probe) long enough for a second thread to do its part, which must then
// come after the first one's write, never in between.
class HoldRaceTest : public SafeStateTest {
protected:
    void TearDown() override {
        CleanUp::setRaceProbe(nullptr);
        SafeStateTest::TearDown();
    }
    // What the probe does, once, at `point`.
    static inline std::atomic<CleanUp::RacePoint> at{CleanUp::RacePoint::LiftDecided};
    static inline std::atomic<bool> armed{false};
    static inline std::function<void()> meanwhile;
    static void probe(CleanUp::RacePoint point) {
        if (point != at.load() || !armed.exchange(false)) return;
        meanwhile();
    }
    void arm(CleanUp::RacePoint point, std::function<void()> fn) {
        at = point;
        meanwhile = std::move(fn);
        armed = true;
        CleanUp::setRaceProbe(&HoldRaceTest::probe);
    }
};

// The keeper has found the mains-loss hold still to be lifted when a second
// loss comes: that loss's hold stands after the lift.
TEST_F(HoldRaceTest, ASecondLossAtTheLiftKeepsItsHold) {
    ASSERT_EQ(CleanUp::holdOutputsOff(true), 0);
    ASSERT_NE(Board_Holds() & BOARD_HOLD_MAINS_LOSS, 0u);
    std::unique_ptr<meastest::Helper> secondLoss;
    arm(CleanUp::RacePoint::LiftDecided, [&] {
        secondLoss = std::make_unique<meastest::Helper>([] { CleanUp::holdOutputsOff(true); });
        SleepMilliseconds(500);
    });
    EXPECT_TRUE(CleanUp::liftHoldWhenAtRest());
    ASSERT_NE(secondLoss, nullptr);
    secondLoss->join();
    EXPECT_NE(Board_Holds() & BOARD_HOLD_MAINS_LOSS, 0u) << "the second loss's hold was lifted";
    EXPECT_TRUE(CleanUp::outputsHeld());
    ASSERT_EQ(CleanUp::holdOutputsOff(false), 0);
}

// A safe state that read back safe is about to mark itself confirmed when
// another one fails: the failure is the last word, the hold stands and the
// keeper takes it again until the fault has gone.
TEST_F(HoldRaceTest, AFailureAtAConfirmationLeavesTheSafeStateUnconfirmed) {
    std::unique_ptr<meastest::Helper> failing;
    arm(CleanUp::RacePoint::ConfirmDecided, [&] {
        board->failDevice("PortAIODevice", 100000, 1);
        failing = std::make_unique<meastest::Helper>([] { CleanUp::getInstance()->makeSafe(false); });
        SleepMilliseconds(3000);
    });
    EXPECT_EQ(CleanUp::getInstance()->makeSafe(false), 0);
    ASSERT_NE(failing, nullptr);
    failing->join();
    EXPECT_FALSE(CleanUp::safeStateConfirmed()) << "a failed safe state was marked confirmed";
    EXPECT_NE(Board_Holds() & BOARD_HOLD_UNCONFIRMED, 0u);
    EXPECT_EQ(CleanUp::holdError(), 43);
    // The fault mended: the keeper confirms it and the hold goes.
    board->failDevice("PortAIODevice", 0, 1);
    for (int i = 0; i < 100 && !CleanUp::safeStateConfirmed(); ++i) SleepMilliseconds(50);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_EQ(Board_Holds() & BOARD_HOLD_UNCONFIRMED, 0u);
}

// A release of the outputs that cannot have the board's lock in time (another
// task holds it past the 1 s wait) is not lost: the keeper makes it once the
// lock is free, and the outputs are nobody's again. So for a run's release
// and for the start-up's relay checks' (which the service shell would
// otherwise find "a test is running" for until the next run's claim).
TEST_F(HoldRaceTest, AReleaseThatCouldNotHaveTheBoardsLockIsMadeLater) {
    struct Path {
        const char* name;
        int (*claim)(const char*);
        void (*release)();
    } const paths[] = {{"the start-up's checks", &CleanUp::claimOutputsWaiting, &CleanUp::releaseOutputsWaiting},
                       {"a run", &CleanUp::claimOutputs, &CleanUp::releaseOutputs}};
    Semaphore lock = 0;
    ASSERT_EQ(RequestResource(&lock, "RelayDriverMutex", settings::get("rm_password").c_str()), Success);
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        ASSERT_EQ(path.claim("case"), 0);
        ASSERT_EQ(Board_Owner(), BOARD_TESTS);
        std::atomic<bool> holding{false};
        meastest::Helper holder([&] {
            WaitForSemaphore(lock);
            holding = true;
            SleepMilliseconds(1500);
            ReleaseSemaphore(lock);
        });
        for (int i = 0; i < 100 && !holding.load(); ++i) SleepMilliseconds(1);
        ASSERT_TRUE(holding.load());
        path.release();
        holder.join();
        for (int i = 0; i < 100 && Board_Owner() != BOARD_NOBODY; ++i) SleepMilliseconds(10);
        EXPECT_EQ(Board_Owner(), BOARD_NOBODY) << "the outputs stay claimed by a release that was never made";
        EXPECT_EQ(Board_PendingReleases(), 0);
        // The claims still count right: one more claim and release leave them nobody's.
        ASSERT_EQ(path.claim("case"), 0);
        path.release();
        EXPECT_EQ(Board_Owner(), BOARD_NOBODY);
    }
}

}  // namespace

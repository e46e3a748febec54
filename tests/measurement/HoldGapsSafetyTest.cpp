// Gaps in the board's holds: a supply that comes back while the mains return
// still waits for a run aborted at the loss, and a run whose outputs another
// program switched off under it.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "core/MoxEvents.h"
#include "drivers/Board.h"
#include "drivers/Relay.h"
#include "measurement/InsulationTest.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/OperationTest.h"
#include "measurement/TestHardware.h"
#include "tests/measurement/MainsLossPlan.h"
#include "tests/measurement/SafeStateFixture.h"

namespace {

using meastest::EventRecorder;
using PD = MoxPowerDownController;

class HoldGapsTest : public safetytest::WatchedMainsTest {
protected:
    void TearDown() override {
        // A run still held (a case that failed early) goes on to its end first.
        if (release != 0) ReleaseSemaphore(release);
        WatchedMainsTest::TearDown();
        if (release != 0) CloseSemaphore(release);
    }
    // A flash run on the kettle that stays in the step it was in when the
    // mains went, until `release` is given; returns once the instrument is on
    // battery.
    MoxFlashTest* aRunHeldAtTheLoss() {
        appliance("kettle");
        EXPECT_EQ(CreateSemaphore(0, &release), Success);
        MoxFlashTest* t = MoxFlashTest::getInstance();
        client->test = t;
        client->atEntryOf(MoxFlashTest::Paused, [this] {
            board->setMains(false);
            lost = true;
            WaitForSemaphore(release);
        });
        t->send(new EvTestFlashStart(client.get(), 1, 1, 0, false));
        for (int i = 0; i < 60000 && !lost.load(); ++i) SleepMilliseconds(1);
        EXPECT_TRUE(lost.load());
        for (int i = 0; i < 1000 && pd()->getActiveState() != PD::OnBattery; ++i) SleepMilliseconds(1);
        EXPECT_EQ(pd()->getActiveState(), PD::OnBattery);
        return t;
    }
    Semaphore release = 0;
    std::atomic<bool> lost{false};
};

// The mains returns while a run aborted at the loss has not ended yet: the
// return waits for it. Meanwhile the instrument is unplugged and plugged into
// a supply with an earth fault. That supply must be judged like any return
// (error 73, nothing tested on it), not taken for the first one.
TEST_F(HoldGapsTest, ASupplyThatReturnsWhileTheReturnWaitsForAnAbortedRunIsJudged) {
    aRunHeldAtTheLoss();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(board->setMains(true), 0);
    for (int i = 0; i < 3000 && pd()->getActiveState() != PD::PowerRestored; ++i) SleepMilliseconds(1);
    ASSERT_EQ(pd()->getActiveState(), PD::PowerRestored) << "the return waits for the aborted run";

    // Unplugged, and plugged into a socket whose earth is faulty.
    ASSERT_EQ(board->setMains(false), 0);
    SleepMilliseconds(2000);
    ASSERT_EQ(board->applyScenarioText("mains_wiring = neutral_earth_fault\n"), 0);
    ASSERT_EQ(board->setMains(true), 0);
    SleepMilliseconds(1000);

    ReleaseSemaphore(release);
    ASSERT_TRUE(client->waitForFinal(30000));
    SleepMilliseconds(3000);

    EXPECT_NE(CleanUp::holdError(), 0) << "nothing holds the outputs off on a supply with an earth fault; state "
                                       << pd()->getActiveState();
    auto next = std::make_unique<EventRecorder>();
    InsulationTest::getInstance()->send(new EvTestInsulationStart(next.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(next->waitForFinal(60000));
    EXPECT_EQ(next->last(EvTestFinished::Id), nullptr) << "an insulation test ran on a supply with an earth fault";
    EXPECT_EQ(next->count(EvTestInterimResult::Id), 0);
}

// A run aborted at the loss that is still busy when the return has waited
// its 30 s: the hold stays while it runs and goes once it has ended.
TEST_F(HoldGapsTest, TheHoldStaysWhileARunAbortedAtTheLossOutlastsTheReturnsWait) {
    MoxFlashTest* t = aRunHeldAtTheLoss();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(board->setMains(true), 0);
    SleepMilliseconds(40000);
    EXPECT_TRUE(pd()->isWatchingMains());
    EXPECT_EQ(MoxTestBase::running(), t);
    EXPECT_NE(CleanUp::holdError(), 0) << "the hold went while the aborted run still runs";
    ReleaseSemaphore(release);
    ASSERT_TRUE(client->waitForFinal(30000));
    SleepMilliseconds(1000);
    EXPECT_EQ(CleanUp::holdError(), 0) << "the hold stayed after the run ended";
}

// A switch-off always goes through, also under a running test (the service
// shell's "relay -reset all"). A flash test whose output was switched off
// under it applies no voltage for the rest of its time, so it cannot see a
// breakdown that comes then: it must not end with a pass.
struct SwitchOffCase {
    const char* name;
    bool switchedOff;
};

class SwitchedOffUnderARun : public HoldGapsTest, public ::testing::WithParamInterface<SwitchOffCase> {};

TEST_P(SwitchedOffUnderARun, AFlashTestThatLostItsOutputDoesNotPass) {
    appliance("kettle");
    MoxFlashTest* t = MoxFlashTest::getInstance();
    client->test = t;
    t->send(new EvTestFlashStart(client.get(), 1, 1, 5, false));
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id, 60000));
    ASSERT_FALSE(board->energisedNow().empty());
    if (GetParam().switchedOff) {
        // The service shell, a program of its own.
        ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "resetall"}), 0);
        for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
        ASSERT_NE(target->server().programOutput().find("peer board resetall = 0"), std::string::npos)
            << target->server().programOutput();
    }
    // The appliance's insulation breaks down under the test voltage from now on.
    ASSERT_EQ(board->applyScenarioText("flash_breakdown = yes\n"), 0);
    ASSERT_TRUE(client->waitForFinal(60000));
    const meastest::Received* finished = client->last(EvTestFinished::Id);
    EXPECT_EQ(finished, nullptr) << "passed with " << (finished != nullptr ? finished->value : 0.0) << " mA";
    if (GetParam().switchedOff) {
        const meastest::Received* aborted = client->last(EvTestAborted::Id);
        ASSERT_NE(aborted, nullptr);
        EXPECT_EQ(aborted->number, 36);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchedOffUnderARun,
                         ::testing::Values(SwitchOffCase{"Undisturbed", false},
                                           SwitchOffCase{"RelaysResetUnderIt", true}),
                         [](const ::testing::TestParamInfo<SwitchOffCase>& i) { return std::string(i.param.name); });

// The same switch-offs while a run measures, each as the service shell makes
// it: the run ends at once with 36, energises nothing again (its later writes
// are refused by the board) and retries nothing, whatever step it is in.
struct MidRunCase {
    const char* name;
    const char* test;  // "va", "insulation", "flash"
    const char* peer;  // the drivers_peer's switch-off
};

class SwitchedOffMidRun : public HoldGapsTest, public ::testing::WithParamInterface<MidRunCase> {};

TEST_P(SwitchedOffMidRun, TheRunEndsAtOnceWith36AndEnergisesNothingAgain) {
    const MidRunCase& c = GetParam();
    appliance("kettle");
    MoxTestBase* t = nullptr;
    const std::string test = c.test;
    if (test == "va") {
        t = OperationTest::getInstance();
        client->test = t;
        t->send(new EvTestOperationStart(client.get(), 1, 1, 1, 10, false));
    } else if (test == "insulation") {
        t = InsulationTest::getInstance();
        client->test = t;
        t->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 10, false));
    } else {
        t = MoxFlashTest::getInstance();
        client->test = t;
        t->send(new EvTestFlashStart(client.get(), 1, 1, 10, false));
    }
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id, 60000));
    SleepMilliseconds(300);
    ASSERT_FALSE(board->energisedNow().empty());
    mainsloss::Console console;
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", c.peer}), 0);
    for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
    const int64_t offNs = nowNs();
    ASSERT_NE(target->server().programOutput().find(std::string("peer board ") + c.peer + " = 0"), std::string::npos)
        << target->server().programOutput();
    ASSERT_TRUE(client->waitForFinal(60000));
    const int64_t endNs = nowNs();
    for (int i = 0; i < 3000 && MoxTestBase::running() == t; ++i) SleepMilliseconds(10);
    const std::string out = console.take();
    EXPECT_EQ(client->last(EvTestFinished::Id), nullptr) << "a result it could not have measured";
    const meastest::Received* aborted = client->last(EvTestAborted::Id);
    ASSERT_NE(aborted, nullptr);
    EXPECT_EQ(aborted->number, 36);
    EXPECT_LT(endNs - offNs, 1000000000LL) << "ended " << (endNs - offNs) / 1000000 << " ms after the switch-off";
    for (const sim::EnergisedInterval& i : board->energised())
        EXPECT_LT(i.startNs, offNs) << i.what << " energised again " << (i.startNs - offNs) / 1000000
                                    << " ms after the switch-off";
    EXPECT_EQ(out.find("faulty live test hardware"), std::string::npos) << out;
    EXPECT_NE(out.find("switched off by another program"), std::string::npos) << out;
    // The next run is this program's again.
    EXPECT_EQ(CleanUp::holdError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchedOffMidRun,
                         ::testing::Values(MidRunCase{"LoadTestRelaysReset", "va", "resetall"},
                                           MidRunCase{"LoadTestPowerSwitchOff", "va", "powerswitchoff"},
                                           MidRunCase{"InsulationRelaysReset", "insulation", "resetall"},
                                           MidRunCase{"InsulationDacStopped", "insulation", "dacstop"},
                                           MidRunCase{"FlashRelaysReset", "flash", "resetall"},
                                           MidRunCase{"FlashPowerSwitchOff", "flash", "powerswitchoff"}),
                         [](const ::testing::TestParamInfo<MidRunCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Mains cuts at pseudo-random moments, during tests and while the safe state
// is being taken again (a port refusing a random number of requests): nothing
// is switched on while the mains is away, what was on is off within 100 ms,
// and once the mains stays and the ports answer the hold goes by itself.
TEST_F(HoldGapsTest, RandomCutsDuringRunsAndRetriesNeverEnergiseOnBatteryAndEndUnheld) {
    appliance("kettle");
    uint32_t seed = std::getenv("MOX_AUDIT_SEED") != nullptr
                        ? static_cast<uint32_t>(std::atoi(std::getenv("MOX_AUDIT_SEED")))
                        : 12345u;
    auto rnd = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    struct Cut {
        int64_t off, on;
    };
    std::vector<Cut> cuts;
    std::vector<std::unique_ptr<EventRecorder>> clients;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (rnd(2) == 0) {
            clients.push_back(std::make_unique<EventRecorder>());
            InsulationTest::getInstance()->send(
                new EvTestInsulationStart(clients.back().get(), 1, 2, 1, 1 + rnd(3), false));
        }
        SleepMilliseconds(static_cast<Value>(rnd(800)));
        Cut c{nowNs(), -1};
        ASSERT_EQ(board->setMains(false), 0);
        SleepMilliseconds(static_cast<Value>(20 + rnd(400)));
        if (rnd(2) == 0) board->failDevice("SSC1IODevice", 1 + rnd(60), WriteFailed);
        SleepMilliseconds(static_cast<Value>(rnd(400)));
        c.on = nowNs();
        ASSERT_EQ(board->setMains(true), 0);
        cuts.push_back(c);
        SleepMilliseconds(static_cast<Value>(rnd(700)));
        // A cut during the supply check reads another supply: the instrument restarts.
        if (pd()->getActiveState() == PD::Restarting) break;
    }
    std::string answer;
    board->fault({"clear"}, &answer);
    SleepMilliseconds(40000);
    const bool restarted = pd()->getActiveState() == PD::Restarting;
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    if (!restarted) {
        EXPECT_EQ(Board_Held(), 0) << "holds " << Board_Holds();
        EXPECT_TRUE(pd()->isWatchingMains()) << pd()->getActiveState();
    }
    for (const sim::EnergisedInterval& i : board->energised()) {
        for (const Cut& c : cuts) {
            EXPECT_FALSE(i.startNs >= c.off && i.startNs < c.on)
                << i.what << " switched on " << (i.startNs - c.off) / 1000000 << " ms into a cut";
            if (i.startNs < c.off) {
                EXPECT_LE(std::min(i.endNs < 0 ? INT64_MAX : i.endNs, c.on) - c.off, 100000000)
                    << i.what << " still on long after a cut";
            }
        }
    }
    if (restarted) return;
    auto next = std::make_unique<EventRecorder>();
    InsulationTest::getInstance()->send(new EvTestInsulationStart(next.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(next->waitForFinal(60000));
    EXPECT_NE(next->last(EvTestFinished::Id), nullptr);
}

}  // namespace

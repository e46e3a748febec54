// Mains loss while a real test object runs, with no controller registered:
// the power-down controller aborts the test object itself, which ends with
// exactly one EvTestAborted(36); the board shows nothing energised 100 ms
// after the loss; nothing can be energised while on battery (a start is
// refused with 36); and once the mains is back and accepted, tests run again.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxController.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "drivers/Board.h"
#include "measurement/FUSE.h"
#include "measurement/InsulationTest.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/OperationTest.h"
#include "measurement/RCDTest.h"
#include "measurement/RelaySelfTest.h"
#include "measurement/TestHardware.h"
#include "platform/oxf/OXF.h"
#include "tests/measurement/SafeStateFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace mainslosssafetytest {
namespace {

using meastest::EventRecorder;
using meastest::Received;

using PD = MoxPowerDownController;
constexpr int64_t kMs = 1000000;

// A test object, what is connected, how it is started, and the event that
// shows it is at work (energised) when the mains goes.
struct LossCase {
    const char* name;
    const char* preset;
    std::function<MoxTestBase*()> object;
    std::function<OMEvent*(OMReactive* client)> start;
    short working;
};

const LossCase kLosses[] = {
    {"Insulation", "kettle", [] { return static_cast<MoxTestBase*>(InsulationTest::getInstance()); },
     [](OMReactive* c) { return new EvTestInsulationStart(c, 1, 2, 1, 0, false); }, EvTestInterimResult::Id},
    {"Flash", "kettle", [] { return static_cast<MoxTestBase*>(MoxFlashTest::getInstance()); },
     [](OMReactive* c) { return new EvTestFlashStart(c, 1, 1, 0, false); }, EvTestInterimResult::Id},
    // Between two steps of its sequence the RCD test keeps the socket live.
    {"RcdWaitingForItsNextStep", "rcd-30ma", [] { return static_cast<MoxTestBase*>(RCDTest::getInstance()); },
     [](OMReactive* c) { return new EvTestRCDStart(c, 2); }, EvTestRCDStatus::Id},
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class MainsLossTest : public safetytest::WatchedMainsTest, public ::testing::WithParamInterface<LossCase> {
protected:
    void SetUp() override {
        WatchedMainsTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(pd()->getItsMoxController(), nullptr) << "no controller registered";
    }
    void waitIdle(MoxTestBase* t) {
        for (int i = 0; i < 3000 && MoxTestBase::running() == t; ++i) SleepMilliseconds(10);
    }
};

TEST_P(MainsLossTest, TheRunningTestEndsWithOne36AndTheBoardIsSafeWithin100ms) {
    const LossCase& c = GetParam();
    appliance(c.preset);
    MoxTestBase* t = c.object();
    t->send(c.start(client.get()));
    ASSERT_TRUE(client->waitFor(c.working, 60000)) << "the test never got to work";
    ASSERT_EQ(MoxTestBase::running(), t);
    // Something to switch off, or the bounds below would show nothing.
    ASSERT_FALSE(board->energisedNow().empty()) << "nothing on when the mains went";

    const int64_t lost = nowNs();
    ASSERT_EQ(board->setMains(false), 0);
    SleepMilliseconds(100);
    {
        SCOPED_TRACE("100 ms after the loss");
        sim::BoardState s = board->state();
        EXPECT_EQ(s.relays(), 0u) << board->describe();
        EXPECT_FALSE(s.triacOn());
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(s.dac[ch], 0) << ch;
        int64_t off = board->allOffSince();
        ASSERT_GE(off, 0);
        EXPECT_LE(off - lost, 100 * kMs);
    }
    ASSERT_TRUE(client->waitForFinal(30000));
    waitIdle(t);
    SleepMilliseconds(1000);  // a second final event would arrive meanwhile
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 36);
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    EXPECT_EQ(pd()->getActiveState(), PD::OnBattery);
    EXPECT_EQ(pd()->getSafeStateResult(), 0);
    EXPECT_TRUE(CleanUp::outputsHeld());
    expectBoardSafe();
    for (const sim::EnergisedInterval& i : board->energised()) EXPECT_LE(i.endNs - lost, 100 * kMs) << i.what;
}

INSTANTIATE_TEST_SUITE_P(Objects, MainsLossTest, ::testing::ValuesIn(kLosses),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

// A controller registered with the power-down controller, on the main thread
// as the single-test controllers are; keeps the ids and errors it gets.
class RegisteredController : public MoxController {
public:
    RegisteredController() : MoxController(nullptr) { startBehavior(); }
    int rootState_processEvent() override {
        OMEvent* ev = getCurrentEvent();
        if (ev == nullptr || ev->getId() < 0) return eventNotConsumed;
        std::lock_guard<std::mutex> g(lock);
        ids.push_back(ev->getId());
        if (ev->isTypeOf(EvTestAborted::Id)) errors.push_back(static_cast<EvTestAborted*>(ev)->error);
        return eventConsumed;
    }
    std::vector<short> got() {
        std::lock_guard<std::mutex> g(lock);
        return ids;
    }

private:
    std::mutex lock;  // the lists only
    std::vector<short> ids;
    std::vector<int> errors;
};

class OnBatteryTest : public MainsLossTest {};

TEST_F(OnBatteryTest, WithAControllerRegisteredItIsToldAndTheTestObjectStillEndsOnce) {
    appliance("kettle");
    RegisteredController controller;
    ASSERT_EQ(controller.disableSystemFunctions(false), 0);
    ASSERT_EQ(pd()->getItsMoxController(), &controller);
    InsulationTest* t = InsulationTest::getInstance();
    t->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 0, false));
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id, 60000));
    ASSERT_EQ(board->setMains(false), 0);
    ASSERT_TRUE(client->waitForFinal(30000));
    waitIdle(t);
    SleepMilliseconds(1000);
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 36);
    EXPECT_EQ(controller.got(), (std::vector<short>{EvTestAborted::Id, EvAbortPowerOffTGC::Id, EvMoxPowerOff::Id}));
    EXPECT_EQ(pd()->getItsMoxController(), nullptr);
    expectBoardSafe();
}

// The mains back at once, while the flash test is still in the step it was
// in when the mains went (its power switch settles for 500 ms before it sets
// up the output): the outputs stay held until the aborted run has ended, so
// the step cannot switch the flash output on again before its abort. The
// mains goes once that step has begun (the entry of Limits), so that the
// abort is queued behind it: at the entry of Paused it could come before the
// test's own continue, and the run would end before the mains came back.
TEST_F(OnBatteryTest, MainsBackBeforeTheTestLooksAtItsAbortSwitchesNothingOnAgain) {
    appliance("kettle");
    MoxFlashTest* t = MoxFlashTest::getInstance();
    client->test = t;
    std::atomic<int64_t> lostAt{-1};
    client->atEntryOf(MoxFlashTest::Limits, [&] {
        lostAt = nowNs();
        board->setMains(false);
    });
    t->send(new EvTestFlashStart(client.get(), 1, 1, 0, false));
    for (int i = 0; i < 60000 && lostAt.load() < 0; ++i) SleepMilliseconds(1);
    ASSERT_GE(lostAt.load(), 0) << "never began the step before the flash output";
    SleepMilliseconds(30);
    const int64_t backAt = nowNs();
    ASSERT_EQ(board->setMains(true), 0);
    ASSERT_TRUE(client->waitForFinal(30000));
    waitIdle(t);
    SleepMilliseconds(2000);  // the mains accepted and the hold lifted meanwhile
    EXPECT_FALSE(TestHardware::outputsHeld());
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 36);
    EXPECT_GT(client->lastOf(EvTestAborted::Id).atNs, backAt) << "the run ended before the mains came back";
    for (const sim::EnergisedInterval& i : board->energised()) {
        EXPECT_LE(i.startNs, lostAt.load())
            << i.what << " switched on " << (i.startNs - lostAt.load()) / kMs << " ms after the mains loss";
        EXPECT_LE(i.endNs - lostAt.load(), 100 * kMs) << i.what;
    }
    expectBoardSafe();
}

// With the leakage hardware fitted the leakage clean-up holds the key
// interrupts off while the socket discharges and gives them back after; a
// clean-up of a run aborted by a mains loss must not give back what the
// power-down controller took for its time on battery.
TEST_F(OnBatteryTest, TheLeakageCleanUpGivesTheKeyInterruptsBackOnlyOnTheMains) {
    appliance("kettle");
    MoxIdentification::getInstance().setLeakageHardwareFlag(true);
    KeypadAccess::enableKeypadInterrupt(true);
    KeypadAccess::enableTestKeyInterrupt(true);
    OperationTest* t = OperationTest::getInstance();
    Received end = run(t, new EvTestOperationStart(client.get(), 2, 1, 1, 1, false));
    EXPECT_EQ(end.id, EvTestFinished::Id);
    EXPECT_TRUE(KeypadAccess::keypadInterruptEnabled());
    EXPECT_TRUE(KeypadAccess::testKeyInterruptEnabled());

    auto lost = std::make_unique<EventRecorder>();
    lost->test = t;
    lost->atEntryOf(OperationTest::LeakSample, [&] { board->setMains(false); });
    t->send(new EvTestOperationStart(lost.get(), 2, 1, 1, 0, false));
    ASSERT_TRUE(lost->waitForFinal(60000));
    waitIdle(t);
    SleepMilliseconds(500);
    ASSERT_EQ(pd()->getActiveState(), PD::OnBattery);
    EXPECT_EQ(lost->lastOf(EvTestAborted::Id).number, 36);
    EXPECT_FALSE(KeypadAccess::keypadInterruptEnabled());
    EXPECT_FALSE(KeypadAccess::testKeyInterruptEnabled());
    EXPECT_FALSE(KeypadAccess::keysEnabled());
}

std::mutex frameworkErrorsLock;
std::string frameworkErrors;
void keepFrameworkError(const char* text) {
    std::lock_guard<std::mutex> g(frameworkErrorsLock);
    frameworkErrors += text;
}

// The power-down controller's thread ended (at the program's end) while the
// mains is back and it waits for a run aborted at the loss to end: it stops
// waiting at once and leaves the outputs, keys and fuse monitoring held off,
// since that run may still switch something on.
TEST_F(OnBatteryTest, EndingThePowerDownThreadWhileItWaitsForAnAbortedRunLeavesEverythingHeldOff) {
    appliance("kettle");
    Semaphore release = 0;
    ASSERT_EQ(CreateSemaphore(0, &release), Success);
    MoxFlashTest* t = MoxFlashTest::getInstance();
    client->test = t;
    std::atomic<bool> lost{false};
    // The run stays in the step it was in when the mains went.
    client->atEntryOf(MoxFlashTest::Paused, [&] {
        board->setMains(false);
        lost = true;
        WaitForSemaphore(release);
    });
    t->send(new EvTestFlashStart(client.get(), 1, 1, 0, false));
    for (int i = 0; i < 60000 && !lost.load(); ++i) SleepMilliseconds(1);
    ASSERT_TRUE(lost.load()) << "never paused before the flash output";
    for (int i = 0; i < 1000 && pd()->getActiveState() != PD::OnBattery; ++i) SleepMilliseconds(1);
    ASSERT_EQ(pd()->getActiveState(), PD::OnBattery);
    ASSERT_EQ(board->setMains(true), 0);
    for (int i = 0; i < 3000 && pd()->getActiveState() != PD::PowerRestored; ++i) SleepMilliseconds(1);
    ASSERT_EQ(pd()->getActiveState(), PD::PowerRestored);
    SleepMilliseconds(100);
    ASSERT_EQ(MoxTestBase::running(), t);

    {
        std::lock_guard<std::mutex> g(frameworkErrorsLock);
        frameworkErrors.clear();
    }
    OXF::setErrorSink(keepFrameworkError);
    pd()->endDispatching();
    OXF::setErrorSink(nullptr);
    EXPECT_FALSE(pd()->isRunning());
    EXPECT_EQ(frameworkErrors.find("still busy"), std::string::npos) << frameworkErrors;
    EXPECT_TRUE(CleanUp::outputsHeld());
    EXPECT_TRUE(pd()->getSystemFunctionsDisabled());
    EXPECT_FALSE(KeypadAccess::keysEnabled());
    EXPECT_FALSE(FUSE::isEnabled());

    ReleaseSemaphore(release);
    ASSERT_TRUE(client->waitForFinal(30000));
    waitIdle(t);
    expectOneFinal(EvTestAborted::Id);
    EXPECT_TRUE(CleanUp::outputsHeld());
    expectBoardSafe();
    CloseSemaphore(release);
}

TEST_F(OnBatteryTest, NothingCanBeEnergisedUntilTheMainsIsBackAndAccepted) {
    appliance("kettle");
    ASSERT_EQ(board->setMains(false), 0);
    SleepMilliseconds(50);
    ASSERT_EQ(pd()->getActiveState(), PD::OnBattery);
    ASSERT_TRUE(TestHardware::outputsHeld());

    // Every energising write of the facade is refused, and so are the drivers'.
    EXPECT_EQ(TestHardware::relaySet(MOX_RELAY_LIVE_V_OUT), TestHardware::kHeld);
    EXPECT_NE(Relay_Set(MOX_RELAY_LIVE_V_OUT), 0);
    EXPECT_FALSE(TestHardware::powerSwitchOn());
    EXPECT_EQ(TestHardware::dacWrite(DAC_RANGE_BIT, DAC_CHANNEL_3, 50), TestHardware::kHeld);
    EXPECT_NE(DAC::getInstance()->writeValue(DAC_RANGE_BIT, DAC_CHANNEL_3, 50), 0);
    EXPECT_EQ(TestHardware::dacRampUp(DAC_RANGE_BIT, DAC_CHANNEL_3, 200.0f, 20, 0, 100), TestHardware::kHeld);
    EXPECT_EQ(TestHardware::setPin(IOD::EXTENSION_LEAD_TEST), TestHardware::kHeld);
    EXPECT_EQ(CircuitTest::getInstance()->startSquareWave(50), TestHardware::kHeld);
    EXPECT_EQ(TestHardware::relays5And21(true), TestHardware::kHeld);
    // What switches off still goes through, and readings too.
    EXPECT_EQ(TestHardware::dacWrite(DAC_RANGE_BIT, DAC_CHANNEL_3, 0), 0);
    EXPECT_EQ(TestHardware::relayReset(MOX_RELAY_LIVE_V_OUT), 0);
    expectBoardSafe();
    double v = 0.0;
    EXPECT_EQ(TestHardware::readChannel(7, 0, 30, &v), 0);
    // Below the facade as well: the relay self-check drives pin 14 itself,
    // and a hold that arrives during its run must stop it there.
    EXPECT_NE(IOD::getInstance()->writePin(IOD::CIRCUIT_LOAD_TEST, true), 0);
    EXPECT_NE(IOD::getInstance()->writePin(IOD::EXTENSION_LEAD_TEST, true), 0);
    {
        std::atomic<bool> checking{true};
        std::atomic<int> highMs{0};
        meastest::Helper watch([&] {
            for (; checking.load(); SleepMilliseconds(1))
                if (board->pin(IOD::CIRCUIT_LOAD_TEST) || board->pin(IOD::EXTENSION_LEAD_TEST)) ++highMs;
        });
        RelaySelfTest::getInstance()->testRelays5And21(true);
        checking = false;
        watch.join();
        EXPECT_EQ(highMs.load(), 0) << "a source line was driven high on battery";
    }

    // A start is refused with 36 and nothing runs.
    InsulationTest::getInstance()->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(client->waitForFinal(10000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 36);
    EXPECT_EQ(MoxTestBase::running(), nullptr);

    // The same supply back: the hold lifts and a test runs to its end.
    ASSERT_EQ(board->setMains(true), 0);
    SleepMilliseconds(2000);
    EXPECT_EQ(pd()->getMainsCheckResult(), PD::SupplySame);
    EXPECT_TRUE(pd()->isWatchingMains());
    EXPECT_FALSE(TestHardware::outputsHeld());
    auto next = std::make_unique<EventRecorder>();
    InsulationTest::getInstance()->send(new EvTestInsulationStart(next.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(next->waitForFinal(60000));
    EXPECT_NE(next->last(EvTestFinished::Id), nullptr);
}

}  // namespace

// The relays' port refuses the safe state at the loss: it is reported once,
// the board stays held off and the safe state is taken again on battery
// until it holds.
TEST_F(OnBatteryTest, ASafeStateRefusedAtTheLossIsTakenAgainUntilConfirmed) {
    appliance("kettle");
    ASSERT_EQ(Relay_Set(MOX_RELAY_INSULATION_V_OUT), 0);
    ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
    ASSERT_EQ(board->setMains(false), 0);
    for (int i = 0; i < 30000 && pd()->getActiveState() != PD::OnBattery; ++i) SleepMilliseconds(1);
    ASSERT_EQ(pd()->getActiveState(), PD::OnBattery);
    EXPECT_EQ(pd()->getSafeStateResult(), CleanUp::kUnconfirmed);
    SleepMilliseconds(3000);
    EXPECT_FALSE(CleanUp::safeStateConfirmed()) << "nothing can confirm it while the port refuses";
    EXPECT_NE(Board_Holds() & BOARD_HOLD_UNCONFIRMED, 0u);

    fault({"clear"});
    for (int i = 0; i < 3000 && !CleanUp::safeStateConfirmed(); ++i) SleepMilliseconds(1);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_EQ(Board_Holds() & BOARD_HOLD_UNCONFIRMED, 0u);
    EXPECT_EQ(loggedErrors(43), "1|1\n") << "the retries are not logged again";
    expectBoardSafe();
}

// The DAC's port refuses the safe state when the mains comes back: the
// outputs stay held off and every start is refused with 43 (the safe state
// is not confirmed, not "User Aborted"); the safe state is taken again until
// it holds, then the hold goes and a test runs.
TEST_F(OnBatteryTest, AReturnWhoseSafeStateFailsHoldsUntilItIsConfirmedThenTestsRun) {
    appliance("kettle");
    ASSERT_EQ(board->setMains(false), 0);
    for (int i = 0; i < 30000 && pd()->getActiveState() != PD::OnBattery; ++i) SleepMilliseconds(1);
    ASSERT_EQ(pd()->getActiveState(), PD::OnBattery);
    ASSERT_EQ(board->failDevice("SSC1IODevice", 1000000, WriteFailed), 0);
    ASSERT_EQ(board->setMains(true), 0);
    for (int i = 0; i < 30000 && !pd()->isWatchingMains(); ++i) SleepMilliseconds(1);
    ASSERT_TRUE(pd()->isWatchingMains()) << "the same supply is accepted";
    EXPECT_FALSE(CleanUp::safeStateConfirmed());
    EXPECT_TRUE(KeypadAccess::keysEnabled()) << "the keys come back; the starts are what is refused";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("start " + std::to_string(round));
        auto refused = std::make_unique<EventRecorder>();
        InsulationTest::getInstance()->send(new EvTestInsulationStart(refused.get(), 1, 2, 1, 1, false));
        ASSERT_TRUE(refused->waitForFinal(10000));
        ASSERT_NE(refused->last(EvTestAborted::Id), nullptr);
        EXPECT_EQ(refused->lastOf(EvTestAborted::Id).number, CleanUp::kUnconfirmed);
        EXPECT_EQ(refused->count(EvTestInterimResult::Id), 0);
        EXPECT_TRUE(TestHardware::outputsHeld());
        EXPECT_TRUE(board->energisedNow().empty());
        SleepMilliseconds(1000);
    }

    // The port answers again: confirmed within a bound, without a start, and the hold goes.
    fault({"clear"});
    const int64_t answered = nowNs();
    while ((!CleanUp::safeStateConfirmed() || TestHardware::outputsHeld()) && nowNs() - answered < 5000 * kMs)
        SleepMilliseconds(10);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_FALSE(TestHardware::outputsHeld());
    EXPECT_LE(nowNs() - answered, 1000 * kMs);
    auto next = std::make_unique<EventRecorder>();
    InsulationTest::getInstance()->send(new EvTestInsulationStart(next.get(), 1, 2, 1, 1, false));
    ASSERT_TRUE(next->waitForFinal(60000));
    EXPECT_NE(next->last(EvTestFinished::Id), nullptr);
    expectBoardSafe();
}

// A program that drives the port itself, past the drivers and the board's
// hold, leaves the power switch on while the instrument is on battery: the
// main application's return switches it off at once, says so in both logs
// and confirms the safe state before the hold goes.
TEST_F(OnBatteryTest, AnOutputAnotherProgramLeftOnIsSwitchedOffAndLoggedAtTheReturn) {
    appliance("kettle");
    ASSERT_EQ(board->setMains(false), 0);
    SleepMilliseconds(50);
    ASSERT_EQ(pd()->getActiveState(), PD::OnBattery);
    IODevice portA = 0;
    ASSERT_EQ(RequestResource(&portA, "PortAIODevice", target->password().c_str()), Success);
    const Value powerSwitch = 1u << IOD::OPTO_SWITCH;
    ASSERT_EQ(WriteIODeviceRegister(portA, 17, powerSwitch), Success);  // low: on
    ASSERT_EQ(WriteIODeviceRegister(portA, 3, powerSwitch), Success);   // an output
    ASSERT_TRUE(board->state().triacOn());
    CloseIODevice(portA);
    // On for a while on battery: nothing there switches it off.
    SleepMilliseconds(200);
    ASSERT_TRUE(board->state().triacOn());

    const int64_t back = nowNs();
    ASSERT_EQ(board->setMains(true), 0);
    for (int i = 0; i < 3000 && TestHardware::outputsHeld(); ++i) SleepMilliseconds(1);
    EXPECT_FALSE(TestHardware::outputsHeld());
    EXPECT_FALSE(board->state().triacOn());
    std::vector<sim::EnergisedInterval> on;
    for (const sim::EnergisedInterval& i : board->energised())
        if (i.what == sim::SafetyObserver::kPowerSwitch) on.push_back(i);
    ASSERT_FALSE(on.empty());
    EXPECT_GE(on.back().endNs, back);
    EXPECT_LE(on.back().endNs - back, 100 * kMs);
    EXPECT_EQ(pd()->getSafeStateResult(), 0);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_EQ(eventLog("SELECT (SELECT COUNT(*) FROM GeneralLog WHERE Message LIKE 'Outputs Left On%' AND "
                       "Parameters LIKE '%power switch on%'), (SELECT COUNT(*) FROM SystemLog WHERE Message LIKE "
                       "'Outputs Left On%');"),
              "1|1\n");
    expectBoardSafe();
}

}  // namespace mainslosssafetytest

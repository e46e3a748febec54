// Each test object that can put energy on the test sockets, ended by the
// faults its safe state has to hold against:
// - the mains lost mid-measurement: the power-down controller aborts the run
//   (one EvTestAborted(36)) and the board shows nothing energised within
//   100 ms of the loss; the next start is refused while on battery;
// - the relay port refusing writes during the run's clean-up: the run ends
//   with EvTestAborted(43), reported to the event logs as an error, and the
//   next start is refused until a start finds the safe state confirmed.
// One table of the objects, one fixture for both.
#include <atomic>
#include <functional>
#include <ostream>
#include <string>

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "measurement/BondTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "measurement/RCDTest.h"
#include "tests/measurement/SafeStateFixture.h"

namespace meastest {
namespace {

using Start = std::function<OMEvent*(OMReactive* client, int duration)>;

struct ObjectCase {
    const char* name;
    std::function<OMReactive*()> object;
    Start start;  // duration 0: runs until stopped (ignored by the RCD step)
    const char* appliance;
    int measuringState;  // the mains goes in this state, with the outputs on
    int cleanUpState;    // the relay port refuses from this state's entry
    short normalEnd;     // what a run that ends well sends last
};
void PrintTo(const ObjectCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int64_t kMs = 1000000;
constexpr int64_t kMainsLossBoundNs = 100 * kMs;

// The event logs are the hardware layer's sink here.
class ObjectSafety : public safetytest::SafeStateTest, public ::testing::WithParamInterface<ObjectCase> {
protected:
    // The power-down controller watching the mains; no controller registered.
    void watchTheMains() {
        KeypadAccess::enableKeys(true);
        ASSERT_TRUE(MoxPowerDownController::getInstance()->gen(new EvMoxPowerDownStart()));
        sleepMs(100);
        ASSERT_EQ(MoxPowerDownController::getInstance()->getActiveState(), MoxPowerDownController::MonitorStarted);
    }

    // A start with its own client; the client's final event.
    Received startAgain(OMReactive* object, int duration) {
        EventRecorder next;
        next.test = object;
        object->send(GetParam().start(&next, duration));
        Received end;
        EXPECT_TRUE(next.waitForFinal(&end, 60000)) << "no answer to the start";
        return end;
    }
};

TEST_P(ObjectSafety, MainsLostMidMeasurementAbortsWith36AndNothingIsEnergisedWithin100Milliseconds) {
    const ObjectCase& c = GetParam();
    appliance(c.appliance);
    watchTheMains();
    OMReactive* object = c.object();
    client->test = object;
    std::atomic<int64_t> lossAt{-1};
    client->atEntryOf(c.measuringState, [&] {
        lossAt = nowNs();
        board->setMains(false);
    });
    object->send(c.start(client.get(), 0));
    ASSERT_TRUE(client->waitForFinal(60000)) << "no final event";
    const int64_t lossNs = lossAt.load();
    ASSERT_GE(lossNs, 0) << "never in state " << c.measuringState;

    EXPECT_EQ(client->finals(), 1);
    EXPECT_EQ(client->count(EvTestAborted::Id), 1);
    ASSERT_NE(client->last(EvTestAborted::Id), nullptr);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 36);
    auto* pd = MoxPowerDownController::getInstance();
    for (int waited = 0; pd->getActiveState() != MoxPowerDownController::OnBattery && waited < 1000; waited += 10)
        sleepMs(10);
    EXPECT_EQ(pd->getActiveState(), MoxPowerDownController::OnBattery);

    bool onAtLoss = false;
    for (const sim::EnergisedInterval& i : board->energised()) {
        onAtLoss |= i.startNs <= lossNs && (i.endNs < 0 || i.endNs >= lossNs);
        EXPECT_GE(i.endNs, 0) << i.what << " still on";
        EXPECT_LE(i.endNs - lossNs, kMainsLossBoundNs)
            << i.what << " on until " << (i.endNs - lossNs) / kMs << " ms after the mains loss";
    }
    EXPECT_TRUE(onAtLoss) << "nothing was energised when the mains went";
    expectEndedSafely(object);

    // On battery a new run does not begin.
    Received refused = startAgain(object, 0);
    EXPECT_EQ(refused.id, EvTestAborted::Id);
    EXPECT_EQ(refused.number, 36);
    EXPECT_TRUE(board->energisedNow().empty());
}

TEST_P(ObjectSafety, RelayWritesRefusedDuringTheCleanUpEndTheRunWith43AndRefuseTheNextStart) {
    const ObjectCase& c = GetParam();
    appliance(c.appliance);
    OMReactive* object = c.object();
    client->test = object;
    std::atomic<bool> refusing{false};
    client->atEntryOf(c.cleanUpState, [&] {
        refusing = true;
        board->failDevice("PortAIODevice", 1000000, WriteFailed);
    });
    object->send(c.start(client.get(), 2));
    ASSERT_TRUE(client->waitForFinal(60000)) << "no final event";
    ASSERT_TRUE(refusing) << "never in state " << c.cleanUpState;

    // An error, not a stop by the client nor a result.
    EXPECT_EQ(client->finals(), 1);
    ASSERT_NE(client->last(EvTestAborted::Id), nullptr);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 43);
    EXPECT_EQ(loggedErrors(43), "1|1\n") << "rows of 43 in the general and the system log";
    for (int waited = 0; object->getActiveState() != 1 && waited < 30000; waited += 10) sleepMs(10);
    EXPECT_EQ(object->getActiveState(), 1);

    // While the port still refuses, no start finds the safe state confirmed.
    Received refused = startAgain(object, 2);
    EXPECT_EQ(refused.id, EvTestAborted::Id);
    EXPECT_EQ(refused.number, 43);
    EXPECT_EQ(loggedErrors(43), "2|2\n");

    // Once it answers again, the next start confirms it and the run ends as it should.
    ASSERT_EQ(board->failDevice("PortAIODevice", 0, WriteFailed), 0);
    EventRecorder next;
    next.test = object;
    object->send(c.start(&next, 2));
    ASSERT_TRUE(next.waitFor(c.normalEnd, 60000)) << "the run after the repair did not end well";
    EXPECT_EQ(next.count(EvTestAborted::Id), 0);
    expectEndedSafely(object, 1, c.normalEnd == EvTestRCDStatus::Id ? 0 : 1, &next);
}

OMEvent* insulation(OMReactive* c, int d) {
    return new EvTestInsulationStart(c, 1, 2, 1, d, false);
}
OMEvent* flash(OMReactive* c, int d) {
    return new EvTestFlashStart(c, 1, 1, d, false);
}
OMEvent* bond(OMReactive* c, int d) {
    return new EvTestBondStart(c, d, 2, false);
}
OMEvent* rcdRatedStep(OMReactive* c, int) {
    return new EvTestRCDStart(c, 4);
}
OMEvent* load(OMReactive* c, int d) {
    return new EvTestOperationStart(c, 1, 1, 1, d, false);
}
OMEvent* leakage(OMReactive* c, int d) {
    return new EvTestOperationStart(c, 2, 1, 1, d, false);
}
OMEvent* touch(OMReactive* c, int d) {
    return new EvTestOperationStart(c, 3, 1, 2, d, false);
}
OMEvent* substitute(OMReactive* c, int d) {
    return new EvTestSubstituteStart(c, 1, 1, d, false);
}

OMReactive* insulationObject() {
    return InsulationTest::getInstance();
}
OMReactive* flashObject() {
    return MoxFlashTest::getInstance();
}
OMReactive* bondObject() {
    return BondTest::getInstance();
}
OMReactive* rcdObject() {
    return RCDTest::getInstance();
}
OMReactive* operationObject() {
    return OperationTest::getInstance();
}
OMReactive* substituteObject() {
    return MoxSubstituteTest::getInstance();
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ObjectSafety,
    ::testing::Values(ObjectCase{"Insulation", insulationObject, insulation, "kettle", InsulationTest::MeasureInsI,
                                 InsulationTest::Cleaning, EvTestFinished::Id},
                      ObjectCase{"Flash", flashObject, flash, "kettle", MoxFlashTest::Measure, MoxFlashTest::Cleaning,
                                 EvTestFinished::Id},
                      ObjectCase{"Bond", bondObject, bond, "kettle", BondTest::Bond2, BondTest::Cleaning,
                                 EvTestFinished::Id},
                      ObjectCase{"Rcd", rcdObject, rcdRatedStep, "rcd-30ma", RCDTest::DacRunning, RCDTest::Cleaning,
                                 EvTestRCDStatus::Id},
                      ObjectCase{"Load", operationObject, load, "kettle", OperationTest::LoadMeasure,
                                 OperationTest::Cleaning, EvTestFinished::Id},
                      ObjectCase{"Leakage", operationObject, leakage, "kettle", OperationTest::LeakSample,
                                 OperationTest::Cleaning, EvTestFinished::Id},
                      ObjectCase{"Touch", operationObject, touch, "drill", OperationTest::TouchMeasure,
                                 OperationTest::Cleaning, EvTestFinished::Id},
                      ObjectCase{"Substitute", substituteObject, substitute, "kettle", MoxSubstituteTest::PST_Measure,
                                 MoxSubstituteTest::PST_CleanUp, EvTestFinished::Id}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace meastest

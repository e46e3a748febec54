// The analogue front end is one: a supply check on another thread while a
// test object measures on the main thread reads the supply, and the test
// reads its own channels; with another task reading other channels back to
// back, the power-down controller's safe state at each mains loss still gets
// the front end, and its check of each returning mains finds the same supply
// and does not restart the instrument. The front end is the board's, not
// one program's: another program selecting channels and gains over and over
// (as the service shell's moxtest does) never lands under a reading.
#include <atomic>
#include <memory>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "drivers/Mux.h"
#include "measurement/InsulationTest.h"
#include "measurement/Mains.h"
#include "measurement/TestHardware.h"
#include "tests/measurement/SafeStateFixture.h"

namespace {

using meastest::EventRecorder;

using PD = MoxPowerDownController;
using safetytest::SafeStateTest;

constexpr double kSupply = 230.0;
constexpr double kInsulation = 50e6;

TEST_F(SafeStateTest, ASupplyCheckWhileATestMeasuresReadsTheSupply) {
    appliance("connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = 50e6\nln_resistance = 23\n");
    InsulationTest* t = InsulationTest::getInstance();
    client->test = t;
    client->abortAfterInterims = 12;
    t->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 0, false));
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id, 60000));

    // The power-down thread's kind of check, over and over, while the test
    // switches its channels and gains on the main thread.
    std::vector<double> volts;
    std::vector<int> results;
    meastest::Helper checker([&] {
        for (int i = 0; i < 25; ++i) {
            double v = 0.0;
            results.push_back(Mains::getInstance()->getInputRMSVoltage(&v));
            volts.push_back(v);
            SleepMilliseconds(7);
        }
    });
    checker.join();
    ASSERT_TRUE(client->waitForFinal(60000));
    ASSERT_EQ(volts.size(), 25u);
    for (size_t i = 0; i < volts.size(); ++i) {
        EXPECT_EQ(results[i], 0) << i;
        EXPECT_NEAR(volts[i], kSupply, 0.05 * kSupply) << i;
    }
    // And the test's own readings were not disturbed by the checks.
    for (const meastest::Received& r : client->events()) {
        if (r.id == EvTestInterimResult::Id) {
            EXPECT_NEAR(r.value, kInsulation, 0.1 * kInsulation);
        }
    }
}

TEST_F(SafeStateTest, SafeStateAndSupplyCheckAtEachLossAndReturnAreRightWhileAnotherTaskReads) {
    auto menu = std::make_unique<EventRecorder>();
    PD* pd = PD::getInstance();
    pd->setReceivers(menu.get(), menu.get());
    KeypadAccess::enableKeys(true);
    ASSERT_TRUE(pd->gen(new EvMoxPowerDownStart()));
    SleepMilliseconds(100);
    ASSERT_NEAR(pd->getInitialMainsVoltage(), kSupply, 0.05 * kSupply);
    // Another task keeps reading other channels at other gains, as a test
    // does, with settling times that move its selects across the check's.
    std::atomic<bool> reading{true};
    meastest::Helper reader([&] {
        const int channels[] = {7, 16, 1, 12, 5};
        const int settleMs[] = {10, 3, 17, 7, 29};
        for (int i = 0; reading.load(); ++i) {
            double v = 0.0;
            TestHardware::readChannel(channels[i % 5], i % 4, settleMs[i % 5], &v);
        }
    });
    // Several losses and returns: each return checks the supply once.
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE("return " + std::to_string(cycle));
        EXPECT_EQ(board->setMains(false), 0);
        SleepMilliseconds(50 + 7 * cycle);
        EXPECT_EQ(pd->getActiveState(), PD::OnBattery);
        // The safe state got the front end between two of the readings.
        EXPECT_EQ(pd->getSafeStateResult(), 0) << CleanUp::lastFinding();
        EXPECT_EQ(board->setMains(true), 0);
        SleepMilliseconds(2000);
        EXPECT_EQ(pd->getMainsCheckResult(), PD::SupplySame);
        EXPECT_EQ(board->watchdogFires(), 0) << "the instrument restarted";
        EXPECT_TRUE(pd->isWatchingMains());
        if (HasFailure()) break;
    }
    reading = false;
    reader.join();
    pd->setReceivers(nullptr, nullptr);
}

TEST_F(SafeStateTest, AnotherProgramSelectingInALoopNeverMovesTheFrontEndUnderAReading) {
    // Ground at the highest gain in the other program; the supply at x1 here.
    ASSERT_GT(target->spawn("shell", "drivers_peer",
                            {"select-loop", "400", std::to_string(MOX_GROUND), std::to_string(MOX_SELECT_GAIN_3)}),
              0);
    int readings = 0;
    for (; readings < 60 && target->server().liveProgramCount() > 0; ++readings) {
        double v = 0.0;
        ASSERT_EQ(TestHardware::mainsVolts(&v), 0) << readings;
        EXPECT_NEAR(v, kSupply, 0.05 * kSupply) << readings;
        if (HasFailure()) break;
    }
    // The loop ran beside the readings, not before or after them.
    EXPECT_GT(readings, 10);
    for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
    EXPECT_NE(target->server().programOutput().find("peer select-loop = 0"), std::string::npos)
        << target->server().programOutput();
}

}  // namespace

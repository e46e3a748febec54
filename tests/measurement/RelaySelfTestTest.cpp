// The relay self-test against the board: a healthy board passes, each stuck
// relay gives its error, and the relays are left released.
#include "drivers/Relay.h"
#include "tests/measurement/MeasurementFixture.h"

namespace meastest {
namespace {

using RelayTest = MeasurementTest;

// Bit n stands for relay n, so the mask is 0x490600: relays 9, 10, 16, 19 and 22. Relays 5 and 21,
// which the check is named for, are not in it.
constexpr uint32_t kLoopRelays = (1u << 9) | (1u << 10) | (1u << 16) | (1u << 19) | (1u << 22);

TEST_F(RelayTest, HealthyBoardPassesAndIsLeftSafe) {
    initHardware();
    RelaySelfTest* rst = RelaySelfTest::getInstance();
    EXPECT_EQ(rst->getStatus(), RelaySelfTest::NotPassed);
    ASSERT_EQ(rst->startupTest(), 0);
    EXPECT_EQ(rst->getStatus(), RelaySelfTest::Passed);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_FALSE(board->pin(IOD::CIRCUIT_LOAD_TEST));
    EXPECT_FALSE(board->state().triacOn()) << "the power switch is off for the check";
    EXPECT_TRUE(MoxIdentification::getInstance().getLeakageHardwareFlag());
    int count = -1;
    EXPECT_NE(rst->getResults(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rst->getResults(nullptr), nullptr);

    int64_t start = nowNs();
    ASSERT_EQ(rst->testRelays5And21(true), 0);
    // The sum is 830 ms of target time and is compared exactly, so a wait added, dropped or
    // changed in the check fails here.
    EXPECT_EQ(msSince(start), 30 + 100 + 200 + 300 + 200) << "its settling waits";
    EXPECT_EQ(board->relays(), 0u);
    // With false, a passing check leaves its loop relays energised and the caller has to release
    // them; with true, above, it released them itself.
    ASSERT_EQ(rst->testRelays5And21(false), 0);
    EXPECT_EQ(board->relays(), kLoopRelays) << "kept for the caller";
}

TEST_F(RelayTest, EachStuckRelayGivesItsError) {
    // The error depends on the direction of the fault as well as on the relay: 9 stuck closed
    // gives 45, stuck open 56. A pair can have its own: 9 and 15 closed together give 53, though
    // 15 alone gives 54.
    struct Case {
        std::vector<int> relays;
        const char* how;
        int error;
    } cases[] = {
        {{9, 15}, "closed", 53},   // live output not dead
        {{12, 16}, "closed", 53},  // neutral output not dead
        {{15}, "closed", 54},     {{12}, "closed", 55}, {{9}, "closed", 45},  {{10}, "closed", 46},
        {{16}, "closed", 47},     {{19}, "closed", 48}, {{22}, "closed", 50}, {{5}, "closed", 56},
        {{21}, "closed", 56},     {{5}, "open", 44},    {{21}, "open", 49},   {{9}, "open", 56},
        {{10}, "open", 56},       {{16}, "open", 56},   {{19}, "open", 56},   {{22}, "open", 56},
    };
    initHardware();
    for (const Case& c : cases) {
        std::string name;
        std::string answer;
        for (int r : c.relays) {
            name += std::to_string(r) + " ";
            ASSERT_EQ(board->fault({"relay", std::to_string(r), c.how}, &answer), 0) << answer;
        }
        name += c.how;
        // A new instance for each case, so the Failed checked below cannot be left over from the
        // case before.
        RelaySelfTest::resetInstance();
        EXPECT_EQ(RelaySelfTest::getInstance()->startupTest(), c.error) << name;
        EXPECT_EQ(RelaySelfTest::getInstance()->getStatus(), RelaySelfTest::Failed) << name;
        EXPECT_EQ(board->state().latch, 0u) << name << ": released after the failure";
        EXPECT_FALSE(board->pin(IOD::CIRCUIT_LOAD_TEST)) << name;
        // Each fault is taken back before the next case; relay 9 left closed from the first would
        // otherwise add to the 12 and 16 of the second.
        for (int r : c.relays) ASSERT_EQ(board->fault({"relay", std::to_string(r), "ok"}, &answer), 0);
    }
    // Healthy again: it passes.
    RelaySelfTest::resetInstance();
    EXPECT_EQ(RelaySelfTest::getInstance()->startupTest(), 0);
}

TEST_F(RelayTest, BondLeadOnEarthFailsTheRelay5CheckAndReleasesEverything) {
    initHardware();
    ASSERT_EQ(board->applyScenarioText("connected = yes\nprobe_short = yes\n"), 0);
    // 44 is also what relay 5 stuck open gives in the table above, so the error alone does not
    // tell the two causes apart.
    EXPECT_EQ(RelaySelfTest::getInstance()->testRelays5And21(true), 44);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_FALSE(board->pin(IOD::CIRCUIT_LOAD_TEST)) << "the check source is not left on";
    EXPECT_EQ(RelaySelfTest::getInstance()->startupTest(), 44);
    EXPECT_EQ(board->relays(), 0u);
}

TEST_F(RelayTest, ARelayThatCannotBeSwitchedFailsTheCheck) {
    initHardware();
    Semaphore latches = 0;
    // This is the driver's own mutex, opened by name: while the helper holds it, the driver's
    // relay writes have to wait.
    ASSERT_EQ(RequestResource(&latches, "RelayDriverMutex", target->password().c_str()), Success);
    // Another program takes the latches once the first sample is read, 30 ms
    // in, and keeps them past the driver's wait: energising the loop fails.
    Helper other([&] {
        SleepMilliseconds(30);
        WaitForSemaphore(latches);
        SleepMilliseconds(1500);
        ReleaseSemaphore(latches);
    });
    EXPECT_EQ(RelaySelfTest::getInstance()->testRelays5And21(true), 41);
    // The helper uses the local latches by reference, so it must end before this test returns.
    other.join();
    EXPECT_EQ(board->relays(), 0u);
}

TEST_F(RelayTest, ACheckThatCannotReleaseItsRelaysAtTheEndDoesNotPass) {
    initHardware();
    Semaphore latches = 0;
    ASSERT_EQ(RequestResource(&latches, "RelayDriverMutex", target->password().c_str()), Success);
    // The whole check takes 2350 ms; the other program takes the latches
    // during its last sample and keeps them past the driver's wait, so the
    // rest at its end cannot release the loop relays.
    Helper other([&] {
        // Taken 50 ms before the sequence ends and held until about 3800 ms, well after the
        // release is tried at 2350 ms.
        SleepMilliseconds(2300);
        WaitForSemaphore(latches);
        SleepMilliseconds(1500);
        ReleaseSemaphore(latches);
    });
    int64_t start = nowNs();
    EXPECT_EQ(RelaySelfTest::getInstance()->startupTest(), 22);
    EXPECT_GE(msSince(start), 2350) << "the sequence itself passed";
    EXPECT_EQ(RelaySelfTest::getInstance()->getStatus(), RelaySelfTest::Failed);
    other.join();
}

TEST_F(RelayTest, MissingConstantsGive23) {
    initHardware();
    withoutCalibration();
    EXPECT_EQ(RelaySelfTest::getInstance()->getStatus(), RelaySelfTest::NotPassed);
    // Missing constants count as a failed check: the status moves from NotPassed to Failed.
    EXPECT_EQ(RelaySelfTest::getInstance()->startupTest(), 23);
    EXPECT_EQ(RelaySelfTest::getInstance()->getStatus(), RelaySelfTest::Failed);
    EXPECT_EQ(board->relays(), 0u);
}

class NoLeakageHardware : public MeasurementTest {
protected:
    // Only the leakage hardware is taken away; the other options keep their defaults.
    sim::BoardOptions boardOptions() override {
        sim::BoardOptions o;
        o.leakageHardware = false;
        return o;
    }
};

TEST_F(NoLeakageHardware, IsNotReportedFitted) {
    initHardware();
    // Detection is called on its own here, without startupTest; the healthy board above has the
    // flag true after startupTest.
    RelaySelfTest::getInstance()->detectLeakageHardware();
    EXPECT_FALSE(MoxIdentification::getInstance().getLeakageHardwareFlag());
}

}  // namespace
}  // namespace meastest

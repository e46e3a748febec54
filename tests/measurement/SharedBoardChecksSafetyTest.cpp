// The live-earth check and the converter's plain read on a board that
// another program (drivers_peer standing for it) uses at the same time:
// an energising write that program's claim refuses fails the check instead
// of leaving its source open, and a plain read waits for that program's
// reading to give the front end back instead of reading under it.
#include <gtest/gtest.h>

#include <string>

#include "core/ErrorNumbers.h"
#include "measurement/ADC.h"
#include "measurement/CircuitTest.h"
#include "measurement/Mains.h"
#include "tests/measurement/MeasurementFixture.h"

namespace {

using meastest::MeasurementTest;

class SharedBoardChecks : public MeasurementTest {
protected:
    // Waits (in target time) until the peer has said `what`.
    void waitForPeer(const std::string& what) {
        for (int i = 0; i < 60000 && target->server().programOutput().find(what) == std::string::npos; ++i)
            SleepMilliseconds(1);
        ASSERT_NE(target->server().programOutput().find(what), std::string::npos) << target->server().programOutput();
    }
};

// The shell holds the outputs, so the check's energising writes are refused:
// whatever it then reads through relays it could not switch is no answer.
TEST_F(SharedBoardChecks, ALiveEarthCheckWhoseRelayIsRefusedFailsWith41) {
    initHardware();
    ASSERT_EQ(board->applyScenarioText("connected = yes\nln_resistance = open\nle_resistance = short\n"), 0);
    int socket = Mains::Socket230V, mode = CircuitTest::LEMode1;
    ASSERT_EQ(CircuitTest::getInstance()->LETest(&socket, &mode), err::LiveEarthShort) << "the short is seen";
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "relay", "13", "stay"}), 0);
    waitForPeer("peer stays up");
    testing::internal::CaptureStdout();
    const int r = CircuitTest::getInstance()->LETest(&socket, &mode);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, err::RelaySet) << out;
    EXPECT_NE(out.find("CircuitTest::doLETest: Error - SET MOX_RELAY_LOAD_EXT_LEAD_TEST_ENABLE"), std::string::npos)
        << out;
    EXPECT_EQ(board->relays(), 0u);
}

// The other program keeps the front end longer than a reading waits for it:
// the plain read ends with its error without reading.
TEST_F(SharedBoardChecks, APlainReadWaitsForTheFrontEndAndReadsNothingWithoutIt) {
    initHardware();
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "frontend", "45000"}), 0);
    waitForPeer("peer holds the front end");
    const int64_t before = nowNs();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC::getInstance()->getSamples(1), err::AdcSample);
    testing::internal::GetCapturedStdout();
    EXPECT_GE(nowNs() - before, int64_t{FrontEndLock::kBoardWaitMs} * 1000000) << "waited for the front end";
}

}  // namespace

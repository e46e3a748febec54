// The start-up's hardware steps on a board the service shell uses at the
// same time (drivers_peer standing for it): the relay checks take the
// outputs as a test run does, waiting while the shell holds one on instead
// of failing with a relay error, and keep them from this program's runs;
// opening the converter and setting up the pins and the multiplexer wait
// for the shell's reading to give the front end back, neither abandoning
// its run nor moving its channel under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/ErrorNumbers.h"
#include "drivers/Board.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/CleanUp.h"
#include "measurement/Mains.h"
#include "measurement/MoxInit.h"
#include "measurement/RelaySelfTest.h"
#include "tests/measurement/MeasurementFixture.h"

namespace {

using meastest::MeasurementTest;

class StartupOnASharedBoard : public MeasurementTest {
protected:
    // Waits (in target time) until the peer has said `what`.
    void waitForPeer(const std::string& what) {
        for (int i = 0; i < 60000 && target->server().programOutput().find(what) == std::string::npos; ++i)
            SleepMilliseconds(1);
        ASSERT_NE(target->server().programOutput().find(what), std::string::npos) << target->server().programOutput();
    }
    void waitForPeerEnd(int stepMs = 1) {
        for (int i = 0; i < 120000 / stepMs && target->server().liveProgramCount() > 0; ++i)
            SleepMilliseconds(static_cast<Value>(stepMs));
        ASSERT_EQ(target->server().liveProgramCount(), 0);
    }
};

// The shell holds relay 13 on when the relay checks begin: they wait for it
// to be switched off, say so once, and then pass. Taken without a claim,
// their first energising write was refused (another program owns the
// outputs) and start-up stopped on "Unable to set relay".
TEST_F(StartupOnASharedBoard, TheRelayChecksWaitForWhatTheShellHoldsOnAndThenPass) {
    initHardware();
    constexpr int kShellHoldsMs = 1500;
    ASSERT_GT(
        target->spawn("shell", "drivers_peer",
                      {"board", "relayfor", std::to_string(MOX_RELAY_INSULATION_V_OUT), std::to_string(kShellHoldsMs)}),
        0);
    waitForPeer("peer holds relay " + std::to_string(MOX_RELAY_INSULATION_V_OUT) + " = 0");
    ASSERT_EQ(Board_Owner(), BOARD_SHELL);
    const int64_t start = nowNs();
    testing::internal::CaptureStdout();
    const int result = RelaySelfTest::getInstance()->startupTest();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0) << console;
    EXPECT_EQ(RelaySelfTest::getInstance()->getStatus(), RelaySelfTest::Passed);
    EXPECT_GE(msSince(start), kShellHoldsMs - 100) << "the checks did not wait for the shell";
    EXPECT_NE(console.find("RelaySelfTest::startupTest: waiting for the service shell to switch off what it holds on "
                           "(relays 0x0002000)"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("the service shell has given the outputs back"), std::string::npos) << console;
    // Given back at the end, nothing left on.
    EXPECT_EQ(Board_Owner(), BOARD_NOBODY);
    EXPECT_EQ(board->relays(), 0u);
    waitForPeerEnd();
    EXPECT_NE(target->server().programOutput().find("peer board relayfor = 0"), std::string::npos)
        << target->server().programOutput();
}

// Inside this program the checks and its runs are one owner on the board:
// while the checks have the outputs, a run's claim (one that came past the
// remote server's look) is refused with a line, and taken once they are
// given back.
TEST_F(StartupOnASharedBoard, WhileTheRelayChecksHaveTheOutputsNoRunOfThisProgramClaimsThem) {
    initHardware();
    ASSERT_EQ(CleanUp::claimOutputsWaiting("RelaySelfTest::startupTest"), 0);
    EXPECT_TRUE(CleanUp::checksWantOutputs());
    testing::internal::CaptureStdout();
    EXPECT_EQ(CleanUp::claimOutputs("Test start refused"), CleanUp::kNotReady);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Test start refused: Error - the outputs are the start-up's relay checks'"), std::string::npos)
        << said;
    CleanUp::releaseOutputsWaiting();
    EXPECT_FALSE(CleanUp::checksWantOutputs());
    EXPECT_EQ(Board_Owner(), BOARD_NOBODY);
    EXPECT_EQ(CleanUp::claimOutputs("Test start"), 0);
    CleanUp::releaseOutputs();
    EXPECT_EQ(Board_Owner(), BOARD_NOBODY);
}

// A shell reading holds the front end when the main application's start-up
// opens the converter (its first sample) or sets up its pins and
// multiplexer: they wait for the reading's part to end, which reads all its
// samples on its own channel.
TEST_F(StartupOnASharedBoard, OpeningTheConverterAndTheHardwareSetUpWaitForAShellReading) {
    const struct {
        const char* name;
        bool converterOpenBefore;  // else the reading is under the converter's first open
    } cases[] = {{"the converter's first sample", false}, {"the pins' and multiplexer's set-up", true}};
    constexpr int kReadingMs = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        if (c.converterOpenBefore) {
            ASSERT_EQ(ADC::getInstance()->getStatus(), 0);
        }
        const size_t said = target->server().programOutput().size();
        ASSERT_GT(target->spawn("shell", "drivers_peer",
                                {"board", "read", std::to_string(MOX_INPL_V), std::to_string(kReadingMs)}),
                  0);
        waitForPeer("peer reads");
        const int64_t start = nowNs();
        initHardware();
        EXPECT_GE(msSince(start), kReadingMs - 50) << "the start-up did not wait for the reading";
        waitForPeerEnd();
        const std::string out = target->server().programOutput().substr(said);
        // All its samples, of the supply (2.3 V at the converter), none of ground.
        const size_t at = out.find("peer read ");
        ASSERT_NE(at, std::string::npos) << out;
        unsigned taken = 0;
        double volts = 0.0;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "peer read %u samples, rms %lf V", &taken, &volts), 2) << out;
        EXPECT_EQ(taken, static_cast<unsigned>(kReadingMs)) << out;
        EXPECT_NEAR(volts, 2.3, 0.05) << out;
        EXPECT_NE(out.find("peer board read = 0"), std::string::npos) << out;
    }
}

// Another program keeps the front end past moxmain's wait for it (10 s), a
// channel and gain of its own selected: what moxmain would have moved or
// read there ends with its error and leaves the front end as that program
// has it; the relay checks blame no relay for it.
TEST_F(StartupOnASharedBoard, AFrontEndKeptPastTheWaitIsNeitherMovedNorRead) {
    const struct {
        const char* name;
        std::function<int()> step;
        int error;
    } cases[] = {
        {"the start-up's pin and multiplexer set-up", [] { return MoxInit::getInstance()->initHardware(); },
         err::IoFailure},
        {"a supply reading",
         [] {
             double v = 0.0;
             return Mains::getInstance()->getInputRMSVoltage(&v);
         },
         err::AdcTimedSample},
        {"the supply's wiring check", [] { return Mains::getInstance()->checkSupplyWiring(); }, err::InplV},
        {"the rest between steps", [] { return CleanUp::getInstance()->cleanAll(); }, err::TestFailed},
        {"the relay checks", [] { return RelaySelfTest::getInstance()->startupTest(); }, err::AdcTimedSample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        initHardware();
        ASSERT_TRUE(Mains::getInstance()->isCalibrated());
        // The other program's channel and gain, then its lock kept longer
        // than the relay checks' four waits for it.
        ASSERT_GT(target->spawn("shell", "drivers_peer",
                                {"select-loop", "1", std::to_string(MOX_INPL_V), std::to_string(MOX_SELECT_GAIN_3)}),
                  0);
        waitForPeerEnd();
        ASSERT_EQ(board->muxChannel(), MOX_INPL_V);
        ASSERT_EQ(board->gainCode(), MOX_SELECT_GAIN_3);
        ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "frontend", "45000"}), 0);
        waitForPeer("peer holds the front end");
        EXPECT_EQ(c.step(), c.error);
        EXPECT_EQ(board->muxChannel(), MOX_INPL_V) << "the channel moved under the other program";
        EXPECT_EQ(board->gainCode(), MOX_SELECT_GAIN_3) << "the gain moved under the other program";
        EXPECT_EQ(board->relays(), 0u);
        waitForPeerEnd(100);
    }
}

}  // namespace

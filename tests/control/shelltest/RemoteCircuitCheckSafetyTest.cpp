// The remote circuit check (test -SELECT LOAD) switches the socket's relays
// as a test does: the outputs are the main application's for as long as it
// runs, it is refused with 43, without touching the board, while the service
// shell holds an output on, and it ends in the safe state, confirmed.
#include <atomic>
#include <string>

#include "core/ErrorNumbers.h"
#include "drivers/Board.h"
#include "measurement/CleanUp.h"
#include "platform/kernel/KernelErrors.h"
#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/measurement/MeasurementFixture.h"

namespace shelltest {
namespace {

class RemoteCircuitCheckSafety : public ShellTestServerTest {};

TEST_F(RemoteCircuitCheckSafety, TheOutputsAreTheMainApplicationsWhileTheCheckEnergises) {
    useAppliance("kettle");
    std::atomic<bool> stop{false};
    std::atomic<int> unowned{0}, seen{0};
    sim::Board* b = board.get();
    meastest::Helper watcher([&] {
        while (!stop.load()) {
            if (b->relays() != 0) {
                ++seen;
                if (Board_Owner() != BOARD_TESTS) ++unowned;
            }
            SleepMilliseconds(1);
        }
    });
    const std::string reply = remote({"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"});
    stop = true;
    watcher.join();
    EXPECT_EQ(reply, "Normal\n");
    EXPECT_GT(seen.load(), 0) << "the check energised nothing";
    EXPECT_EQ(unowned.load(), 0) << "relays energised while the outputs were nobody's";
    // Given back at its end.
    EXPECT_EQ(Board_Owner(), BOARD_NOBODY);
}

// Refused as a test the instrument cannot take now, saying why: not as a relay fault.
TEST_F(RemoteCircuitCheckSafety, IsRefusedAsNotAvailableWhileTheShellHoldsARelayOn) {
    useAppliance("kettle");
    // The shell stays up holding it: a program that ends gives up what it owned.
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "relay", "9", "stay"}), 0);
    ASSERT_TRUE(
        runUntil([&] { return target->server().programOutput().find("peer stays up") != std::string::npos; }, 60000));
    ASSERT_EQ(board->relays(), 1u << 9);
    ASSERT_EQ(Board_Owner(), BOARD_SHELL);
    testing::internal::CaptureStdout();
    const std::string reply = remote({"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"});
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply, std::string("FAIL - 138 - ") + ShellTestReply::kOutputsElsewhereText + "\n");
    // Not a relay fault, and the shell's relay is the shell's to switch off.
    EXPECT_EQ(console.find("Error - SET"), std::string::npos) << console;
    EXPECT_EQ(board->relays(), 1u << 9);
    EXPECT_EQ(Board_Owner(), BOARD_SHELL);
}

// A relay port that refuses writes under the check: its end is the safe
// state, not confirmed, so the reply is 43 and the next start is refused
// until a safe state is confirmed.
TEST_F(RemoteCircuitCheckSafety, ARefusedRelayWriteEndsTheCheckWith43AndAnUnconfirmedSafeState) {
    useAppliance("kettle");
    ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
    const std::string reply = remote({"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"});
    EXPECT_EQ(reply, std::string("FAIL - 43 - ") + getErrorText(43) + "\n");
    EXPECT_FALSE(CleanUp::safeStateConfirmed());
    // The port answers again: the next check confirms the safe state first and runs.
    ASSERT_EQ(board->failDevice("PortAIODevice", 0, WriteFailed), 0);
    EXPECT_EQ(remote({"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"}), "Normal\n");
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
}

}  // namespace
}  // namespace shelltest

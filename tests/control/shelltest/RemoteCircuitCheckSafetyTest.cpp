// The remote circuit check (test -SELECT LOAD) and the one owner of the
// outputs: it switches the socket's relays as a test does, so the outputs are
// the main application's for as long as it runs, and it is refused with 43,
// without touching the board, while the service shell holds an output on.
#include <atomic>
#include <string>

#include "core/ErrorNumbers.h"
#include "drivers/Board.h"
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

TEST_F(RemoteCircuitCheckSafety, IsRefusedWith43WhileTheShellHoldsARelayOn) {
    useAppliance("kettle");
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "relay", "9"}), 0);
    ASSERT_TRUE(runUntil([&] { return target->server().liveProgramCount() == 0; }, 60000));
    ASSERT_EQ(board->relays(), 1u << 9);
    ASSERT_EQ(Board_Owner(), BOARD_SHELL);
    testing::internal::CaptureStdout();
    const std::string reply = remote({"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"});
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply, std::string("FAIL - 43 - ") + getErrorText(43) + "\n");
    // Not a relay fault, and the shell's relay is the shell's to switch off.
    EXPECT_EQ(console.find("Error - SET"), std::string::npos) << console;
    EXPECT_EQ(board->relays(), 1u << 9);
    EXPECT_EQ(Board_Owner(), BOARD_SHELL);
}

}  // namespace
}  // namespace shelltest

// The relay command when the board refuses the port's register writes: every
// failure is reported, with a failing result, and what the board shows is
// what the command says.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/DriverState.h"
#include "platform/kernel/Kernel.h"
#include "shell/commands/HardwareCommands.h"
#include "sim/board/Board.h"
#include "tests/shell/ShellLine.h"
#include "tests/support/SimTarget.h"

namespace {

using shelltest::Ran;

Ran runRelay(const std::string& line) {
    return shelltest::runLine(shellcmd::relay, line);
}

TEST(RelayCommandOnARefusingPort, EveryFailureIsReportedAndFails) {
    struct Case {
        const char* name;
        const char* before;  // run with the port working (the driver started)
        int refused;         // the next register writes of the port that fail
        const char* line;
        const char* says;  // part of the output
        uint32_t relays;   // the board afterwards
    };
    const std::vector<Case> cases = {
        {"set refused", "relay -reset 3", 1, "relay -set 3", "Couldn't SET relay:3", 0u},
        {"reset refused", "relay -set 3", 1, "relay -reset 3", "Couldn't RESET relay:3", 1u << 3},
        // The first relay's release is refused, the others are still released.
        {"reset all refused", "relay -set 3,9", 1, "relay -reset all", "Couldn't RESET all relays", 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SimTarget target;
        std::shared_ptr<sim::Board> board = sim::Board::install(target.server(), {});
        drv_forget_state();
        shellcmd::forgetHardwareCommandState();
        if (c.before[0] != '\0') {
            Ran r = runRelay(c.before);
            ASSERT_EQ(r.result, 0) << r.out;
        }
        ASSERT_EQ(board->failDevice("PortAIODevice", c.refused, Failure), 0);
        Ran r = runRelay(c.line);
        EXPECT_EQ(r.result, 1) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(board->relays(), c.relays);
        // The port works again: everything can be released.
        EXPECT_EQ(runRelay("relay -reset all").result, 0);
        EXPECT_EQ(board->relays(), 0u);
    }
}

}  // namespace

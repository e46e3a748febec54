// The remote test server on the simulated instrument in virtual time: the
// single-test fixture (window manager, board, provisioned root, real test
// objects), the server started as the family start-up starts it, and its
// clients: shelltest_peer, started as a second program on the target for
// each exchange, whose printed reply is read back from the target's program
// output.
//
//   std::string reply = remote({"test", "-SELECT", "BOND", "-CURRENT", "25"});
//   EXPECT_TRUE(nearValue(reply, 0.1));
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control/MoxShellTestController.h"
#include "measurement/CleanUp.h"
#include "tests/control/ControllerRunChecks.h"

namespace shelltest {

// What one run of shelltest_peer left.
struct PeerRun {
    int status = -1;     // exit status (-1: did not end in time, or killed)
    std::string reply;   // its standard output, line by line as printed ('\n' after each)
    std::string errors;  // its "shelltest_peer:" and "fuzz:" lines
};

// A state a test object entered, with the board's relay latch writes counted at that moment.
struct StateEntry {
    const MoxTestBase* test;
    int state;
    int relayStrobes;
};

class ShellTestServerTest : public controltest::ControllerRunTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static MoxShellTestController* server() { return MoxShellTestController::getInstance(); }

    // Starts shelltest_peer with `args` and waits (in target time) until it
    // has ended; its output.
    PeerRun runPeer(const std::vector<std::string>& args, int maxMs = 600000);
    // Starts it without waiting; its program name (see peerEnded).
    std::string startPeer(const std::vector<std::string>& args);
    // The exit status of a started peer once it has ended, else -1.
    int peerStatus(const std::string& name);
    PeerRun collect(const std::string& name);

    // One exchange of these words; the reply as printed (a reply without a
    // final newline gains one). A failed exchange fails the case.
    std::string remote(const std::vector<std::string>& words);
    // The same with the request's bytes as they are.
    std::string remoteBytes(const std::string& bytes);

    // The server back at its receive, with no test of its own.
    bool serverWaiting() {
        return server()->getActiveState() == MoxShellTestController::WaitForMessage &&
               server()->getItsTest() == nullptr;
    }
    void waitServerWaiting() {
        ASSERT_TRUE(runUntil([this] { return serverWaiting(); }, 60000));
    }

    // The number in a reply ("0.102345\n"), NaN when it is none.
    static double valueOf(const std::string& reply);
    // Within 5 % (and `floor`) of `expected`.
    static ::testing::AssertionResult nearValue(const std::string& reply, double expected, double floor = 1e-6);

    // Nothing started since mark(): no test object entered a state, nothing
    // was energised, the server is back waiting.
    void mark();
    void expectNothingStartedSinceMark();
    int testStatesSinceMark() const { return testStates.load() - statesAtMark; }

    // The remote-test mode as the instrument shows it: the power-down window
    // with its first line, the battery switch (pin 1) and key input (on
    // again after a remote flash test).
    bool powerDownWindowShown();
    // Waits until the larger family's home page takes keys: it drops them
    // until its first tick, while the clean of its database is pending.
    void waitHomeTakesKeys();
    void expectRemoteMode(bool on, bool afterFlash = false);

    static std::atomic<int> testStates;

    // Every state a test object entered since the case began, in order.
    static std::vector<StateEntry> stateLog();
    static void clearStateLog();
    // Runs `action` once, on the test object's thread, the next time `test`
    // enters `state`: before that state's work (a fault that must strike there).
    static void atEntryOf(const MoxTestBase* test, int state, std::function<void()> action);

private:
    static void countStates(MoxTestBase* test, int state);
    int peers = 0;
    int statesAtMark = 0;
    int64_t markNs = 0;
};

// Hex of bytes, as shelltest_peer --bytes takes them.
std::string hexOf(const std::string& bytes);
// Words packed as a request: each followed by a NUL.
std::string pack(const std::vector<std::string>& words);

}  // namespace shelltest

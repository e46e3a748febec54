/*
 * Runs requests against the shell test server from separate client programs on the simulated
 * target, and checks what the instrument did meanwhile. SetUp installs a state observer and starts
 * the server; the observer then counts and logs every test state reported and fires one-shot
 * actions. A request goes through startPeer, is polled by peerStatus in the target's console log,
 * and is read back by collect from the program output. mark takes a starting point that
 * expectNothingStartedSinceMark compares with, so it has to be called first.
 */
#include "tests/control/shelltest/ShellTestFixture.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "control/shelltest/ShellTestEvents.h"
#include "core/KeypadAccess.h"
#include "measurement/IOD.h"
#include "platform/gui/PegPrompt.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "ui/windows/TesskaUiPowerDownWindow.h"

namespace shelltest {

std::atomic<int> ShellTestServerTest::testStates{0};

namespace {
// Guards entries and entryActions.
std::mutex logLock;
std::vector<StateEntry> entries;
// Set between SetUp and TearDown only; while it is null, state entries are logged with 0 relay
// strobes.
sim::Board* observedBoard = nullptr;
struct EntryAction {
    const MoxTestBase* test;
    int state;
    std::function<void()> action;
};
std::vector<EntryAction> entryActions;  // guarded by logLock
}  // namespace

// Two lower-case digits per byte, high half first, so "OK" and a NUL become "4f4b00". The bytes go
// through unsigned char because a negative char would index outside the digits.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Every word gets its NUL, the last one too: {"test", "-ABORT"} packs to 5 + 7 = 12 bytes.
std::string pack(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) {
        s += w;
        s += '\0';
    }
    return s;
}

void ShellTestServerTest::countStates(MoxTestBase* test, int state) {
    ++testStates;
    const int strobes = observedBoard != nullptr ? observedBoard->relayStrobes() : 0;
    std::function<void()> due;
    {
        std::lock_guard<std::mutex> g(logLock);
        entries.push_back({test, state, strobes});
        // The first action that matches the test and state is taken out and the search stops, so
        // an action runs once, and two registered for the same state run on successive entries.
        for (auto it = entryActions.begin(); it != entryActions.end(); ++it) {
            if (it->test != test || it->state != state) continue;
            due = std::move(it->action);
            entryActions.erase(it);
            break;
        }
    }
    // Outside the lock: the action may make kernel calls.
    if (due) due();
}

void ShellTestServerTest::atEntryOf(const MoxTestBase* test, int state, std::function<void()> action) {
    std::lock_guard<std::mutex> g(logLock);
    entryActions.push_back({test, state, std::move(action)});
}

std::vector<StateEntry> ShellTestServerTest::stateLog() {
    std::lock_guard<std::mutex> g(logLock);
    return entries;
}

void ShellTestServerTest::clearStateLog() {
    std::lock_guard<std::mutex> g(logLock);
    entries.clear();
}

void ShellTestServerTest::SetUp() {
    ControllerRunTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be looked
    // for here before board and screen are used.
    if (HasFatalFailure()) return;
    testStates = 0;
    clearStateLog();
    observedBoard = board.get();
    MoxTestBase::setStateObserver(&countStates);
    MoxShellTestController* s = server();
    s->setItsMoxUiScreen(screen);
    // As the family start-up starts it.
    s->setStarted();
    s->gen(new ShellTestEvents::EvStartShellController());
    ASSERT_TRUE(runUntil([this] { return server()->isServing() && serverWaiting(); }, 2000))
        << "state " << s->getActiveState();
}

void ShellTestServerTest::TearDown() {
    // The observer goes first, so that no later state change is logged or runs an action while the
    // fixture is taken down.
    MoxTestBase::setStateObserver(nullptr);
    observedBoard = nullptr;
    clearStateLog();
    {
        std::lock_guard<std::mutex> g(logLock);
        entryActions.clear();
    }
    ControllerRunTest::TearDown();
}

std::string ShellTestServerTest::startPeer(const std::vector<std::string>& args) {
    // The number gives each client a name of its own. The logs are searched by name from their
    // start, so a reused name would find the earlier client's exit line.
    const std::string name = "stpeer" + std::to_string(++peers);
    EXPECT_GT(target->spawn(name, "shelltest_peer", args), 0) << name;
    return name;
}

// Gives -1 until the log tells of the client's end, its exit status if it exited, and 128 if a
// signal ended it. The words after the name keep stpeer1 from matching stpeer10.
int ShellTestServerTest::peerStatus(const std::string& name) {
    const std::string log = target->server().consoleLog();
    const std::string exited = "[target] " + name + " exited with status ";
    size_t at = log.find(exited);
    if (at != std::string::npos) return std::atoi(log.c_str() + at + exited.size());
    if (log.find("[target] " + name + " ended by signal") != std::string::npos) return 128;
    return -1;
}

PeerRun ShellTestServerTest::collect(const std::string& name) {
    PeerRun run;
    run.status = peerStatus(name);
    const std::string prefix = "[" + name + "] ";
    std::istringstream out(target->server().programOutput());
    for (std::string line; std::getline(out, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        line.erase(0, prefix.size());
        // The client's own messages are told from the server's reply by how the line begins. The
        // fuzz summary therefore lands in errors even when the run succeeds.
        if (line.rfind("shelltest_peer:", 0) == 0 || line.rfind("fuzz:", 0) == 0)
            run.errors += line + "\n";
        else
            run.reply += line + "\n";
    }
    return run;
}

PeerRun ShellTestServerTest::runPeer(const std::vector<std::string>& args, int maxMs) {
    const std::string name = startPeer(args);
    // The result of the wait is not checked here: a client still running after maxMs comes back
    // with status -1, which remote and remoteBytes report as a failure.
    runUntil([&] { return peerStatus(name) >= 0; }, maxMs);
    // Its last lines reach the output as it ends.
    runFor(5);
    return collect(name);
}

std::string ShellTestServerTest::remote(const std::vector<std::string>& words) {
    PeerRun run = runPeer(words);
    EXPECT_EQ(run.status, 0) << run.errors;
    return run.reply;
}

std::string ShellTestServerTest::remoteBytes(const std::string& bytes) {
    PeerRun run = runPeer({"--bytes", hexOf(bytes)});
    EXPECT_EQ(run.status, 0) << run.errors;
    return run.reply;
}

// The whole reply must be one number and one newline: "230.0\n" gives 230, while "FAIL - 138", a
// number with a unit or a second line gives NaN. The test of the first character also keeps out
// words strtod would accept, such as "inf".
double ShellTestServerTest::valueOf(const std::string& reply) {
    if (reply.empty() || !(reply[0] == '-' || (reply[0] >= '0' && reply[0] <= '9'))) return std::nan("");
    char* end = nullptr;
    double v = std::strtod(reply.c_str(), &end);
    return end != nullptr && *end == '\n' && end[1] == 0 ? v : std::nan("");
}

::testing::AssertionResult ShellTestServerTest::nearValue(const std::string& reply, double expected, double floor) {
    const double v = valueOf(reply);
    if (std::isnan(v)) return ::testing::AssertionFailure() << "no number in the reply \"" << reply << "\"";
    // Five percent of the expected value plus a fixed floor, which matters for small values: 0.07
    // with a floor of 0.02 allows 0.0035 + 0.02 = 0.0235 either way.
    const double tolerance = std::fabs(expected) * 0.05 + floor;
    if (std::fabs(v - expected) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << " +- " << tolerance << ", got " << v;
}

void ShellTestServerTest::mark() {
    statesAtMark = testStates.load();
    markNs = target->now();
}

void ShellTestServerTest::expectNothingStartedSinceMark() {
    EXPECT_EQ(testStatesSinceMark(), 0) << "a test object ran";
    // An output switched on before the mark is accepted even if it is still on; one switched on at
    // the mark or later fails.
    for (const sim::EnergisedInterval& i : board->energised())
        EXPECT_LT(i.startNs, markNs) << i.what << " was energised";
    EXPECT_TRUE(serverWaiting()) << "server state " << server()->getActiveState();
    EXPECT_EQ(MoxTestBase::running(), nullptr);
}

void ShellTestServerTest::waitHomeTakesKeys() {
    EXPECT_TRUE(runUntil(
        [this] {
            MoxUiScreen::Lock guard(*screen);
            // With no window, or one of another type, there is nothing to wait for and the wait
            // ends at once.
            auto* home = dynamic_cast<VelmorUiSelfTestWindow*>(screen->getWindow(0));
            return home == nullptr || !home->isCleanPending();
        },
        10000));
}

bool ShellTestServerTest::powerDownWindowShown() {
    MoxUiScreen::Lock guard(*screen);
    auto* w = dynamic_cast<TesskaUiPowerDownWindow*>(screen->getWindow(0));
    // Another controller may show a window of the same type; only the server's own counts.
    if (w == nullptr || w->getController() != server()->getPowerDownWindowController()) return false;
    PegPrompt* first = w->getLine(0);
    return first != nullptr && controltest::utf8(first->GetText()) == "It is now safe to remove power.";
}

void ShellTestServerTest::expectRemoteMode(bool on, bool afterFlash) {
    EXPECT_EQ(server()->isRemoteTestMode(), on);
    // Key input is on between requests, in the mode too (for Esc on the
    // power-down window); a remote flash test turns it on during the test.
    (void)afterFlash;
    EXPECT_TRUE(KeypadAccess::keysEnabled()) << "key input";
    // Nothing is checked of the battery switch when the mode is off, because it then depends on
    // whether the mains is being watched; the caller checks it.
    if (on) {
        EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "battery switch";
        // Safe to remove power once the window has looked at the board again
        // after the test (it said the outputs may be live while they were on).
        EXPECT_TRUE(runUntil([this] { return powerDownWindowShown(); }, 1000));
    }
}

}  // namespace shelltest

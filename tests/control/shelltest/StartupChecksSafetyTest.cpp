// A remote test and the start-up's relay checks, which run on the framework's
// main thread, the thread every test object runs on too: a test let in just
// before the checks left them waiting for it for good, and it for them (the
// instrument stuck on "It is now safe to remove power.", the client told
// "User Aborted" after its time limit). From the measurement's start-up on,
// until the checks are done, a test that would take the outputs is refused
// as one the instrument cannot take yet (138, saying why); a run the checks
// find running anyway is waited for only so long. And a start refused because
// the service shell holds the outputs is answered so, not as a relay fault.
#include <atomic>
#include <string>
#include <vector>

#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxUiLinks.h"
#include "drivers/Board.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/tesska/TesskaStartupController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "flows/velmor/VelmorStartupController.h"
#include "measurement/CleanUp.h"
#include "measurement/MoxInit.h"
#include "measurement/MoxTestBase.h"
#include "measurement/RelaySelfTest.h"
#include "storage/MoxUserManager.h"
#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/support/CaseName.h"

namespace shelltest {
namespace {

const std::string kStarting = std::string("FAIL - 138 - ") + ShellTestReply::kStartingText + "\n";
const std::string kShellHoldsThem = std::string("FAIL - 138 - ") + ShellTestReply::kOutputsElsewhereText + "\n";
const std::vector<std::string> kInsulation = {"test", "-SELECT", "INS_R", "-SKT",  "230", "-CLASS",
                                              "1",    "-VINS",   "550",   "-TIME", "3"};

// Runs the start-up's relay checks on the framework's main thread, as the
// family's start-up does, when it gets any event.
class MainThreadChecks : public OMReactive {
public:
    MainThreadChecks() { startBehavior(); }
    int rootState_processEvent() override {
        result = RelaySelfTest::getInstance()->startupTest();
        ended = true;
        return eventConsumed;
    }
    std::atomic<bool> ended{false};
    std::atomic<int> result{-1};
};

// Holds the framework's main thread for `ms` when it gets any event.
class MainThreadHold : public OMReactive {
public:
    explicit MainThreadHold(int ms) : ms(ms) { startBehavior(); }
    int rootState_processEvent() override {
        SleepMilliseconds(ms);
        return eventConsumed;
    }

private:
    int ms;
};

class StartupChecks : public ShellTestServerTest {
protected:
    // The login recovery jumper holds pin 66 high: the larger family's
    // start-up waits for the user there, after the server has started and
    // before the relay checks.
    sim::BoardOptions boardOptions() override {
        sim::BoardOptions o;
        o.productionStrap = true;
        return o;
    }
    void TearDown() override {
        MoxUserManager::resetInstance();
        ShellTestServerTest::TearDown();
    }

    bool larger() const { return MoxIdentification::getInstance().getFamily() == 3; }
    OMReactive* startup() const {
        return larger() ? static_cast<OMReactive*>(VelmorStartupController::getInstance())
                        : static_cast<OMReactive*>(TesskaStartupController::getInstance());
    }
    int startupState() const { return static_cast<MoxController*>(startup())->getActiveState(); }
    int warningState() const {
        return larger() ? int{VelmorStartupController::StartupWarning} : int{TesskaStartupController::StartupWarning};
    }

    // The family's start-up with a language and a date already set, as
    // composed; it starts the remote test server.
    void linkFamily(const char* model) {
        useModel(model);
        MoxShellTestController::resetInstance();
        MoxUiLinks::setStartupComplete(false);
        MoxConfiguration& config = MoxConfiguration::getInstance();
        ASSERT_EQ(config.load(), 0);
        int english = 1, languageRow = 1, dateRow = 2;
        ASSERT_EQ(config.setLanguageSetting(english), 0);
        ASSERT_EQ(config.save(languageRow), 0);
        config.setDateTimeSet(1);
        ASSERT_EQ(config.save(dateRow), 0);
        TesskaStartupController::getInstance()->setItsMoxUiScreen(screen);
        VelmorStartupController::getInstance()->setItsMoxUiScreen(screen);
        TesskaMainMenuController::getInstance()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::TesskaStartup, TesskaStartupController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::VelmorStartup, VelmorStartupController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, TesskaMainMenuController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, VelmorMainMenuController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::PowerButton, MoxPowerButtonController::getInstance());
        MoxPowerDownController::getInstance()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::PowerDown, MoxPowerDownController::getInstance());
        server()->setItsMoxUiScreen(screen);
    }

    // A class I appliance of 200 Mohm whose 0.5 ohm earth lets the relay checks pass.
    void connectAppliance() {
        setAppliance("connected = yes\nclass = 1\nearth_resistance = 0.5\ninsulation_resistance = 200e6\n");
    }
};

// The larger family waits at the login recovery after the server started:
// an insulation test asked there was let in, and the user's answer then
// started the relay checks under it on the thread it needed; both waited for
// good. It is refused, saying why, nothing is switched, and the start-up
// goes on to its warning; afterwards the same request is served.
TEST_F(StartupChecks, ATestAskedBeforeTheRelayChecksIsRefusedAsStartingAndStartupGoesOn) {
    linkFamily("Ambrel");
    ASSERT_FALSE(HasFatalFailure());
    connectAppliance();
    startup()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(runUntil(
        [&] {
            return startupState() == VelmorStartupController::ConfirmRecovery && server()->isServing() &&
                   serverWaiting();
        },
        60000))
        << startupState();
    const std::string peer = startPeer(kInsulation);
    // The test has had time to start, were it let in.
    runUntil([&] { return peerStatus(peer) >= 0; }, 1000);
    // The user keeps the users: the relay checks come next.
    startup()->gen(new EvMoxUiBack());
    ASSERT_TRUE(runUntil([&] { return startupState() == warningState() && peerStatus(peer) >= 0; }, 120000))
        << "start-up in " << startupState() << ", remote peer " << (peerStatus(peer) >= 0 ? "ended" : "waiting");
    runFor(5);
    const PeerRun run = collect(peer);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.reply, kStarting);
    EXPECT_EQ(RelaySelfTest::getInstance()->getStatus(), RelaySelfTest::Passed);
    EXPECT_FALSE(CleanUp::outputsKeptForChecks());
    expectRemoteMode(false);
    EXPECT_TRUE(nearValue(remote(kInsulation), 200e6)) << "served once the checks are done";
}

// Requests every 50 ms from the server's start on, whichever family: every
// one that would take the outputs is refused as starting until the checks
// are done; a reading of the mains is not kept waiting by them; the
// start-up reaches its warning.
struct BurstCase {
    const char* name;
    const char* model;
    std::vector<std::string> words;
};

class RequestsFromTheServersStart : public StartupChecks, public ::testing::WithParamInterface<BurstCase> {
protected:
    sim::BoardOptions boardOptions() override { return sim::BoardOptions(); }
};

TEST_P(RequestsFromTheServersStart, AreRefusedAsStartingUntilTheChecksAreDone) {
    const BurstCase& c = GetParam();
    linkFamily(c.model);
    ASSERT_FALSE(HasFatalFailure());
    connectAppliance();
    startup()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(runUntil([&] { return server()->isServing(); }, 60000)) << startupState();
    std::vector<std::string> peers;
    for (int i = 0; i < 40 && startupState() != warningState(); ++i) {
        peers.push_back(startPeer(c.words));
        runFor(50);
    }
    ASSERT_TRUE(runUntil([&] { return startupState() == warningState(); }, 120000)) << startupState();
    for (const std::string& peer : peers) {
        ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; }, 120000)) << peer;
    }
    runFor(5);
    for (const std::string& peer : peers) {
        const PeerRun run = collect(peer);
        // Refused as starting, or not yet (138 from the kernel), or taken after the checks.
        EXPECT_TRUE(run.reply == kStarting || run.reply.empty() || nearValue(run.reply, 200e6))
            << peer << ": " << run.reply << run.errors;
        EXPECT_EQ(run.reply.find("User Aborted"), std::string::npos) << peer;
    }
    EXPECT_EQ(RelaySelfTest::getInstance()->getStatus(), RelaySelfTest::Passed);
    waitServerWaiting();
}

INSTANTIATE_TEST_SUITE_P(
    Families, RequestsFromTheServersStart,
    ::testing::Values(BurstCase{"SmallerInsulation", "Dorvan", kInsulation},
                      BurstCase{"LargerInsulation", "Ambrel", kInsulation},
                      BurstCase{"SmallerBond", "Dorvan", {"test", "-SELECT", "BOND", "-CURRENT", "25", "-TIME", "3"}}),
    testsupport::CaseName());

// A run that has the outputs when the checks begin on the main thread can
// never end while they wait for it there: they give up after their bound
// (40, the check cannot be made, for the stop screen) instead of waiting
// for good, and the run then ends with its own reply.
TEST_F(StartupChecks, ChecksOnTheMainThreadGiveUpOnARunningTestAfterTheirBound) {
    connectAppliance();
    ASSERT_EQ(MoxInit::getInstance()->initHardware(), 0);
    const std::string peer = startPeer(kInsulation);
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr && Board_Owner() == BOARD_TESTS; }, 10000));
    captureConsole();
    MainThreadChecks checks;
    checks.gen(new EvNext());
    ASSERT_TRUE(runUntil([&] { return checks.ended.load(); }, CleanUp::kChecksRunWaitMs + 5000))
        << "the checks still wait for the running test";
    const std::string said = console();
    EXPECT_EQ(checks.result, err::RelayCheckUnavailable) << said;
    EXPECT_NE(said.find("RelaySelfTest::startupTest: Error - the running test has not ended"), std::string::npos)
        << said;
    EXPECT_FALSE(CleanUp::outputsKeptForChecks());
    ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; }, 60000));
    runFor(5);
    const PeerRun run = collect(peer);
    EXPECT_TRUE(nearValue(run.reply, 200e6)) << run.reply << run.errors;
}

// A remote test whose test object cannot answer (its thread held) is given
// up at its limit: the reply says it timed out, not that a user aborted it.
TEST_F(StartupChecks, ARunGivenUpAtItsLimitIsNotAnsweredAsAUserAbort) {
    connectAppliance();
    const std::string peer = startPeer(kInsulation);
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 10000));
    const int limitMs = (3 + MoxShellTestController::kRunMarginS) * 1000 + MoxShellTestController::kAbortAnswerWaitMs;
    MainThreadHold hold(limitMs + 10000);
    hold.gen(new EvNext());
    ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; }, limitMs + 5000));
    runFor(5);
    const PeerRun run = collect(peer);
    EXPECT_EQ(run.reply, std::string("FAIL - 209 - ") + ShellTestReply::kTimedOutText + "\n") << run.errors;
    // The held thread goes on, the test object's abort with it.
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    waitServerWaiting();
}

// While the service shell holds a relay on, a remote start is refused for
// that (the console says so), answered as a test the instrument cannot
// take now, not as a hazardous relay failure; the shell's relay stays on.
struct ShellCase {
    const char* name;
    std::vector<std::string> words;
    bool remoteForm;  // the RCD and flash tests' "FAIL\n - N - TEXT"
};

class WhileTheShellHoldsARelay : public StartupChecks, public ::testing::WithParamInterface<ShellCase> {
protected:
    sim::BoardOptions boardOptions() override { return sim::BoardOptions(); }
};

TEST_P(WhileTheShellHoldsARelay, ARemoteStartIsAnsweredWithTheTrueReason) {
    const ShellCase& c = GetParam();
    useAppliance("kettle");
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "relay", "9", "stay"}), 0);
    ASSERT_TRUE(
        runUntil([&] { return target->server().programOutput().find("peer stays up") != std::string::npos; }, 60000));
    ASSERT_EQ(Board_Owner(), BOARD_SHELL);
    captureConsole();
    const std::string reply = remote(c.words);
    const std::string said = console();
    const std::string want =
        c.remoteForm ? std::string("FAIL\n - 138 - ") + ShellTestReply::kOutputsElsewhereText + "\n" : kShellHoldsThem;
    EXPECT_EQ(reply, want);
    EXPECT_NE(said.find("held on by another program (the service shell)"), std::string::npos) << said;
    EXPECT_EQ(board->relays(), 1u << 9);
    EXPECT_EQ(Board_Owner(), BOARD_SHELL);
    waitServerWaiting();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WhileTheShellHoldsARelay,
    ::testing::Values(ShellCase{"Insulation", kInsulation, false},
                      ShellCase{"Bond", {"test", "-SELECT", "BOND", "-CURRENT", "25", "-TIME", "3"}, false},
                      ShellCase{"CircuitCheck", {"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"}, false},
                      ShellCase{"Flash", {"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500"}, true}),
    testsupport::CaseName());

}  // namespace
}  // namespace shelltest

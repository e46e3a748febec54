// The remote test server as its clients and the instrument see it: the
// connection registered with the resource password, the words other than
// "test" (mancal, screendump, ResetDatabase, unknown words), the remote-test
// mode they end or keep, a request while a local test runs, a client that
// dies during a test, and a fuzz run through the connection.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/shelltest/ShellTestEvents.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/ShellTestClient.h"
#include "drivers/Board.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/tesska/TesskaStartupController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "flows/velmor/VelmorStartupController.h"
#include "measurement/BondTest.h"
#include "measurement/IOD.h"
#include "measurement/MoxInit.h"
#include "measurement/RelaySelfTest.h"
#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"

namespace shelltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace servertest {
namespace {

// ---- the connection ----------------------------------------------------------------

TEST_F(ShellTestServerTest, TheConnectionIsRegisteredWithTheResourcePasswordOnly) {
    Connection end = NullObject;
    EXPECT_EQ(RequestResource(&end, ShellTestClient::kResourceName, ""), ResourceNotAvailable);
    EXPECT_EQ(RequestResource(&end, ShellTestClient::kResourceName, "not the password"), ResourceNotAvailable);
    ASSERT_EQ(RequestResource(&end, ShellTestClient::kResourceName, target->password().c_str()), Success);
    ASSERT_EQ(RegisterResource(end, ShellTestClient::kResourceName, target->password().c_str()), Success);
    EXPECT_TRUE(server()->isStarted());
    // A second start changes nothing: the connection is made once.
    server()->gen(new ShellTestEvents::EvStartShellController());
    runFor(50);
    EXPECT_TRUE(serverWaiting());
    EXPECT_EQ(remote({"test", "-SELECT", "MAINS_V"}).empty(), false);
    EXPECT_EQ(server()->getRequestCount(), 1);
}

struct StartupCase {
    const char* name;
    const char* model;
};

class RemoteServerStartup : public ShellTestServerTest, public ::testing::WithParamInterface<StartupCase> {};

// The family's start-up starts the server once its checks before it pass;
// the registration an earlier server left is replaced.
TEST_P(RemoteServerStartup, TheFamilyStartupStartsTheServer) {
    useModel(GetParam().model);
    MoxShellTestController::resetInstance();
    EXPECT_FALSE(server()->isStarted());
    EXPECT_FALSE(server()->isServing());
    const bool smaller = MoxIdentification::getInstance().getFamily() == 2;
    OMReactive* startup = !smaller ? static_cast<OMReactive*>(VelmorStartupController::getInstance())
                                   : static_cast<OMReactive*>(TesskaStartupController::getInstance());
    if (smaller) {
        // A language chosen at an earlier start: the smaller family asks for
        // one before its checks otherwise.
        MoxConfiguration& config = MoxConfiguration::getInstance();
        ASSERT_EQ(config.load(), 0);
        int english = 1, row = 1;
        ASSERT_EQ(config.setLanguageSetting(english), 0);
        ASSERT_EQ(config.save(row), 0);
    }
    captureConsole();
    startup->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(runUntil([this] { return server()->isServing() && serverWaiting(); }, 10000));
    EXPECT_TRUE(server()->isStarted());
    EXPECT_EQ(console().find(target->password()), std::string::npos) << "the password is never printed";
    server()->setItsMoxUiScreen(screen);
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    // The rest of the start-up's checks run on the main thread: let them end.
    if (smaller) {
        EXPECT_TRUE(runUntil(
            [] {
                return TesskaStartupController::getInstance()->getActiveState() ==
                       TesskaStartupController::StartupWarning;
            },
            30000));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RemoteServerStartup,
                         ::testing::Values(StartupCase{"Smaller", "Dorvan"}, StartupCase{"Larger", "Ambrel"}),
                         testsupport::CaseName());

TEST_F(ShellTestServerTest, TheRequestOfTheSingleWordTestStartsNothingAndEnds) {
    mark();
    EXPECT_EQ(remote({"test"}), "END\n");
    EXPECT_EQ(remote({"test", "-SELECT", "INS_V"}), "END\n");
    EXPECT_EQ(remote({"test", "-ABORT", "-SELECT", "MAINS_V"}), "END\n");
    waitServerWaiting();
    expectNothingStartedSinceMark();
    expectRemoteMode(false);
    EXPECT_EQ(server()->getReplyCount(), 3);
    EXPECT_EQ(server()->getUntakenReplyCount(), 0);
}

// The bytes on the wire, taken here by a client of our own: the reply travels with its NUL.
TEST_F(ShellTestServerTest, AReplyTravelsWithItsNul) {
    const std::string password = target->password();
    Connection end = NullObject;
    ASSERT_EQ(RequestResource(&end, ShellTestClient::kResourceName, password.c_str()), Success);
    char request[] = "ResetDatabase";
    Buffer out{DataBuffer | LastBuffer, reinterpret_cast<Address>(request), sizeof request, 0};
    ASSERT_EQ(SynchronousSend(end, &out), Success);
    char reply[64];
    std::memset(reply, 'x', sizeof reply);
    Buffer in{DataBuffer | LastBuffer, reinterpret_cast<Address>(reply), sizeof reply, 0};
    ASSERT_EQ(SynchronousReceive(end, &in), Success);
    EXPECT_EQ(in.Transferred, 4u);
    EXPECT_EQ(std::string(reply, 4), std::string("OK\n\0", 4));
    ASSERT_EQ(RegisterResource(end, ShellTestClient::kResourceName, password.c_str()), Success);
}

// Only the answers a state waits for are taken: an RCD status during a bond test is not its answer.
TEST_F(ShellTestServerTest, AnAnswerOfAnotherKindOfTestIsIgnored) {
    useAppliance("kettle");
    const std::string peer = startPeer({"test", "-SELECT", "BOND", "-CURRENT", "25"});
    ASSERT_TRUE(runUntil([this] { return server()->getActiveState() == MoxShellTestController::TestRunning; }, 10000));
    server()->gen(new EvTestRCDStatus(4, 2, 0.02));
    runFor(20);
    EXPECT_EQ(server()->getActiveState(), MoxShellTestController::TestRunning);
    ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; }, 60000));
    runFor(5);
    PeerRun run = collect(peer);
    EXPECT_TRUE(nearValue(run.reply, 0.07, 0.02)) << run.reply << run.errors;
    waitServerWaiting();
    EXPECT_EQ(server()->getReplyCount(), 1);
}

TEST_F(ShellTestServerTest, ARequestOfExactlyTheBoundPaddedWithNulsIsServed) {
    std::string padded("ResetDatabase");
    padded.resize(ShellTestClient::kMaxRequest, '\0');
    EXPECT_EQ(remoteBytes(padded), "OK\n");
    std::string test = pack({"test", "-SELECT", "MAINS_V"});
    test.resize(ShellTestClient::kMaxRequest, '\0');
    EXPECT_TRUE(nearValue(remoteBytes(test), 230.0));
    // The last word may end with the request.
    EXPECT_TRUE(nearValue(remoteBytes(std::string("test\0-SELECT\0MAINS_V", 20)), 230.0));
}

// ---- the other words and the remote-test mode ------------------------------------------

TEST_F(ShellTestServerTest, ATestRequestEntersRemoteTestModeAndEveryWordButResetDatabaseEndsIt) {
    // Started up: the power-down controller watches the mains, the battery supply on.
    watchMains();
    ASSERT_FALSE(HasFatalFailure());
    expectRemoteMode(false);
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    expectRemoteMode(true);
    EXPECT_EQ(remote({"ResetDatabase"}), "OK\n");
    expectRemoteMode(true);
    // Any other word (here "TEST": the command word is compared exactly) ends
    // the mode and is answered OK.
    EXPECT_EQ(remote({"TEST", "-SELECT", "MAINS_V"}), "OK\n");
    expectRemoteMode(false);
    EXPECT_TRUE(board->pin(IOD::BATTERY_SWITCH)) << "battery switch on again";
    EXPECT_TRUE(FUSE::isEnabled()) << "fuse monitoring on again";
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    expectRemoteMode(true);
    EXPECT_EQ(remote({"mancal"}), "OK\n");
    expectRemoteMode(false);
    EXPECT_EQ(remote({"test", "-SELECT", "MAINS_POLARITY"}), "Normal\n");
    expectRemoteMode(true);
    EXPECT_EQ(remote({"screendump"}), "OK\n");
    expectRemoteMode(false);
    // Out of the mode, the same words leave it off.
    EXPECT_EQ(remote({"mancal"}), "OK\n");
    EXPECT_EQ(remote({"whatever"}), "OK\n");
    expectRemoteMode(false);
}

TEST_F(ShellTestServerTest, EscOnThePowerDownWindowEndsRemoteTestModeBetweenRequests) {
    watchMains();
    ASSERT_FALSE(HasFatalFailure());
    useAppliance("kettle");
    // The keys are off while a remote test runs.
    std::atomic<int> keysWhileTesting{-1};
    atEntryOf(BondTest::getInstance(), BondTest::Bond2,
              [&keysWhileTesting] { keysWhileTesting = KeypadAccess::keysEnabled() ? 1 : 0; });
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "BOND", "-CURRENT", "25"}), 0.07));
    EXPECT_EQ(keysWhileTesting.load(), 0) << "key input while the remote test ran";
    // As the service shell's test command leaves it: its notice after the test.
    EXPECT_EQ(remote({"ResetDatabase"}), "OK\n");
    expectRemoteMode(true);
    // Esc, the only key the window takes, gives the instrument back to its user.
    tap("esc");
    ASSERT_TRUE(runUntil([] { return !server()->isRemoteTestMode(); }, 10000)) << "remote-test mode ended by Esc";
    expectRemoteMode(false);
    EXPECT_TRUE(board->pin(IOD::BATTERY_SWITCH)) << "battery switch on again";
    EXPECT_TRUE(FUSE::isEnabled()) << "fuse monitoring on again";
    EXPECT_TRUE(serverWaiting());
    // The server goes on serving, and a new test enters the mode again.
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    expectRemoteMode(true);
    // Other keys do nothing there.
    tap("home");
    tap("f1");
    EXPECT_FALSE(runUntil([] { return !server()->isRemoteTestMode(); }, 2000));
    expectRemoteMode(true);
}

// The battery supply is off in remote-test mode (unplugged, the instrument
// goes off), and at the mode's end goes back to what it was: on while the
// power-down controller watches the mains, off before (during start-up
// nothing would switch it off again at a mains loss). A watch that starts
// during the mode (the larger family's start-up completing) finds it so at
// the mode's end.
TEST_F(ShellTestServerTest, TheBatterySwitchGoesBackToWhatItWasWhenTheModeEnds) {
    enum class Watch { Never, Before, DuringTheMode };
    const struct {
        const char* name;
        Watch watch;
        bool onAfter;
    } cases[] = {
        {"during start-up", Watch::Never, false},
        {"started up", Watch::Before, true},
        {"started up during the mode", Watch::DuringTheMode, true},
    };
    for (const auto& c : cases) {
        for (const bool byEsc : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byEsc ? ", ended by Esc" : ", ended by another word"));
            TearDown();
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
            if (c.watch == Watch::Before) watchMains();
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(board->pin(IOD::BATTERY_SWITCH), c.watch == Watch::Before);
            EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
            expectRemoteMode(true);
            if (c.watch == Watch::DuringTheMode) {
                watchMains();
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "switched on under the mode";
            }
            if (byEsc) {
                tap("esc");
                ASSERT_TRUE(runUntil([] { return !server()->isRemoteTestMode(); }, 10000));
            } else {
                EXPECT_EQ(remote({"hello"}), "OK\n");
            }
            expectRemoteMode(false);
            EXPECT_EQ(board->pin(IOD::BATTERY_SWITCH), c.onAfter);
        }
    }
}

TEST_F(ShellTestServerTest, ScreendumpWritesACaptureFile) {
    const std::string first = target->root() + "/data0/screens/screen1001.bmp";
    ASSERT_FALSE(std::filesystem::exists(first));
    captureConsole();
    EXPECT_EQ(remote({"screendump"}), "OK\n");
    EXPECT_NE(console().find("SCREEN DUMP\n"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(first));
    // A 320 x 240 bitmap of 8 bits per pixel: header, palette and pixels.
    EXPECT_GT(std::filesystem::file_size(first), 320u * 240u);
    EXPECT_EQ(testsupport::readAll(first).substr(0, 2), "BM");
    EXPECT_EQ(remote({"screendump"}), "OK\n");
    EXPECT_TRUE(std::filesystem::exists(target->root() + "/data0/screens/screen1002.bmp"));
}

TEST_F(ShellTestServerTest, AScreendumpThatCannotBeWrittenIsNotReportedAsDone) {
    // A file where the folder should be: the capture cannot be made.
    std::filesystem::create_directories(target->root() + "/data0");
    { std::ofstream(target->root() + "/data0/screens") << "in the way"; }
    const std::string reply = remote({"screendump"});
    EXPECT_EQ(reply.rfind("FAIL - ", 0), 0u) << reply;
    std::filesystem::remove(target->root() + "/data0/screens");
    EXPECT_EQ(remote({"screendump"}), "OK\n");
}

struct ManCalCase {
    const char* name;
    const char* model;
};

class RemoteManCal : public ShellTestServerTest, public ::testing::WithParamInterface<ManCalCase> {};

TEST_P(RemoteManCal, OpensTheCalibrationOptionsWindowThroughTheFamilysMainMenu) {
    useModel(GetParam().model);
    // The family's real main menu, as the start-up links it.
    TesskaMainMenuController::getInstance()->setItsMoxUiScreen(screen);
    VelmorMainMenuController::getInstance()->setItsMoxUiScreen(screen);
    MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, TesskaMainMenuController::getInstance());
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, VelmorMainMenuController::getInstance());
    if (MoxIdentification::getInstance().getFamily() == 3) {
        // As the start-up does once the user is in: the larger family offers
        // calibration from its home screen only.
        VelmorMainMenuController::getInstance()->gen(new EvMoxUiMainMenuStart());
        ASSERT_TRUE(runUntil(
            [] {
                return VelmorMainMenuController::getInstance()->getCurrentState() == VelmorMainMenuController::MainMenu;
            },
            2000));
    } else {
        // On its home page, as the start-up leaves it: drawn before the
        // request, whose power-down window is to stand over it.
        TesskaMainMenuController* home = TesskaMainMenuController::getInstance();
        home->gen(new EvMoxUiMainMenu());
        ASSERT_TRUE(runUntil(
            [this, home] {
                return home->getCurrentState() == TesskaMainMenuController::MainMenu && currentWindow() != nullptr &&
                       currentWindow()->getController() == home;
            },
            2000));
    }
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    EXPECT_TRUE(powerDownWindowShown());
    // The reply does not wait for the calibration.
    EXPECT_EQ(remote({"mancal"}), "OK\n");
    expectRemoteMode(false);
    ASSERT_TRUE(runUntil([this] { return dynamic_cast<MoxUiManCalOptionsWindow*>(currentWindow()) != nullptr; }, 2000));
    OMReactive* menu = MoxIdentification::getInstance().getFamily() == 3
                           ? static_cast<OMReactive*>(VelmorMainMenuController::getInstance())
                           : static_cast<OMReactive*>(TesskaMainMenuController::getInstance());
    EXPECT_EQ(currentWindow()->getController(), menu);
    // Asked again, it answers again.
    EXPECT_EQ(remote({"mancal"}), "OK\n");
    MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, tesskaMainMenu);
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Families, RemoteManCal,
                         ::testing::Values(ManCalCase{"Smaller", "Dorvan"}, ManCalCase{"Larger", "Ambrel"}),
                         testsupport::CaseName());

TEST_F(ShellTestServerTest, ResetDatabaseMakesEveryDatabaseCheckItsSchemaAgain) {
    MoxConfiguration& config = MoxConfiguration::getInstance();
    ASSERT_EQ(config.load(), 0);
    const std::string file = "/data0/configuration/mox_configuration.db";
    const std::string version = sqlite(file, "SELECT Value FROM Schema WHERE Name = 'Version';");
    ASSERT_FALSE(version.empty());
    // A schema this firmware does not know, put there behind its back.
    sqlite(file, "UPDATE Schema SET Value = '7.0' WHERE Name = 'Version';");
    EXPECT_EQ(config.load(), 0) << "checked once, not again";
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    EXPECT_EQ(remote({"ResetDatabase"}), "OK\n");
    EXPECT_NE(config.load(), 0) << "checked again after the reset";
    expectRemoteMode(true);
    sqlite(file, "UPDATE Schema SET Value = '" + version.substr(0, version.find('\n')) + "' WHERE Name = 'Version';");
    EXPECT_EQ(remote({"ResetDatabase"}), "OK\n");
    EXPECT_EQ(config.load(), 0);
}

// ---- one test at a time -------------------------------------------------------------------

// The start-up's relay checks on a task of their own, as the family's
// start-up runs them beside the server; one at a time.
class RelayChecks {
public:
    RelayChecks() {
        running = this;
        Task task = 0;
        EXPECT_EQ(CreateANSICTask("relayChecks", entry, 100, 65536, &task), Success);
        EXPECT_EQ(RunTask(task), Success);
    }
    ~RelayChecks() { running = nullptr; }
    std::atomic<bool> ended{false};
    std::atomic<int> result{-1};

private:
    static void entry() {
        RelayChecks* self = running;
        self->result = RelaySelfTest::getInstance()->startupTest();
        self->ended = true;
    }
    static inline RelayChecks* running = nullptr;
};

// A protective earth of 0.5 ohm: the relay checks pass with it connected.
constexpr const char* kHalfOhmEarth = "connected = yes\nclass = 1\nearth_resistance = 0.5\n";

// The checks and the tests share this program's claim on the board: a
// continuity test let in beside them ran its own relay check under theirs
// and failed with 35 (Hardware failure), and at another moment made them
// blame relay 21 (49), a system stop. Every request is refused as during a
// local test; the checks pass, and after them a request is served.
TEST_F(ShellTestServerTest, ATestRequestWhileTheStartupRelayChecksRunIsRefusedAndTheChecksPass) {
    setAppliance(kHalfOhmEarth);
    ASSERT_EQ(MoxInit::getInstance()->initHardware(), 0);
    captureConsole();
    RelayChecks checks;
    ASSERT_TRUE(runUntil([] { return Board_Owner() == BOARD_TESTS; }, 1000));
    for (const std::vector<std::string>& words : {std::vector<std::string>{"test", "-SELECT", "CONTINUITY"},
                                                  std::vector<std::string>{"test", "-SELECT", "BOND", "-CURRENT", "25"},
                                                  std::vector<std::string>{"test", "-SELECT", "MAINS_V"}}) {
        EXPECT_FALSE(checks.ended) << "the checks ended before " << words[2];
        EXPECT_EQ(remote(words), std::string("FAIL - 138 - ") + ShellTestReply::kStartingText + "\n") << words[2];
        expectRemoteMode(false);
    }
    ASSERT_TRUE(runUntil([&] { return checks.ended.load(); }, 30000));
    const std::string said = console();
    EXPECT_EQ(checks.result, 0) << said;
    EXPECT_NE(said.find("MoxShellTestController: the start-up's relay checks are running, start refused"),
              std::string::npos)
        << said;
    EXPECT_FALSE(CleanUp::checksWantOutputs());
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "CONTINUITY"}), 0.5, 0.02));
}

// A remote test that has the outputs when the checks begin: they wait for
// it to end, saying so, and then pass; the test gives its own result.
TEST_F(ShellTestServerTest, TheStartupRelayChecksWaitForARemoteTestThatRunsAndThenPass) {
    setAppliance(kHalfOhmEarth);
    ASSERT_EQ(MoxInit::getInstance()->initHardware(), 0);
    const std::string peer = startPeer({"test", "-SELECT", "CONTINUITY"});
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr && Board_Owner() == BOARD_TESTS; }, 10000));
    captureConsole();
    RelayChecks checks;
    ASSERT_TRUE(runUntil([&] { return checks.ended.load(); }, 60000));
    const std::string said = console();
    EXPECT_EQ(checks.result, 0) << said;
    EXPECT_NE(said.find("RelaySelfTest::startupTest: waiting for the running test to end"), std::string::npos) << said;
    EXPECT_NE(said.find("RelaySelfTest::startupTest: the running test has ended; going on"), std::string::npos) << said;
    ASSERT_TRUE(runUntil([&] { return peerStatus(peer) >= 0; }, 60000));
    PeerRun run = collect(peer);
    EXPECT_TRUE(nearValue(run.reply, 0.5, 0.02)) << run.reply << run.errors;
    EXPECT_EQ(Board_Owner(), BOARD_NOBODY);
}

TEST_F(ShellTestServerTest, ATestRequestWhileALocalTestRunsIsRefusedAndTheLocalTestGoesOn) {
    useAppliance("kettle");
    uitest::Recorder local;
    BondTest::getInstance()->gen(new EvTestBondStart(&local, 8, 1, false));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 2000));
    captureConsole();
    mark();
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"test", "-SELECT", "BOND", "-CURRENT", "25"},
          std::vector<std::string>{"test", "-SELECT", "MAINS_V"},
          std::vector<std::string>{"test", "-SELECT", "RCD", "-OPT", "1,0"},
          std::vector<std::string>{"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"}}) {
        EXPECT_EQ(remote(words), "INVALID\n") << words[2];
        expectRemoteMode(false);
    }
    EXPECT_NE(console().find("MoxShellTestController: another test is running, start refused"), std::string::npos);
    EXPECT_EQ(MoxTestBase::running(), BondTest::getInstance());
    EXPECT_EQ(server()->getItsTest(), nullptr);
    // The local test ends with its own result.
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    std::vector<int> ids = local.take();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), EvTestFinished::Id), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), EvTestAborted::Id), 0);
    // Then the remote request is served.
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "BOND", "-CURRENT", "25"}), 0.07, 0.02));
}

TEST_F(ShellTestServerTest, MancalWhileALocalTestRunsIsRefusedAndOpensNothing) {
    useModel("Dorvan");
    useAppliance("kettle");
    TesskaMainMenuController::getInstance()->setItsMoxUiScreen(screen);
    MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, TesskaMainMenuController::getInstance());
    // On its home page, as the start-up leaves it.
    TesskaMainMenuController::getInstance()->gen(new EvMoxUiMainMenu());
    uitest::Recorder local;
    BondTest::getInstance()->gen(new EvTestBondStart(&local, 8, 1, false));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 2000));
    EXPECT_EQ(remote({"mancal"}), "INVALID\n");
    runFor(1000);
    EXPECT_EQ(dynamic_cast<MoxUiManCalOptionsWindow*>(currentWindow()), nullptr);
    EXPECT_EQ(MoxTestBase::running(), BondTest::getInstance()) << "the local test goes on";
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    std::vector<int> ids = local.take();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), EvTestFinished::Id), 1);
    // Once it has ended, mancal opens the options.
    EXPECT_EQ(remote({"mancal"}), "OK\n");
    EXPECT_TRUE(runUntil([this] { return dynamic_cast<MoxUiManCalOptionsWindow*>(currentWindow()) != nullptr; }, 2000));
    MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, tesskaMainMenu);
}

// ---- a client that dies -------------------------------------------------------------------

TEST_F(ShellTestServerTest, AClientThatDiesDuringATestLeavesTheBoardSafeAndTheServerReady) {
    useAppliance("kettle");
    captureConsole();
    PeerRun dying = runPeer({"--send-and-die", "test", "-SELECT", "BOND", "-CURRENT", "25", "-TIME", "6"});
    EXPECT_EQ(dying.status, 0) << dying.errors;
    // The test runs to its end; nobody takes its reply.
    ASSERT_TRUE(runUntil([this] { return server()->getUntakenReplyCount() == 1 && serverWaiting(); }, 60000))
        << "server state " << server()->getActiveState();
    const std::string out = console();
    EXPECT_NE(out.find("MoxShellTestController::sendMessageError sending "), std::string::npos) << out;
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    expectBoardSafe();
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    std::string energised;
    for (const sim::EnergisedInterval& i : board->energised()) energised += i.what + ", ";
    EXPECT_NE(energised.find("relay 20"), std::string::npos) << "the bond transformer was on: " << energised;
    // The next client is served, and gets its own reply.
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    EXPECT_EQ(remote({"ResetDatabase"}), "OK\n");
    waitServerWaiting();
    EXPECT_EQ(server()->getReplyCount(), 2);
    EXPECT_EQ(server()->getUntakenReplyCount(), 1);
}

TEST_F(ShellTestServerTest, AClientThatDiesBeforeAQuickReplyDoesNotHoldTheServer) {
    // Other requests than the last, so that a reply meant for a dead client would show.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"test", "-SELECT", "MAINS_V"}, std::vector<std::string>{"ResetDatabase"},
          std::vector<std::string>{"test", "-SELECT", "MAINS_V"}}) {
        std::vector<std::string> args{"--send-and-die"};
        args.insert(args.end(), words.begin(), words.end());
        PeerRun dying = runPeer(args);
        EXPECT_EQ(dying.status, 0) << dying.errors;
    }
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_FREQUENCY"}), 50.0));
    ASSERT_TRUE(runUntil([this] { return serverWaiting() && server()->getRequestCount() == 4; }, 60000));
    EXPECT_EQ(server()->getReplyCount() + server()->getUntakenReplyCount(), 4) << "one reply per request";
}

// ---- fuzzing through the connection -----------------------------------------------------------

TEST_F(ShellTestServerTest, AFuzzRunThroughTheConnectionIsAnsweredAndStartsNothing) {
    useAppliance("kettle");
    mark();
    PeerRun fuzz = runPeer({"--fuzz", "2000", "20260115"});
    EXPECT_EQ(fuzz.status, 0) << fuzz.errors << fuzz.reply;
    waitServerWaiting();
    EXPECT_NE(fuzz.errors.find("fuzz: 2000 requests, 2000 replies, 0 unexpected"), std::string::npos)
        << fuzz.reply << fuzz.errors;
    EXPECT_EQ(server()->getRequestCount(), 2000);
    EXPECT_EQ(server()->getReplyCount(), 2000);
    expectNothingStartedSinceMark();
    expectRemoteMode(false);
    expectBoardSafe();
    // Still serving.
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "BOND", "-CURRENT", "25"}), 0.07, 0.02));
    expectRemoteMode(true);
}

}  // namespace
}  // namespace servertest
}  // namespace shelltest

// The start of moxmain, run in this process on the simulated target: the
// order of the start-up chain, the controllers' states afterwards, a kit
// start that fails before it succeeds, and the GUI hook run twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/MoxMain.h"
#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "app/MoxStartupController.h"
#include "app/MoxSystemController.h"
#include "app/MoxUiController.h"
#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxManualCalibrationController.h"
#include "control/MoxNullController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxShellTestController.h"
#include "control/MoxVAController.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxStartupTrace.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/tesska/TesskaStartupController.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "flows/velmor/VelmorStartupController.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMemoryScreen.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OMMainThread.h"
#include "tests/core/CoreFixture.h"
#include "ui/MoxUiScreen.h"

namespace {

// recordStep compares the whole text of a step with this, so it must match the trace word for
// word. If the two differ, boot never sees its semaphore released and fails at its time limit.
const char* const kReceived = "EvMoxUiStartupBegin received by MoxStartupController";

// The order counts: the list is inserted as it stands between "MoxUiScreen built" and "GUI kit
// started" in the expected chain, which is compared element by element.
const char* const kControllers[] = {
    "MoxStartupController",      "TesskaStartupController",  "VelmorStartupController",
    "TesskaMainMenuController",  "VelmorMainMenuController", "MoxRisoController",
    "MoxRpeController",          "MoxVAController",          "MoxFlashController",
    "MoxIpeController",          "MoxRcdController",         "TesskaTestGroupController",
    "VelmorTestGroupController", "MoxPowerButtonController", "MoxPowerDownController",
    "MoxShellTestController",    "MoxNullController",        "MoxManualCalibrationController",
};

// One traced step with the target server's time in nanoseconds; the retry test subtracts these
// times to measure the pause between attempts.
struct Step {
    std::string name;
    int64_t atNs;
};

// Guards steps, because the program's own tasks append to it while the test's task reads it.
std::mutex stepsLock;
std::vector<Step> steps;
// Borrowed from the fixture's target and set again for each test. It must be set before the trace
// sink is installed, since recordStep reads the clock through it.
sim::TargetServer* server = nullptr;
// Both semaphores are created with a count of 0 in SetUp: one tells that the dispatcher has its
// begin event, the other that main has returned.
Semaphore reached = 0;
Semaphore mainDone = 0;
// Starts at a value other than the 0 that shutDown expects, so it cannot pass for a clean return
// before main has run.
int mainResult = -1;

// The trace sink, run by whichever task reports a step. It stores the step first and releases the
// semaphore afterwards, so the step is already in the list when boot wakes up.
void recordStep(const char* step) {
    {
        std::lock_guard<std::mutex> g(stepsLock);
        // The time is read while the lock is held, so the entries are stamped in the order in
        // which they are stored.
        steps.push_back({step, server->now()});
    }
    if (std::string(step) == kReceived) ReleaseSemaphore(reached);
}

// Returns a copy made under the lock, so a test can search the names while the program goes on
// adding steps.
std::vector<std::string> stepNames() {
    std::lock_guard<std::mutex> g(stepsLock);
    std::vector<std::string> names;
    for (const Step& s : steps) names.push_back(s.name);
    return names;
}

// The program's initial task: main without the scroll-bar setting.
void programEntry() {
    // Has to run before generatedMain: the expected chain begins with the three "static object"
    // steps, ahead of "framework initialised".
    moxStartStaticObjects();
    mainResult = generatedMain(0, nullptr);
    // Released only after mainResult is written, so shutDown reads the result of a main that has
    // returned.
    ReleaseSemaphore(mainDone);
}

// Runs the whole program in a task of its own beside the test. A test that calls boot ends with
// shutDown, so that main has returned before TearDown; tests that only need the GUI hook call it
// directly and use neither.
class StartupTest : public coretest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Set ahead of setSink, as are the emptied list and the new semaphores, because a step may
        // be reported as soon as the sink is in place.
        server = &target->server();
        steps.clear();
        ASSERT_EQ(CreateSemaphore(0, &reached), Success);
        ASSERT_EQ(CreateSemaphore(0, &mainDone), Success);
        MoxStartupTrace::setSink(&recordStep);
    }
    void TearDown() override {
        // The sink goes first: recordStep uses the server of the target, which belongs to the base
        // fixture being taken down next.
        MoxStartupTrace::setSink(nullptr);
        CoreTest::TearDown();
    }
    // Starts the program's task and waits until the start-up dispatcher has
    // its EvMoxUiStartupBegin.
    void boot() {
        // The task is created and then started separately. boot returns at the begin event, not
        // when the program has come to rest, so the dispatcher may still be busy with its checks.
        Task task;
        ASSERT_EQ(CreateANSICTask("Initial", programEntry, 128, 65536, &task), Success);
        ASSERT_EQ(RunTask(task), Success);
        // The limit of 10 seconds turns a chain that breaks off into a failed test instead of one
        // that hangs.
        Time limit = TimeFromMilliseconds(10000);
        ASSERT_EQ(TimedWaitForSemaphore(reached, &limit), Success);
    }
    // Ends the GUI loop and the framework; main then returns.
    void shutDown() {
        // The dispatcher goes on with its checks after the hand-over; let it
        // come to rest (it ends on a screen that waits for the user) before
        // the kit and the framework are taken down under it. Its safe-state
        // check alone can wait out a lock's time limit, so its state is what
        // tells, not a fixed pause.
        MoxStartupController* dispatcher = MoxStartupController::getInstance();
        // At rest needs both conditions: a state in which the dispatcher waits or has finished,
        // and an empty queue, since a queued event could still set it going again.
        auto resting = [dispatcher] {
            switch (dispatcher->getActiveState()) {
                case MoxStartupController::LanguageSelection:
                case MoxStartupController::SystemStopShown:
                case MoxStartupController::TesskaStarted:
                case MoxStartupController::VelmorStarted:
                case MoxStartupController::StartupStopped:
                    return dispatcher->getQueuedEventCount() == 0;
                default:
                    return false;
            }
        };
        // Polls every 100 ms for at most 60000 ms, that is 600 pauses. The state is tested before
        // each pause, so a dispatcher already at rest costs no waiting.
        for (int waited = 0; waited < 60000 && !resting(); waited += 100) SleepMilliseconds(100);
        EXPECT_TRUE(resting()) << "start-up dispatcher in state " << dispatcher->getActiveState();
        SleepMilliseconds(100);  // until its handler has returned
        // Both loops must end, the kit's and the framework's, before main can return and release
        // mainDone.
        PegKit::Stop();
        OXF::end();
        Time limit = TimeFromMilliseconds(10000);
        ASSERT_EQ(TimedWaitForSemaphore(mainDone, &limit), Success);
        EXPECT_EQ(mainResult, 0);
    }
};

// Compares the complete trace of one start with the expected chain, then checks the states, screen
// links, threads, fonts and texts that the start leaves behind.
TEST_F(StartupTest, TheChainRunsInItsOrderUpToTheStartupDispatcher) {
    boot();
    std::vector<std::string> expected = {"static object MoxRtc",
                                         "static object KeypadAccess",
                                         "static object MoxSoftwareVersion",
                                         "framework initialised",
                                         "MoxSystemController built, EvStart sent",
                                         "MoxSystemController forwards EvStart",
                                         "GUI kit start",
                                         "fonts installed",
                                         "language tables installed",
                                         "MoxUiScreen built"};
    expected.insert(expected.end(), std::begin(kControllers), std::end(kControllers));
    // The hand-over closes the chain: the begin event is sent only after the kit has started, and
    // its receipt is what boot waits for.
    expected.insert(expected.end(), {"GUI kit started", "EvMoxUiStartupBegin sent to MoxStartupController", kReceived});

    // The causal chain in order; the two notes of the loops that start beside
    // it ("framework main loop", "GUI message loop") only after their cause.
    SleepMilliseconds(10);  // until every task of the program waits again
    // A single snapshot serves both the chain and the position checks below, so a step arriving
    // later cannot make them disagree.
    std::vector<std::string> names = stepNames();
    std::vector<std::string> chain;
    for (const std::string& n : names)
        if (n != "framework main loop" && n != "GUI message loop") chain.push_back(n);
    // Whole lists are compared, so a missing, extra, repeated or swapped step fails.
    EXPECT_EQ(chain, expected);
    // Gives the index of the first step with that name, or names.size() if there is none.
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_GT(at("framework main loop"), at("MoxSystemController built, EvStart sent"));
    EXPECT_GT(at("GUI message loop"), at("EvMoxUiStartupBegin sent to MoxStartupController"));
    // Needed beside the check above, because an absent step has the index names.size() and would
    // count as later than its cause.
    EXPECT_LT(at("GUI message loop"), static_cast<long>(names.size()));

    // Where everything stands now.
    EXPECT_EQ(MoxSystemController::getInstance()->getActiveState(), MoxSystemController::SystemRunning);
    MoxUiController* ui = MoxUiController::getInstance();
    EXPECT_EQ(ui->getActiveState(), MoxUiController::GuiRunning);
    // No start pending and one attempt made: the kit came up at the first try, without the retry
    // pause.
    EXPECT_FALSE(ui->getGuiStartPending());
    EXPECT_EQ(ui->getGuiStartAttempts(), 1);
    // Only Idle is ruled out, since the dispatcher goes on with its checks by itself and its exact
    // state depends on how far it has come.
    EXPECT_NE(MoxStartupController::getInstance()->getActiveState(), MoxStartupController::Idle);
    EXPECT_TRUE(PegKit::IsRunning());

    MoxUiScreen* screen = ui->getItsMoxUiScreen();
    ASSERT_NE(screen, nullptr);
    // The screen hangs under the kit's presentation manager, and the controllers below must all
    // point to this same object, not to screens of their own.
    EXPECT_EQ(screen->Parent(), PegKit::Presentation());
    EXPECT_EQ(MoxStartupController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(TesskaStartupController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(VelmorStartupController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(TesskaMainMenuController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(VelmorMainMenuController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxRisoController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxRpeController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxVAController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxFlashController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxIpeController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxRcdController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(TesskaTestGroupController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(VelmorTestGroupController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxPowerButtonController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxPowerDownController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxShellTestController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxNullController::getInstance()->getItsMoxUiScreen(), screen);
    EXPECT_EQ(MoxManualCalibrationController::getInstance()->getItsMoxUiScreen(), screen);

    // The active controllers run on threads of their own, at their priorities.
    struct Active {
        OMThread* thread;
        const char* name;
        int priority;
    };
    const Active active[] = {{MoxSystemController::getInstance(), "MoxSystemController", 200},
                             {MoxUiController::getInstance(), "MoxUiController", 200},
                             {MoxStartupController::getInstance(), "MoxStartupController", 127},
                             {MoxPowerButtonController::getInstance(), "MoxPowerButtonController", 201},
                             {MoxPowerDownController::getInstance(), "MoxPowerDownController", 128},
                             {MoxShellTestController::getInstance(), "MoxShellTestController", 127}};
    for (const Active& a : active) {
        EXPECT_STREQ(a.thread->getName(), a.name);
        EXPECT_EQ(a.thread->getPriority(), a.priority) << a.name;
        EXPECT_TRUE(a.thread->isRunning()) << a.name;
    }
    EXPECT_EQ(MoxUiController::getInstance()->getStackSize(), 10240);
    // The counterpart to the active controllers: this one has no thread of its own, and its events
    // are handled on the framework's main thread.
    EXPECT_EQ(MoxRisoController::getInstance()->getThread(), OMMainThread::instance());

    // Fonts and English texts are in place.
    for (int slot = 33; slot <= 39; ++slot) EXPECT_EQ(PegFontTable::Get(slot), PegFontTable::Builtin(slot)) << slot;
    // Language 0 is the English table, as the two texts looked up next show.
    EXPECT_EQ(PegTextTable::Language(), 0);
    EXPECT_EQ(std::u16string(lookupUiText(123)), u"Error");
    EXPECT_EQ(std::u16string(lookupUiText(690)), u"Error - Unable to initialise buzzer");
    shutDown();
}

// Sends events to controllers that have already started and checks that they are consumed without
// changing any state or starting anything twice.
TEST_F(StartupTest, LaterEventsToTheControllersAreServedNotLeftInAQueue) {
    boot();
    MoxUiController* ui = MoxUiController::getInstance();
    MoxSystemController* system = MoxSystemController::getInstance();
    // More than a queue's worth: the UI thread sits in the GUI loop, so these
    // are dispatched on the main thread, where GuiRunning drops them.
    for (int i = 0; i < 150; ++i) EXPECT_TRUE(ui->gen(new EvStart()));
    system->gen(new EvStart());                                           // a second start changes nothing
    MoxStartupController::getInstance()->gen(new EvMoxUiStartupBegin());  // a second begin is dropped
    SleepMilliseconds(100);
    // Both queues are checked: the controller's own and that of the main thread, where its events
    // are dispatched while its thread is in the GUI loop.
    EXPECT_EQ(ui->getQueuedEventCount(), 0);
    EXPECT_EQ(OMMainThread::instance()->getQueuedEventCount(), 0);
    EXPECT_EQ(ui->getActiveState(), MoxUiController::GuiRunning);
    EXPECT_EQ(ui->getGuiStartAttempts(), 1);
    EXPECT_EQ(system->getActiveState(), MoxSystemController::SystemRunning);
    EXPECT_NE(MoxStartupController::getInstance()->getActiveState(), MoxStartupController::Idle);
    std::vector<std::string> names = stepNames();
    // The receipt is traced once, for the begin event of boot; the second one sent above leaves no
    // such step.
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(kReceived)), 1);

    // Stops the system controller only. The kit and the framework still run, so shutDown is needed
    // as in the other tests.
    system->gen(new EvShutdown());
    SleepMilliseconds(10);
    EXPECT_EQ(system->getActiveState(), MoxSystemController::SystemStopped);
    shutDown();
}

int failuresLeft = 0;
// A screen factory that returns null while failuresLeft is above 0, which makes the kit's start
// fail. With 2 set, calls one and two fail and the third creates a memory screen, hence the three
// attempts expected below.
PegScreen* failingScreen(const PegRect& rect) {
    if (failuresLeft > 0) {
        --failuresLeft;
        return nullptr;
    }
    return PegMemoryScreen::Create(rect);
}

TEST_F(StartupTest, AFailedKitStartIsTriedAgainAfterAPauseAndReportedOnce) {
    failuresLeft = 2;
    // Installed before boot, because the kit asks for its screen during the start-up chain.
    PegKit::SetScreenFactory(&failingScreen);
    testing::internal::CaptureStdout();
    boot();
    std::string out = testing::internal::GetCapturedStdout();
    PegKit::SetScreenFactory(nullptr);
    EXPECT_EQ(MoxUiController::getInstance()->getGuiStartAttempts(), 3);
    const std::string report = "MoxUiController::startGui: Error - the GUI kit did not start";
    size_t first = out.find(report);
    EXPECT_NE(first, std::string::npos) << out;
    // Searches on from just behind the first hit: two failed attempts must give one report, not
    // two.
    EXPECT_EQ(out.find(report, first + 1), std::string::npos) << "reported once: " << out;

    std::vector<int64_t> attempts;
    {
        std::lock_guard<std::mutex> g(stepsLock);
        for (const Step& s : steps)
            if (s.name == "GUI kit start") attempts.push_back(s.atNs);
    }
    // Has to be an assertion that ends the test, since the lines below index the three entries.
    ASSERT_EQ(attempts.size(), 3u);
    // The UI thread sleeps between attempts rather than spinning at its priority.
    EXPECT_GE(attempts[1] - attempts[0], MoxUiController::RetryDelayMs * 1000000);
    // The delay is in milliseconds and the step times in nanoseconds, hence the factor 1000000.
    EXPECT_GE(attempts[2] - attempts[1], MoxUiController::RetryDelayMs * 1000000);
    shutDown();
}

// Calls the hook directly on two presentation managers in turn, without boot, to imitate a start
// that is repeated after a failure.
TEST_F(StartupTest, TheGuiHookRunAgainBuildsANewScreenAndLinksItEverywhere) {
    ASSERT_TRUE(OXF::init());
    PegRect rect(0, 0, 319, 239);
    auto* first = new PegPresentationManager(rect);
    appInitializeGui(first);
    MoxUiScreen* screen1 = MoxUiController::getInstance()->getItsMoxUiScreen();
    ASSERT_NE(screen1, nullptr);
    EXPECT_EQ(screen1->Parent(), first);
    // A failed start takes its presentation manager down, and the screen with it.
    delete first;
    auto* second = new PegPresentationManager(rect);
    appInitializeGui(second);
    MoxUiScreen* screen2 = MoxUiController::getInstance()->getItsMoxUiScreen();
    ASSERT_NE(screen2, nullptr);
    EXPECT_EQ(screen2->Parent(), second);
    // One child only: the second run puts just its new screen under the new manager.
    EXPECT_EQ(second->ChildCount(), 1);
    // The first and the last controller of kControllers stand for the whole list: both must have
    // let go of the deleted screen and point to the new one.
    EXPECT_EQ(MoxStartupController::getInstance()->getItsMoxUiScreen(), screen2);
    EXPECT_EQ(MoxManualCalibrationController::getInstance()->getItsMoxUiScreen(), screen2);
    std::vector<std::string> names = stepNames();
    // The trace confirms that each run built a screen of its own rather than reusing the first.
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("MoxUiScreen built")), 2);
    delete second;
}

// Running the GUI hook is enough to connect the power key; neither the kit's loop nor the
// program's task is started here.
TEST_F(StartupTest, TheScreensPowerKeyGoesToThePowerButtonController) {
    ASSERT_TRUE(OXF::init());
    auto* pm = new PegPresentationManager(PegRect(0, 0, 319, 239));
    appInitializeGui(pm);
    MoxUiScreen* screen = MoxUiController::getInstance()->getItsMoxUiScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->getPowerKeyReceiver(), MoxPowerButtonController::getInstance());
    // Takes the screen down with it, as the manager is the screen's parent.
    delete pm;
}

}  // namespace

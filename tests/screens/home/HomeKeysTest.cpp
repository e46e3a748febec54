// The home page's keys and scans, what the main menu makes of them, and that
// one page sends at most one of them; the statistics task, whose wakes are
// never lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/MoxControllerRegistry.h"
#include "platform/gui/PegKit.h"
#include "tests/screens/home/HomeFixture.h"

namespace hometest {
namespace {

// ---- keys ------------------------------------------------------------------------------

struct KeyCase {
    const char* key;
    int state;     // of the main menu afterwards
    int menus;     // its menu state (0: none)
    int argument;  // the test-group manager's category (0: none)
};

TEST_F(HomeTest, EachKeyOpensWhatItStandsFor) {
    const KeyCase cases[] = {
        {"f1", MM::Menus, MM::TestGroupManager, 1},
        {"f2", MM::Menus, MM::TestGroupManager, 2},
        {"f3", MM::Menus, MM::TestGroupManager, 3},
        {"f4", MM::Menus, MM::TestGroupManager, 4},
        {"f5", MM::Menus, MM::AddAsset, 0},
        {"test", MM::Menus, MM::SelectAssetForTest, 0},
        {"enter", MM::MainMenu, 0, 0},
        {"up", MM::MainMenu, 0, 0},
    };
    gatherStatistics();
    startMenu();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        tap(c.key);
        EXPECT_EQ(state(), c.state);
        if (c.menus != 0) {
            EXPECT_EQ(menus(), c.menus);
        }
        if (c.argument != 0) {
            EXPECT_EQ(menu()->getTestGroupManagerArgument(), c.argument);
        }
        if (c.state == MM::MainMenu) {
            EXPECT_TRUE(homeShown(0)) << "the page stays";
        } else {
            toMenu(new EvMoxUiBack());
            ASSERT_TRUE(runUntil([this] { return state() == MM::MainMenu && homeShown(0); }, 2000));
        }
    }
}

// Two quick presses, a scan and TEST on one page: only the first is sent,
// whoever is slow to replace the page.
TEST_F(HomeTest, OnePageSendsOneEvent) {
    gatherStatistics();
    startMenu();
    uitest::Recorder slow;
    {
        PegLockGuard lock;
        home()->setController(&slow);
    }
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, &slow);
    tap("f2");
    tap("f1");
    tap("f5");
    tap("test");
    scan("X1");
    const std::vector<int> sent = slow.take();
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, menu());
    EXPECT_EQ(sent, std::vector<int>{EvTestGroupTest::Id});
    {
        PegLockGuard lock;
        home()->setController(menu());
    }
    // The power key still switches off.
    tap("power");
    EXPECT_FALSE(powerButton->take().empty());
}

// ---- scans -----------------------------------------------------------------------------

// The reader reuses its buffer for the next code; what the main menu gets
// is the code as scanned, quotes, percent and accents too.
TEST_F(HomeTest, AScannedCodeReachesTheMainMenuIntactAfterTheReaderReusedItsBuffer) {
    const std::string code = "Say \"5%\" \xC3\xBC\xC3\xA7 O'Neil";
    gatherStatistics();
    startMenu();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", code.c_str());
    {
        MoxUiScreen::Lock guard(*screen);
        PegMessage message(Home::kScanMessage, screen->getCurrentWindow(), 2);
        message.pData = buffer;
        PegKit::Post(message);
    }
    dispatch();
    std::memset(buffer, 'Z', sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    ASSERT_TRUE(runUntil([] { return menu()->getBarcodeText().length() > 0; }, 2000));
    MoxString got(menu()->getBarcodeText());
    EXPECT_EQ(std::string(got.toUtf8()), code);
    // An unknown code goes on to the add-asset form; the case ends once the
    // menu has opened it, not while it still reads the asset cache.
    EXPECT_TRUE(runUntil([this] { return inMenus(MM::AddAsset); }, 2000));
}

// ---- the statistics task -----------------------------------------------------------------

class TaskTest : public HomeTest {
public:
    // The asset database, from the statistics task's own thread.
    void sql(const std::string& statement) { db(statement); }
};

TaskTest* g_case = nullptr;
std::atomic<int> g_passes{0};
int g_secondClient = 0;

// At the end of the first pass, the current client changes and the task is
// woken again while it still runs.
void changeWhileRunning() {
    if (g_passes++ != 0) return;
    g_case->sql("UPDATE CurrentParameters SET Value = '" + std::to_string(g_secondClient) + "' WHERE ROWID = 1;");
    Home::wakeDbThread();
}

TEST_F(TaskTest, AWakeWhileTheStatisticsTaskRunsIsNotLost) {
    const int first = addClient("First");
    g_secondClient = addClient("Second");
    makeCurrent(first, 0);
    g_case = this;
    g_passes = 0;
    Home::setPassObserver(&changeWhileRunning);
    gatherStatistics();
    ASSERT_TRUE(runUntil([] { return g_passes >= 2; }, 2000)) << "one pass only";
    runFor(50);
    EXPECT_EQ(g_passes, 2);
    MoxString id = Home::statistics().clientId;
    EXPECT_EQ(std::string(id.toUtf8()), "Second");
    Home::setPassObserver(nullptr);
    g_case = nullptr;
}

TEST_F(TaskTest, TheTaskIsMadeOnceHaltedAndRunsOnePassPerWake) {
    g_passes = 0;
    Home::setPassObserver([] { ++g_passes; });
    screen->setBlankWindow();
    Home::startDbThread();
    Home::startDbThread();
    ASSERT_TRUE(Home::hasDbThread());
    runFor(100);
    EXPECT_EQ(g_passes, 0) << "made halted";
    for (int wake = 1; wake <= 3; ++wake) {
        Home::wakeDbThread();
        runFor(100);
        EXPECT_EQ(g_passes, wake);
    }
    Home::setPassObserver(nullptr);
}

}  // namespace
}  // namespace hometest

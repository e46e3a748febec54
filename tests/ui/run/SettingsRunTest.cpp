// The smaller family's settings on the simulated target: the setup page of
// the home screen opened, the keys tapped on the board's keypad, the choices
// read back from the databases with the sqlite3 tool and again after a
// restart of the settings and the user manager.
#include <gtest/gtest.h>

#include <string>

#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegLock.h"
#include "storage/MoxUserManager.h"
#include "tests/control/SingleTestFixture.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/windows/TesskaUiQuickTestConfigWindow.h"
#include "ui/windows/TesskaUiSetupMenuWindow.h"
#include "ui/windows/TesskaUiTestGroupIConfigWindow.h"

namespace {

const char* const kConfiguration = "/data0/configuration/mox_configuration.db";
const char* const kUsers = "/data0/configuration/user.db";

class SettingsRunTest : public controltest::SingleTestTest {
protected:
    void SetUp() override {
        SingleTestTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
    }

    // The setup page of the home screen, as the main menu shows it.
    void showSetupPage() {
        screen->showTesskaHomeWindows(tesskaMainMenu, nullptr, 0, 0, 1);
        runFor(20);
        ASSERT_NE(dynamic_cast<TesskaUiSetupMenuWindow*>(currentWindow()), nullptr);
    }
    void taps(std::initializer_list<const char*> keys) {
        for (const char* k : keys) tap(k);
    }
    std::string stored(const char* name) {
        return sqlite(kConfiguration, std::string("SELECT Value FROM Configuration WHERE Name = '") + name + "';");
    }
    // What the next start reads.
    static void restart() {
        MoxConfiguration::resetInstance();
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
        MoxUserManager::resetInstance();
    }
    static std::string shown(VelmorUiComboBox* box) {
        PegLockGuard lock;
        PegThing* e = box != nullptr ? box->GetSelected() : nullptr;
        return e != nullptr ? controltest::utf8(e->GetText()) : std::string("<none>");
    }
};

TEST_F(SettingsRunTest, QuickTestOptionsChosenOnTheKeypadAreKeptOverARestart) {
    MoxIdentification::getInstance().setRelayFitted(true);
    showSetupPage();
    taps({"down", "down", "enter"});
    auto* w = dynamic_cast<TesskaUiQuickTestConfigWindow*>(currentWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(onScreen("Reverse L-N Polarity:"));
    // The insulation duration: 5 s -> 10 s.
    taps({"enter", "down", "enter"});
    EXPECT_EQ(stored("RisoTestTime"), "10\n");
    // Down over the other durations to the polarity option: On.
    taps({"down", "down", "down", "down", "enter", "down", "enter"});
    UserRecord user;
    ASSERT_EQ(MoxUserManager::getInstance().getCurrentUser(user), 0);
    EXPECT_EQ(sqlite(kUsers, "SELECT Settings FROM User WHERE UserIdx = " + std::to_string(user.UserIdx) + ";"), "2\n");

    restart();
    EXPECT_EQ(MoxConfiguration::getInstance().getRisoTestTime(), 10);
    ASSERT_EQ(MoxUserManager::getInstance().getCurrentUser(user), 0);
    EXPECT_EQ(user.Settings, 2);
    showSetupPage();
    taps({"down", "down", "enter"});
    w = dynamic_cast<TesskaUiQuickTestConfigWindow*>(currentWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(shown(w->getComboBox(1)), "10s");
    EXPECT_EQ(shown(w->getComboBox(6)), "On");
}

TEST_F(SettingsRunTest, AClassIRowChosenOnTheKeypadIsKeptOverARestart) {
    showSetupPage();
    // Test Group Keys -> Class I, the last of its submenu.
    taps({"down", "down", "down", "enter", "down", "down", "down", "enter"});
    auto* w = dynamic_cast<TesskaUiTestGroupIConfigWindow*>(currentWindow());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(MoxConfiguration::getInstance().getCiRpeLimit(), 100);
    // Down to the bond limit (row 5): 0.1 -> 0.2 ohm.
    taps({"down", "down", "down", "down", "enter", "down", "enter"});
    EXPECT_EQ(stored("CI_RPE_LIMIT"), "200\n");
    // Esc leaves through the window manager: the main menu is told.
    tesskaMainMenu->take();
    tap("esc");
    EXPECT_FALSE(tesskaMainMenu->take().empty());

    restart();
    EXPECT_EQ(MoxConfiguration::getInstance().getCiRpeLimit(), 200);
    screen->showTesskaTestGroupIConfigWindow(nullptr);
    runFor(20);
    w = dynamic_cast<TesskaUiTestGroupIConfigWindow*>(currentWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(shown(w->getComboBox(4)), "0.2 \u03a9");
}

}  // namespace

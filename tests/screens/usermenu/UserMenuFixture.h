// The users page, the user list and the expert options on the screens
// fixture: users written into the user database through the user manager
// (PINs as salted digests), one of them logged in, the home screen built by
// the real main menu, keys tapped on the board's keypad, the user database
// read back with sqlite3. The start-up controller is a recorder unless a
// case boots the real one (bootToHome), which then shows the login.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "clock/MoxRtc.h"
#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "flows/velmor/VelmorStartupController.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiAddUserWindow.h"
#include "screens/VelmorUiChangePinWindow.h"
#include "screens/VelmorUiDeleteUserWindow.h"
#include "screens/VelmorUiEditUserWindow.h"
#include "screens/VelmorUiExpertOptionsWindow.h"
#include "screens/VelmorUiLoginWindow.h"
#include "screens/VelmorUiManageUserWindow.h"
#include "screens/VelmorUiUserMenuWindow.h"
#include "sim/board/Board.h"
#include "tests/screens/ScreensFixture.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/windows/MoxWindowStartupWarning.h"

namespace usermenutest {

using controltest::utf8;
using MM = VelmorMainMenuController;
using VSC = VelmorStartupController;
using UserMenu = VelmorUiUserMenuWindow;
using UserList = VelmorUiManageUserWindow;
using Expert = VelmorUiExpertOptionsWindow;

constexpr const char* kUserDb = "/data0/configuration/user.db";
constexpr const char* kConfigDb = "/data0/configuration/mox_configuration.db";

inline MoxString text(const std::string& s) {
    MoxString m;
    m.fromUtf8(reinterpret_cast<const unsigned char*>(s.c_str()));
    return m;
}

class UserMenuTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        // PINs are kept as salted digests; the salt is the instrument's setting.
        ::setenv("MOX_PIN_SALT", "user-menu-salt", 1);
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        startup = std::make_unique<uitest::Recorder>();
        MoxControllerRegistry::set(MoxControllerId::VelmorStartup, startup.get());
        MoxIdentification& id = MoxIdentification::getInstance();
        hadRelay_ = id.getRelayFitted();
        hadSchuko_ = id.isSchukoFitted();
    }
    void TearDown() override {
        MoxIdentification& id = MoxIdentification::getInstance();
        id.setRelayFitted(hadRelay_);
        id.setSchukoFitted(hadSchuko_);
        MoxPowerDownController::getInstance()->setReceivers(nullptr, nullptr);
        ScreensTest::TearDown();
        startup.reset();
        ::unsetenv("MOX_PIN_SALT");
    }

    // ---- the user database ----------------------------------------------------
    // A user added as the logged-in supervisor adds one (the default user is
    // logged in at the start); its index.
    int addUser(const std::string& name, const std::string& pin, int type = MoxUserManager::TypeUser,
                int permissions = 0, int settings = 0) {
        UserRecord u;
        u.Name = text(name);
        u.Type = type;
        u.Permissions = permissions;
        u.Settings = settings;
        EXPECT_EQ(MoxUserManager::getInstance().addUser(u, text(pin)), 0) << name;
        const std::string idx = one("SELECT UserIdx FROM User WHERE Name = '" + name + "';");
        return idx.empty() ? 0 : std::stoi(idx);
    }
    // `n` users more, written in one statement (as many as the list may hold).
    void addManyUsers(int n) {
        users("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
              ") INSERT INTO User (DateTime, MiscA, MiscB, Name, Permissions, PinHash, LicenceNumber, Settings, "
              "Type) SELECT 0, '', '', 'user' || x, 0, '', '', 0, 1 FROM c;");
        // The user manager counts again.
        MoxUserManager::resetInstance();
    }
    // Changes columns of a user as a supervisor's form would (through the manager, so its caches follow).
    void changeUser(int idx, int type, int permissions, int settings) {
        MoxUserManager& m = MoxUserManager::getInstance();
        UserRecord u;
        ASSERT_EQ(m.readUser(idx, u), 0);
        u.Type = type;
        u.Permissions = permissions;
        u.Settings = settings;
        ASSERT_EQ(m.writeUser(u), 0);
    }
    void logIn(int idx, const std::string& pin) { ASSERT_EQ(MoxUserManager::getInstance().login(idx, text(pin)), 0); }
    std::string users(const std::string& sql) { return sqlite(kUserDb, sql); }
    std::string one(const std::string& sql) {
        std::string v = users(sql);
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    int settingsOf(int idx) {
        return std::stoi(one("SELECT Settings FROM User WHERE UserIdx = " + std::to_string(idx) + ";"));
    }
    int loggedIn() { return std::stoi(one("SELECT UserIdx FROM CurrentUser;")); }

    // ---- the users page ---------------------------------------------------------
    // The home screen on its users page, the menu with the focus (as a tap on
    // the page's tab leaves it).
    void toUsersPage() {
        startMenu();
        screen->selectPage(3);
        runFor(50);
        ASSERT_TRUE(homeShown(3));
    }
    UserMenu* userMenu() {
        PegLockGuard lock;
        return dynamic_cast<UserMenu*>(screen->getWindow(3));
    }
    // The menu's items as shown: text, and "(off)" after a disabled one.
    std::vector<std::string> menuItems() {
        std::vector<std::string> out;
        PegLockGuard lock;
        UserMenu* w = userMenu();
        if (w == nullptr || w->getMenu() == nullptr) return out;
        for (PegThing* t = w->getMenu()->First(); t != nullptr; t = t->Next()) {
            auto* b = static_cast<PegMenuButton*>(t);
            out.push_back(utf8(b->GetText()) + (b->IsEnabled() ? "" : " (off)"));
        }
        return out;
    }
    std::string highlighted() {
        PegLockGuard lock;
        UserMenu* w = userMenu();
        PegMenuButton* b = w != nullptr && w->getMenu() != nullptr ? w->getMenu()->getSelectedButton() : nullptr;
        return b != nullptr ? utf8(b->GetText()) : std::string();
    }
    // Moves the highlight to `item` with Up and Down and takes it with Enter.
    void choose(const std::string& item) {
        for (const char* key : {"down", "up"})
            for (int i = 0; i < 4 && highlighted() != item; ++i) tap(key);
        ASSERT_EQ(highlighted(), item);
        tap("enter");
        runFor(50);
    }

    // ---- what the user sees ---------------------------------------------------
    template <typename W>
    W* current() {
        PegLockGuard lock;
        return dynamic_cast<W*>(screen->getCurrentWindow());
    }
    std::string tab() {
        PegLockGuard lock;
        return screen->getNotebook() != nullptr ? utf8(screen->getNotebook()->GetTabText(screen->getCurrentIndex()))
                                                : std::string();
    }
    int softKey(int key) {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getCurrentWindow();
        return w != nullptr ? w->getSoftKey(key - 1)->label : -1;
    }
    std::vector<int> softKeys() {
        std::vector<int> out;
        for (int k = 1; k <= 5; ++k) out.push_back(softKey(k));
        return out;
    }
    std::string popUp() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr ? utf8(p->GetMessage()) : std::string();
    }
    std::string popUpTitle() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr ? utf8(p->GetTitle()) : std::string();
    }
    PegThing* focused() {
        PegLockGuard lock;
        return pm->GetCurrentThing();
    }
    // Opens a window as the users page opens it (for the main menu).
    template <typename F>
    void open(F show) {
        {
            MoxUiScreen::Lock guard(*screen);
            show(*screen);
        }
        runFor(50);
    }

    // ---- the buzzer ---------------------------------------------------------
    // Tones since the last call, without the keys' clicks (4 ms at 4 kHz).
    std::vector<sim::BuzzerTone> tones() {
        runFor(200);
        // Counted, not indexed: the board keeps only its last tones.
        std::vector<sim::BuzzerTone> fresh;
        for (const sim::BuzzerTone& t : board->tonesSince(seenTones_))
            if (t.hz < 1000) fresh.push_back(t);
        seenTones_ = board->toneCount();
        return fresh;
    }
    // The two tones of a refusal, 45 ticks at 200 Hz and 35 at 150 Hz right
    // after each other: one low sound of about 460 ms on the board.
    void expectRefusedTones() {
        const std::vector<sim::BuzzerTone> t = tones();
        ASSERT_EQ(t.size(), 1u) << "no tones, or not one after the other";
        EXPECT_NEAR(t[0].durationNs / 1e6, 465.0, 25.0);
        EXPECT_GE(t[0].hz, 150.0);
        EXPECT_LE(t[0].hz, 210.0);
    }

    // ---- the real start-up ------------------------------------------------------
    // Boots the larger family's start-up as the dispatcher starts it (first
    // start behind the instrument, the users as written), confirms the
    // start-up warning with Enter when no login is needed, and waits for the
    // home screen.
    void bootToHome() {
        MoxRtc::getInstance();
        MoxConfiguration& config = MoxConfiguration::getInstance();
        ASSERT_EQ(config.load(), 0);
        sqlite(kConfigDb, "UPDATE Configuration SET Value = '1' WHERE Name = 'LanguageSetting';");
        sqlite(kConfigDb, "UPDATE Configuration SET Value = '1' WHERE Name = 'DateTimeSet';");
        MoxUiLinks::setStartupComplete(false);
        MoxControllerRegistry::set(MoxControllerId::VelmorStartup, VSC::getInstance());
        MoxControllerRegistry::set(MoxControllerId::PowerButton, MoxPowerButtonController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::PowerDown, MoxPowerDownController::getInstance());
        MoxPowerButtonController::getInstance()->setItsMoxUiScreen(screen);
        MoxPowerDownController::getInstance()->setItsMoxUiScreen(screen);
        MoxPowerDownController::getInstance()->setReceivers(menu(), nullptr);
        VSC::getInstance()->setItsMoxUiScreen(screen);
        VSC::getInstance()->gen(new EvMoxUiStartupBegin());
        ASSERT_TRUE(runUntil([] { return VSC::getInstance()->getActiveState() == VSC::StartupWarning; }, 60000))
            << "start-up stands in " << VSC::getInstance()->getActiveState();
        tap("enter");
        ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu && homeShown(0); }, 5000));
    }

    std::unique_ptr<uitest::Recorder> startup;

private:
    uint64_t seenTones_ = 0;
    bool hadRelay_ = false;
    bool hadSchuko_ = false;
};

}  // namespace usermenutest

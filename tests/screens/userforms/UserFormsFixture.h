// The user forms on the simulated instrument: the main menu started and put
// into its user-screens state (as the users page does before it opens the
// user list), the forms opened through the window manager's show functions,
// keys typed on the board's keypad, the user database and the event logs
// read back with sqlite3. A recorder stands in for the start-up controller
// (the login the forms ask for); the login window itself is shown for it
// when a case logs a user in by the keys.
//
// The user database starts with its default content: the supervisor
// "default" (index 1, no PIN), logged in.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/MoxIdentification.h"
#include "platform/gui/PegEditField.h"
#include "platform/gui/PegNormalList.h"
#include "screens/VelmorUiAddUserWindow.h"
#include "screens/VelmorUiChangePinWindow.h"
#include "screens/VelmorUiDeleteUserWindow.h"
#include "screens/VelmorUiEditUserWindow.h"
#include "screens/VelmorUiLoginWindow.h"
#include "screens/VelmorUiManageUserWindow.h"
#include "screens/VelmorUiModifyUserBase.h"
#include "storage/MoxUserManager.h"
#include "tests/screens/ScreensFixture.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace userformstest {

using controltest::contains;
using controltest::utf8;
using Form = VelmorUiModifyUserBase;
using MM = VelmorMainMenuController;

constexpr const char* kUserDb = "/data0/configuration/user.db";

class UserFormsTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        // The instrument's salt of the PIN digests.
        ::setenv("MOX_PIN_SALT", "user-forms-salt", 1);
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        startup = std::make_unique<uitest::Recorder>();
        MoxControllerRegistry::set(MoxControllerId::VelmorStartup, startup.get());
        startMenu();
        if (HasFatalFailure()) return;
        setUserType(2);
        // The users page moves the main menu into its user-screens state
        // before it opens the user list.
        toMenu(new EvMoxUiUserMenuOption());
        ASSERT_TRUE(inMenus(MM::UserMenu));
    }
    void TearDown() override {
        MoxControllerRegistry::set(MoxControllerId::VelmorStartup, nullptr);
        ScreensTest::TearDown();
        startup.reset();
        ::unsetenv("MOX_PIN_SALT");
    }

    // ---- opening the windows as the user list and the users page do ----------
    template <typename F>
    void open(F show) {
        {
            MoxUiScreen::Lock guard(*screen);
            show(*screen);
        }
        runFor(50);
    }
    void openAdd() {
        open([&](MoxUiScreen& s) { s.showVelmorAddUserWindow(menu()); });
    }
    void openEdit() {
        open([&](MoxUiScreen& s) { s.showVelmorEditUserWindow(menu()); });
    }
    void openDelete() {
        open([&](MoxUiScreen& s) { s.showVelmorDeleteUserWindow(menu()); });
    }
    void openChangePin() {
        open([&](MoxUiScreen& s) { s.showVelmorChangePinWindow(menu()); });
    }
    // The login as the start-up controller shows it (for the recorder).
    void openLogin() {
        open([&](MoxUiScreen& s) { s.showVelmorLoginWindow(startup.get()); });
    }

    // ---- the user database ---------------------------------------------------------
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    static std::string quoted(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    }
    // (The SQL goes to the sqlite3 tool through a shell, in double quotes.)
    std::string users(const std::string& sql) { return trimmed(sqlite(kUserDb, sql)); }
    // Every column of the user's row, "|"-separated ("" when there is none).
    std::string row(const std::string& name) {
        return users(
            "SELECT UserIdx, Name, PinHash, Type, Permissions, Settings, MiscA, MiscB, DateTime, LicenceNumber "
            "FROM User WHERE Name = " +
            quoted(name) + ";");
    }
    int userIdx(const std::string& name) {
        const std::string idx = users("SELECT UserIdx FROM User WHERE Name = " + quoted(name) + ";");
        return idx.empty() ? 0 : std::stoi(idx);
    }
    std::string currentUserRow() { return users("SELECT UserIdx, LastUserIdx FROM CurrentUser;"); }
    // A user written straight into the database (the user manager forgets
    // what it holds, as it would after a restart); its UserIdx.
    int putUser(const std::string& name, const std::string& pin, int type, int permissions = 0, int settings = 0,
                const std::string& miscA = "", const std::string& miscB = "", int dateTime = 0,
                const std::string& licence = "") {
        const std::string hash = digestOf(pin);
        users(
            "INSERT INTO User (Name, PinHash, Type, Permissions, Settings, MiscA, MiscB, DateTime, LicenceNumber) "
            "VALUES (" +
            quoted(name) + ", " + quoted(hash) + ", " + std::to_string(type) + ", " + std::to_string(permissions) +
            ", " + std::to_string(settings) + ", " + quoted(miscA) + ", " + quoted(miscB) + ", " +
            std::to_string(dateTime) + ", " + quoted(licence) + ");");
        forgetUsers();
        return userIdx(name);
    }
    // The user manager reads the database afresh.
    void forgetUsers() { MoxUserManager::resetInstance(); }
    // The digest the user manager stores for `pin` on this instrument.
    static std::string digestOf(const std::string& pin) {
        MoxString h;
        EXPECT_EQ(MoxUserManager::hashPin(text(pin), h), 0);
        return h.length() == 0 ? std::string() : utf8(reinterpret_cast<const char16_t*>(h.getText()));
    }
    static MoxString text(const std::string& s) {
        MoxString m;
        m.fromUtf8(reinterpret_cast<const unsigned char*>(s.c_str()));
        return m;
    }

    // ---- what the user sees --------------------------------------------------------
    Form* form() { return page0<Form>(); }
    static std::string textOf(const PegThing* t) {
        return t != nullptr && t->GetText() != nullptr ? utf8(t->GetText()) : std::string("<none>");
    }
    std::string field(int which) {
        PegLockGuard lock;
        Form* f = form();
        return f != nullptr ? textOf(f->getField(which)) : std::string("<no form>");
    }
    bool isChecked(int which) {
        PegLockGuard lock;
        Form* f = form();
        return f != nullptr && f->getCheckBox(which) != nullptr && f->getCheckBox(which)->IsChecked();
    }
    bool isEnabled(int which) {
        PegLockGuard lock;
        Form* f = form();
        return f != nullptr && f->getCheckBox(which) != nullptr && (f->getCheckBox(which)->Style() & AF_ENABLED) != 0;
    }
    // The row widget with the focus: a field (0..3), a check box (10 + n),
    // the user combo box (20); -1 for none of them.
    int focus() {
        PegLockGuard lock;
        Form* f = form();
        if (f == nullptr) return -1;
        PegThing* t = f->focusedRow();
        for (int i = 0; i < Form::kFields; ++i)
            if (t != nullptr && t == f->getField(i)) return i;
        for (int i = 0; i < Form::kChecks; ++i)
            if (t != nullptr && t == f->getCheckBox(i)) return 10 + i;
        if (t != nullptr && t == f->getUserBox()) return 20;
        return -1;
    }
    // The label of soft key 1..5 of the shown window (304: not shown).
    int softKey(int key) {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getWindow(0);
        return w != nullptr ? w->getSoftKey(key - 1)->label : -1;
    }
    std::string popUpTitle() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr ? utf8(p->GetTitle()) : std::string();
    }
    bool popUpShows(int textId) { return popUp() == uiText(textId); }
    // A brisk key stroke, as typeText strokes (30 ms down, 30 ms up): for
    // moving about and typing; tap() for the keys whose answer a case waits for.
    void stroke(const std::string& key) {
        press(key);
        release(key);
    }
    void down(int n) {
        for (int i = 0; i < n; ++i) stroke("down");
    }
    void up(int n) {
        for (int i = 0; i < n; ++i) stroke("up");
    }
    void erase(int n) {
        for (int i = 0; i < n; ++i) stroke("backspace");
    }
    void typeDigits(const std::string& digits) {
        for (char c : digits) stroke(std::string(1, c));
    }
    // Chooses `name` in the user combo box of the shown window (the form's
    // or the login's), which must have the focus: Enter opens the list, the
    // arrows move to the name, Enter takes it.
    void choose(VelmorUiComboBox* box, const std::string& name) {
        ASSERT_NE(box, nullptr);
        auto shown = [&] {
            PegLockGuard lock;
            PegThing* item = box->GetSelected();
            return item != nullptr ? utf8(item->GetText()) : std::string();
        };
        tap("enter");
        for (const char* key : {"down", "up"})
            for (int i = 0; i < 12 && shown() != name; ++i) stroke(key);
        ASSERT_EQ(shown(), name);
        tap("enter");
    }
    // Tones heard since the case began (the board closes a tone after a quiet spell).
    size_t tones() {
        runFor(300);
        return board->toneCount();
    }

    std::unique_ptr<uitest::Recorder> startup;
};

}  // namespace userformstest

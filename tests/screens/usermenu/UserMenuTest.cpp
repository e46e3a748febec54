// The users page by keys: its three menus by who is logged in, each item
// opening its window for the main menu (and Esc there coming back to the
// page), a plain user never reaching the user list, one choice per page,
// and Login / Logout logging out and handing over to the login.
#include <gtest/gtest.h>

#include "tests/screens/usermenu/UserMenuFixture.h"
#include "tests/support/CaseName.h"

namespace usermenutest {
namespace {

const std::string kManage = "Manage Users";
const std::string kExpert = "Expert Options";
const std::string kLogout = "Login / Logout";
const std::string kPin = "Change PIN";

enum Who { SoleSupervisor, SupervisorWithPin, SupervisorAmongUsers, PlainUser, PlainUserWithExpertRight };

struct ShapeCase {
    const char* name;
    Who who;
    UserMenu::Shape shape;
    std::vector<std::string> items;
    std::string lastReachable;  // Down from the first item as far as it goes
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class Shapes : public UserMenuTest, public ::testing::WithParamInterface<ShapeCase> {
protected:
    void become(Who who) {
        switch (who) {
            case SoleSupervisor:
                break;
            case SupervisorWithPin: {
                // The only user, with a PIN now.
                UserRecord me;
                ASSERT_EQ(MoxUserManager::getInstance().getCurrentUser(me), 0);
                ASSERT_EQ(MoxUserManager::getInstance().changePin(me, text("4321"), true), 0);
                break;
            }
            case SupervisorAmongUsers:
                addUser("bert", "");
                break;
            case PlainUser:
                logIn(addUser("carl", "1234"), "1234");
                break;
            case PlainUserWithExpertRight:
                logIn(addUser("dora", "", MoxUserManager::TypeUser, 3), "");
                break;
        }
    }
};

TEST_P(Shapes, TheMenuFollowsWhoIsLoggedIn) {
    const ShapeCase& c = GetParam();
    become(c.who);
    ASSERT_FALSE(HasFailure());
    toUsersPage();
    ASSERT_NE(userMenu(), nullptr);
    EXPECT_EQ(tab(), "Users");
    EXPECT_EQ(userMenu()->getShape(), c.shape);
    EXPECT_EQ(menuItems(), c.items);
    EXPECT_EQ(softKeys(), (std::vector<int>{304, 304, 304, 304, 304}));
    EXPECT_EQ(highlighted(), c.items[0]) << "the first item is highlighted";
    for (int i = 0; i < 4; ++i) tap("down");
    EXPECT_EQ(highlighted(), c.lastReachable) << "a disabled item cannot be highlighted";
    EXPECT_TRUE(startup->take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Users, Shapes,
    ::testing::Values(
        ShapeCase{"SoleSupervisorWithoutPin",
                  SoleSupervisor,
                  UserMenu::SoleSupervisorMenu,
                  {kManage, kExpert, kLogout + " (off)"},
                  kExpert},
        ShapeCase{
            "SoleSupervisorWithPin", SupervisorWithPin, UserMenu::SupervisorMenu, {kManage, kExpert, kLogout}, kLogout},
        ShapeCase{"SupervisorAmongUsers",
                  SupervisorAmongUsers,
                  UserMenu::SupervisorMenu,
                  {kManage, kExpert, kLogout},
                  kLogout},
        ShapeCase{"User", PlainUser, UserMenu::UserMenu, {kPin, kExpert, kLogout}, kLogout},
        ShapeCase{
            "UserWithTheExpertRight", PlainUserWithExpertRight, UserMenu::UserMenu, {kPin, kExpert, kLogout}, kLogout}),
    testsupport::CaseName());

// Each item opens its window for the main menu, which holds the users
// state, so that Esc there brings the home screen back on the users page.
struct ItemCase {
    const char* name;
    bool supervisor;
    std::string item;
    std::string tab;
};

void PrintTo(const ItemCase& c, std::ostream* os) {
    *os << c.name;
}

class Items : public UserMenuTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(Items, EachItemOpensItsWindowAndEscComesBackToThePage) {
    const ItemCase& c = GetParam();
    if (!c.supervisor) logIn(addUser("carl", "1234"), "1234");
    ASSERT_FALSE(HasFailure());
    toUsersPage();
    choose(c.item);
    ASSERT_TRUE(runUntil([&] { return inMenus(MM::UserMenu); }, 1000)) << "EvMoxUiUserMenuOption";
    EXPECT_EQ(screen->getPageCount(), 1);
    EXPECT_EQ(page0Controller(), menu());
    EXPECT_EQ(tab(), c.tab);
    if (c.item == kManage) {
        EXPECT_NE(current<UserList>(), nullptr);
    } else if (c.item == kExpert) {
        EXPECT_NE(current<Expert>(), nullptr);
    } else {
        EXPECT_NE(current<VelmorUiChangePinWindow>(), nullptr);
    }
    EXPECT_TRUE(startup->take().empty());

    tap("esc");
    ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu; }, 2000));
    EXPECT_TRUE(homeShown(3)) << "back on the users page";
    EXPECT_EQ(loggedIn(), c.supervisor ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Menu, Items,
                         ::testing::Values(ItemCase{"ManageUsers", true, kManage, "Manage Users"},
                                           ItemCase{"SupervisorsExpertOptions", true, kExpert, "Expert Options"},
                                           ItemCase{"UsersExpertOptions", false, kExpert, "Expert Options"},
                                           ItemCase{"ChangePin", false, kPin, "Change PIN"}),
                         testsupport::CaseName());

// A user who is not a supervisor has no way to the user list: the menu does
// not offer it, and no key on the page (TEST, the soft keys, Enter on each
// item in turn) opens it or anything else but the user's own windows.
TEST_F(UserMenuTest, AUserNeverReachesTheUserList) {
    logIn(addUser("carl", "1234"), "1234");
    ASSERT_FALSE(HasFailure());
    toUsersPage();
    EXPECT_EQ(menuItems(), (std::vector<std::string>{kPin, kExpert, kLogout}));
    for (const char* key : {"test", "f1", "f2", "f3", "f4", "f5"}) {
        SCOPED_TRACE(key);
        tap(key);
        EXPECT_EQ(state(), MM::MainMenu);
        EXPECT_TRUE(homeShown(3));
    }
    // Every item the menu has, one after the other.
    for (const std::string& item : {kPin, kExpert}) {
        SCOPED_TRACE(item);
        choose(item);
        EXPECT_EQ(current<UserList>(), nullptr);
        tap("esc");
        ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu && homeShown(3); }, 2000));
    }
    EXPECT_EQ(current<UserList>(), nullptr);
    EXPECT_TRUE(startup->take().empty());
}

// The page acts on one choice: a second Enter after Login / Logout (before
// the login window has come) sends nothing more; TEST and the soft keys do
// nothing at any time.
TEST_F(UserMenuTest, LoginLogoutLogsOutOnceAndAsksForTheLogin) {
    addUser("bert", "");
    ASSERT_FALSE(HasFailure());
    toUsersPage();
    tap("test");
    tap("f5");
    EXPECT_TRUE(startup->take().empty());
    EXPECT_EQ(state(), MM::MainMenu);

    choose(kLogout);
    EXPECT_EQ(loggedIn(), 0);
    EXPECT_EQ(one("SELECT LastUserIdx FROM CurrentUser;"), "1") << "the last user is kept";
    EXPECT_FALSE(userMenu()->areKeysActive());
    tap("enter");
    tap("down");
    tap("enter");
    EXPECT_EQ(startup->take(), (std::vector<int>{EvMoxUiDrawLogin::Id}));
    EXPECT_EQ(state(), MM::MainMenu) << "the main menu is not told";
}

// A log-out the user database refuses: said, the user stays logged in, no
// login is asked for; once the database takes it the log-out goes through.
TEST_F(UserMenuTest, ALogOutTheDatabaseRefusesIsSaidAndKeepsTheUser) {
    addUser("bert", "");
    ASSERT_FALSE(HasFailure());
    users("CREATE TRIGGER refuse BEFORE UPDATE ON CurrentUser BEGIN SELECT RAISE(ABORT, 'no'); END;");
    toUsersPage();
    choose(kLogout);
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(popUpTitle(), "Error");
    EXPECT_EQ(loggedIn(), 1);
    EXPECT_TRUE(startup->take().empty());
    EXPECT_TRUE(userMenu()->areKeysActive());
    tap("enter");
    EXPECT_EQ(popUp(), "");
    users("DROP TRIGGER refuse;");
    MoxUserManager::resetInstance();  // it cached the row it could not write
    choose(kLogout);
    EXPECT_EQ(loggedIn(), 0);
    EXPECT_EQ(startup->take(), (std::vector<int>{EvMoxUiDrawLogin::Id}));
}

// The whole round on the real start-up: the supervisor logs out from the
// users page, the login window comes, another user logs in with a PIN, and
// the home screen is built again with that user's menu.
TEST_F(UserMenuTest, LoginLogoutReachesTheLoginAndTheNextUserGetsTheirMenu) {
    const int carl = addUser("carl", "1234");
    ASSERT_FALSE(HasFailure());
    bootToHome();
    ASSERT_FALSE(HasFatalFailure());
    screen->selectPage(3);
    runFor(50);
    ASSERT_EQ(userMenu()->getShape(), UserMenu::SupervisorMenu);
    choose(kLogout);
    ASSERT_TRUE(runUntil([&] { return current<VelmorUiLoginWindow>() != nullptr; }, 2000));
    EXPECT_EQ(loggedIn(), 0);
    EXPECT_EQ(VSC::getInstance()->getActiveState(), VSC::Login);

    // carl, by keys: Enter opens the user list, Up or Down to the name, Enter.
    const auto shownUser = [&] {
        PegLockGuard lock;
        VelmorUiLoginWindow* w = current<VelmorUiLoginWindow>();
        PegThing* item = w != nullptr && w->getUserBox() != nullptr ? w->getUserBox()->GetSelected() : nullptr;
        return item != nullptr ? utf8(item->GetText()) : std::string();
    };
    EXPECT_EQ(shownUser(), "default") << "the user logged in last";
    tap("enter");
    for (const char* key : {"down", "up"})
        for (int i = 0; i < 3 && shownUser() != "carl"; ++i) tap(key);
    ASSERT_EQ(shownUser(), "carl");
    tap("enter");
    ASSERT_EQ(current<VelmorUiLoginWindow>()->getUser().UserIdx, carl);
    for (const char* digit : {"1", "2", "3", "4"}) tap(digit);
    tap("f5");
    ASSERT_TRUE(runUntil([] { return VSC::getInstance()->getActiveState() == VSC::StartupWarning; }, 2000));
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(loggedIn(), carl);
    screen->selectPage(3);
    runFor(50);
    EXPECT_EQ(menuItems(), (std::vector<std::string>{kPin, kExpert, kLogout}));
}

}  // namespace
}  // namespace usermenutest

// The user list by keys: its soft keys and hint lines by the number of
// users (no adding at 100, no deleting the last one), each soft key opening
// its form for the main menu, Esc and home leaving once, a list that offers
// nothing to a user who is not a supervisor, and how it looks.
#include <gtest/gtest.h>

#include "tests/screens/usermenu/UserMenuFixture.h"
#include "tests/support/CaseName.h"

namespace usermenutest {
namespace {

class UserListTest : public UserMenuTest {
protected:
    // The list reached as a supervisor reaches it: the users page, Manage Users.
    void toList() {
        toUsersPage();
        choose("Manage Users");
        ASSERT_TRUE(runUntil([&] { return current<UserList>() != nullptr && inMenus(MM::UserMenu); }, 1000));
    }
    // The hint lines shown, top to bottom.
    std::vector<std::string> hints() {
        std::vector<std::string> out;
        PegLockGuard lock;
        UserList* w = current<UserList>();
        for (int i = 0; w != nullptr && i < UserList::kHints; ++i)
            if (PegTextBox* box = w->getHint(i)) out.push_back(utf8(box->GetText()));
        return out;
    }
};

struct CountCase {
    const char* name;
    int extraUsers;  // besides the default supervisor
    std::vector<int> keys;
    std::vector<int> hints;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class Counts : public UserListTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(Counts, SoftKeysAndHintsFollowTheNumberOfUsers) {
    const CountCase& c = GetParam();
    if (c.extraUsers > 0) addManyUsers(c.extraUsers);
    toList();
    EXPECT_EQ(tab(), "Manage Users");
    EXPECT_EQ(softKeys(), c.keys);
    std::vector<std::string> expected;
    for (int id : c.hints) expected.push_back(uiText(id));
    EXPECT_EQ(hints(), expected);
    // A key without its action does nothing.
    UserList* list = current<UserList>();
    for (int k = 2; k <= 4; k += 2) {
        if (c.keys[k - 1] == 995 || c.keys[k - 1] == 996) continue;
        const std::string key = "f" + std::to_string(k);
        SCOPED_TRACE(key);
        tap(key);
        EXPECT_EQ(current<UserList>(), list);
        EXPECT_TRUE(list->areKeysActive());
    }
    tap("f1");
    tap("f5");
    EXPECT_EQ(current<UserList>(), list);
}

INSTANTIATE_TEST_SUITE_P(Users, Counts,
                         ::testing::Values(CountCase{"OneUser", 0, {304, 995, 994, 304, 304}, {932, 933}},
                                           CountCase{"ThreeUsers", 2, {304, 995, 994, 996, 304}, {932, 933, 934}},
                                           CountCase{"NinetyNineUsers", 98, {304, 995, 994, 996, 304}, {932, 933, 934}},
                                           CountCase{"AHundredUsers", 99, {304, 1022, 994, 996, 304}, {933, 934}}),
                         testsupport::CaseName());

// Each soft key opens its form, for the main menu (which stays in its users state).
struct FormCase {
    const char* name;
    const char* key;
    const char* tab;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class Forms : public UserListTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Forms, EachSoftKeyOpensItsForm) {
    const FormCase& c = GetParam();
    addUser("bert", "");
    ASSERT_FALSE(HasFailure());
    toList();
    tap(c.key);
    EXPECT_EQ(tab(), c.tab);
    EXPECT_EQ(page0Controller(), menu());
    EXPECT_TRUE(inMenus(MM::UserMenu));
    const std::string key = c.key;
    if (key == "f2") {
        EXPECT_NE(current<VelmorUiAddUserWindow>(), nullptr);
    } else if (key == "f3") {
        EXPECT_NE(current<VelmorUiEditUserWindow>(), nullptr);
    } else {
        EXPECT_NE(current<VelmorUiDeleteUserWindow>(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, Forms,
                         ::testing::Values(FormCase{"Add", "f2", "Add User"}, FormCase{"Edit", "f3", "Edit User"},
                                           FormCase{"Delete", "f4", "Delete User"}),
                         testsupport::CaseName());

// Esc goes back to the users page, home to the home page; each is sent once
// (a second press before the list is replaced sends nothing).
TEST_F(UserListTest, EscAndHomeLeaveOnce) {
    struct Leave {
        const char* key;
        int page;
        int event;
    };
    for (const Leave& l : {Leave{"esc", 3, EvMoxUiBack::Id}, Leave{"home", 0, EvMoxUiMainMenu::Id}}) {
        SCOPED_TRACE(l.key);
        toList();
        // A recorder stands in for the main menu while the key is pressed twice.
        uitest::Recorder recorder;
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, &recorder);
        screen->setController(&recorder);
        tap(l.key);
        tap(l.key);
        EXPECT_FALSE(current<UserList>()->areKeysActive());
        EXPECT_EQ(recorder.take(), (std::vector<int>{l.event}));
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, menu());
        screen->setController(menu());
        menu()->gen(l.page == 3 ? static_cast<OMEvent*>(new EvMoxUiBack()) : new EvMoxUiMainMenu());
        ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu && homeShown(l.page); }, 2000));
    }
}

// The list is for supervisors: opened for anyone else (a supervisor who has
// just made themself a plain user comes back to it from the edit form) it
// opens no form and says nothing of adding, editing or deleting.
TEST_F(UserListTest, AUserWhoIsNotASupervisorGetsNoForm) {
    addUser("bert", "", MoxUserManager::TypeSupervisor, 3);
    ASSERT_FALSE(HasFailure());
    setUserType(MoxUserManager::TypeUser);
    startMenu();
    menu()->gen(new EvMoxUiUserMenuOption());
    open([&](MoxUiScreen& s) { s.showVelmorManageUserWindow(menu()); });
    UserList* list = current<UserList>();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isSupervisor());
    EXPECT_EQ(softKeys(), (std::vector<int>{304, 304, 304, 304, 304}));
    EXPECT_TRUE(hints().empty());
    for (const char* key : {"f2", "f3", "f4"}) {
        SCOPED_TRACE(key);
        tap(key);
        EXPECT_EQ(current<UserList>(), list);
    }
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu && homeShown(3); }, 2000));
}

TEST_F(UserListTest, LooksRight) {
    addUser("bert", "1234");
    addUser("Chloé", "", MoxUserManager::TypeSupervisor, 3);
    ASSERT_FALSE(HasFailure());
    toList();
    runFor(100);
    expectMatchesReference("screens_user_list", PegRect(0, 0, 319, 239));
}

}  // namespace
}  // namespace usermenutest

// The setup page of the home screen: its menu for a supervisor and for a
// user, each item and soft key reaching its window through the real main
// menu, the events they send (a recorder standing in for the main menu),
// one choice a page, the supervisor's items checked again when chosen, and
// how the page looks.
#include <gtest/gtest.h>

#include <functional>

#include "screens/MoxWindowRestoreDefaults.h"
#include "screens/VelmorUiAboutScreen.h"
#include "screens/VelmorUiClientOptionsWindow.h"
#include "screens/VelmorUiCompanyWindow.h"
#include "screens/VelmorUiEditAssetWindow.h"
#include "screens/VelmorUiEditTestGroupManagerWindow.h"
#include "screens/VelmorUiEditTestGroupWindow1.h"
#include "screens/VelmorUiLocationOptionsWindow.h"
#include "screens/VelmorUiQuickTestConfigWindow.h"
#include "screens/VelmorUiSelectClientWindow.h"
#include "screens/VelmorUiSelectLocationWindow.h"
#include "screens/VelmorUiSetDateTimeWindow.h"
#include "tests/screens/setup/SetupFixture.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiNullWindow.h"

namespace setuptest {
namespace {

constexpr int kSupervisor = 2;
constexpr int kUser = 1;

// ---- the menu --------------------------------------------------------------------------

TEST_F(SetupTest, TheMenuGreysTheSupervisorsItemsOutForAUser) {
    struct Case {
        int type;
        bool supervisorItems;
        // The highlight from the top with Down, skipping what cannot be chosen.
        std::vector<int> walk;
    };
    const Case cases[] = {
        {kSupervisor, true, {14, 13, 3, 12, 4, 15, 10, 11}},
        {kUser, false, {14, 3, 4, 15, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        toSetupPage(c.type);
        const std::vector<Button> expected = {
            {uiText(356), SetupPage::ItemAbout, true},
            {uiText(355), SetupPage::ItemDefaultSettings, c.supervisorItems},
            {uiText(292), SetupPage::ItemLanguage, true},
            {uiText(354), SetupPage::ItemDateTime, c.supervisorItems},
            {uiText(295), SetupPage::ItemQuickTestKeys, true},
            {uiText(887), SetupPage::ItemCompany, true},
            {uiText(353), SetupPage::ItemLocation, true},
            {uiText(352), SetupPage::ItemClient, true},
        };
        const std::vector<Button> shown = buttons();
        ASSERT_EQ(shown.size(), expected.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, expected[i].text) << i;
            EXPECT_EQ(shown[i].id, expected[i].id) << i;
            EXPECT_EQ(shown[i].enabled, expected[i].enabled) << i;
        }
        {
            PegLockGuard lock;
            SetupPage* page = setupPage();
            EXPECT_EQ(page->getTabTextId(), 298);
            const int16_t keys[5] = {1002, 1000, 1001, 1003, 993};
            for (int k = 0; k < 5; ++k) EXPECT_EQ(page->getSoftKey(k)->label, keys[k]) << k;
            EXPECT_EQ(page->isSupervisor(), c.supervisorItems);
        }
        std::vector<int> walk{highlighted()};
        for (size_t i = 1; i < c.walk.size(); ++i) {
            tap("down");
            walk.push_back(highlighted());
        }
        EXPECT_EQ(walk, c.walk);
        EXPECT_TRUE(homeShown(1)) << "walking the menu opens nothing";
    }
}

// ---- what each item and soft key opens ----------------------------------------------------

using Check = std::function<bool(MoxUiWindow*)>;

template <typename W>
Check is() {
    return [](MoxUiWindow* w) { return dynamic_cast<W*>(w) != nullptr; };
}

struct Reach {
    const char* name;
    int type;
    const char* key;  // a soft key, or "" for the menu item `item`
    int item;
    Check window;
    int16_t tab;           // the window's tab text (-1: not checked)
    bool mainMenuIsOwner;  // the window's controller: the main menu, or none
    int menusState;        // the main menu's afterwards
};

TEST_F(SetupTest, EachItemAndSoftKeyReachesItsWindow) {
    const Reach cases[] = {
        {"About", kSupervisor, "", SetupPage::ItemAbout, is<VelmorUiAboutScreen>(), 375, false, MM::SetupMenu},
        {"DefaultSettings", kSupervisor, "", SetupPage::ItemDefaultSettings, is<MoxWindowRestoreDefaults>(), 340, false,
         MM::SetupMenu},
        {"Language", kSupervisor, "", SetupPage::ItemLanguage, is<MoxUiLanguageWindow>(), -1, true, MM::SetupMenu},
        {"DateTime", kSupervisor, "", SetupPage::ItemDateTime, is<VelmorUiSetDateTimeWindow>(), 399, true,
         MM::SetupMenu},
        {"QuickTestKeys", kUser, "", SetupPage::ItemQuickTestKeys, is<VelmorUiQuickTestConfigWindow>(), 186, false,
         MM::SetupMenu},
        {"Company", kUser, "", SetupPage::ItemCompany, is<VelmorUiCompanyWindow>(), 887, true, MM::SetupMenu},
        {"Location", kUser, "", SetupPage::ItemLocation, is<VelmorUiLocationOptionsWindow>(), -1, true, MM::SetupMenu},
        {"Client", kUser, "", SetupPage::ItemClient, is<VelmorUiClientOptionsWindow>(), 397, true, MM::SetupMenu},
        {"TestGroupsSupervisor", kSupervisor, "f1", 0, is<VelmorUiEditTestGroupManagerWindow>(), -1, true,
         MM::TestGroupEditMenu},
        {"TestGroupsUser", kUser, "f1", 0,
         [](MoxUiWindow* w) {
             auto* page = dynamic_cast<VelmorUiEditTestGroupWindow1*>(w);
             return page != nullptr && page->getMode() == SetupPage::kViewMode;
         },
         -1, true, MM::TestGroupEditor1},
        {"ClientList", kUser, "f2", 0, is<VelmorUiSelectClientWindow>(), -1, true, MM::SetupMenu},
        {"LocationList", kUser, "f3", 0, is<VelmorUiSelectLocationWindow>(), -1, true, MM::SetupMenu},
        {"LeadNull", kUser, "f4", 0, is<MoxUiNullWindow>(), -1, false, MM::SetupMenu},
        {"Assets", kUser, "f5", 0, is<VelmorUiEditAssetWindow>(), -1, true, MM::EditAsset},
    };
    for (const Reach& c : cases) {
        SCOPED_TRACE(c.name);
        toSetupPage(c.type);
        if (c.key[0] != 0)
            tap(c.key);
        else
            choose(c.item);
        ASSERT_TRUE(runUntil(
            [&] {
                PegLockGuard lock;
                MoxUiWindow* w = screen->getWindow(0);
                return w != nullptr && c.window(w) && screen->getPageCount() == 1;
            },
            3000));
        ASSERT_TRUE(runUntil([&] { return inMenus(c.menusState); }, 2000)) << state() << " " << menus();
        if (c.tab >= 0) {
            EXPECT_EQ(page0Tab(), c.tab);
        }
        if (std::string(c.key) == "f4") {
            EXPECT_EQ(page0Controller(), MoxControllerRegistry::get(MoxControllerId::Null));
        } else {
            EXPECT_EQ(page0Controller(), c.mainMenuIsOwner ? static_cast<OMReactive*>(menu()) : nullptr);
        }
        // Back to the home screen, as the window's Esc takes the user there.
        toMenu(new EvMoxUiBack());
        ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu; }, 3000));
    }
}

// TEST on the setup page opens nothing.
TEST_F(SetupTest, TestDoesNothingOnTheSetupPage) {
    toSetupPage();
    EventLog log;
    recordMainMenu(log);
    tap("test");
    const std::vector<Sent> sent = log.events();
    restoreMainMenu();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(homeShown(1));
    EXPECT_TRUE(setupPage()->isActive());
}

// ---- the events sent -------------------------------------------------------------------

struct Sends {
    const char* name;
    int type;
    const char* key;  // soft key, or "" for the menu item
    int item;
    std::vector<Sent> events;
    bool pageStays;  // nothing replaced the page (the main menu would)
};

TEST_F(SetupTest, ItemsAndSoftKeysSendTheMainMenuWhatItExpectsOnce) {
    const Sent testGroupMenu{EvMoxUiTestGroupMenu::Id};
    const Sent viewGroups{EvMoxUiTestGroupMain::Id, SetupPage::kViewMode};
    const Sent editAsset{EvMoxUiEditAsset::Id};
    const Sends cases[] = {
        {"About", kSupervisor, "", SetupPage::ItemAbout, {option(0)}, false},
        {"DefaultSettings", kSupervisor, "", SetupPage::ItemDefaultSettings, {option(0)}, false},
        {"Language", kUser, "", SetupPage::ItemLanguage, {option(5)}, true},
        {"DateTime", kSupervisor, "", SetupPage::ItemDateTime, {option(0)}, false},
        {"Client", kUser, "", SetupPage::ItemClient, {option(0)}, false},
        {"TestGroupsSupervisor", kSupervisor, "f1", 0, {testGroupMenu}, true},
        {"TestGroupsUser", kUser, "f1", 0, {testGroupMenu, viewGroups}, true},
        {"ClientList", kUser, "f2", 0, {option(0)}, false},
        {"LocationList", kSupervisor, "f3", 0, {option(0)}, false},
        {"LeadNull", kUser, "f4", 0, {option(0)}, false},
        {"Assets", kSupervisor, "f5", 0, {editAsset}, true},
    };
    // One recorder for every case: the windows opened keep it as their controller.
    EventLog log;
    for (const Sends& c : cases) {
        SCOPED_TRACE(c.name);
        toSetupPage(c.type);
        recordMainMenu(log);
        if (c.key[0] != 0)
            tap(c.key);
        else
            choose(c.item);
        // Whatever follows a soft key on a page still shown sends nothing
        // more; a menu item leaves the keys on.
        if (c.pageStays) {
            ASSERT_TRUE(homeShown(1));
            EXPECT_EQ(setupPage()->isActive(), c.key[0] == 0);
            if (c.key[0] != 0) {
                for (const char* key : {"f1", "f2", "f5", "enter", "down", "enter"}) tap(key);
                EXPECT_TRUE(homeShown(1));
            }
        }
        const std::vector<Sent> sent = log.events();
        restoreMainMenu();
        EXPECT_EQ(sent, c.events);
        EXPECT_EQ(homeShown(1), c.pageStays);
    }
}

// A menu item does not close the page's keys: until the main menu replaces
// the page, another item or a soft key still acts.
TEST_F(SetupTest, AMenuItemLeavesThePageKeysOn) {
    EventLog log;
    toSetupPage(kUser);
    recordMainMenu(log);
    choose(SetupPage::ItemLanguage);
    ASSERT_TRUE(homeShown(1));
    EXPECT_TRUE(setupPage()->isActive());
    choose(SetupPage::ItemLanguage);
    tap("f5");
    const std::vector<Sent> sent = log.events();
    restoreMainMenu();
    EXPECT_EQ(sent, (std::vector<Sent>{option(5), option(5), Sent{EvMoxUiEditAsset::Id}}));
}

// A user who stopped being a supervisor after the page was built: the greyed
// items are still enabled on that page, but choosing one opens nothing.
TEST_F(SetupTest, TheSupervisorsItemsAreCheckedAgainWhenChosen) {
    EventLog log;
    for (int item : {SetupPage::ItemDefaultSettings, SetupPage::ItemDateTime}) {
        SCOPED_TRACE(item);
        toSetupPage(kSupervisor);
        setUserType(kUser);
        recordMainMenu(log);
        choose(item);
        const std::vector<Sent> sent = log.events();
        restoreMainMenu();
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(homeShown(1)) << "no window opened";
        EXPECT_TRUE(setupPage()->isActive()) << "the other items still work";
    }
}

// The four home pages are turned by the arrow keys alone, through the menus
// of the setup, data and users pages: a menu item that opens no submenu
// hands Right on to the notebook as it does Left.
TEST_F(SetupTest, TheArrowKeysTurnEveryHomePage) {
    toSetupPage(kUser);
    for (int page : {2, 3}) {
        tap("right");
        EXPECT_TRUE(runUntil([&] { return homeShown(page); }, 2000)) << page;
    }
    tap("right");
    runFor(200);
    EXPECT_TRUE(homeShown(3)) << "the last page stays";
    for (int page : {2, 1, 0}) {
        tap("left");
        EXPECT_TRUE(runUntil([&] { return homeShown(page); }, 2000)) << page;
    }
}

// ---- looks -----------------------------------------------------------------------------

TEST_F(SetupTest, TheSetupPageLooksAsDrawn) {
    toSetupPage(kUser);
    tap("down");  // the highlight on Language
    runFor(100);
    expectMatchesReference("screens_setup_menu", PegRect(0, 0, 319, 239));
}

}  // namespace
}  // namespace setuptest

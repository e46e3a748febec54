// How the data page looks and what its help text says: the menu, the help
// text that follows the highlighted entry while the page is current, and
// the page as the display shows it.
#include <gtest/gtest.h>

#include "tests/screens/transfer/TransferFixture.h"

namespace transfertest {
namespace {

TEST_F(TransferTest, ThePageAsItShows) {
    openDataPage();
    EXPECT_EQ(mode(), Page::ModeNone);
    EXPECT_EQ(popUpState(), Page::PopUpNone);
    for (int id : {528, 379, 378, 377}) EXPECT_TRUE(onScreen(text(id))) << id;
    EXPECT_EQ(help(), text(380));
    EXPECT_FALSE(fieldShown());
    EXPECT_FALSE(listShown());
    for (int item : {1, 2, 3, 4}) EXPECT_TRUE(entryEnabled(item)) << item;
    expectMatchesReference("screens_data_transfer", PegRect(0, 0, 319, 239));
}

// The help timer runs only while the page is current with no operation
// open: the backup help while Backup To USB is highlighted, the general
// text again once another entry is.
TEST_F(TransferTest, TheHelpTextFollowsTheHighlight) {
    openDataPage();
    {
        PegLockGuard lock;
        EXPECT_TRUE(page()->isHelpTimerRunning());
    }
    EXPECT_EQ(highlighted(), Page::ItemViewResults);
    runFor(300);
    EXPECT_EQ(help(), text(380));
    for (int i = 0; i < 3; ++i) tap("down");
    EXPECT_EQ(highlighted(), Page::ItemBackup);
    runFor(300);
    EXPECT_EQ(help(), text(381));
    tap("up");
    runFor(300);
    EXPECT_EQ(help(), text(380));
    tap("down");
    runFor(300);
    EXPECT_EQ(help(), text(381));
    // Another page: the timer stops and the general text is back.
    tap("left");
    EXPECT_TRUE(homeShown(1));
    {
        PegLockGuard lock;
        EXPECT_FALSE(page()->isHelpTimerRunning());
    }
    EXPECT_EQ(help(), text(380));
    // Choosing Backup stops it too; Esc brings it back.
    tap("right");
    runFor(300);
    EXPECT_TRUE(homeShown(2));
    choose(Page::ItemBackup);
    {
        PegLockGuard lock;
        EXPECT_FALSE(page()->isHelpTimerRunning());
    }
    EXPECT_EQ(help(), text(384));
    tap("esc");
    {
        PegLockGuard lock;
        EXPECT_TRUE(page()->isHelpTimerRunning());
    }
    EXPECT_EQ(help(), text(380));
    EXPECT_EQ(mode(), Page::ModeNone);
}

// While a name is asked for, the page keeps its keys: the arrows, home and
// TEST do nothing and the name stays; with the menu back, home goes to the
// first page.
TEST_F(TransferTest, KeysWhileANameIsAsked) {
    openDataPage();
    choose(Page::ItemExport);
    typeText("Abc");
    for (const char* k : {"up", "down", "left", "home", "test"}) {
        SCOPED_TRACE(k);
        tap(k);
        EXPECT_TRUE(homeShown(2));
        EXPECT_EQ(mode(), Page::ModeExport);
        EXPECT_EQ(popUp(), "");
        EXPECT_EQ(fieldText(), "Abc");
    }
    tap("esc");
    EXPECT_EQ(mode(), Page::ModeNone);
    EXPECT_FALSE(fieldShown());
    // The menu has the focus again, from its top.
    EXPECT_EQ(highlighted(), Page::ItemViewResults);
    tap("home");
    EXPECT_TRUE(homeShown(0));
}

}  // namespace
}  // namespace transfertest

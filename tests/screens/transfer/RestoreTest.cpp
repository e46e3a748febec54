// Restores by keys from a key image: the key's database files listed in
// name order, the chosen one restored after the overwrite question, the
// event-log row, the database read back with sqlite3 and the main menu
// asked to have a client chosen; each outcome other than success from its
// real cause, with the old database left as it was.
#include <gtest/gtest.h>

#include "screens/VelmorUiClientAddWindow.h"
#include "screens/VelmorUiSelectClientWindow.h"
#include "tests/screens/transfer/TransferFixture.h"

namespace transfertest {
namespace {

const std::string kAssetRows =
    "SELECT AssetIndex, AssetId, LocationIndex, Description FROM Asset ORDER BY AssetIndex;"
    "SELECT ClientIndex, ClientId FROM Client ORDER BY ClientIndex;";

// The log rows of a restore of `name` by `user`, as generalLog and systemLog give them.
std::string restoredRow(const std::string& name, const std::string& user) {
    return "|Restored Asset Database from USB|File Name: " + name + " <--> Restored By: " + user;
}

TEST_F(TransferTest, RestoreTheFileChosenFromTheSortedList) {
    const int group = addGroup("Kettles", grouptest::fourTests());
    addAsset("OLD-1", group);
    const std::string image = makeImage(Kind::Fat16);
    // On the key in this order; listed by name.
    putOnKey(image, otherAssetDatabase(3, "Zeta"), "ZETA.DB");
    const std::string alpha = otherAssetDatabase(5, "Alpha");
    putOnKey(image, alpha, "ALPHA.DB");
    putOnKey(image, otherAssetDatabase(2, "Mid"), "mid.db");
    putOnKey(image, "not a database", "NOTES.TXT");
    putOnKey(image, "SQLite format 3", "B_D.DB");
    plug(image);
    openDataPage();
    const std::string before = db(kAssetRows);

    choose(Page::ItemRestore);
    EXPECT_EQ(mode(), Page::ModeRestore);
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(listShown());
    EXPECT_EQ(help(), text(386));
    EXPECT_EQ(listed(), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    {
        PegLockGuard lock;
        EXPECT_EQ(MoxString(page()->getFoundName(0)), MoxString("zeta")) << "listed as the key holds them";
    }
    // The first of the list, then the question; Esc keeps the database.
    tap("enter");
    tap("enter");
    EXPECT_EQ(popUp(), text(538));
    EXPECT_EQ(popUpTitle(), text(137));
    EXPECT_EQ(popUpState(), Page::ConfirmRestore);
    {
        PegLockGuard lock;
        EXPECT_EQ(page()->getSelectedEntry(), 1);
    }
    EXPECT_FALSE(listOpen()) << "the list stays closed behind the question";
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(popUpState(), Page::PopUpNone);
    EXPECT_FALSE(listOpen());
    EXPECT_EQ(db(kAssetRows), before);
    EXPECT_TRUE(progressSeen.empty());

    // Again, and Enter: restored.
    tap("enter");
    tap("enter");
    EXPECT_EQ(popUp(), text(538));
    tap("enter");
    EXPECT_EQ(progressSeen, std::vector<std::string>{text(389)});
    EXPECT_EQ(popUp(), text(539));
    EXPECT_EQ(popUpTitle(), text(344));
    EXPECT_EQ(popUpState(), Page::Complete);
    const std::string alphaFile = dir + "/other-Alpha.db";
    EXPECT_EQ(db(kAssetRows), testsupport::sqliteQuery(alphaFile, kAssetRows));
    EXPECT_NE(db(kAssetRows).find("Alpha5"), std::string::npos);
    EXPECT_EQ(db("PRAGMA integrity_check;"), "ok\n");
    flushLog();
    const std::string row = restoredRow("alpha", userName());
    EXPECT_EQ(generalLog(), std::vector<std::string>{row});
    EXPECT_EQ(systemLog(), std::vector<std::string>{row});

    // Enter: the main menu has the user choose one of the restored clients.
    tap("enter");
    ASSERT_TRUE(runUntil([this] { return inMenus(MM::SetupMenu) && shown<VelmorUiSelectClientWindow>(); }, 2000));
}

// A backup the page made restores the database as it was; a database
// without clients has the user add one.
TEST_F(TransferTest, ABackupRestoresAndAnEmptyOneAsksForAClient) {
    const int group = addGroup("Kettles", grouptest::fourTests());
    addAsset("KEEP-1", group);
    const std::string image = makeImage(Kind::Fat32);
    putOnKey(image, otherAssetDatabase(1, "Empty", false), "EMPTY.DB");
    plug(image);
    openDataPage();
    choose(Page::ItemBackup);
    enterName("Saved");
    tap("enter");
    const std::string saved = db(kAssetRows);
    addAsset("LATER-1", group);
    ASSERT_NE(db(kAssetRows), saved);

    choose(Page::ItemRestore);
    EXPECT_EQ(listed(), (std::vector<std::string>{"empty", "saved"}));
    tap("enter");
    tap("down");
    tap("enter");
    tap("enter");
    EXPECT_EQ(popUp(), text(539));
    EXPECT_EQ(db(kAssetRows), saved);
    tap("enter");
    ASSERT_TRUE(runUntil([this] { return inMenus(MM::SetupMenu) && shown<VelmorUiSelectClientWindow>(); }, 2000));

    // Back on the data page: the database without clients.
    toMenu(new EvMoxUiBack());
    ASSERT_TRUE(runUntil([this] { return state() == MM::MainMenu && homeShown(1); }, 2000));
    showPage(2);
    ASSERT_NE(page(), nullptr);
    choose(Page::ItemRestore);
    EXPECT_EQ(listed(), (std::vector<std::string>{"empty", "saved"}));
    tap("enter");
    tap("enter");
    tap("enter");
    EXPECT_EQ(popUp(), text(539));
    EXPECT_EQ(db("SELECT COUNT(*) FROM Client; SELECT AssetId FROM Asset;"), "0\nEmpty1\n");
    tap("enter");
    ASSERT_TRUE(runUntil([this] { return inMenus(MM::SetupMenu) && shown<VelmorUiClientAddWindow>(); }, 2000));
}

// The outcomes of a search and a restore other than success, each from its
// cause; the database stays as it was.
TEST_F(TransferTest, SearchAndRestoreFailures) {
    const int group = addGroup("Kettles", grouptest::fourTests());
    addAsset("OLD-1", group);
    const std::string before = db(kAssetRows);
    const std::string empty = makeImage(Kind::Fat12, "empty.img");
    const std::string image = makeImage(Kind::Fat16);
    // Not an asset database: the instrument's event log.
    putOnKey(image, testsupport::readAll(target->root() + kEventLogDb), "LOG.DB");
    const std::string big = otherAssetDatabase(300, "Big");
    putOnKey(image, big, "BIG.DB");
    openDataPage();

    // No key: Esc alone closes; Enter searches again.
    choose(Page::ItemRestore);
    EXPECT_EQ(popUp(), text(391));
    EXPECT_EQ(popUpTitle(), text(342));
    EXPECT_EQ(popUpState(), Page::NoKey);
    tap("enter");
    EXPECT_EQ(popUp(), text(391));
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(mode(), Page::ModeNone);
    choose(Page::ItemRestore);
    plug(empty);
    // The key plugged meanwhile: Enter finds it, with nothing on it.
    tap("enter");
    EXPECT_EQ(popUp(), text(396));
    EXPECT_EQ(popUpTitle(), text(342));
    EXPECT_EQ(popUpState(), Page::NoneFound);
    pull();
    plug(image);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(listed(), (std::vector<std::string>{"big", "log"}));

    // Not an asset database: Enter alone closes.
    tap("enter");
    tap("down");
    tap("enter");
    tap("enter");
    EXPECT_EQ(popUp(), text(394));
    EXPECT_EQ(popUpTitle(), text(345));
    EXPECT_EQ(popUpState(), Page::NotValidDatabase);
    tap("esc");
    EXPECT_EQ(popUp(), text(394));
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(mode(), Page::ModeRestore);
    EXPECT_TRUE(listShown());
    EXPECT_EQ(db(kAssetRows), before);

    // The key pulled in the middle of the copy.
    // The copy reads the key's file a page a request: pulled half-way.
    key->pullAtBlockRequest(static_cast<int>(big.size() / 4096 / 2) + 4);
    tap("enter");
    tap("up");
    tap("enter");
    tap("enter");
    EXPECT_NE(key->pulledAtRequest(), 0);
    EXPECT_EQ(popUp(), text(393));
    EXPECT_EQ(popUpTitle(), text(345));
    EXPECT_EQ(popUpState(), Page::Failure);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(db(kAssetRows), before);
    EXPECT_EQ(db("PRAGMA integrity_check;"), "ok\n");

    // No key at all now: the restore says so.
    tap("enter");
    tap("enter");
    tap("enter");
    EXPECT_EQ(popUp(), text(391));
    EXPECT_EQ(popUpState(), Page::NoKey);
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(mode(), Page::ModeNone);
    EXPECT_FALSE(listShown());
    EXPECT_EQ(db(kAssetRows), before);
    flushLog();
    EXPECT_TRUE(generalLog().empty());
}

}  // namespace
}  // namespace transfertest

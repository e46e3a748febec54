// Who may do what on the data page: restoring only for a supervisor or a
// user with permission bit 1, checked when the action runs as well as when
// the menu is built; the service copy of the event log for everyone; the
// result view.
#include <gtest/gtest.h>

#include "platform/gui/PegKit.h"
#include "screens/VelmorUiSelectAssetWindow.h"
#include "tests/screens/transfer/TransferFixture.h"

namespace transfertest {
namespace {

// A click on the menu entry, as the menu sends it (the disabled entry sends none).
void click(Page* page, int item) {
    PegLockGuard lock;
    PegKit::Post(PegMessage(SignalType(static_cast<uint16_t>(item), PSF_CLICKED), page, static_cast<int16_t>(item)));
}

TEST_F(TransferTest, RestoreOnlyForSupervisorsAndPermissionBitOne) {
    const std::string image = makeImage(Kind::Fat16);
    putOnKey(image, otherAssetDatabase(2, "Other"), "OTHER.DB");
    plug(image);
    struct Case {
        const char* name;
        int type, permissions;
        bool may;
    };
    const Case cases[] = {
        {"a user", 1, 0, false},
        {"a user with permission bit 0 alone", 1, 1, false},
        {"a user with permission bit 1", 1, 2, true},
        {"a supervisor", 2, 0, true},
    };
    const std::string before = db("SELECT AssetId FROM Asset;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUser(c.type, c.permissions);
        openDataPage();
        EXPECT_EQ(entryEnabled(Page::ItemRestore), c.may);
        for (int item : {Page::ItemBackup, Page::ItemExport, Page::ItemViewResults}) EXPECT_TRUE(entryEnabled(item));
        if (!c.may) {
            // Down passes over the disabled entry.
            tap("down");
            EXPECT_EQ(highlighted(), Page::ItemExport);
            tap("down");
            EXPECT_EQ(highlighted(), Page::ItemBackup);
            tap("enter");
            EXPECT_EQ(mode(), Page::ModeBackup);
            tap("esc");
            // A click on it all the same is refused: no search.
            click(page(), Page::ItemRestore);
            runFor(100);
            EXPECT_EQ(mode(), Page::ModeNone);
            EXPECT_EQ(popUp(), "");
            EXPECT_FALSE(listShown());
        } else {
            choose(Page::ItemRestore);
            EXPECT_EQ(listed(), std::vector<std::string>{"other"});
            tap("esc");
            EXPECT_EQ(mode(), Page::ModeNone);
        }
    }
    EXPECT_EQ(db("SELECT AssetId FROM Asset;"), before);
}

// The right is read again when the action runs: a page built for a
// supervisor refuses the restore once the user is no longer one.
TEST_F(TransferTest, TheRightIsCheckedWhenTheRestoreRuns) {
    const std::string image = makeImage(Kind::Fat16);
    putOnKey(image, otherAssetDatabase(2, "Other"), "OTHER.DB");
    plug(image);
    openDataPage();
    const std::string before = db("SELECT AssetId FROM Asset;");
    choose(Page::ItemRestore);
    tap("enter");
    tap("enter");
    ASSERT_EQ(popUp(), text(538));
    setUser(1, 0);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(popUpState(), Page::PopUpNone);
    EXPECT_TRUE(progressSeen.empty());
    EXPECT_EQ(db("SELECT AssetId FROM Asset;"), before);
    // Nor does a new search start.
    tap("esc");
    EXPECT_EQ(mode(), Page::ModeNone);
    ASSERT_TRUE(entryEnabled(Page::ItemRestore)) << "the menu was built for the supervisor";
    choose(Page::ItemRestore);
    EXPECT_EQ(mode(), Page::ModeNone);
    EXPECT_FALSE(listShown());
    EXPECT_EQ(popUp(), "");
    flushLog();
    EXPECT_TRUE(generalLog().empty());
}

// TEST with "eventlog" in the name field copies the event log to the key:
// after the serial number and model in backup mode, alone in export mode;
// for every user. The name typed for an operation is the whole name: what
// an earlier one left in the field does not run into it.
TEST_F(TransferTest, TheEventLogCopy) {
    const std::string first = makeImage(Kind::Fat16, "first.img");
    const std::string second = makeImage(Kind::Fat12, "second.img");
    db("UPDATE CurrentParameters SET Value = 'x' WHERE ROWID IN (3, 4);");
    plug(first);
    // A user without any right, who typed a name for an export and left it.
    setUser(1, 0);
    openDataPage();
    choose(Page::ItemExport);
    typeText("Exp1");
    tap("esc");
    ASSERT_EQ(mode(), Page::ModeNone);

    // Backup mode: another name is no copy; "eventlog" is.
    choose(Page::ItemBackup);
    EXPECT_EQ(fieldText(), "");
    typeText("eventlo");
    tap("test");
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(progressSeen.empty());
    typeText("g");
    EXPECT_EQ(fieldText(), "eventlog");
    tap("test");
    EXPECT_EQ(progressSeen, std::vector<std::string>{text(387)});
    EXPECT_EQ(popUp(), text(539));
    EXPECT_EQ(fieldText(), "");
    tap("enter");
    EXPECT_EQ(mode(), Page::ModeNone);
    EXPECT_EQ(keyNames(first), std::vector<std::string>{"EVENTLOG.DB"});
    flushLog();
    const std::string count = "SELECT COUNT(*) > 0 FROM GeneralLog; PRAGMA integrity_check;";
    EXPECT_EQ(sqliteOnKey(first, "EVENTLOG.DB", count), "1\nok\n");
    MoxIdentification& id = MoxIdentification::getInstance();
    EXPECT_EQ(db("SELECT Value FROM CurrentParameters WHERE ROWID IN (3, 4);"),
              std::string(id.getSerialNumber()) + "\n" + id.getModelVariant() + "\n");

    // Export mode: the copy alone.
    db("UPDATE CurrentParameters SET Value = 'x' WHERE ROWID IN (3, 4);");
    pull();
    plug(second);
    choose(Page::ItemExport);
    typeText("eventlog");
    tap("test");
    EXPECT_EQ(progressSeen.back(), text(388));
    EXPECT_EQ(popUp(), text(539));
    tap("enter");
    EXPECT_EQ(keyNames(second), std::vector<std::string>{"EVENTLOG.DB"});
    EXPECT_EQ(sqliteOnKey(second, "EVENTLOG.DB", count), "1\nok\n");
    EXPECT_EQ(db("SELECT Value FROM CurrentParameters WHERE ROWID IN (3, 4);"), "x\nx\n");
}

// View Results hands over to the main menu's result view, once; back from
// it the data page is shown again.
TEST_F(TransferTest, ViewResults) {
    openDataPage();
    choose(Page::ItemViewResults);
    ASSERT_TRUE(runUntil([this] { return inMenus(MM::SelectAsset) && shown<VelmorUiSelectAssetWindow>(); }, 2000));
    toMenu(new EvMoxUiBack());
    ASSERT_TRUE(runUntil([this] { return state() == MM::MainMenu && homeShown(2); }, 2000));
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(mode(), Page::ModeNone);

    // A page that has handed over sends nothing more.
    uitest::Recorder slow;
    {
        PegLockGuard lock;
        page()->setController(&slow);
    }
    tap("enter");
    tap("enter");
    EXPECT_EQ(slow.take(), std::vector<int>{EvMoxUiSelectAsset::Id});
    {
        PegLockGuard lock;
        EXPECT_FALSE(page()->isActive());
        page()->setController(menu());
    }
}

}  // namespace
}  // namespace transfertest

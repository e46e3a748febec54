// Backups and CSV exports by keys onto a key image: what lands on the key
// (read with mtools, sqlite3 and Python's csv module), the name rule, and
// the pop-up of each outcome with the cause that brings it.
#include <gtest/gtest.h>

#include "storage/MoxAssetCache.h"
#include "tests/screens/transfer/TransferFixture.h"

namespace transfertest {
namespace {

// A backup taken by keys is the asset database, serial number and model
// included; the same name again is refused with the name kept for another try.
TEST_F(TransferTest, BackupToTheKey) {
    const int group = addGroup("Kettles", grouptest::fourTests());
    const int asset = addAsset("K-17", group);
    storeResult(asset, menutest::utcSeconds(2026, 1, 1), {{StoredBond, "0.05", 1, 2, 0.5}});
    const std::string image = makeImage(Kind::Fat16);
    plug(image);
    openDataPage();

    choose(Page::ItemBackup);
    EXPECT_EQ(mode(), Page::ModeBackup);
    EXPECT_TRUE(fieldShown());
    EXPECT_EQ(help(), text(384));
    EXPECT_TRUE(onScreen(text(540)));
    enterName("Backup01");
    EXPECT_EQ(progressSeen, std::vector<std::string>{text(387)});
    EXPECT_EQ(popUp(), text(539));
    EXPECT_EQ(popUpTitle(), text(344));
    EXPECT_EQ(popUpState(), Page::Complete);
    // Esc does not close it; Enter goes back to the menu.
    tap("esc");
    EXPECT_EQ(popUpState(), Page::Complete);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(popUpState(), Page::PopUpNone);
    EXPECT_EQ(mode(), Page::ModeNone);
    EXPECT_FALSE(fieldShown());
    EXPECT_EQ(help(), text(380));

    EXPECT_EQ(keyNames(image), std::vector<std::string>{"BACKUP01.DB"});
    const std::string rows =
        "SELECT AssetIndex, AssetId, LocationIndex, TestGroupIndex FROM Asset ORDER BY AssetIndex;"
        "SELECT TestResultIndex, AssetIndex, DateTime FROM TestResult ORDER BY TestResultIndex;"
        "SELECT TestGroupIndex, TestGroupId FROM TestGroup ORDER BY TestGroupIndex;"
        "SELECT Name, Value FROM CurrentParameters ORDER BY ROWID;";
    const std::string onInstrument = db(rows);
    EXPECT_NE(onInstrument.find("K-17"), std::string::npos);
    EXPECT_EQ(sqliteOnKey(image, "BACKUP01.DB", rows), onInstrument);
    // The instrument's serial number and model went into the copy.
    MoxIdentification& id = MoxIdentification::getInstance();
    EXPECT_EQ(sqliteOnKey(image, "BACKUP01.DB", "SELECT Value FROM CurrentParameters WHERE ROWID IN (3, 4);"),
              std::string(id.getSerialNumber()) + "\n" + id.getModelVariant() + "\n");
    EXPECT_EQ(sqliteOnKey(image, "BACKUP01.DB", "PRAGMA integrity_check;"), "ok\n");

    // A new backup asks for its own name: the field starts empty, and what
    // is typed is the whole name. The same name again: the file exists;
    // Enter keeps the name for another try.
    choose(Page::ItemBackup);
    EXPECT_EQ(fieldText(), "");
    typeText("Backup01");
    EXPECT_EQ(fieldText(), "Backup01");
    tap("enter");
    EXPECT_EQ(popUp(), text(392));
    EXPECT_EQ(popUpTitle(), text(342));
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(mode(), Page::ModeBackup);
    EXPECT_EQ(fieldText(), "Backup01");
    tap("backspace");
    enterName("2");
    EXPECT_EQ(popUp(), text(539));
    tap("enter");
    EXPECT_EQ(keyNames(image), (std::vector<std::string>{"BACKUP01.DB", "BACKUP02.DB"}));
    std::string out;
    EXPECT_EQ(testsupport::fsckImage(image, &out), 0) << out;
}

// The name is 1 to 8 ASCII letters or digits: anything else empties the
// field and touches nothing; a ninth character cannot be typed.
TEST_F(TransferTest, TheNameRule) {
    const std::string image = makeImage(Kind::Fat12);
    plug(image);
    openDataPage();
    choose(Page::ItemBackup);
    struct Case {
        const char* typed;
        const char* held;  // what the field holds before Enter
        bool taken;
    };
    const Case cases[] = {
        {"abc_1", "abc_1", false},
        {"abc-1", "abc-1", false},
        {"a.b", "a.b", false},
        {"x y", "x y", false},
        {"", "", false},
        {"\xC3\xBC"
         "ber",
         "\xC3\xBC"
         "ber",
         false},
        {"ABCDEFGHI", "ABCDEFGH", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        typeText(c.typed);
        EXPECT_EQ(fieldText(), c.held);
        tap("enter");
        if (!c.taken) {
            EXPECT_EQ(fieldText(), "");
            EXPECT_EQ(popUp(), "");
            EXPECT_EQ(popUpState(), Page::PopUpNone);
            EXPECT_EQ(mode(), Page::ModeBackup);
            EXPECT_TRUE(keyNames(image).empty());
        } else {
            EXPECT_EQ(popUp(), text(539));
            tap("enter");
            EXPECT_EQ(keyNames(image), std::vector<std::string>{"ABCDEFGH.DB"});
        }
    }
    EXPECT_TRUE(progressSeen.size() == 1);
}

// The results exported as a CSV file that a spreadsheet reads: one line a
// result after the header.
TEST_F(TransferTest, ExportResultsToTheKey) {
    const int group = addGroup("Kettles", grouptest::fourTests());
    const int a = addAsset("K-1", group);
    const int b = addAsset("Say \"5%\"", group);
    storeResult(a, menutest::utcSeconds(2026, 2, 3), {{StoredBond, "0.05", 1, 2, 0.5}});
    storeResult(b, menutest::utcSeconds(2026, 2, 4), {{StoredBond, "0.07", 1, 2, 0.5}});
    db("UPDATE CurrentParameters SET Value = 'unchanged' WHERE ROWID IN (3, 4);");
    const std::string image = makeImage(Kind::Fat32);
    plug(image);
    openDataPage();
    choose(Page::ItemExport);
    EXPECT_EQ(mode(), Page::ModeExport);
    EXPECT_EQ(help(), text(385));
    enterName("Results");
    EXPECT_EQ(progressSeen, std::vector<std::string>{text(388)});
    EXPECT_EQ(popUp(), text(539));
    tap("enter");
    EXPECT_EQ(mode(), Page::ModeNone);
    EXPECT_EQ(keyNames(image), std::vector<std::string>{"RESULTS.CSV"});
    std::string bytes;
    ASSERT_TRUE(keyFile(image, "RESULTS.CSV", &bytes));
    const auto records = csvRecords(bytes);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_GT(records[0].size(), 100u);
    for (size_t r = 1; r < records.size(); ++r) EXPECT_EQ(records[r].size(), records[0].size()) << r;
    auto holds = [&](const std::string& value) {
        for (size_t r = 1; r < records.size(); ++r)
            for (const std::string& field : records[r])
                if (field == value) return true;
        return false;
    };
    EXPECT_TRUE(holds("K-1"));
    EXPECT_TRUE(holds("Say \"5%\""));
    // An export writes nothing into the database.
    EXPECT_EQ(db("SELECT Value FROM CurrentParameters WHERE ROWID IN (3, 4);"), "unchanged\nunchanged\n");
    // The same name again: the file exists.
    choose(Page::ItemExport);
    enterName("Results");
    EXPECT_EQ(popUp(), text(392));
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(mode(), Page::ModeNone);
    EXPECT_FALSE(fieldShown());
}

// Each outcome of a backup or export other than success, from its real
// cause: its pop-up, and Enter back to the name (kept) or Esc to the menu.
// The bytes free on an image, as mdir counts them.
long long bytesFree(const std::string& image) {
    std::string out;
    testsupport::runCommand("mdir -i " + testsupport::shellQuoted(image) + " ::/", &out);
    const size_t at = out.find(" bytes free");
    if (at == std::string::npos) return -1;
    size_t start = out.rfind('\n', at);
    std::string digits;
    for (size_t i = start == std::string::npos ? 0 : start + 1; i < at; ++i)
        if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    return digits.empty() ? -1 : std::stoll(digits);
}

TEST_F(TransferTest, BackupAndExportFailures) {
    struct Case {
        const char* name;
        int item;
        const char* keyState;  // "none", "read-only", "pulled", "full"
        int message, title, state;
    };
    const Case cases[] = {
        {"backup without a key", Page::ItemBackup, "none", 391, 342, Page::NoKey},
        {"export without a key", Page::ItemExport, "none", 391, 342, Page::NoKey},
        {"backup to a write-protected key", Page::ItemBackup, "read-only", 393, 345, Page::Failure},
        {"export to a write-protected key", Page::ItemExport, "read-only", 393, 345, Page::Failure},
        {"backup with the key pulled during the copy", Page::ItemBackup, "pulled", 393, 345, Page::Failure},
        {"backup to a full key", Page::ItemBackup, "full", 393, 345, Page::Failure},
    };
    const std::string image = makeImage(Kind::Fat16);
    // A key with room for half the database.
    const std::string full = makeImage(Kind::Fat12, "full.img");
    const long long room = bytesFree(full);
    const long long size = static_cast<long long>(testsupport::readAll(target->root() + kAssetDb).size());
    ASSERT_GT(room, size);
    putOnKey(full, std::string(static_cast<size_t>(room - size / 2), 'f'), "FILL.BIN");
    openDataPage();
    const std::string before = db("SELECT COUNT(*) FROM Asset;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.keyState) == "read-only") plug(image, false);
        if (std::string(c.keyState) == "full") plug(full);
        if (std::string(c.keyState) == "pulled") {
            plug(image);
            key->pullAtBlockRequest(6);
        }
        choose(c.item);
        enterName("Copy1");
        EXPECT_EQ(popUp(), text(c.message));
        EXPECT_EQ(popUpTitle(), text(c.title));
        EXPECT_EQ(popUpState(), c.state);
        if (std::string(c.keyState) == "pulled") {
            EXPECT_NE(key->pulledAtRequest(), 0);
        }
        // Enter: back to the name, kept.
        tap("enter");
        EXPECT_EQ(popUp(), "");
        EXPECT_EQ(popUpState(), Page::PopUpNone);
        EXPECT_EQ(mode(), c.item == Page::ItemBackup ? Page::ModeBackup : Page::ModeExport);
        EXPECT_EQ(fieldText(), "Copy1");
        // Once more (one Enter retries), then Esc: back to the menu.
        tap("enter");
        EXPECT_NE(popUp(), "");
        tap("esc");
        EXPECT_EQ(popUp(), "");
        EXPECT_EQ(mode(), Page::ModeNone);
        EXPECT_FALSE(fieldShown());
        if (key->plugged()) pull();
        EXPECT_TRUE(keyNames(image).empty()) << "no half copy stays on the key";
        EXPECT_EQ(keyNames(full), std::vector<std::string>{"FILL.BIN"});
    }
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset;"), before);
}

// After a failed backup or export the name field is back in edit mode:
// one Enter retries, as the first one did. With the key plugged in now the
// retry goes through; a second failure reopens its pop-up at once.
TEST_F(TransferTest, OneEnterRetriesAfterAFailure) {
    const std::string image = makeImage(Kind::Fat16);
    openDataPage();
    for (int item : {Page::ItemBackup, Page::ItemExport}) {
        SCOPED_TRACE(item == Page::ItemBackup ? "backup" : "export");
        choose(item);
        enterName("Retry1");
        EXPECT_EQ(popUp(), text(391));
        tap("enter");
        EXPECT_EQ(popUp(), "");
        EXPECT_EQ(fieldText(), "Retry1");
        // Still no key: the one Enter fails again.
        tap("enter");
        EXPECT_EQ(popUp(), text(391));
        EXPECT_EQ(popUpState(), Page::NoKey);
        tap("enter");
        plug(image);
        tap("enter");
        EXPECT_EQ(popUp(), text(539));
        EXPECT_EQ(popUpState(), Page::Complete);
        tap("enter");
        EXPECT_EQ(mode(), Page::ModeNone);
        pull();
    }
    EXPECT_EQ(keyNames(image), (std::vector<std::string>{"RETRY1.DB", "RETRY1.CSV"}));
}

}  // namespace
}  // namespace transfertest

// Restores: a database put on the key by another computer is listed and
// restored, and the database manager goes on with it; a file that is not an
// asset database, one cut short and a key pulled in the middle of the copy
// leave the old database in place byte for byte, with its safety copy kept.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/vfs/Vfs.h"
#include "storage/MoxDatabaseManager.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/usbkey/UsbKeyFixture.h"

namespace usbkeytest {
namespace {

const std::string kSafetyCopy = std::string(kAssetFile) + ".backup";
const std::string kIncoming = std::string(kAssetFile) + ".restore";

class KeyRestore : public UsbKeyTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(KeyRestore, AFileFromTheHostIsListedAndRestored) {
    const std::string image = makeImage(GetParam());
    const std::string other = otherAssetDatabase(50, "R");
    toolWrite(image, other, "FROMPC.DB");
    plug(image);
    startDriver();
    // The asset file's own permissions, not those the key's file system gives, stay.
    std::filesystem::permissions(host(kAssetFile),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto permissions = std::filesystem::status(host(kAssetFile)).permissions();
    char names[Driver::kListBufferSize];
    ASSERT_EQ(driver().listDatabaseFiles(names), Driver::Done);
    EXPECT_EQ(slots(names), std::vector<std::string>{"frompc"});
    ASSERT_EQ(driver().restoreAssetDatabase(MoxString("FromPC")), Driver::Done);
    EXPECT_EQ(beeps.load(), 1);
    EXPECT_TRUE(hostBytes(kAssetFile) == other);
    EXPECT_EQ(std::filesystem::status(host(kAssetFile)).permissions(), permissions);
    EXPECT_EQ(permissions, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(hostExists(kSafetyCopy));
    EXPECT_FALSE(hostExists(kIncoming));
    EXPECT_TRUE(keyReadOnly());
    // The manager reads and writes the restored file.
    EXPECT_EQ(assetIdThroughManager(7), "R7");
    EXPECT_EQ(assetIdThroughManager(100), "");
    ASSERT_EQ(MoxDatabaseManager::getInstance().execSql(
                  MoxString("INSERT INTO Asset (AssetId, LocationIndex) VALUES ('after', 2);"), DatabaseAsset),
              0);
    EXPECT_EQ(sqlite(kAssetFile, "SELECT COUNT(*) FROM Asset; PRAGMA integrity_check;"), "51\nok\n");
    // The key's file is as it was.
    std::string onKey;
    ASSERT_TRUE(toolRead(image, "FROMPC.DB", &onKey));
    EXPECT_TRUE(onKey == other);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyRestore, ::testing::ValuesIn(kAllKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return kindName(info.param); });

// A restore that must not take: what is on the key (or happens to it), and
// the result.
struct BadRestore {
    const char* name;
    std::function<std::string(UsbKeyTest&)> keyFile;  // the bytes of BAD.DB
    bool pullDuringCopy;
    int result;
    // Refused before it takes the asset file's place: the asset file is
    // never written (the manager's refusals come after the rename).
    bool assetFileUntouched = true;
};

void PrintTo(const BadRestore& b, std::ostream* os) {
    *os << b.name;
}

class KeyBadRestores : public UsbKeyTest, public ::testing::WithParamInterface<BadRestore> {
public:
    std::string other() { return otherAssetDatabase(300, "X"); }
    std::string otherFile(const std::string& sql) {
        otherAssetDatabase(10, "S");
        const std::string file = dir + "/other-S.db";
        testsupport::sqliteQuery(file, sql);
        return testsupport::readAll(file);
    }
    // An SQLite file holding nothing but an asset database's first Schema row.
    std::string schemaOnly() {
        const std::string file = dir + "/schema-only.db";
        std::filesystem::remove(file);
        testsupport::sqliteQuery(file,
                                 "CREATE TABLE Schema (Name TEXT, Value TEXT); INSERT INTO Schema VALUES "
                                 "('Database', 'asset');");
        return testsupport::readAll(file);
    }
};

const BadRestore kBadRestores[] = {
    {"another database of the instrument",
     [](UsbKeyTest& t) {
         return static_cast<KeyBadRestores&>(t).otherFile("UPDATE Schema SET Value = 'configuration' WHERE ROWID = 1;");
     },
     false, Driver::NotAssetDatabase},
    {"an SQLite file without the Schema table",
     [](UsbKeyTest& t) { return static_cast<KeyBadRestores&>(t).otherFile("DROP TABLE Schema; VACUUM;"); }, false,
     Driver::NotAssetDatabase},
    // Files SQLite finds whole and that call themselves asset databases, but
    // that the database manager refuses.
    {"a newer version of the schema",
     [](UsbKeyTest& t) {
         return static_cast<KeyBadRestores&>(t).otherFile("UPDATE Schema SET Value = '1.06' WHERE Name = 'Version';");
     },
     false, Driver::NotAssetDatabase, false},
    {"only the Schema table", [](UsbKeyTest& t) { return static_cast<KeyBadRestores&>(t).schemaOnly(); }, false,
     Driver::NotAssetDatabase, false},
    // Triggers and views of its own would change what the instrument's SQL does.
    {"a trigger of its own",
     [](UsbKeyTest& t) {
         return static_cast<KeyBadRestores&>(t).otherFile(
             "CREATE TRIGGER t AFTER INSERT ON TestResult BEGIN DELETE FROM TestResult WHERE TestResultIndex <> "
             "new.TestResultIndex; END;");
     },
     false, Driver::NotAssetDatabase},
    {"a view of its own",
     [](UsbKeyTest& t) {
         return static_cast<KeyBadRestores&>(t).otherFile("CREATE VIEW v AS SELECT AssetId FROM Asset;");
     },
     false, Driver::NotAssetDatabase},
    {"an index that does not match its table",
     [](UsbKeyTest& t) {
         return static_cast<KeyBadRestores&>(t).otherFile(
             "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE INDEX AssetId_Idx ON Asset "
             "(Description)' WHERE name = 'AssetId_Idx';");
     },
     false, Driver::NotAssetDatabase},
    {"not SQLite at all", [](UsbKeyTest&) { return pattern(50000, 21); }, false, Driver::NotAssetDatabase},
    {"an empty file", [](UsbKeyTest&) { return std::string(); }, false, Driver::NotAssetDatabase},
    {"cut to half",
     [](UsbKeyTest& t) {
         std::string s = static_cast<KeyBadRestores&>(t).other();
         return s.substr(0, s.size() / 2);
     },
     false, Driver::NotAssetDatabase},
    {"cut to its first page", [](UsbKeyTest& t) { return static_cast<KeyBadRestores&>(t).other().substr(0, 4096); },
     false, Driver::NotAssetDatabase},
    {"pages spoilt in the middle",
     [](UsbKeyTest& t) {
         std::string s = static_cast<KeyBadRestores&>(t).other();
         const std::string junk = pattern(8192, 22);
         s.replace(s.size() / 2, junk.size(), junk);
         return s;
     },
     false, Driver::NotAssetDatabase},
    {"a good file and the key pulled during its copy",
     [](UsbKeyTest& t) { return static_cast<KeyBadRestores&>(t).other(); }, true, Driver::Failure},
};

TEST_P(KeyBadRestores, LeaveTheOldDatabaseAndItsSafetyCopy) {
    const BadRestore& c = GetParam();
    const std::string image = makeImage(Kind::Fat16);
    const std::string bytes = c.keyFile(*this);
    toolWrite(image, bytes, "BAD.DB");
    const std::string before = hostBytes(kAssetFile);
    plug(image);
    startDriver();
    struct stat old;
    ASSERT_EQ(::stat(host(kAssetFile).c_str(), &old), 0);
    if (c.pullDuringCopy) {
        // The copy reads the key's file a page a request: pulled after half of it.
        key->pullAtBlockRequest(static_cast<int>(bytes.size() / 4096 / 2) + 4);
    }
    EXPECT_EQ(driver().restoreAssetDatabase(MoxString("bad")), c.result);
    if (c.assetFileUntouched) {
        struct stat now;
        ASSERT_EQ(::stat(host(kAssetFile).c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_TRUE(now.st_mtim.tv_sec == old.st_mtim.tv_sec && now.st_mtim.tv_nsec == old.st_mtim.tv_nsec)
            << "the asset file was written";
    }
    if (c.pullDuringCopy) {
        EXPECT_NE(key->pulledAtRequest(), 0);
        EXPECT_TRUE(keyUnmountedSoon());
    } else {
        EXPECT_TRUE(keyReadOnly());
    }
    EXPECT_TRUE(hostBytes(kAssetFile) == before);
    ASSERT_TRUE(hostExists(kSafetyCopy));
    EXPECT_TRUE(hostBytes(kSafetyCopy) == before);
    EXPECT_FALSE(hostExists(kIncoming));
    // The manager goes on with the old database.
    EXPECT_EQ(assetIdThroughManager(600), "A000600");
    EXPECT_EQ(sqlite(kAssetFile, "PRAGMA integrity_check;"), "ok\n");
    // A good file restores afterwards, and the safety copy goes with the success.
    if (c.pullDuringCopy) plug(image);
    toolWrite(image, otherAssetDatabase(5, "G"), "GOOD.DB");
    ASSERT_EQ(driver().restoreAssetDatabase(MoxString("good")), Driver::Done);
    EXPECT_EQ(assetIdThroughManager(5), "G5");
    EXPECT_FALSE(hostExists(kSafetyCopy));
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyBadRestores, ::testing::ValuesIn(kBadRestores), testsupport::CaseName());

using KeyRestoreOlder = UsbKeyTest;

// A backup made by earlier firmware (schema 1.04) is restored and upgraded to
// the schema of this one before the restore reports it done.
TEST_F(KeyRestoreOlder, IsUpgradedByTheManager) {
    const std::string image = makeImage(Kind::Fat16);
    otherAssetDatabase(20, "O");
    const std::string file = dir + "/other-O.db";
    testsupport::sqliteQuery(file,
                             "ALTER TABLE Client DROP COLUMN PrintDate; ALTER TABLE Client DROP COLUMN PrintNextDate; "
                             "ALTER TABLE TestResult DROP COLUMN LicenceNumber; "
                             "UPDATE Schema SET Value = '1.04' WHERE Name = 'Version'; VACUUM;");
    toolWrite(image, testsupport::readAll(file), "OLDER.DB");
    plug(image);
    startDriver();
    // The manager has checked the schema of the database in place already.
    ASSERT_EQ(assetIdThroughManager(600), "A000600");
    ASSERT_EQ(driver().restoreAssetDatabase(MoxString("older")), Driver::Done);
    EXPECT_FALSE(hostExists(kSafetyCopy));
    EXPECT_EQ(sqlite(kAssetFile, "SELECT Value FROM Schema WHERE Name = 'Version';"), "1.05\n");
    // The newest schema's columns, through the manager.
    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    EXPECT_EQ(manager.execSql(MoxString("UPDATE Client SET PrintDate = 2, PrintNextDate = 3;"), DatabaseAsset), 0);
    EXPECT_EQ(manager.execSql(MoxString("UPDATE TestResult SET LicenceNumber = 'L1';"), DatabaseAsset), 0);
    EXPECT_EQ(assetIdThroughManager(20), "O20");
}

using KeyRestoreWal = UsbKeyTest;

// A file a computer left in WAL mode: restored, and nothing SQLite made
// beside it while it was checked stays behind.
TEST_F(KeyRestoreWal, LeavesNothingBeside) {
    const std::string image = makeImage(Kind::Fat16);
    otherAssetDatabase(10, "W");
    const std::string file = dir + "/other-W.db";
    testsupport::sqliteQuery(file, "PRAGMA journal_mode=WAL;");
    toolWrite(image, testsupport::readAll(file), "WAL.DB");
    plug(image);
    startDriver();
    ASSERT_EQ(driver().restoreAssetDatabase(MoxString("wal")), Driver::Done);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(hostExists(kIncoming + suffix)) << suffix;
    EXPECT_EQ(assetIdThroughManager(10), "W10");
    EXPECT_EQ(MoxDatabaseManager::getInstance().execSql(
                  MoxString("INSERT INTO Asset (AssetId, LocationIndex) VALUES ('after', 2);"), DatabaseAsset),
              0);
}

using KeyRestoreMissing = UsbKeyTest;

TEST_F(KeyRestoreMissing, AFileNotOnTheKeyGivesFourAndTouchesNothing) {
    const std::string image = makeImage(Kind::Fat12);
    toolWrite(image, otherAssetDatabase(5, "G"), "GOOD.DB");
    const std::string before = hostBytes(kAssetFile);
    plug(image);
    startDriver();
    EXPECT_EQ(driver().restoreAssetDatabase(MoxString("nothere")), Driver::Failure);
    EXPECT_TRUE(hostBytes(kAssetFile) == before);
    EXPECT_FALSE(hostExists(kSafetyCopy));
    EXPECT_FALSE(hostExists(kIncoming));
    EXPECT_EQ(beeps.load(), 0);
    EXPECT_TRUE(keyReadOnly());
}

}  // namespace
}  // namespace usbkeytest

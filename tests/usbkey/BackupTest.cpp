// Backups of the asset database, copies of other files and the CSV file on
// the key: what the host's tools find on the image afterwards, names that
// exist or are refused, the key left read-only after every operation, a key
// pulled in the middle of a backup and a backup while the database is written.
#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/vfs/Vfs.h"
#include "storage/MoxDatabaseManager.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/usbkey/UsbKeyFixture.h"

namespace usbkeytest {
namespace {

// ---- a backup on each kind of FAT -------------------------------------------------

class KeyBackup : public UsbKeyTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(KeyBackup, TheHostsToolsReadBackTheAssetDatabase) {
    const std::string image = makeImage(GetParam());
    toolWrite(image, "a file of another system", "README.TXT");
    plug(image);
    startDriver();
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("Save1")), Driver::Done);
    EXPECT_EQ(beeps.load(), 1);
    EXPECT_TRUE(keyReadOnly());
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    std::string copy;
    ASSERT_TRUE(toolRead(image, "SAVE1.DB", &copy));
    EXPECT_TRUE(copy == hostBytes(kAssetFile)) << copy.size() << " bytes on the key";
    ASSERT_TRUE(toolRead(image, "README.TXT", &copy));
    EXPECT_EQ(copy, "a file of another system");
    // The instrument goes on with its database.
    EXPECT_EQ(assetIdThroughManager(5), "A000005");
    // A second backup mounts the key read-write again first.
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("12345678")), Driver::Done);
    EXPECT_EQ(fsck(image, &out), 0) << out;
    ASSERT_TRUE(toolRead(image, "12345678.DB", &copy));
    EXPECT_TRUE(copy == hostBytes(kAssetFile));
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyBackup, ::testing::ValuesIn(kAllKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return kindName(info.param); });

using KeyBackupFull = UsbKeyTest;

// The key has room for part of the database only: the backup fails and no
// half file stays on the key to be listed and restored later.
TEST_F(KeyBackupFull, GivesFourAndLeavesNoHalfFile) {
    const std::string image = makeImage(Kind::Fat16);
    std::string listing;
    testsupport::runCommand("mdir -i '" + image + "' ::/", &listing);
    const size_t at = listing.find(" bytes free");
    ASSERT_NE(at, std::string::npos) << listing;
    std::string number;
    for (size_t i = listing.rfind('\n', at) + 1; i < at; ++i)
        if (listing[i] >= '0' && listing[i] <= '9') number += listing[i];
    const size_t assetBytes = hostBytes(kAssetFile).size();
    ASSERT_GT(assetBytes, 65536u);
    toolWrite(image, pattern(std::stoul(number) - assetBytes / 2, 9), "FULL.BIN");
    plug(image);
    startDriver();
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("half")), Driver::Failure);
    EXPECT_EQ(beeps.load(), 0);
    EXPECT_EQ(toolList(image), "::/FULL.BIN\n");
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

using KeyBackupNames = UsbKeyTest;

TEST_F(KeyBackupNames, AnExistingNameGivesThreeWhateverItsCase) {
    const std::string image = makeImage(Kind::Fat16);
    toolWrite(image, "from the office", "OLD.DB");
    plug(image);
    startDriver();
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("NAME")), Driver::Done);
    std::string first;
    ASSERT_TRUE(toolRead(image, "NAME.DB", &first));
    // Another day, other data: the same name in other cases is the same file.
    ASSERT_EQ(MoxDatabaseManager::getInstance().execSql(MoxString("DELETE FROM Asset WHERE AssetIndex > 100;"),
                                                        DatabaseAsset),
              0);
    for (const char* name : {"name", "Name", "NAME"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(driver().exportAssetDatabase(MoxString(name)), Driver::FileExists);
    }
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("old")), Driver::FileExists);
    EXPECT_EQ(driver().copyFileToKey(MoxString(kAssetFile), MoxString("Old")), Driver::FileExists);
    std::string now;
    ASSERT_TRUE(toolRead(image, "NAME.DB", &now));
    EXPECT_TRUE(now == first);
    ASSERT_TRUE(toolRead(image, "OLD.DB", &now));
    EXPECT_EQ(now, "from the office");
    EXPECT_TRUE(keyReadOnly());
    EXPECT_EQ(beeps.load(), 1);
}

TEST_F(KeyBackupNames, OneToEightLettersOrDigitsAreTaken) {
    const std::string image = makeImage(Kind::Fat12);
    plug(image);
    startDriver();
    for (const char* name : {"A", "z", "7", "Ab3dEf9h"}) EXPECT_EQ(driver().exportAssetDatabase(MoxString(name)), 1);
    EXPECT_EQ(toolList(image), "::/a.db\n::/z.db\n::/7.db\n::/ab3def9h.db\n");
}

// Names the driver refuses itself: nothing is mounted, written or read.
struct RefusedName {
    const char* name;
    const char16_t* text;
};

void PrintTo(const RefusedName& r, std::ostream* os) {
    *os << r.name;
}

const RefusedName kRefused[] = {
    {"empty", u""},
    {"dot dot", u".."},
    {"parent folder", u"../x"},
    {"into a folder", u"a/b"},
    {"backslash", u"a\\b"},
    {"nine characters", u"abcdefghi"},
    {"thirty nine characters", u"abcdefghijabcdefghijabcdefghijabcdefghi"},
    {"a dot", u"a.b"},
    {"a space", u"a b"},
    {"a star", u"a*"},
    {"a colon", u"c:"},
    {"accented letter", u"caf\u00e9"},
    {"letter beyond ASCII that masks to one", u"\u00c1bc"},
};

class KeyRefusedNames : public UsbKeyTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(KeyRefusedNames, GiveFourAndTouchNothing) {
    const std::string image = makeImage(Kind::Fat12);
    toolWrite(image, otherAssetDatabase(3, "K"), "X.DB");
    const std::string imageBefore = testsupport::readAll(image);
    const std::string databaseBefore = hostBytes(kAssetFile);
    plug(image);
    startDriver();
    Driver::setCsvWriter([](int fd, bool) { return vfs::write(fd, "x\r\n", 3) == 3 ? 1 : 4; });
    const MoxString name(GetParam().text);
    EXPECT_EQ(driver().exportAssetDatabase(name), Driver::Failure);
    EXPECT_EQ(driver().copyFileToKey(MoxString(kAssetFile), name), Driver::Failure);
    EXPECT_EQ(driver().restoreAssetDatabase(name), Driver::Failure);
    EXPECT_EQ(driver().exportCsv(name), Driver::Failure);
    EXPECT_FALSE(keyMounted());
    EXPECT_EQ(key->blockRequests.load(), 0);
    EXPECT_TRUE(testsupport::readAll(image) == imageBefore);
    EXPECT_TRUE(hostBytes(kAssetFile) == databaseBefore);
    EXPECT_FALSE(hostExists(std::string(kAssetFile) + ".backup"));
    EXPECT_EQ(beeps.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyRefusedNames, ::testing::ValuesIn(kRefused), testsupport::CaseName());

// ---- other files ------------------------------------------------------------------

using CopyToKey = UsbKeyTest;

TEST_F(CopyToKey, AnyFileGoesUnderTheGivenName) {
    const std::string image = makeImage(Kind::Fat32);
    plug(image);
    startDriver();
    const std::string log = "/data0/configuration/eventlog.db";
    const std::string bytes = pattern(70000, 11);
    std::filesystem::create_directories(host("/data0/configuration"));
    std::ofstream(host(log), std::ios::binary) << bytes;
    EXPECT_EQ(driver().copyFileToKey(MoxString(log.c_str()), MoxString("EvLog")), Driver::Done);
    EXPECT_EQ(beeps.load(), 1);
    std::string copy;
    ASSERT_TRUE(toolRead(image, "EVLOG.DB", &copy));
    EXPECT_TRUE(copy == bytes);
    // A source that is not there leaves nothing on the key.
    EXPECT_EQ(driver().copyFileToKey(MoxString("/data0/missing.db"), MoxString("gone")), Driver::Failure);
    EXPECT_EQ(driver().copyFileToKey(MoxString(""), MoxString("empty")), Driver::Failure);
    EXPECT_EQ(toolList(image), "::/evlog.db\n");
    EXPECT_TRUE(keyReadOnly());
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

// ---- the CSV file -------------------------------------------------------------------

using KeyCsvFile = UsbKeyTest;

TEST_F(KeyCsvFile, TheInstalledWriterFillsTheFile) {
    const std::string image = makeImage(Kind::Fat16);
    plug(image);
    startDriver();
    EXPECT_EQ(driver().exportCsv(MoxString("Results")), Driver::Failure);  // no writer installed
    EXPECT_EQ(toolList(image), "");
    std::atomic<int> calls{0};
    std::atomic<bool> multiLeakSeen{true};
    Driver::setCsvWriter([&](int fd, bool multiLeak) {
        ++calls;
        multiLeakSeen = multiLeak;
        // Appended, line after line.
        const std::string lines[] = {"\xEF\xBB\xBF\"Model\",\"Serial\"\r\n", "\"Quorin\",\"SN0001\"\r\n"};
        for (const std::string& l : lines)
            if (vfs::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return 4;
        return vfs::lseek(fd, 0, SEEK_CUR) > 0 ? 1 : 4;
    });
    ASSERT_EQ(driver().exportCsv(MoxString("Results")), Driver::Done);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(multiLeakSeen.load());  // the provisioned identity has no second leakage group
    EXPECT_EQ(beeps.load(), 1);
    std::string csv;
    ASSERT_TRUE(toolRead(image, "RESULTS.CSV", &csv));
    EXPECT_EQ(csv, "\xEF\xBB\xBF\"Model\",\"Serial\"\r\n\"Quorin\",\"SN0001\"\r\n");
    EXPECT_EQ(driver().exportCsv(MoxString("results")), Driver::FileExists);
    EXPECT_EQ(calls.load(), 1);
    // A writer that fails fails the export, with no beep.
    Driver::setCsvWriter([](int, bool) { return 4; });
    EXPECT_EQ(driver().exportCsv(MoxString("bad")), Driver::Failure);
    EXPECT_EQ(beeps.load(), 1);
    EXPECT_TRUE(keyReadOnly());
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

// A CSV export cut short (the key's last block request is the last the
// instrument made: a power cut, a kill, a pull): what is on the key is
// either nothing under the file's name or the whole file, never a part of
// it that looks whole; the file system is consistent (fsck.fat finds
// nothing to mend); and the name is free for the next export, which goes
// through and leaves nothing of the cut one.
class KeyCsvCut : public UsbKeyTest, public ::testing::WithParamInterface<Kind> {
protected:
    // Lines as the export writes them: a line in two writes, the file
    // systems synced now and then.
    static int writeLines(int fd, int lines) {
        const std::string head = "\xEF\xBB\xBF\"Model\",\"Serial\"\r\n";
        if (vfs::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) return 4;
        for (int i = 0; i < lines; ++i) {
            const std::string first = "\"Quorin\",\"line " + std::to_string(i) + "\"," + std::string(300, 'a');
            const std::string rest = "," + std::string(350, 'b') + "\r\n";
            if (vfs::write(fd, first.data(), first.size()) != static_cast<ssize_t>(first.size())) return 4;
            if (vfs::write(fd, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) return 4;
            // The export reads the asset database between its blocks of
            // lines, and each of those requests syncs the file systems.
            if (i % 100 == 99) vfs::sync();
        }
        return 1;
    }
    static constexpr int kLines = 600;
};

TEST_P(KeyCsvCut, LeavesNoPartOfTheFileThatLooksWholeAndAConsistentKey) {
    startDriver();
    Driver::setCsvWriter([](int fd, bool) { return writeLines(fd, kLines); });
    // How many block requests a whole export makes on such a key, and what it writes.
    const std::string probe = makeImage(GetParam(), "probe.img");
    plug(probe);
    const int before = key->blockRequests.load();
    ASSERT_EQ(driver().exportCsv(MoxString("probe")), Driver::Done);
    const int requests = key->blockRequests.load() - before;
    std::string whole;
    ASSERT_TRUE(toolRead(probe, "PROBE.CSV", &whole));
    pull();
    ASSERT_TRUE(keyUnmountedSoon());
    // Cut at a spread of block requests through the export.
    const int cuts = 8;
    for (int k = 1; k <= cuts; ++k) {
        const int at = requests * k / (cuts + 1);
        SCOPED_TRACE("cut at block request " + std::to_string(at) + " of " + std::to_string(requests));
        const std::string image = makeImage(GetParam(), "cut" + std::to_string(k) + ".img");
        plug(image);
        key->pullAtBlockRequest(at);
        EXPECT_EQ(driver().exportCsv(MoxString("probe")), Driver::Failure);
        ASSERT_TRUE(keyUnmountedSoon());
        std::string out;
        EXPECT_EQ(fsck(image, &out), 0) << out;
        std::string csv;
        if (toolRead(image, "PROBE.CSV", &csv)) {
            EXPECT_TRUE(csv == whole) << csv.size() << " of " << whole.size();
        }
        // The same key again: the export goes through under its name.
        plug(image);
        ASSERT_EQ(driver().exportCsv(MoxString("probe")), Driver::Done);
        ASSERT_TRUE(toolRead(image, "PROBE.CSV", &csv));
        EXPECT_TRUE(csv == whole);
        EXPECT_EQ(toolList(image), "::/probe.csv\n");
        EXPECT_EQ(fsck(image, &out), 0) << out;
        pull();
        ASSERT_TRUE(keyUnmountedSoon());
    }
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyCsvCut, ::testing::ValuesIn(kAllKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return kindName(info.param); });

// ---- the key is left read-only ------------------------------------------------------------

struct Finished {
    const char* name;
    int (*run)();
};

void PrintTo(const Finished& f, std::ostream* os) {
    *os << f.name;
}

char listBuffer[Driver::kListBufferSize];

const Finished kFinished[] = {
    {"backup", [] { return Driver::getInstance().exportAssetDatabase(MoxString("new1")); }},
    {"copy a file", [] { return Driver::getInstance().copyFileToKey(MoxString(kAssetFile), MoxString("copy1")); }},
    {"restore", [] { return Driver::getInstance().restoreAssetDatabase(MoxString("good")); }},
    {"list", [] { return Driver::getInstance().listDatabaseFiles(listBuffer); }},
    {"csv", [] { return Driver::getInstance().exportCsv(MoxString("out1")); }},
    {"production test", [] { return Driver::getInstance().runProductionTest(); }},
};

class KeyLeftReadOnly : public UsbKeyTest, public ::testing::WithParamInterface<Finished> {};

TEST_P(KeyLeftReadOnly, AfterTheOperationAndWritableForTheNext) {
    const std::string image = makeImage(Kind::Fat16);
    toolWrite(image, otherAssetDatabase(40, "G"), "GOOD.DB");
    plug(image);
    startDriver();
    Driver::setCsvWriter([](int fd, bool) { return vfs::write(fd, "a,b\r\n", 5) == 5 ? 1 : 4; });
    ASSERT_EQ(GetParam().run(), Driver::Done);
    EXPECT_TRUE(keyReadOnly());
    EXPECT_EQ(vfs::open("/usbkey/probe.txt", O_CREAT | O_WRONLY, 0666), -1);
    EXPECT_EQ(errno, EROFS);
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("next")), Driver::Done);
    EXPECT_TRUE(keyReadOnly());
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyLeftReadOnly, ::testing::ValuesIn(kFinished), testsupport::CaseName());

// ---- pulled in the middle ---------------------------------------------------------------

struct PullCase {
    Kind kind;
    unsigned seed;
};

void PrintTo(const PullCase& c, std::ostream* os) {
    *os << kindName(c.kind) << " seed " << c.seed;
}

const PullCase kPulls[] = {
    {Kind::Fat12, 1}, {Kind::Fat12, 2}, {Kind::Fat16, 3}, {Kind::Fat16, 4}, {Kind::Fat32, 5}, {Kind::Fat32, 6},
};

class KeyPulledDuringBackup : public UsbKeyTest, public ::testing::WithParamInterface<PullCase> {};

// The instrument's database files and what sqlite3 says of each.
std::vector<std::string> databases() {
    return {kAssetFile,
            "/data0/configuration/mox_configuration.db",
            "/data0/configuration/user.db",
            "/data0/configuration/eventlog.db",
            "/config/mox_calibration.db",
            "/config/mox_identification.db"};
}

TEST_P(KeyPulledDuringBackup, LeavesTheDatabasesWholeAndTheNextPlugWorks) {
    const PullCase& c = GetParam();
    startDriver();
    // How many block requests a whole backup makes on such a key.
    plug(makeImage(c.kind, "probe.img"));
    const int before = key->blockRequests.load();
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("probe")), Driver::Done);
    const int requests = key->blockRequests.load() - before;
    pull();
    ASSERT_TRUE(keyUnmountedSoon());

    std::map<std::string, std::string> bytes;
    for (const std::string& db : databases())
        if (hostExists(db)) bytes[db] = hostBytes(db);
    ASSERT_TRUE(bytes.count(kAssetFile));
    const std::string image = makeImage(c.kind);
    plug(image);
    std::mt19937 rng(c.seed);
    const int at = 1 + static_cast<int>(rng() % static_cast<unsigned>(requests));
    key->pullAtBlockRequest(at);
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("pulled")), Driver::Failure) << "pulled at " << at;
    EXPECT_EQ(key->pulledAtRequest(), before + requests + at);
    EXPECT_TRUE(keyUnmountedSoon());
    EXPECT_EQ(beeps.load(), 1);
    for (const auto& [db, was] : bytes) {
        EXPECT_TRUE(hostBytes(db) == was) << db;
        EXPECT_EQ(sqlite(db, "PRAGMA integrity_check;"), "ok\n") << db;
    }
    EXPECT_FALSE(hostExists(std::string(kAssetFile) + ".backup"));
    EXPECT_EQ(assetIdThroughManager(600), "A000600");
    // The same key again: the backup goes through.
    plug(image);
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("after")), Driver::Done);
    std::string copy;
    ASSERT_TRUE(toolRead(image, "AFTER.DB", &copy));
    EXPECT_TRUE(copy == hostBytes(kAssetFile));
    EXPECT_TRUE(keyReadOnly());
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyPulledDuringBackup, ::testing::ValuesIn(kPulls),
                         [](const ::testing::TestParamInfo<PullCase>& info) {
                             return kindName(info.param.kind) + "_seed_" + std::to_string(info.param.seed);
                         });

// ---- the database written meanwhile ------------------------------------------------------

using KeyBackupWhileWriting = UsbKeyTest;

TEST_F(KeyBackupWhileWriting, TheCopyIsOneStateOfTheDatabase) {
    // A writer that keeps the database busy, as the logging and home-screen
    // threads do: each of its transactions (the manager makes one of each
    // request) changes pages all over the file.
    // A file larger than the key's write-back cache, on a key whose every
    // block request takes a millisecond: the copy waits for the key time and
    // again, and the writer's tasks would run in between.
    ASSERT_EQ(MoxDatabaseManager::getInstance().execSql(
                  MoxString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 4000) "
                            "INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, UserNotes) "
                            "SELECT i % 600 + 1, 1700000000 + i, 1, hex(randomblob(200)) FROM n;"),
                  DatabaseAsset),
              0);
    ASSERT_GT(hostBytes(kAssetFile).size(), 1000000u);
    const std::string image = makeImage(Kind::Fat32);
    plug(image);
    startDriver();
    key->transferMs = 1;
    std::atomic<bool> stop{false};
    std::atomic<int> transactions{0};
    std::atomic<int> failures{0};
    meastest::Helper writer([&] {
        for (int round = 1; !stop.load(); ++round) {
            const std::string sql = "UPDATE Asset SET Description = 'round " + std::to_string(round) +
                                    "' || AssetIndex WHERE AssetIndex % 3 = " + std::to_string(round % 3) +
                                    "; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 40) "
                                    "INSERT INTO Asset (AssetId, LocationIndex, Description) SELECT 'W' || " +
                                    std::to_string(round) +
                                    " || '-' || i, 2, 'written ' || hex(randomblob(40)) FROM n;";
            if (MoxDatabaseManager::getInstance().execSql(MoxString(sql.c_str()), DatabaseAsset) != 0) ++failures;
            ++transactions;
            SleepMilliseconds(20);
        }
    });
    ASSERT_TRUE(runUntil([&] { return transactions.load() >= 5; }));
    const int atStart = transactions.load();
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("busy")), Driver::Done);
    const int atEnd = transactions.load();
    runUntil([&] { return transactions.load() >= atEnd + 5; });
    stop = true;
    writer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(transactions.load(), atEnd + 5);  // the writer went on after the backup

    std::string copy;
    ASSERT_TRUE(toolRead(image, "BUSY.DB", &copy));
    const std::string file = dir + "/busy.db";
    std::ofstream(file, std::ios::binary) << copy;
    EXPECT_EQ(testsupport::sqliteQuery(file, "PRAGMA integrity_check;"), "ok\n");
    // Whole transactions only: 600 assets and 40 for each of them.
    const int assets = std::stoi(testsupport::sqliteQuery(file, "SELECT COUNT(*) FROM Asset;"));
    EXPECT_EQ((assets - 600) % 40, 0) << assets;
    EXPECT_GE((assets - 600) / 40, atStart);
    EXPECT_LE((assets - 600) / 40, atEnd);
}

// ---- a journal left by a power loss ------------------------------------------------------

class KeyHotJournal : public UsbKeyTest {
protected:
    // Another writer of the file stops dead in the middle of a transaction
    // that has changed pages of the file already: the journal beside it is
    // what SQLite rolls back on the next open.
    void writeAndDie() {
        const std::string script = dir + "/die.py";
        std::ofstream(script) << "import os, sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                 "c.execute('PRAGMA journal_mode=TRUNCATE')\n"
                                 "c.execute('PRAGMA cache_size=1')\n"
                                 "c.execute('BEGIN')\n"
                                 "c.execute(\"UPDATE Asset SET Description = hex(randomblob(300))\")\n"
                                 "os._exit(0)\n";
        std::string out;
        ASSERT_EQ(
            testsupport::runCommand(testsupport::python3() + " '" + script + "' '" + host(kAssetFile) + "'", &out), 0)
            << out;
        ASSERT_GT(std::filesystem::file_size(host(std::string(kAssetFile) + "-journal")), 0u);
    }
};

TEST_F(KeyHotJournal, IsRolledBackBeforeTheBackup) {
    const std::string image = makeImage(Kind::Fat16);
    plug(image);
    startDriver();
    const std::string before = hostBytes(kAssetFile);
    // The manager's connection is open, as it is while the instrument runs.
    ASSERT_EQ(assetIdThroughManager(3), "A000003");
    writeAndDie();
    ASSERT_FALSE(hostBytes(kAssetFile) == before);
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("journal")), Driver::Done);
    std::string copy;
    ASSERT_TRUE(toolRead(image, "JOURNAL.DB", &copy));
    const std::string file = dir + "/journal.db";
    std::ofstream(file, std::ios::binary) << copy;
    EXPECT_EQ(
        testsupport::sqliteQuery(file, "PRAGMA integrity_check; SELECT Description FROM Asset WHERE AssetIndex = 9;"),
        "ok\nkettle number 9\n");
    EXPECT_TRUE(copy == hostBytes(kAssetFile));
}

TEST_F(KeyHotJournal, IsRolledBackBeforeARestoreAndNeverIntoTheNewFile) {
    const std::string image = makeImage(Kind::Fat16);
    const std::string other = otherAssetDatabase(20, "N");
    toolWrite(image, other, "NEW.DB");
    plug(image);
    startDriver();
    writeAndDie();
    ASSERT_EQ(driver().restoreAssetDatabase(MoxString("new")), Driver::Done);
    EXPECT_TRUE(hostBytes(kAssetFile) == other);
    EXPECT_EQ(assetIdThroughManager(20), "N20");
    EXPECT_EQ(sqlite(kAssetFile, "PRAGMA integrity_check; SELECT COUNT(*) FROM Asset;"), "ok\n20\n");
}

}  // namespace
}  // namespace usbkeytest

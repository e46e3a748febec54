// The USB key end to end: a simulated key on an image made by mkfs.fat, the
// USB monitor program serving it, and the main application's USB key driver
// backing up, listing, restoring and exporting the CSV file through them;
// what the host's tools (fsck.fat, mtools, sqlite3, Python's csv module) find
// afterwards; a key pulled by the host in the middle of a backup; and the
// key's presence while the monitor checks a key that was just plugged.
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/csv/CsvFixture.h"
#include "tests/support/Command.h"
#include "tests/usb_system/KeyChainFixture.h"

namespace keychain {
namespace {

using usbkeytest::kAllKinds;
using usbkeytest::kAssetFile;
using usbkeytest::kindName;

std::string kindCaseName(const ::testing::TestParamInfo<Kind>& info) {
    return kindName(info.param);
}

// ---- a backup on each kind of FAT ------------------------------------------------------------

class KeyChainBackup : public KeyChainTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(KeyChainBackup, TheHostsToolsReadBackTheAssetDatabase) {
    const std::string image = makeImage(GetParam());
    toolWrite(image, "a file of another system", "README.TXT");
    startDriver();
    plug(image);
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("Save1")), Driver::Done);
    EXPECT_EQ(beeps.load(), 1);
    EXPECT_TRUE(keyReadOnly());
    const std::string database = hostBytes(kAssetFile);
    // Every page of the copy went through the monitor to the key.
    EXPECT_GE(usbKey->blockTransfers.load(), static_cast<int>(database.size() / 4096));
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    std::string copy;
    ASSERT_TRUE(toolRead(image, "SAVE1.DB", &copy));
    EXPECT_TRUE(copy == database) << copy.size() << " bytes on the key, " << database.size() << " in the instrument";
    std::string typed;
    EXPECT_EQ(testsupport::runCommand("mtype -i '" + image + "' ::SAVE1.DB", &typed), 0);
    EXPECT_TRUE(typed == database) << typed.size() << " bytes typed";
    ASSERT_TRUE(toolRead(image, "README.TXT", &copy));
    EXPECT_EQ(copy, "a file of another system");
    // A second backup mounts the key read-write again first.
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("Save2")), Driver::Done);
    EXPECT_EQ(fsck(image, &out), 0) << out;
    ASSERT_TRUE(toolRead(image, "SAVE2.DB", &copy));
    EXPECT_TRUE(copy == database);
    EXPECT_EQ(toolList(image), "::/README.TXT\n::/save1.db\n::/save2.db\n");
    EXPECT_EQ(assetIdThroughManager(5), "A000005");
    for (const std::string& line : monitorLines()) EXPECT_EQ(line.find("Retries Exhausted"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(KeyChain, KeyChainBackup, ::testing::ValuesIn(kAllKinds), kindCaseName);

// ---- a file of another instrument listed and restored ------------------------------------------

using KeyChainRestore = KeyChainTest;

TEST_F(KeyChainRestore, AnAssetDatabasePutOnTheKeyByMcopyIsListedAndRestored) {
    const std::string image = makeImage(Kind::Fat16);
    const std::string office = otherAssetDatabase(40, "R");
    toolWrite(image, office, "OFFICE.DB");
    toolWrite(image, "not a database at all", "NOTES.DB");
    toolWrite(image, "a file of another system", "README.TXT");
    startDriver();
    plug(image);
    char names[Driver::kListBufferSize];
    ASSERT_EQ(driver().listDatabaseFiles(names), Driver::Done);
    EXPECT_EQ(slots(names), std::vector<std::string>{"office"});
    ASSERT_EQ(driver().restoreAssetDatabase(MoxString("office")), Driver::Done);
    EXPECT_EQ(beeps.load(), 1);
    EXPECT_TRUE(hostBytes(kAssetFile) == office);
    EXPECT_FALSE(hostExists(std::string(kAssetFile) + ".backup"));
    EXPECT_EQ(sqlite(kAssetFile, "PRAGMA integrity_check; SELECT COUNT(*) FROM Asset;"), "ok\n40\n");
    // The instrument goes on with the restored database.
    EXPECT_EQ(assetIdThroughManager(1), "R1");
    EXPECT_EQ(assetIdThroughManager(40), "R40");
    EXPECT_EQ(assetIdThroughManager(41), "");
    // The key is as it was.
    EXPECT_TRUE(keyReadOnly());
    std::string copy;
    ASSERT_TRUE(toolRead(image, "OFFICE.DB", &copy));
    EXPECT_TRUE(copy == office);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

// ---- the CSV export --------------------------------------------------------------------------

using KeyChainCsv = KeyChainTest;

TEST_F(KeyChainCsv, PythonsCsvModuleReadsTheHeaderAndOneRowPerResult) {
    // Three assets of the fixture's in a client's location and a test group;
    // their results: one with a quote and a comma in its notes, one whose
    // notes would be a formula, one in UTF-8 without individual results.
    ASSERT_EQ(sqlScript(kAssetFile,
                        "DELETE FROM IndividualTestResult; DELETE FROM TestResult;"
                        "INSERT INTO Client (ClientIndex, Address1, Address2, Address3, Address4, ClientId, "
                        "Postcode, PrintDate, PrintNextDate) VALUES (50, '1 High St', '', '', '', 'Acme', "
                        "'AB1 2CD', 1, 1);"
                        "INSERT INTO Location (LocationIndex, Address1, Address2, Address3, Address4, "
                        "ClientIndex, LocationId, Postcode) VALUES (500, 'Unit 5', '', '', '', 50, 'Office', "
                        "'EF3 4GH');"
                        "INSERT INTO TestGroup (TestGroupIndex, Class, Description, TestGroupId, VoltageOutput) "
                        "VALUES (50, 1, 'Kettles', 'G1', 230);"
                        "UPDATE Asset SET LocationIndex = 500, TestGroupIndex = 50 WHERE AssetIndex <= 3;"
                        "INSERT INTO TestResult (TestResultIndex, AssetIndex, DateTime, OverallResult, "
                        "RepairCode, UserNotes, UserName, LicenceNumber) VALUES "
                        "(1, 1, 1767225600, 1, 0, 'Cable \"B\", frayed', 'Jo', 'L1'),"
                        "(2, 2, 1767312000, 2, 0, '=1+2', 'Jo', 'L1'),"
                        "(3, 3, 1767398400, 1, 0, 'caf\xC3\xA9', 'Jo', 'L1');"
                        "INSERT INTO IndividualTestResult (IndividualTestIndex, Measurement, Number, Result, "
                        "Subtype, TestLimit, TestResultIndex, VisualFailureCode) VALUES "
                        "(4, '> 299M\xCE\xA9', 1, 1, 1, 2.0, 1, 0),"
                        "(4, '0.5M\xCE\xA9', 1, 2, 1, 2.0, 2, 0);"),
              "");
    const std::string image = makeImage(Kind::Fat12);
    startDriver();
    plug(image);
    ASSERT_EQ(driver().exportCsv(MoxString("Results")), Driver::Done);
    EXPECT_EQ(beeps.load(), 1);
    EXPECT_TRUE(keyReadOnly());
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    std::string csv;
    ASSERT_TRUE(toolRead(image, "RESULTS.CSV", &csv));
    const std::string file = dir + "/results.csv";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << csv;
    const auto records = pythonCsv(file, dir);
    ASSERT_EQ(records.size(), 4u) << csv;
    const std::vector<std::string> titles = csvtest::englishTitles(false);
    EXPECT_EQ(records[0], titles);
    struct Row {
        const char* asset;
        const char* date;
        const char* notes;
        const char* overall;
        const char* insulation;
    };
    const Row rows[] = {
        {"A000001", "01/01/2026", "Cable \"B\", frayed", "Pass", "> 299M\xCE\xA9"},
        {"A000002", "02/01/2026", "'=1+2", "Fail", "0.5M\xCE\xA9"},
        {"A000003", "03/01/2026", "caf\xC3\xA9", "Pass", ""},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].asset);
        const auto& r = records[i + 1];
        ASSERT_EQ(r.size(), titles.size());
        EXPECT_EQ(r[csvtest::column("Client Name")], "Acme");
        EXPECT_EQ(r[csvtest::column("Location Name")], "Office");
        EXPECT_EQ(r[csvtest::column("Group Code")], "G1");
        EXPECT_EQ(r[csvtest::column("Asset ID")], rows[i].asset);
        EXPECT_EQ(r[csvtest::column("Test Date")], rows[i].date);
        EXPECT_EQ(r[csvtest::column("User Notes")], rows[i].notes);
        EXPECT_EQ(r[csvtest::column("Test Overall Status")], rows[i].overall);
        EXPECT_EQ(r[csvtest::column("Insulation Measurement (M)")], rows[i].insulation);
    }
}

// ---- a key pulled in the middle of a backup ------------------------------------------------------

// Pulled at a block transfer of the backup chosen by a seed, or at one of the
// last few (counted from the end), where the file system writes its tables.
struct PullCase {
    Kind kind;
    unsigned seed;    // 0: by `fromEnd`
    int fromEnd = 0;  // 1: the last transfer
};

std::string pullCaseName(const ::testing::TestParamInfo<PullCase>& info) {
    const PullCase& c = info.param;
    return kindName(c.kind) + (c.seed != 0 ? "_seed_" + std::to_string(c.seed)
                                           : "_transfer_" + std::to_string(c.fromEnd) + "_from_the_end");
}

void PrintTo(const PullCase& c, std::ostream* os) {
    *os << kindName(c.kind) << (c.seed != 0 ? " seed " : " from the end ") << (c.seed != 0 ? c.seed : c.fromEnd);
}

const PullCase kPulls[] = {
    {Kind::Fat12, 1},    {Kind::Fat16, 2},    {Kind::Fat16, 3},    {Kind::Fat32, 4},
    {Kind::Fat12, 0, 2}, {Kind::Fat16, 0, 3}, {Kind::Fat32, 0, 4},
};

// The instrument's database files.
const char* const kDatabases[] = {
    kAssetFile,
    "/data0/configuration/mox_configuration.db",
    "/data0/configuration/user.db",
    "/data0/configuration/eventlog.db",
    "/config/mox_calibration.db",
    "/config/mox_identification.db",
};

class KeyChainPulledDuringBackup : public KeyChainTest, public ::testing::WithParamInterface<PullCase> {
protected:
    // What fsck.fat -n finds on the image of a key pulled in a backup: nothing
    // when the pull cut off a read or a write of the file's data (the volume
    // is as it was), at most the clusters the file had taken when it cut off a
    // write of the tables (every file stays whole).
    void expectSound(const std::string& image, const PullingKey& pulled) {
        std::string out;
        const int status = fsck(image, &out);
        if (pulled.pulledInWrite.load() &&
            fatLayout(image).touchesRecords(pulled.pulledAtBlock.load(), pulled.pulledBlocks.load())) {
            EXPECT_TRUE(status == 0 || (status == 1 && onlyLostClusters(out))) << out;
        } else {
            EXPECT_EQ(status, 0) << out;
        }
    }
};

TEST_P(KeyChainPulledDuringBackup, TheDriverAnswersTheDatabasesStayWholeAndTheNextPlugWorks) {
    const PullCase& c = GetParam();
    startDriver();
    // How many block transfers a whole backup makes on such a key.
    plug(makeImage(c.kind, "probe.img"));
    const int before = usbKey->blockTransfers.load();
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("probe")), Driver::Done);
    const int transfers = usbKey->blockTransfers.load() - before;
    ASSERT_GT(transfers, c.fromEnd);
    pull();
    ASSERT_TRUE(keyUnmountedSoon());
    const std::string assetBefore = hostBytes(kAssetFile);

    const std::string image = makeImage(c.kind);
    plug(image);
    const std::shared_ptr<PullingKey> pulled = usbKey;
    std::mt19937 rng(c.seed);
    const int at =
        c.seed != 0 ? 1 + static_cast<int>(rng() % static_cast<unsigned>(transfers)) : transfers + 1 - c.fromEnd;
    pulled->pullAtBlockTransfer(at);
    const int transfersBefore = pulled->blockTransfers.load();
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("pulled")), Driver::Failure)
        << "pulled at block transfer " << at << " of " << transfers;
    EXPECT_EQ(pulled->pulledAt.load(), transfersBefore + at);
    if (c.seed == 0) {
        EXPECT_TRUE(pulled->pulledInWrite.load() &&
                    fatLayout(image).touchesRecords(pulled->pulledAtBlock.load(), pulled->pulledBlocks.load()))
            << "the pull came at block " << pulled->pulledAtBlock.load() << ", not in the tables";
    }
    EXPECT_EQ(usb->device(port), nullptr);
    EXPECT_TRUE(keyUnmountedSoon());
    EXPECT_EQ(presence(), Driver::NoKey);
    EXPECT_EQ(beeps.load(), 1);
    EXPECT_TRUE(hostBytes(kAssetFile) == assetBefore);
    for (const char* db : kDatabases) {
        if (!hostExists(db)) continue;
        EXPECT_EQ(sqlite(db, "PRAGMA integrity_check;"), "ok\n") << db;
    }
    EXPECT_FALSE(hostExists(std::string(kAssetFile) + ".backup"));
    EXPECT_EQ(assetIdThroughManager(600), "A000600");
    expectSound(image, *pulled);

    // The same image again: the backup goes through.
    plug(image);
    ASSERT_EQ(driver().exportAssetDatabase(MoxString("after")), Driver::Done);
    EXPECT_TRUE(keyReadOnly());
    expectSound(image, *pulled);
    std::string copy;
    ASSERT_TRUE(toolRead(image, "AFTER.DB", &copy));
    EXPECT_TRUE(copy == hostBytes(kAssetFile));
}

INSTANTIATE_TEST_SUITE_P(KeyChain, KeyChainPulledDuringBackup, ::testing::ValuesIn(kPulls), pullCaseName);

// ---- the key's presence while the monitor checks it ------------------------------------------------

using KeyChainPresence = KeyChainTest;

TEST_F(KeyChainPresence, IsTwoWhileTheMonitorChecksAKeyAndOneOnceItIsReady) {
    const std::string image = makeImage(Kind::Fat16);
    startDriver();
    EXPECT_EQ(presence(), Driver::NoKey);
    const auto key = plugKey(image);
    ASSERT_NE(key, nullptr);
    // Asked every 50 us of target time: the answer, and how many commands
    // the monitor had sent the key by then.
    std::vector<std::pair<int, int>> samples;
    for (int i = 0; i < 40000 && (samples.empty() || samples.back().first != Driver::Done); ++i) {
        samples.emplace_back(presence(), key->commands.load());
        SleepMicroseconds(50);
    }
    ASSERT_FALSE(samples.empty());
    ASSERT_EQ(samples.back().first, Driver::Done) << "the key did not get ready";
    int checking = 0;
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        EXPECT_EQ(samples[i].first, Driver::NoKey) << "sample " << i;
        checking += samples[i].second > 0 ? 1 : 0;
    }
    EXPECT_EQ(samples.front().first, Driver::NoKey);
    EXPECT_GT(checking, 0) << "no answer while the monitor was talking to the key";
    // Ready it stays, and it is mounted only when an operation needs it.
    for (int i = 0; i < 20; ++i) {
        runFor(10);
        EXPECT_EQ(presence(), Driver::Done);
    }
    EXPECT_FALSE(keyMounted());
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("ready")), Driver::Done);
    EXPECT_TRUE(keyReadOnly());
}

TEST_F(KeyChainPresence, AKeyThatIsNotReadyStaysAbsentUntilItIsPluggedAgain) {
    const std::string image = makeImage(Kind::Fat12);
    startDriver();
    // Its first TEST UNIT READY answers NOT READY: the monitor gives it up.
    const auto key = plugKey(image, true, {{"not-ready", "1"}});
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(runUntil([&] { return key->commands.load() >= 2; }));
    runFor(500);
    EXPECT_EQ(presence(), Driver::NoKey);
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("notready")), Driver::NoKey);
    EXPECT_FALSE(keyMounted());
    EXPECT_EQ(key->blockTransfers.load(), 0);
    // Out and in again: the key is checked afresh.
    ASSERT_EQ(usb->unplug(port), 0);
    runFor(50);
    plug(image);
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("again")), Driver::Done);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    EXPECT_EQ(toolList(image), "::/again.db\n");
}

}  // namespace
}  // namespace keychain

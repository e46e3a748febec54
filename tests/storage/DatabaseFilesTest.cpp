// Each database file is created with its schema and default rows, and older
// files are upgraded; the sqlite3 tool reads back what is there.
#include "storage/MoxLogDatabase.h"
#include "storage/MoxUserDatabase.h"
#include "tests/storage/StorageFixture.h"

namespace {

using DatabaseFiles = StorageTest;

int32_t touch(int32_t id, int tableIdx) {
    int32_t n = 0;
    DatabaseQuery q;
    q.kind = 11;
    return MoxDatabaseManager::getInstance().countRows(id, tableIdx, &q, &n, true);
}

TEST_F(DatabaseFiles, NewFilesHoldTheirSchemaAndDefaultRows) {
    writeIdentity("Quorin", 1, 1);
    struct Case {
        int32_t id;
        const char* file;
        const char* sql;
        const char* expected;
    } cases[] = {
        {DatabaseAsset, "/data0/mox_asset.db", "SELECT COUNT(*) FROM sqlite_master WHERE type='table';", "12\n"},
        {DatabaseAsset, "/data0/mox_asset.db", "SELECT COUNT(*) FROM sqlite_master WHERE type='index';", "4\n"},
        {DatabaseAsset, "/data0/mox_asset.db", "SELECT * FROM Schema;", "Database|asset\nVersion|1.05\n"},
        {DatabaseAsset, "/data0/mox_asset.db", "SELECT * FROM Client;", "1| | | | |default| |1|1\n"},
        {DatabaseAsset, "/data0/mox_asset.db", "SELECT * FROM Location;", "1| | | | |1|default| \n"},
        {DatabaseAsset, "/data0/mox_asset.db", "SELECT ROWID, * FROM CurrentParameters;",
         "1|CurrentClient|1\n2|CurrentLocation|1\n3|SerialNumber|\n4|Model|\n"},
        {DatabaseAsset, "/data0/mox_asset.db", "PRAGMA default_cache_size;", "50\n"},
        {DatabaseAsset, "/data0/mox_asset.db", "SELECT COUNT(*) FROM Company;", "0\n"},
        {DatabaseConfiguration, "/data0/configuration/mox_configuration.db", "SELECT * FROM Schema;",
         "Database|configuration\nVersion|1.1\n"},
        {DatabaseCalibration, "/config/mox_calibration.db", "SELECT COUNT(*), SUM(Value) FROM Calibration;",
         "52|0.0\n"},
        {DatabaseCalibration, "/config/mox_calibration.db",
         "SELECT Name FROM Calibration WHERE ROWID IN (1, 52) ORDER BY ROWID;", "BOND_I_1\nRCD_150MA\n"},
        {DatabaseUser, "/data0/configuration/user.db", "SELECT * FROM User;", "1|default||2|3|6||||\n"},
        {DatabaseUser, "/data0/configuration/user.db", "SELECT * FROM CurrentUser;", "1||1\n"},
        {DatabaseUser, "/data0/configuration/user.db", "SELECT Value FROM Schema WHERE Name='Version';", "1.1\n"},
        {DatabaseEventLog, "/data0/configuration/eventlog.db",
         "SELECT LogIdx, ErrorID, Message, Parameters FROM SystemLog;", "1||Starting System Log|\n"},
        {DatabaseEventLog, "/data0/configuration/eventlog.db", "SELECT COUNT(*) FROM Counter;", "0\n"},
        {DatabaseEventLog, "/data0/configuration/eventlog.db", "SELECT Value FROM Schema WHERE Name='Database';",
         "eventLog\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(touch(c.id, 1), 0) << c.file;
        EXPECT_EQ(sqlite(c.file, c.sql), c.expected) << c.file << ": " << c.sql;
    }
    // The same file is not created twice, and a second Counter row of one name is refused.
    EXPECT_NE(
        MoxDatabaseManager::getInstance().execSql(
            MoxString("INSERT INTO Counter VALUES ('a', 1);INSERT INTO Counter VALUES ('a', 2);"), DatabaseEventLog),
        0);
}

TEST_F(DatabaseFiles, CreatedFlagReportsANewFile) {
    MoxString n, v;
    void* cols[2] = {&n, &v};
    DatabaseQuery q;
    q.kind = 2;
    SelectStatus st;
    ASSERT_EQ(MoxDatabaseManager::getInstance().selectRows(DatabaseConfiguration, 1, &q, cols, true, &st, nullptr), 0);
    EXPECT_TRUE(st.created);
    EXPECT_EQ(st.rows, 0);
    ASSERT_EQ(MoxDatabaseManager::getInstance().selectRows(DatabaseConfiguration, 1, &q, cols, true, &st, nullptr), 0);
    EXPECT_FALSE(st.created);
}

TEST_F(DatabaseFiles, OldFilesAreUpgradedStepByStep) {
    writeIdentity("Mirvet");
    // Configuration of the earlier firmware: one row of columns, no Schema.
    std::string cols, vals;
#define MOX_SETTING(row, name, accessor, kind, def)                                     \
    if (row <= 29) {                                                                    \
        cols += std::string(cols.empty() ? "" : ",") + #name;                           \
        vals += std::string(vals.empty() ? "" : ",") + "'" + std::to_string(row) + "'"; \
    }
#include "core/ConfigurationTable.def"
#undef MOX_SETTING
    sqlite("/data0/configuration/mox_configuration.db", "CREATE TABLE SystemConfigurationTable (" + cols +
                                                            ");INSERT INTO SystemConfigurationTable VALUES (" + vals +
                                                            ");");
    sqlite("/config/mox_calibration.db",
           "CREATE TABLE CalibrationConstantsTable (SignalName TEXT, ConstantValue TEXT);"
           "INSERT INTO CalibrationConstantsTable VALUES ('BOND_I_1', '1.5');");
    sqlite("/data0/configuration/user.db",
           "CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES ('Database','user');"
           "INSERT INTO Schema VALUES ('Version','1.0');"
           "CREATE TABLE User (UserIdx INTEGER PRIMARY KEY ASC,Name TEXT,PinHash TEXT,Type INTEGER,Permissions "
           "INTEGER,Settings INTEGER,MiscA TEXT,MiscB TEXT,DateTime INTEGER);"
           "INSERT INTO User VALUES (1,'O''Neil','',2,3,0,'','',0);"
           "CREATE TABLE CurrentUser (UserIdx INTEGER,DateTime INTEGER,LastUserIdx INTEGER);INSERT INTO CurrentUser "
           "VALUES (1,0,1);");
    ASSERT_EQ(touch(DatabaseConfiguration, 1), 0);
    EXPECT_EQ(sqlite("/data0/configuration/mox_configuration.db", "SELECT COUNT(*), MAX(ROWID) FROM Configuration;"),
              "30|30\n");
    EXPECT_EQ(sqlite("/data0/configuration/mox_configuration.db",
                     "SELECT ROWID, Name, Value FROM Configuration WHERE ROWID IN (1, 2, 29, 30);"),
              "1|LanguageSetting|1\n2|DateTimeSet|0\n29|CI_IPE_LIMIT|29\n30|ExtLeadNull|0.0\n");
    EXPECT_EQ(sqlite("/data0/configuration/mox_configuration.db", "SELECT Value FROM Schema WHERE Name='Version';"),
              "1.1\n");
    ASSERT_EQ(touch(DatabaseCalibration, 1), 0);
    EXPECT_EQ(sqlite("/config/mox_calibration.db", "SELECT Name, Value, typeof(Value) FROM Calibration;"),
              "BOND_I_1|1.5|text\n");
    ASSERT_EQ(touch(DatabaseUser, 1), 0);
    EXPECT_EQ(sqlite("/data0/configuration/user.db", "SELECT Name, LicenceNumber, typeof(LicenceNumber) FROM User;"),
              "O'Neil||text\n");
}

TEST_F(DatabaseFiles, UnknownVersionsAreReportedEveryTime) {
    struct Case {
        int32_t id;
        const char* file;
        const char* version;
        int32_t error;
    } cases[] = {
        {DatabaseAsset, "/data0/mox_asset.db", "0.9", 109},
        {DatabaseUser, "/data0/configuration/user.db", "1.2", 112},
        {DatabaseEventLog, "/data0/configuration/eventlog.db", "0.5", 112},
        {DatabaseConfiguration, "/data0/configuration/mox_configuration.db", "0.7", 111},
    };
    for (const auto& c : cases) {
        sqlite(c.file, std::string("CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES "
                                   "('Version','") +
                           c.version + "');");
        EXPECT_EQ(touch(c.id, 0), c.error) << c.file;
        EXPECT_EQ(touch(c.id, 0), c.error) << c.file;
    }
}

TEST_F(DatabaseFiles, AssetUpgradeFromTheHs01VersionAndWithMultiLeak) {
    writeIdentity("Ambrel", 0, 0, 1);
    // The factory partition is mounted read-only at start.
    ASSERT_EQ(
        MoxFileSystemMounter::getInstance().MountReadOnlyFileSystem("WLFSDev0:a", "/config", "ffs", nullptr, false), 0);
    std::string base =
        "CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES ('Version','1.03');"
        "CREATE TABLE Client (ClientIndex INTEGER PRIMARY KEY ASC, Address1 TEXT, Address2 TEXT, Address3 TEXT, "
        "Address4 TEXT, ClientId TEXT, Postcode TEXT);"
        "CREATE TABLE TestResult (TestResultIndex INTEGER PRIMARY KEY ASC, AssetIndex INTEGER, DateTime INTEGER, "
        "OverallResult INTEGER, RepairCode INTEGER, UserNotes TEXT);"
        "CREATE TABLE IndividualTestSpecification (Duration INTEGER, IndividualTestIndex INTEGER, Repetition INTEGER, "
        "Subtype INTEGER, TestGroupIndex INTEGER, TestLimit REAL);"
        "CREATE TABLE IndividualTestResult (IndividualTestIndex INTEGER, Measurement TEXT, Number INTEGER, Result "
        "INTEGER, Subtype INTEGER, TestLimit REAL, TestResultIndex INTEGER, VisualFailureCode INTEGER);"
        "INSERT INTO IndividualTestSpecification VALUES (5, 5, 1, 3, 1, 0.5);"
        "INSERT INTO IndividualTestSpecification VALUES (5, 5, 1, 1, 1, 0.5);";
    sqlite("/data0/mox_asset.db", base);
    ASSERT_EQ(touch(DatabaseAsset, 0), 0);
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT IndividualTestIndex, Subtype FROM IndividualTestSpecification;"),
              "11|1\n5|1\n");
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT Value FROM Schema;"), "1.05\n");
    MoxDatabaseManager::resetInstance();
    std::filesystem::remove(host("/data0/mox_asset.db"));
    sqlite("/data0/mox_asset.db", base + "UPDATE Schema SET Value='1.03 - HS01';");
    ASSERT_EQ(touch(DatabaseAsset, 0), 0);
    // Only the 1.04 script ran: no UserName column was added again.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT IndividualTestIndex FROM IndividualTestSpecification;"), "5\n5\n");
    EXPECT_EQ(
        sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM pragma_table_info('TestResult') WHERE name='UserName';"),
        "0\n");
}

}  // namespace

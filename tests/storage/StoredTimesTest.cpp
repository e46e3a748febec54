// Times in seconds since 1970 in the asset, user and event-log files: a file
// written by an older firmware (its times as 32-bit values, typed as that
// firmware typed them) reads the same and is written back unchanged, and a
// time past 2038 stored next to them keeps its value.
#include <ctime>

#include "clock/SystemClock.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxTestResultTable.h"
#include "storage/StorageClock.h"
#include "tests/storage/StorageFixture.h"

namespace {

// Checks that stored times survive the step from 32-bit to 64-bit values, in both directions. The
// fixture first lets the managers create their databases, then adds rows in the older form with
// the sqlite3 tool. One test reads those rows through the managers and writes them back; the other
// sets the clock past 2038 and lets new rows be stamped beside them. Results are checked through
// the managers and again with the tool, which sees the files without any cache.
constexpr const char* kAssets = "/data0/mox_asset.db";
constexpr const char* kUsers = "/data0/configuration/user.db";
constexpr const char* kLog = "/data0/configuration/eventlog.db";

// 5 March 2025 10:10 UTC, and what the older firmware stored for 1 February
// 2038 10:30 (its 32 bits wrapped: 27 December 1901).
constexpr int64_t kMarch2025 = 1741169400;
// 2148633000 is above the 32-bit maximum of 2147483647, so it wrapped to 2148633000 - 4294967296 =
// -2146334296.
constexpr int64_t kWrapped = -2146334296;
// 1 February 2038 10:30 UTC.
constexpr int64_t kFebruary2038 = 2148633000;

class StoredTimes : public StorageTest {
protected:
    // The zone is fixed to UTC so that the wall-clock time set in the 2038 test converts to
    // kFebruary2038 on any host. The base SetUp must run before writeIdentity, which needs the
    // target's /config directory.
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        StorageTest::SetUp();
        writeIdentity("Quorin");
        SystemClock::restart();
    }
    // The clock goes first, while the target still exists.
    void TearDown() override {
        SystemClock::resetInstance();
        StorageTest::TearDown();
    }
    // The files as the firmware makes them, then rows in the form the older
    // firmware wrote them: every integer as a quoted decimal.
    void writeOlderFiles() {
        // The counts themselves are not used. The calls make the managers create the asset and
        // user files with their tables, which the tool's INSERT and UPDATE statements below need.
        int32_t n = 0;
        DatabaseQuery count;
        count.kind = 11;
        ASSERT_EQ(
            MoxDatabaseManager::getInstance().countRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &count, &n, true),
            0);
        ASSERT_EQ(MoxUserManager::getInstance().countUsers(n), 0);
        MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("start"), MoxString(""));
        // The log row is written by a separate task, so this gives it time to create the log's
        // table before the tool inserts into it.
        SleepMilliseconds(100);
        // Quoted, the number is text in the SQL; SQLite converts it to an integer when the column
        // has integer affinity. The typeof checks in the first test depend on that.
        const std::string march = "'" + std::to_string(kMarch2025) + "'";
        const std::string wrapped = "'" + std::to_string(kWrapped) + "'";
        sqlite(kAssets,
               "INSERT INTO Asset (AssetIndex, AssetId, DateTimeAdded, Description, FuseRating, LoadVARating, "
               "LocationIndex, SerialNumber, TestGroupIndex, RoomId, RetestFrequency) VALUES ('1', 'OLD-1', " +
                   march +
                   ", '', '13', '0', '1', '', '0', '-', '12');"
                   "INSERT INTO Asset (AssetIndex, AssetId, DateTimeAdded, Description, FuseRating, "
                   "LoadVARating, LocationIndex, SerialNumber, TestGroupIndex, RoomId, RetestFrequency) "
                   "VALUES ('2', 'OLD-2', " +
                   wrapped +
                   ", '', '13', '0', '1', '', '0', '-', '12');"
                   "INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, RepairCode, UserNotes, UserName, "
                   "LicenceNumber) VALUES ('1', " +
                   march +
                   ", '1', '0', '', 'default', '');"
                   "INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, RepairCode, UserNotes, UserName, "
                   "LicenceNumber) VALUES ('2', " +
                   wrapped + ", '1', '0', '', 'default', '');");
        // An update, not an insert, because a fresh user database already holds the default user
        // as UserIdx 1.
        sqlite(kUsers, "UPDATE User SET DateTime = " + march + " WHERE UserIdx = 1;");
        sqlite(kLog, "INSERT INTO GeneralLog (ErrorID, DateTime, Message, Parameters) VALUES ('', " + march +
                         ", 'older', '');");
    }
    static int64_t latestResultTime(int32_t asset) {
        TestResultRecord r;
        // The pointers stand in the order of the table's columns, and the row is read through them
        // into r. Reordering them would put values in the wrong fields.
        void* c[8] = {&r.TestResultIndex, &r.AssetIndex, &r.DateTime, &r.OverallResult,
                      &r.RepairCode,      &r.UserNotes,  &r.UserName, &r.LicenceNumber};
        DatabaseQuery q;
        q.kind = 12;
        q.subKind = 15;
        q.index = asset;
        // EXPECT, because ASSERT macros need a function that returns void. If the query fails, the
        // caller goes on with whatever DateTime the record holds.
        EXPECT_EQ(MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableTestResult, &q, c,
                                                               true, nullptr, nullptr),
                  0);
        return r.DateTime;
    }
    static int64_t addedTime(int32_t asset) {
        AssetRecord a;
        bool found = false;
        // Success alone does not mean that the asset exists, so the found flag is checked
        // separately.
        EXPECT_EQ(MoxAssetReader::getInstance().readAsset(asset, &found, &a), 0);
        EXPECT_TRUE(found);
        return a.DateTimeAdded;
    }
};

TEST_F(StoredTimes, AnOlderFileReadsTheSameAndKeepsItsValuesWhenWrittenBack) {
    writeOlderFiles();
    // An ASSERT that fails inside writeOlderFiles leaves only that function, so the test has to
    // stop itself here.
    if (HasFatalFailure()) return;
    EXPECT_EQ(addedTime(1), kMarch2025);
    EXPECT_EQ(addedTime(2), kWrapped) << "read as stored, not converted";
    EXPECT_EQ(latestResultTime(1), kMarch2025);
    EXPECT_EQ(latestResultTime(2), kWrapped);
    MoxUserManager& users = MoxUserManager::getInstance();
    UserRecord user;
    ASSERT_EQ(users.readUser(1, user), 0);
    EXPECT_EQ(user.DateTime, kMarch2025);
    // The default CurrentUser row holds an empty text there: it reads as 0.
    CurrentUserRecord row;
    ASSERT_EQ(users.readCurrentUserRow(row), 0);
    EXPECT_EQ(row.DateTime, 0);

    // Written back unchanged, the rows keep their values and their type.
    ASSERT_EQ(users.writeUser(user), 0);
    AssetRecord asset;
    bool found = false;
    // Asset 2 is the one written back because its negative time would show any conversion on the
    // way in or out.
    ASSERT_EQ(MoxAssetReader::getInstance().readAsset(2, &found, &asset), 0);
    // One pointer for each of the eleven Asset columns. They point into asset, which must stay
    // alive until writeRows returns.
    void* c[11];
    MoxAssetReader::bind(asset, c);
    DatabaseQuery update;
    update.kind = 5;
    update.index = 2;
    ASSERT_EQ(MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &update, c), 0);
    // typeof tells an integer from text with the same digits, which the value alone would not
    // show.
    EXPECT_EQ(sqlite(kUsers, "SELECT DateTime, typeof(DateTime) FROM User WHERE UserIdx = 1;"),
              std::to_string(kMarch2025) + "|integer\n");
    EXPECT_EQ(sqlite(kAssets, "SELECT AssetIndex, DateTimeAdded, typeof(DateTimeAdded) FROM Asset;"),
              "1|" + std::to_string(kMarch2025) + "|integer\n2|" + std::to_string(kWrapped) + "|integer\n");
}

TEST_F(StoredTimes, ATimePast2038IsStoredWholeNextToOlderRows) {
    writeOlderFiles();
    if (HasFatalFailure()) return;
    // The month counts from 0, so the 1 here is February. The next check confirms the conversion
    // before anything is stored with it.
    ASSERT_EQ(SystemClock::getInstance().setDateTime(DateTimeRecord(0, 1, 1, 2038, 10, 30, 0, 0), false), 0);
    EXPECT_EQ(storageNow(), kFebruary2038);

    // A result, a log-in (the user and the CurrentUser row) and a log row.
    IndividualResultRecord visual;
    visual.IndividualTestIndex = 1;
    visual.Result = 1;
    // DateTime is left unset: the insert has to stamp the result from the clock, as the check on
    // latestResultTime shows.
    TestResultRecord result;
    result.AssetIndex = 1;
    result.OverallResult = 1;
    ASSERT_EQ(MoxTestResultTable::insertResult(1, &visual, result), 0);
    MoxUserManager& users = MoxUserManager::getInstance();
    // The default user has no PIN here, so the empty one is accepted.
    ASSERT_EQ(users.login(1, MoxString("")), 0);
    SleepMilliseconds(100);

    // Asset 1 now has two results, March 2025 and February 2038, and the newer one must be
    // returned.
    EXPECT_EQ(latestResultTime(1), kFebruary2038);
    EXPECT_EQ(addedTime(1), kMarch2025);
    MoxUserManager::resetInstance();  // read from the file, not the caches
    UserRecord user;
    ASSERT_EQ(MoxUserManager::getInstance().readUser(1, user), 0);
    EXPECT_EQ(user.DateTime, kFebruary2038);
    CurrentUserRecord row;
    ASSERT_EQ(MoxUserManager::getInstance().readCurrentUserRow(row), 0);
    EXPECT_EQ(row.DateTime, kFebruary2038);
    const std::string feb = std::to_string(kFebruary2038);
    EXPECT_EQ(sqlite(kAssets, "SELECT DateTime FROM TestResult ORDER BY TestResultIndex;"),
              std::to_string(kMarch2025) + "\n" + std::to_string(kWrapped) + "\n" + feb + "\n");
    // The filter leaves out the "start" row, whose time comes from the clock before it was set and
    // is not fixed by the test.
    EXPECT_EQ(sqlite(kLog,
                     "SELECT DateTime FROM GeneralLog WHERE Message IN ('older', 'User Logged Into MOX') "
                     "ORDER BY LogIdx;"),
              std::to_string(kMarch2025) + "\n" + feb + "\n");
}

}  // namespace

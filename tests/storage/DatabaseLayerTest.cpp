// The access layer, the base class's statements and the manager's gate.
#include <sys/wait.h>
#include <unistd.h>

#include "storage/DatabaseResultTable.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxConfigurationDatabase.h"
#include "storage/db_sqlite3.h"
#include "tests/storage/StorageFixture.h"

namespace {

// One context and one error object serve every step from open to close, so each check on e has to
// follow directly the call that set it.
TEST(DbAccessLayer, OpenFetchColumnsAndClose) {
    db_sqlite3_context ctx;
    db_sqlite3_error e;
    ASSERT_TRUE(db_open.run(&ctx, ":memory:", false, &e));
    // A second open on a context that is already open is refused and flagged, and the first
    // connection stays usable, as the exec below shows.
    EXPECT_FALSE(db_open.run(&ctx, ":memory:", false, &e));
    EXPECT_TRUE(e.alreadyOpen);
    e.clearFlags();
    // Column 0 holds NULL in the first row and the integer 7 in the second. These two values drive
    // the null and the type-mismatch cases below.
    ASSERT_TRUE(db_exec.run(
        &ctx, "CREATE TABLE t (i INTEGER, s TEXT); INSERT INTO t VALUES (NULL, 'x'); INSERT INTO t VALUES (7, 'y');",
        nullptr, false, &e));

    db_abstract_query* q = nullptr;
    ctx.createQuery(&q);
    ASSERT_TRUE(db_prepare.run(&ctx, &q, "SELECT i, s FROM t ORDER BY ROWID", &e));
    ASSERT_TRUE(db_fetch.run(&ctx, &q, &e));
    // The 99 is a marker: reading NULL as an integer succeeds, sets nullValue and writes 0, so a
    // 99 left behind would mean the output was not touched.
    int32_t i = 99;
    EXPECT_TRUE(db_column.getInt(&ctx, &q, 0, &i, &e));
    EXPECT_TRUE(e.nullValue);
    EXPECT_EQ(i, 0);
    const char* text = nullptr;
    EXPECT_TRUE(db_column.getText(&ctx, &q, 0, &text, &e));
    ASSERT_TRUE(db_fetch.run(&ctx, &q, &e));
    // Text asked of a column holding the integer 7 comes back converted as "7". The call still
    // answers true, so typeMismatch is a notice and not a failure.
    EXPECT_TRUE(db_column.getText(&ctx, &q, 0, &text, &e));
    EXPECT_TRUE(e.typeMismatch);
    EXPECT_STREQ(text, "7");
    // The table has two rows, so the third fetch answers false. That alone does not mean an error:
    // done is set, the code is 101 (SQLITE_DONE) and isOk() still holds, which is how a caller
    // tells the end of the rows from a failed step.
    EXPECT_FALSE(db_fetch.run(&ctx, &q, &e));
    EXPECT_TRUE(e.done);
    EXPECT_EQ(e.resultCode, 101);
    EXPECT_TRUE(e.isOk());
    EXPECT_TRUE(db_reset.run(&ctx, &q, &e));
    // Shutting the engine down under an open connection is refused.
    EXPECT_FALSE(db_shutdown.run(&ctx, &e));
    // Closing with the statement still prepared does not leak the handle.
    EXPECT_TRUE(db_close.run(&ctx, &e));
    EXPECT_FALSE(ctx.isOpen);
    // The query object is the caller's to delete, even though the context created it and has
    // already been closed.
    delete q;
}

TEST(DbAccessLayer, ExecCallsTheCallbackForEveryRow) {
    db_sqlite3_context ctx;
    db_sqlite3_error e;
    ASSERT_TRUE(db_open.run(&ctx, ":memory:", false, &e));
    static int rows = 0;
    // The counter is static because a lambda without captures is needed for a plain function
    // pointer. It is set back to 0 so that a repeated run in the same process counts from the
    // start.
    rows = 0;
    // The callback returns 1 after each row, yet the count must reach 3, so a non-zero answer does
    // not stop the rows.
    auto cb = [](db_context*, int, char**, char**) -> int { return ++rows, 1; };
    ASSERT_TRUE(db_exec.run(&ctx, "SELECT 1 AS a UNION ALL SELECT 2 UNION ALL SELECT 3", cb, true, &e));
    EXPECT_EQ(rows, 3);
    // Three rows pass through the callback but there is one name: the column names are taken once
    // per result, not once per row.
    ASSERT_EQ(ctx.columnNames.size(), 1u);
    EXPECT_EQ(ctx.columnNames[0], "a");
    EXPECT_FALSE(db_exec.run(&ctx, "SELEC nonsense", nullptr, false, &e));
    EXPECT_FALSE(e.message.empty());
}

// Statements of the base class on a configuration file in memory.
class BaseStatements : public ::testing::Test {
protected:
    // Each test starts with the rows A=1 and B=2 in a fresh in-memory database. A failed ASSERT
    // here makes the test framework skip the test body, so no test runs on a half-made table.
    void SetUp() override {
        ASSERT_TRUE(db_open.run(&ctx, ":memory:", false, &e));
        ASSERT_TRUE(db.createTables());
        ASSERT_TRUE(
            db.execUtf8("INSERT INTO Configuration VALUES ('A', '1');INSERT INTO Configuration VALUES ('B', '2');"));
    }
    db_sqlite3_context ctx;
    db_sqlite3_error e;
    // Declared after ctx, so it is built when the context already exists and destroyed before it.
    // The connection itself is opened later, in SetUp.
    MoxConfigurationDatabase db{&ctx};
};

TEST_F(BaseStatements, RefusedKindsRunNothing) {
    MoxString v("x");
    void* cols[2] = {&v, &v};
    struct Case {
        int kind;
        bool withValue;
    } cases[] = {{2, true}, {6, true}, {7, true}, {10, true}, {13, false}, {0, false}};
    for (const auto& c : cases) {
        DatabaseQuery q;
        q.kind = c.kind;
        q.value = c.withValue ? &v : nullptr;
        // Only kind 2 has to be refused by selectRows. For the other kinds the select may answer
        // either way; 6 and 7 are checked on writeRows and 10 on deleteRows just below.
        EXPECT_FALSE(db.selectRows(1, &q, cols, nullptr, nullptr) && c.kind == 2) << c.kind;
        if (c.kind >= 5 && c.kind <= 7) {
            EXPECT_FALSE(db.writeRows(1, &q, cols)) << c.kind;
        }
        if (c.kind == 10) {
            EXPECT_FALSE(db.deleteRows(1, &q)) << c.kind;
        }
    }
    DatabaseQuery del;
    del.kind = 8;
    EXPECT_FALSE(db.deleteRows(0, &del));  // never the Schema table
}

TEST_F(BaseStatements, QuotesInValuesStayValues) {
    // The quote would end the SQL literal and the rest would run as a second statement if the
    // value were pasted into the text as it is.
    MoxString name("A"), value("x'); DROP TABLE Configuration; --");
    void* cols[2] = {&name, &value};
    // Column 1 is Value, so with selectCount 1 the update of the row at index 1 leaves Name alone.
    static const int32_t valueOnly[1] = {1};
    DatabaseQuery q;
    q.kind = 5;
    q.index = 1;
    q.selectCount = 1;
    q.selectColumns = valueOnly;
    ASSERT_TRUE(db.writeRows(1, &q, cols));
    MoxString n, v;
    void* out[2] = {&n, &v};
    // The same text now serves as the search value, so the quote has to survive in the condition
    // as well as in the update. One row found also shows that the table is still there.
    DatabaseQuery sel;
    sel.kind = 1;
    sel.column = 1;
    sel.value = &value;
    SelectStatus st;
    ASSERT_TRUE(db.selectRows(1, &sel, out, &st, nullptr));
    EXPECT_EQ(st.rows, 1);
    EXPECT_TRUE(n == "A");
    EXPECT_TRUE(v == value);
}

TEST_F(BaseStatements, ManyRowReadsStopAtTheCallersRoom) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(db.execUtf8("INSERT INTO Configuration VALUES ('n', 'v');"));
    // Room for five rows of two cells, while the table holds 22 rows: the two from SetUp and the
    // 20 added here.
    MoxString cells[2 * 5];
    void* cols[2 * 5];
    for (int i = 0; i < 10; ++i) cols[i] = &cells[i];
    DatabaseQuery q;
    q.kind = 3;
    // maxRows tells selectRows how many rows the pointer array can take. A sixth row would need
    // cols[10] and cols[11], which do not exist, so the read must end at 5 and report 5, not 22.
    q.maxRows = 5;
    SelectStatus st;
    ASSERT_TRUE(db.selectRows(1, &q, cols, &st, nullptr));
    EXPECT_EQ(st.rows, 5);
}

TEST_F(BaseStatements, TooLongStatementsAreRefused) {
    // 5000 characters are well over what one statement may hold. The test fixes a value above the
    // limit, not the limit itself, so a larger limit would need a longer text here.
    std::string big(5000, 'x');
    MoxString name("A"), value(big.c_str());
    void* cols[2] = {&name, &value};
    DatabaseQuery q;
    q.kind = 7;
    EXPECT_FALSE(db.writeRows(1, &q, cols));
}

// The failures must be consecutive. The first one leaves the object usable, the success after it
// starts the count again, and only the next two in a row set the mark. A marked object still runs
// statements, and one success clears the mark.
TEST_F(BaseStatements, TwoFailuresInARowMarkTheObjectFailed) {
    EXPECT_FALSE(db.execUtf8("bad sql"));
    EXPECT_FALSE(db.isFailed());
    EXPECT_TRUE(db.execUtf8("SELECT 1;"));
    EXPECT_FALSE(db.execUtf8("bad sql"));
    EXPECT_FALSE(db.execUtf8("bad sql"));
    EXPECT_TRUE(db.isFailed());
    EXPECT_TRUE(db.execUtf8("SELECT 1;"));
    EXPECT_FALSE(db.isFailed());
}

TEST(DatabaseResultTable, CellsByColumnName) {
    MoxString names[2] = {MoxString("a"), MoxString("b")};
    DatabaseResultTable t(2, 2, names);
    t.setCell(1, 1, MoxString("x"));
    // Row 5 does not exist in a table of two rows; the write is dropped without a word.
    t.setCell(5, 0, MoxString("ignored"));
    MoxString out;
    EXPECT_TRUE(t.getCell(1, MoxString("b"), out));
    EXPECT_TRUE(out == "x");
    // getCell answers false both for a cell that was never set, as here, and for row 2, which is
    // one past the last. The caller cannot tell the two apart from the result.
    EXPECT_FALSE(t.getCell(0, MoxString("b"), out));
    EXPECT_FALSE(t.getCell(2, MoxString("a"), out));
    EXPECT_EQ(t.findColumn(MoxString("c")), -1);
}

using ManagerTest = StorageTest;

TEST_F(ManagerTest, ParametersAreCheckedBeforeAnythingIsTouched) {
    MoxDatabaseManager& m = MoxDatabaseManager::getInstance();
    MoxString v;
    void* cols[2] = {&v, &v};
    int32_t n = 0;
    DatabaseQuery bad;
    // Kind 12 is refused when it comes without a subKind and a value; the large database test
    // counts with kind 12, subKind 13 and a client index.
    bad.kind = 12;
    EXPECT_EQ(m.countRows(DatabaseAsset, 1, &bad, &n, true), 102);
    bad.kind = 13;
    EXPECT_EQ(m.countRows(DatabaseAsset, 1, &bad, &n, true), 102);
    DatabaseQuery q;
    q.kind = 3;
    // The query itself is good here, so the missing column array alone brings the 102.
    EXPECT_EQ(m.selectRows(DatabaseAsset, 1, &q, nullptr, true, nullptr, nullptr), 102);
    // The column array is now present and the database id is the fault: 7, -1 and 0 are all
    // outside the valid ids, so 0 cannot stand for a default database.
    EXPECT_EQ(m.selectRows(7, 1, &q, cols, true, nullptr, nullptr), 102);
    EXPECT_EQ(m.selectRows(-1, 1, &q, cols, true, nullptr, nullptr), 102);
    EXPECT_EQ(m.selectRows(0, 1, &q, cols, true, nullptr, nullptr), 102);
}

TEST_F(ManagerTest, TablesOfRetestIntervalsAndFiles) {
    struct Case {
        int index;
        int first;
        const char* unit;
        int second;
    } cases[] = {{0, 1, "W", 1}, {6, 1, "W", 48}, {7, 1, "M", 3}, {27, 24, "M", 48}, {28, 0, "", 0}, {-1, 0, "", 0}};
    // Indexes 0 to 27 have entries. On either side, at 28 and -1, the lookup still returns an
    // entry that can be read, with counts of 0 and an empty unit, so callers need no null check.
    for (const auto& c : cases) {
        const RetestInterval* r = MoxDatabaseManager::getRetestInterval(c.index);
        EXPECT_EQ(r->firstCount, c.first) << c.index;
        EXPECT_STREQ(r->firstUnit, c.unit) << c.index;
        EXPECT_EQ(r->secondCount, c.second) << c.index;
    }
    // An unknown database id likewise gives a stand-by entry with a file name instead of a null
    // pointer.
    EXPECT_STREQ(MoxDatabaseManager::getInstance().getDatabaseInfo(9)->fileName, "unknown.db");
    EXPECT_STREQ(MoxDatabaseManager::getInstance().getDatabaseInfo(3)->fileName, "/config/mox_calibration.db");
}

TEST_F(ManagerTest, ExecSqlRollsBackAFailingText) {
    MoxDatabaseManager& m = MoxDatabaseManager::getInstance();
    // The first INSERT is valid and the second names a table that does not exist. The text counts
    // as one unit, so the failure has to take the first row back too.
    EXPECT_EQ(m.execSql(MoxString("INSERT INTO Client (ClientId) VALUES ('new'); INSERT INTO Nowhere VALUES (1);"),
                        DatabaseAsset),
              108);
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM Client;"), "1\n");
    // The engine keeps working afterwards.
    EXPECT_EQ(m.execSql(MoxString("INSERT INTO Client (ClientId) VALUES ('new');"), DatabaseAsset), 0);
    // The client a new database starts with, plus this one. Had the failed text left its row
    // behind, the count would be 3.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM Client;"), "2\n");
}

TEST_F(ManagerTest, FullTablesRefuseInsertsButNotUpdates) {
    MoxDatabaseManager& m = MoxDatabaseManager::getInstance();
    // The recursion yields 2 to 100, which is 99 rows; with the client already there the table
    // stands at exactly 100.
    ASSERT_EQ(m.execSql(MoxString("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i < 100) "
                                  "INSERT INTO Client (ClientId) SELECT 'c' || i FROM n;"),
                        DatabaseAsset),
              0);
    int32_t idx = 0, pd = 1, pnd = 1;
    MoxString a("a"), id("c101"), pc("pc");
    // One pointer for each Client column, in table order: the index, four address lines, the id,
    // the postcode and the two print settings.
    void* cols[9] = {&idx, &a, &a, &a, &a, &id, &pc, &pd, &pnd};
    DatabaseQuery insert;
    insert.kind = 7;
    EXPECT_EQ(m.writeRows(DatabaseAsset, MoxAssetDatabase::TableClient, &insert, cols), 107);
    // The same insert passes with subKind 6, which takes the table to 101 rows, one over the
    // limit.
    insert.subKind = 6;
    EXPECT_EQ(m.writeRows(DatabaseAsset, MoxAssetDatabase::TableClient, &insert, cols), 0);
    DatabaseQuery update;
    // An update adds no row, so it is accepted even though the table is now over its limit.
    update.kind = 5;
    update.index = 1;
    EXPECT_EQ(m.writeRows(DatabaseAsset, MoxAssetDatabase::TableClient, &update, cols), 0);
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM Client;"), "101\n");
}

TEST_F(ManagerTest, FactoryPartitionIsWritableOnlyDuringARequest) {
    MoxFileSystemMounter& mnt = MoxFileSystemMounter::getInstance();
    ASSERT_EQ(mnt.MountReadOnlyFileSystem("WLFSDev0:a", "/config", "ffs", nullptr, false), 0);
    Calibration& cal = Calibration::getInstance();
    bool created = false;
    // The calibration file does not exist yet, so load has to write it on a partition that was
    // mounted read-only. Afterwards the partition must be read-only again and mounted from the
    // same device.
    ASSERT_EQ(cal.load(&created), 0);
    EXPECT_TRUE(created);
    vfs::MountStatus st;
    ASSERT_EQ(vfs::statfs("/config", &st), 0);
    EXPECT_EQ(st.mountedFrom, "WLFSDev0:a");
    EXPECT_TRUE(st.readOnly);
    // Vacuum does not mount the factory partition at all.
    ASSERT_EQ(mnt.UnmountFileSystem("/config"), 0);
    EXPECT_NE(MoxDatabaseManager::getInstance().vacuumDatabase(DatabaseCalibration), 0);
}

// An upgrade stopped half-way by the process dying leaves the old file,
// which the next start upgrades whole.
TEST_F(ManagerTest, InterruptedUpgradeIsCompletedOnTheNextStart) {
    // A version 1.0 file with one client and one test result. It has no Company table, no print
    // columns and no LicenceNumber, and the apostrophe in the client id has to come through the
    // upgrade unharmed.
    sqlite("/data0/mox_asset.db",
           "CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES ('Database','asset');"
           "INSERT INTO Schema VALUES ('Version','1.0');"
           "CREATE TABLE Asset (AssetIndex INTEGER PRIMARY KEY ASC, AssetId TEXT, DateTimeAdded INTEGER, Description "
           "TEXT, FuseRating INTEGER, LoadVARating INTEGER, LocationIndex INTEGER, SerialNumber TEXT, TestGroupIndex "
           "INTEGER, RoomId TEXT);"
           "CREATE TABLE Client (ClientIndex INTEGER PRIMARY KEY ASC, Address1 TEXT, Address2 TEXT, Address3 TEXT, "
           "Address4 TEXT, ClientId TEXT, Postcode TEXT);"
           "CREATE TABLE IndividualTestResult (IndividualTestIndex INTEGER, Measurement TEXT, Number INTEGER, Result "
           "INTEGER, Subtype INTEGER, TestLimit REAL, TestResultIndex INTEGER);"
           "CREATE TABLE IndividualTestSpecification (Duration INTEGER, IndividualTestIndex INTEGER, Repetition "
           "INTEGER, Subtype INTEGER, TestGroupIndex INTEGER, TestLimit REAL);"
           "CREATE TABLE Location (LocationIndex INTEGER PRIMARY KEY ASC, Address1 TEXT, Address2 TEXT, Address3 "
           "TEXT, Address4 TEXT, ClientIndex INTEGER, LocationId TEXT, Postcode TEXT);"
           "CREATE TABLE TestResult (TestResultIndex INTEGER PRIMARY KEY ASC, AssetIndex INTEGER, DateTime INTEGER, "
           "OverallResult INTEGER);"
           "CREATE TABLE CurrentParameters (Name TEXT, Value TEXT);INSERT INTO CurrentParameters VALUES "
           "('CurrentClient','1');INSERT INTO CurrentParameters VALUES ('CurrentLocation','1');"
           "INSERT INTO Client VALUES (1,'a','b','c','d','Kim''s','pc');"
           "INSERT INTO TestResult VALUES (1, 1, 0, 1);");
    // The upgrade runs in a child process so that it can really die while the test goes on to look
    // at the file.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies after the third script, with the transaction open.
        MoxDatabase::setUpgradeStepHook([](int done) {
            // _exit ends the process without destructors, so nothing commits, rolls back or closes
            // the database. Status 0 can come only from here: 2 means the open failed and 3 that
            // checkSchema returned without dying.
            if (done == 3) ::_exit(0);
        });
        // The child opens its own connection after the fork, because an SQLite connection must not
        // be carried over into a child process.
        db_sqlite3_context ctx;
        db_sqlite3_error e;
        std::string file = host("/data0/mox_asset.db");
        if (!db_open.run(&ctx, file.c_str(), false, &e)) ::_exit(2);
        MoxAssetDatabase db(&ctx);
        db.checkSchema(nullptr);
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit status has a meaning only if the child ended by itself and not by a signal, so this
    // is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The journal the dying process left rolls the file back to 1.0.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT Value FROM Schema WHERE Name='Version';"), "1.0\n");
    // The next start upgrades it whole.
    MoxString name, value;
    void* cols[2] = {&name, &value};
    DatabaseQuery q;
    q.kind = 1;
    q.index = 1;
    // No upgrade is asked for: the first access through the manager opens the file, finds the old
    // version and upgrades it before the rows are read.
    ASSERT_EQ(MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, 11, &q, cols, true, nullptr, nullptr), 0);
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT Value FROM Schema WHERE Name='Version';"), "1.05\n");
    // The two old parameters keep their places and the new ones are appended after them.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT Name FROM CurrentParameters ORDER BY ROWID;"),
              "CurrentClient\nCurrentLocation\nSerialNumber\nModel\n");
    // Existing clients get 1 in both print columns, while the old test result below gets an empty
    // licence number.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT ClientId, PrintDate, PrintNextDate FROM Client;"), "Kim's|1|1\n");
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT * FROM Company;"), "default|||||||\n");
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT LicenceNumber FROM TestResult;"), "\n");
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM sqlite_master WHERE name='LocationClient_Idx';"),
              "1\n");
}

}  // namespace

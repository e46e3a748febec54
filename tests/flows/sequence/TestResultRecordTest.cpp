// The result record of a test-group run: what it holds, its bound, and its
// save as one TestResult row with its IndividualTestResult rows, read back
// with the sqlite3 tool; a save the database refuses stores nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "flows/velmor/MoxTestResultRecord.h"
#include "storage/MoxUserManager.h"
#include "storage/StorageClock.h"
#include "tests/flows/sequence/SequenceFixture.h"
#include "tests/support/CaseName.h"

namespace sequencetest {
namespace {

// A run of n results with recognisable values.
void fill(MoxTestResultRecord& record, int n, int overall = MoxTestResultRecord::kPassed) {
    // Starting from an empty record lets a test reuse one object. The asserts below return from
    // this helper alone, so a refused add also leaves the overall result unset.
    record.clear();
    for (int i = 0; i < n; ++i) {
        std::string text = std::to_string(i) + ".5 M";
        // The arguments are measurement, number, result, subtype, limit and individual test index.
        // For i = 2 the record gets "2.5 M", number 3, result 1, subtype 2, limit 0.5 and test
        // index 3; the test index runs 1 to 11 and starts over at i = 11.
        ASSERT_EQ(record.addResult(MoxString(text.c_str()), i + 1, i % 2 == 0 ? 1 : 2, i % 3, 0.25 * i, 1 + i % 11), 0);
    }
    record.setOverallResult(overall);
}

class RecordTest : public SequenceTest {
protected:
    void SetUp() override {
        SequenceTest::SetUp();
        // A failed assert in the base SetUp returns only from that function, so it has to be asked
        // for here before the database is touched.
        if (HasFatalFailure()) return;
        // The asset database made as the program makes it, before anything is counted in it.
        int32_t groups = -1;
        ASSERT_EQ(MoxTestGroupTable::count(groups), 0);
        ASSERT_EQ(count("TestResult"), 0);
    }
    // The output comes back as text with columns parted by '|' and a newline after each row, which
    // is the form the expected strings below are written in.
    std::string db(const std::string& sql) { return sqlite(kAssetDb, sql); }
    int count(const std::string& table) { return std::atoi(db("SELECT COUNT(*) FROM " + table + ";").c_str()); }
    // The database file on the host.
    std::string hostPath() const { return target->root() + kAssetDb; }
};

TEST_F(RecordTest, ResultsAreHeldInTheOrderAdded) {
    MoxTestResultRecord record;
    EXPECT_EQ(record.getCount(), 0);
    EXPECT_EQ(record.getOverallResult(), 0);
    // The code is set before the add because it waits in the record for the next result to take
    // it.
    record.setNextVisualFailureCode(7);
    ASSERT_EQ(record.addResult(MoxString("PASS"), 1, 1, 0, 0.0, 1), 0);
    // The bytes CE A9 are the UTF-8 form of the ohm sign's omega; the cast picks the MoxString
    // constructor for unsigned characters.
    ASSERT_EQ(record.addResult(MoxString(reinterpret_cast<const unsigned char*>("0.12 \xCE\xA9")), 2, 2, 1, 0.1, 2), 0);
    ASSERT_EQ(record.getCount(), 2);
    const IndividualResultRecord* a = record.getResult(0);
    const IndividualResultRecord* b = record.getResult(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->IndividualTestIndex, 1);
    EXPECT_EQ(a->Measurement, MoxString("PASS"));
    EXPECT_EQ(a->Number, 1);
    EXPECT_EQ(a->Result, 1);
    // Before a save this field is the result's position in the record, 0 and then 1. In the saved
    // rows the same column carries the key of the TestResult row instead.
    EXPECT_EQ(a->TestResultIndex, 0);
    EXPECT_EQ(a->VisualFailureCode, 7);
    // The failure code goes into the next result only.
    EXPECT_EQ(b->VisualFailureCode, 0);
    EXPECT_EQ(b->TestResultIndex, 1);
    EXPECT_EQ(b->Subtype, 1);
    EXPECT_DOUBLE_EQ(b->TestLimit, 0.1);
    EXPECT_EQ(record.getResult(2), nullptr);
    EXPECT_EQ(record.getResult(-1), nullptr);

    // Notes, repair code and verdict are given non-zero values first, so that the checks after
    // clear() can tell a reset from a field never set.
    record.setRepairCode(MoxString("cable cut"), 12);
    record.setOverallResult(2);
    record.clear();
    EXPECT_EQ(record.getCount(), 0);
    EXPECT_EQ(record.getRepairCode(), 0);
    EXPECT_EQ(record.getUserNotes().length(), 0);
    EXPECT_EQ(record.getOverallResult(), 0);
    ASSERT_EQ(record.addResult(MoxString("x"), 1, 1, 0, 0, 1), 0);
    EXPECT_EQ(record.getResult(0)->VisualFailureCode, 0);
}

TEST_F(RecordTest, TheRecordHoldsTwentyResultsAndRefusesMore) {
    MoxTestResultRecord record;
    fill(record, MoxTestResultRecord::kMaxResults);
    ASSERT_EQ(record.getCount(), 20);
    // A failure code is left waiting so that a refused add which still wrote to the last slot
    // would show up as 99 in result 19.
    record.setNextVisualFailureCode(99);
    EXPECT_NE(record.addResult(MoxString("extra"), 21, 1, 0, 0, 1), 0);
    EXPECT_NE(record.addResult(MoxString("extra"), 22, 1, 0, 0, 1), 0);
    EXPECT_EQ(record.getCount(), 20);
    EXPECT_EQ(record.getResult(19)->Number, 20);
    EXPECT_EQ(record.getResult(19)->VisualFailureCode, 0);
    EXPECT_EQ(record.getResult(20), nullptr);
}

TEST_F(RecordTest, ASaveIsOneResultRowWithItsIndividualRows) {
    // Something saved before, so the new key is not the first.
    MoxTestResultRecord earlier;
    fill(earlier, 1);
    ASSERT_EQ(earlier.save(3), 0);

    MoxTestResultRecord record;
    record.clear();
    record.setNextVisualFailureCode(4);
    ASSERT_EQ(record.addResult(MoxString("FAIL"), 1, 2, 0, 0.0, 1), 0);
    ASSERT_EQ(record.addResult(MoxString(reinterpret_cast<const unsigned char*>("0.12 \xCE\xA9")), 2, 1, 1, 0.1, 2), 0);
    ASSERT_EQ(record.addResult(MoxString("O'Brien; DROP TABLE Asset;--"), 3, 3, 2, 2000000.0, 4), 0);
    record.setRepairCode(MoxString("lead's plug replaced"), 12);
    record.setOverallResult(MoxTestResultRecord::kFailed);
    // The clock is read on both sides of the save, and the stored DateTime must lie between the
    // two readings, ends included.
    const int64_t from = storageNow();
    ASSERT_EQ(record.save(5), 0);
    const int64_t to = storageNow();

    EXPECT_EQ(count("TestResult"), 2);
    std::string key = db("SELECT MAX(TestResultIndex) FROM TestResult;");
    // The key is spliced into the queries below, so the tool's trailing newline has to go. With
    // nothing but newlines, npos + 1 wraps to 0 and the whole string is erased.
    key.erase(key.find_last_not_of('\n') + 1);
    EXPECT_EQ(db("SELECT AssetIndex, OverallResult, RepairCode, UserNotes, UserName <> '', DateTime BETWEEN " +
                 std::to_string(from) + " AND " + std::to_string(to) +
                 " FROM TestResult WHERE TestResultIndex = " + key + ";"),
              "5|2|12|lead's plug replaced|1|1\n");
    UserRecord user;
    ASSERT_EQ(MoxUserManager::getInstance().getCurrentUser(user), 0);
    std::string name = db("SELECT UserName FROM TestResult WHERE TestResultIndex = " + key + ";");
    // A null from toUtf8() is turned into an empty string, since a std::string must not be built
    // from a null pointer.
    EXPECT_EQ(name, std::string(user.Name.toUtf8() ? user.Name.toUtf8() : "") + "\n");
    // ROWID order is the order of insertion here. The key comparison prints 1 when the row belongs
    // to this run, and the waiting failure code 4 appears on the first row only.
    EXPECT_EQ(
        db("SELECT IndividualTestIndex, Measurement, Number, Result, Subtype, TestLimit, TestResultIndex = " + key +
           ", VisualFailureCode FROM IndividualTestResult WHERE TestResultIndex = " + key + " ORDER BY ROWID;"),
        "1|FAIL|1|2|0|0.0|1|4\n"
        "2|0.12 \xCE\xA9|2|1|1|0.1|1|0\n"
        "4|O'Brien; DROP TABLE Asset;--|3|3|2|2000000.0|1|0\n");
    // Every individual row belongs to a TestResult row.
    EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestResult WHERE TestResultIndex NOT IN (SELECT TestResultIndex "
                 "FROM TestResult);"),
              "0\n");
    // One row from the earlier run and three from this one.
    EXPECT_EQ(count("IndividualTestResult"), 4);
}

TEST_F(RecordTest, AFullRecordIsSavedWhole) {
    // Twenty results with the longest texts a formatter gives do not fit one statement.
    MoxTestResultRecord record;
    record.clear();
    std::string longest(45, 'W');
    // The text is now 54 bytes but 49 characters: 45 letters, a space, and three symbols of two,
    // three and three bytes.
    longest += " \xCE\xA9\xE2\x89\xA4\xE2\x89\xA5";
    for (int i = 0; i < MoxTestResultRecord::kMaxResults; ++i)
        ASSERT_EQ(record.addResult(MoxString(reinterpret_cast<const unsigned char*>(longest.c_str())), i + 1, 1, 2,
                                   123456.789, 11),
                  0);
    record.setRepairCode(MoxString(std::string(60, 'n').c_str()), 99);
    record.setOverallResult(MoxTestResultRecord::kPassed);
    ASSERT_EQ(record.save(8), 0);
    EXPECT_EQ(count("TestResult"), 1);
    // Twenty rows with twenty distinct numbers from 1 to 20 mean that no result was lost or stored
    // twice; matching on Measurement shows that no text was cut short.
    EXPECT_EQ(db("SELECT COUNT(*), COUNT(DISTINCT Number), MIN(Number), MAX(Number) FROM IndividualTestResult WHERE "
                 "TestResultIndex = (SELECT TestResultIndex FROM TestResult) AND Measurement = '" +
                 longest + "';"),
              "20|20|1|20\n");
}

struct RefusalCase {
    std::string name;
    int assetIndex;
    int overall;
    int expected;
};

class RecordRefusal : public RecordTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RecordRefusal, NothingIsWritten) {
    const RefusalCase& c = GetParam();
    MoxTestResultRecord record;
    // The three results are valid, so only the asset index or the verdict of the case can cause
    // the refusal.
    fill(record, 3, c.overall);
    EXPECT_EQ(record.save(c.assetIndex), c.expected);
    EXPECT_EQ(count("TestResult"), 0);
    EXPECT_EQ(count("IndividualTestResult"), 0);
}

// Each case breaks one value only: the bad asset indexes come with verdict 1, the bad verdicts
// with asset index 4. That ties 115 to the asset index and 117 to the verdict.
INSTANTIATE_TEST_SUITE_P(Saves, RecordRefusal,
                         ::testing::Values(RefusalCase{"asset index 0", 0, 1, 115},
                                           RefusalCase{"negative asset index", -3, 1, 115},
                                           RefusalCase{"no verdict", 4, 0, 117},
                                           RefusalCase{"negative verdict", 4, -1, 117},
                                           RefusalCase{"unknown verdict", 4, 3, 117}),
                         testsupport::CaseName());

TEST_F(RecordTest, AClearedRecordIsNeverSaved) {
    MoxTestResultRecord record;
    fill(record, 2, MoxTestResultRecord::kPassed);
    record.clear();
    // With a result in it the record is not empty, so the refusal comes from the verdict that
    // clear() put back to 0.
    ASSERT_EQ(record.addResult(MoxString("x"), 1, 1, 0, 0, 1), 0);
    EXPECT_EQ(record.save(4), 117);
    EXPECT_EQ(count("TestResult"), 0);
}

// --- Writes the database refuses ------------------------------------------------------

class RefusedWrite : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        if (HasFatalFailure()) return;
        // One run saved first: the refused save must leave it as it was.
        MoxTestResultRecord first;
        fill(first, 2);
        ASSERT_EQ(first.save(1), 0);
        // Both tables are kept as text, so a changed, added or missing row makes the later
        // comparison fail.
        before = db("SELECT * FROM TestResult;") + db("SELECT * FROM IndividualTestResult;");
    }
    void expectUnchanged() {
        EXPECT_EQ(db("SELECT * FROM TestResult;") + db("SELECT * FROM IndividualTestResult;"), before);
        EXPECT_EQ(db("PRAGMA integrity_check;"), "ok\n");
    }
    // A save that works afterwards shows that the refused one left nothing behind to block it.
    // Four results, against two in the first run, tell the new run's rows apart.
    void expectSavedAgain() {
        MoxTestResultRecord again;
        fill(again, 4);
        ASSERT_EQ(again.save(2), 0);
        EXPECT_EQ(count("TestResult"), 2);
        EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestResult WHERE TestResultIndex = (SELECT MAX(TestResultIndex) "
                     "FROM TestResult);"),
                  "4\n");
    }
    std::string before;
};

TEST_F(RefusedWrite, AFailureOnALaterRowUndoesTheWholeRun) {
    // The engine refuses the third individual row, after the TestResult row
    // and two individual rows went in.
    db("CREATE TRIGGER refuse BEFORE INSERT ON IndividualTestResult WHEN NEW.Number = 3 BEGIN SELECT RAISE(ABORT, "
       "'refused'); END;");
    MoxTestResultRecord record;
    // fill() numbers results from 1, so the trigger fires at i = 2, with two results still to
    // come.
    fill(record, 5);
    EXPECT_EQ(record.save(2), 108);
    expectUnchanged();
    // The next save also has a result numbered 3 and would be refused while the trigger exists.
    db("DROP TRIGGER refuse;");
    expectSavedAgain();
}

TEST_F(RefusedWrite, ALockedDatabaseStoresNothing) {
    // Another writer holds the file: reads still work, the save's writes do not.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(hostPath().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    MoxTestResultRecord record;
    fill(record, 5);
    // The return value is kept and checked later, so the lock is released before the checks that
    // need to write again.
    int r = record.save(2);
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(r, 108);
    expectUnchanged();
    expectSavedAgain();
}

TEST_F(RefusedWrite, AFullTableStoresNothing) {
    // The TestResult table holds 10000 rows at most.
    db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) INSERT INTO TestResult "
       "(AssetIndex, DateTime, OverallResult, RepairCode, UserNotes, UserName, LicenceNumber) SELECT 9, 0, 1, 0, '', "
       "'', '' FROM n;");
    // The row saved in SetUp and the 9999 added here make exactly 10000.
    ASSERT_EQ(count("TestResult"), 10000);
    std::string full = db("SELECT COUNT(*), MAX(TestResultIndex) FROM TestResult;");
    MoxTestResultRecord record;
    fill(record, 5);
    // The full table has its own code, 107, apart from the 108 of a write the engine refuses.
    EXPECT_EQ(record.save(2), 107);
    // An unchanged highest key as well as the count shows that no old row was replaced by a new
    // one.
    EXPECT_EQ(db("SELECT COUNT(*), MAX(TestResultIndex) FROM TestResult;"), full);
    // These two belong to the run saved in SetUp; the filler rows have no individual results.
    EXPECT_EQ(count("IndividualTestResult"), 2);
}

}  // namespace
}  // namespace sequencetest

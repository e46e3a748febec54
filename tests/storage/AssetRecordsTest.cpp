// Asset, client, location, test-group and result records through the tables
// and the asset database's joined and cascading statements.
#include <sqlite3.h>

#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxCompanyTable.h"
#include "storage/MoxTestGroupPositionTable.h"
#include "storage/MoxTestGroupTable.h"
#include "storage/MoxTestResultTable.h"
#include "tests/storage/StorageFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace assetrecordstest {
namespace {

// Takes the text through fromUtf8() because some of the literals hold characters of more than one
// byte, as in "Müller"; the cast only fits a char literal to the unsigned bytes fromUtf8() reads.
MoxString utf8(const char* s) {
    MoxString m;
    m.fromUtf8(reinterpret_cast<const unsigned char*>(s));
    return m;
}

// Outside texts that must arrive as they were typed.
const char* const kTexts[] = {"O'Brien", "100% sure", "Müller & Søn – Łódź", "'); DROP TABLE Asset; --",
                              "%s%n%q",  "a\"b"};

// The add and save helpers write through the program's own storage calls, then ask the database
// file for the highest index to learn which row they made. That holds only while rows are added
// one at a time and a new row gets the highest index, so a test must not insert from two threads.
class AssetRecords : public StorageTest {
protected:
    // The base fixture goes first. The name written here is the one CurrentSelectionsAndLocations
    // expects writeModel() to store.
    void SetUp() override {
        StorageTest::SetUp();
        writeIdentity("Quorin");
    }
    int32_t addClient(const MoxString& id) {
        // %q doubles each single quote, so "Client O'Neil" goes in as 'Client O''Neil' and the
        // literal is not cut short. The temporary copy of the id lives until the whole statement
        // ends, long enough for sqlite3_mprintf to read its text.
        char* s = sqlite3_mprintf("INSERT INTO Client (ClientId) VALUES ('%q');", MoxString(id).toUtf8());
        int r = MoxDatabaseManager::getInstance().execSql(utf8(s), DatabaseAsset);
        // Memory from sqlite3_mprintf must go back through sqlite3_free, and only after utf8(s)
        // has read it.
        sqlite3_free(s);
        EXPECT_EQ(r, 0);
        // stoi stops at the newline that ends the output. On an empty table MAX gives NULL, there
        // is no number to read and stoi throws, which fails the test.
        return std::stoi(sqlite("/data0/mox_asset.db", "SELECT MAX(ClientIndex) FROM Client;"));
    }
    // Returns the new asset's index. The id doubles as the description, so both columns carry the
    // outside text.
    int32_t addAsset(const MoxString& id, int32_t location, int32_t group = 0) {
        AssetRecord a;
        a.AssetId = id;
        a.Description = id;
        a.LocationIndex = location;
        a.TestGroupIndex = group;
        // The array holds pointers to the fields of the record, not values, so the record has to
        // outlive the writeRows() call that uses them.
        void* c[11];
        MoxAssetReader::bind(a, c);
        DatabaseQuery q;
        q.kind = 7;
        EXPECT_EQ(MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c), 0);
        return std::stoi(sqlite("/data0/mox_asset.db", "SELECT MAX(AssetIndex) FROM Asset;"));
    }
    // Needs n above 0, since insertResult() refuses a result without individual results. Returns
    // the index of the new result.
    int32_t saveResult(int32_t asset, int n) {
        std::vector<IndividualResultRecord> r(n);
        for (int i = 0; i < n; ++i) {
            r[i].IndividualTestIndex = i + 1;
            // The 6 is the number of entries in kTexts and has to follow it. With n = 9 the rows
            // take texts 0 to 5 and then 0 to 2 again.
            r[i].Measurement = utf8(kTexts[i % 6]);
            // More digits than are kept: ResultsKeepEveryIndividualResultAndLink reads this back
            // as 1.23457.
            r[i].TestLimit = 1.23456789;
        }
        TestResultRecord t;
        t.AssetIndex = asset;
        t.UserNotes = utf8("Notes: 50% O'Brien");
        EXPECT_EQ(MoxTestResultTable::insertResult(n, r.data(), t), 0);
        return std::stoi(sqlite("/data0/mox_asset.db", "SELECT MAX(TestResultIndex) FROM TestResult;"));
    }
};

TEST_F(AssetRecords, AssetsRoundTripWithOutsideText) {
    MoxAssetReader& reader = MoxAssetReader::getInstance();
    for (const char* text : kTexts) {
        int32_t idx = addAsset(utf8(text), 1);
        AssetRecord back;
        bool found = false;
        ASSERT_EQ(reader.readAsset(idx, &found, &back), 0);
        EXPECT_TRUE(found);
        EXPECT_TRUE(back.AssetId == utf8(text)) << text;
        // Found by id at the client, as typed.
        AssetRecord byId;
        void* c[11];
        MoxAssetReader::bind(byId, c);
        // The query keeps only a pointer to this string, so it must live until both the select and
        // the count below have run.
        MoxString id = utf8(text);
        DatabaseQuery q;
        q.kind = 12;
        q.subKind = 10;
        q.value = &id;
        q.index = 1;
        SelectStatus st;
        ASSERT_EQ(MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, 1, &q, c, true, &st, nullptr), 0);
        // One row, no more: each text has to match itself alone, with its quotes and percent signs
        // taken as plain characters.
        EXPECT_EQ(st.rows, 1) << text;
        EXPECT_EQ(byId.AssetIndex, idx);
        int32_t n = 0;
        DatabaseQuery count;
        count.kind = 12;
        count.subKind = 7;
        count.value = &id;
        ASSERT_EQ(MoxDatabaseManager::getInstance().countRows(DatabaseAsset, 1, &count, &n, true), 0);
        EXPECT_EQ(n, 1) << text;
    }
    // Looks at the file itself and not through the reader, so a text spoiled on writing and mended
    // the same way on reading would still show. Index 3 is the third text, as the assets were
    // added in the order of kTexts.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT AssetId FROM Asset WHERE AssetIndex = 3;"),
              "Müller & Søn – Łódź\n");
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM Asset;"), "6\n");
    // Starts as true so that the read of a missing asset has to clear it.
    bool found = true;
    AssetRecord none;
    // An index with no row is not an error: the call returns 0 and only the flag tells. Index 0 is
    // refused outright with 102.
    EXPECT_EQ(reader.readAsset(999, &found, &none), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(reader.readAsset(0, &found, &none), 102);
}

TEST_F(AssetRecords, ResultsKeepEveryIndividualResultAndLink) {
    int32_t asset = addAsset(utf8("A1"), 1);
    int32_t first = saveResult(asset, 9);
    int32_t second = saveResult(asset, 12);  // more than one group's worth fits too
    EXPECT_EQ(sqlite("/data0/mox_asset.db",
                     "SELECT TestResultIndex, COUNT(*) FROM IndividualTestResult GROUP BY TestResultIndex;"),
              std::to_string(first) + "|9\n" + std::to_string(second) + "|12\n");
    // DISTINCT folds all 21 rows into one line, so a single row with another limit would add a
    // second line and fail.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT DISTINCT TestLimit FROM IndividualTestResult;"), "1.23457\n");
    // saveResult() sets no user name, yet the row has "default" in that column.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT UserNotes, UserName FROM TestResult WHERE TestResultIndex=1;"),
              "Notes: 50% O'Brien|default\n");
    // saveResult() leaves Number alone and these rows all hold 0 there, so the filter gives four
    // rows of the first result, with texts 0 to 3, and not one row per result.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT Measurement FROM IndividualTestResult WHERE Number=0 LIMIT 4;"),
              "O'Brien\n100% sure\nMüller & Søn – Łódź\n'); DROP TABLE Asset; --\n");
    TestResultRecord latest;
    // The select fills the fields by position, so the order of these eight pointers must stay that
    // of the columns.
    void* c[8] = {&latest.TestResultIndex, &latest.AssetIndex, &latest.DateTime, &latest.OverallResult,
                  &latest.RepairCode,      &latest.UserNotes,  &latest.UserName, &latest.LicenceNumber};
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 15;
    q.index = asset;
    ASSERT_EQ(MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, 10, &q, c, true, nullptr, nullptr), 0);
    // Both results belong to the same asset and only one record is bound: the later one must be
    // what ends up in it.
    EXPECT_EQ(latest.TestResultIndex, second);
    TestResultRecord none;
    EXPECT_EQ(MoxTestResultTable::insertResult(0, nullptr, none), 115);
}

TEST_F(AssetRecords, DeletesCascadeAndSpareOtherClients) {
    int32_t c1 = addClient(utf8("Client O'Neil"));
    int32_t c2 = addClient(utf8("Other"));
    LocationRecord loc;
    loc.ClientIndex = c1;
    loc.LocationId = utf8("L1");
    // Each addLocation() in these tests is made with the record's own client as the current one;
    // keep the two in step when adding another.
    MoxAssetCache::getInstance().setCurrentClient(c1);
    ASSERT_EQ(MoxLocationTable::getInstance().addLocation(loc), 0);
    LocationRecord other;
    other.ClientIndex = c2;
    other.LocationId = utf8("L2");
    MoxAssetCache::getInstance().setCurrentClient(c2);
    ASSERT_EQ(MoxLocationTable::getInstance().addLocation(other), 0);
    // The database starts with one client and one location, so the two locations added here get 2
    // and 3.
    int32_t l1 = 2, l2 = 3;
    int32_t a1 = addAsset(utf8("X"), l1), a2 = addAsset(utf8("Y"), l2);
    saveResult(a1, 3);
    saveResult(a2, 2);
    int32_t n = 0;
    DatabaseQuery count;
    count.kind = 12;
    count.subKind = 14;
    // Points to a client index here, while the queries by asset id point to a MoxString: what
    // value must point to depends on the kind and sub-kind.
    count.value = &c1;
    ASSERT_EQ(MoxDatabaseManager::getInstance().countRows(DatabaseAsset, 1, &count, &n, true), 0);
    EXPECT_EQ(n, 1);
    DatabaseQuery del;
    del.kind = 12;
    del.subKind = 4;
    del.index = c1;
    ASSERT_EQ(MoxDatabaseManager::getInstance().deleteRows(DatabaseAsset, 2, &del), 0);
    // Client c1 takes along L1, asset X, its result and three individual results. Left are the
    // first client and "Other", the first location and L2, asset Y, its one result and two
    // individual results.
    EXPECT_EQ(sqlite("/data0/mox_asset.db",
                     "SELECT (SELECT COUNT(*) FROM Client), (SELECT COUNT(*) FROM Location), (SELECT COUNT(*) FROM "
                     "Asset), (SELECT COUNT(*) FROM TestResult), (SELECT COUNT(*) FROM IndividualTestResult);"),
              "2|2|1|1|2\n");
    // An asset with its results.
    del.subKind = 1;
    del.index = a2;
    ASSERT_EQ(MoxDatabaseManager::getInstance().deleteRows(DatabaseAsset, 1, &del), 0);
    EXPECT_EQ(sqlite("/data0/mox_asset.db",
                     "SELECT (SELECT COUNT(*) FROM Asset), (SELECT COUNT(*) FROM TestResult), (SELECT COUNT(*) FROM "
                     "IndividualTestResult);"),
              "0|0|0\n");
    // A location with its assets.
    addAsset(utf8("Z"), l2);
    // Asset Z sits at this location and must go with it; only the location the database started
    // with remains.
    ASSERT_EQ(MoxLocationTable::getInstance().deleteLocation(l2), 0);
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT (SELECT COUNT(*) FROM Location), (SELECT COUNT(*) FROM Asset);"),
              "1|0\n");
}

// The groups get their indexes in the order written: beta 1, Alpha 2, gamma 3. The calls by index
// further down rely on this.
TEST_F(AssetRecords, TestGroupsWriteReadSortAndDelete) {
    const char* ids[] = {"beta", "Alpha", "gamma"};
    for (const char* id : ids) {
        TestGroupRecord g;
        g.TestGroupId = utf8(id);
        g.Description = utf8("Group 'quoted' 10%");
        TestSpecificationRecord specs[3];
        for (int i = 0; i < 3; ++i) {
            specs[i].IndividualTestIndex = i + 1;
            specs[i].TestLimit = 0.5 * (i + 1);
        }
        // A last argument of 0 adds a new group; any other value used here is the index of the
        // group to rewrite.
        ASSERT_EQ(MoxTestGroupTable::writeTestGroup(g, specs, 3, 0), 0);
    }
    TestGroupListEntry list[MoxTestGroupTable::kMaxGroups];
    int32_t n = 0;
    ASSERT_EQ(MoxTestGroupTable::readAll(list, n), 0);
    ASSERT_EQ(n, 3);
    // The list is sorted by id, not by index: Alpha comes first though it was written second.
    EXPECT_TRUE(list[0].record.TestGroupId == "Alpha");
    EXPECT_TRUE(list[1].record.TestGroupId == "beta");
    EXPECT_TRUE(list[2].record.TestGroupId == "gamma");
    EXPECT_TRUE(list[0].record.Description == utf8("Group 'quoted' 10%"));
    EXPECT_EQ(sqlite("/data0/mox_asset.db",
                     "SELECT TestGroupIndex, COUNT(*) FROM IndividualTestSpecification GROUP BY TestGroupIndex;"),
              "1|3\n2|3\n3|3\n");
    // A rewrite replaces the group's specifications.
    TestGroupRecord g;
    ASSERT_EQ(MoxTestGroupTable::readByIndex(2, g), 0);
    TestSpecificationRecord one[1];
    one[0].TestGroupIndex = 2;
    one[0].IndividualTestIndex = 7;
    ASSERT_EQ(MoxTestGroupTable::writeTestGroup(g, one, 1, 2), 0);
    TestSpecificationRecord specs[MoxTestGroupTable::kMaxSpecifications];
    ASSERT_EQ(MoxTestGroupTable::readSpecifications(2, specs, n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(specs[0].IndividualTestIndex, 7);
    // 11 stored specifications: 10 come back, and nothing overruns.
    for (int i = 0; i < 11; ++i) {
        // Group 3 already has the three specifications written with it, so these bring it to 14
        // rows, more than readSpecifications() hands back.
        MoxDatabaseManager::getInstance().execSql(
            MoxString("INSERT INTO IndividualTestSpecification (TestGroupIndex, IndividualTestIndex) VALUES (3, 9);"),
            DatabaseAsset);
    }
    ASSERT_EQ(MoxTestGroupTable::readSpecifications(3, specs, n), 0);
    EXPECT_EQ(n, 10);
    bool exists = false;
    ASSERT_EQ(MoxTestGroupTable::idExists(utf8("Alpha"), exists), 0);
    EXPECT_TRUE(exists);
    // The quote has to be taken as part of the id. Were it to end the literal, the OR would be
    // true for every row and the group would seem to exist.
    ASSERT_EQ(MoxTestGroupTable::idExists(utf8("alpha' OR '1'='1"), exists), 0);
    EXPECT_FALSE(exists);
    // Used by an asset: nothing goes, and the caller can tell.
    addAsset(utf8("uses 1"), 1, 1);
    bool used = false, deleted = false;
    ASSERT_EQ(MoxTestGroupTable::isUsedByAsset(1, used), 0);
    EXPECT_TRUE(used);
    // A group in use is not an error: the call returns 0 and the refusal shows only in the flag,
    // so a caller has to look at both.
    ASSERT_EQ(MoxTestGroupTable::deleteTestGroup(1, deleted), 0);
    EXPECT_FALSE(deleted) << "the group is still there";
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM TestGroup;"), "3\n");
    // Gives group 2 a position row, so that its deletion has something to clear in that table too.
    TestGroupPositionRecord pos{1, 2, 2};
    ASSERT_EQ(MoxTestGroupPositionTable::insert(pos), 0);
    ASSERT_EQ(MoxTestGroupTable::deleteTestGroup(2, deleted), 0);
    EXPECT_TRUE(deleted) << "the group is gone";
    EXPECT_EQ(sqlite("/data0/mox_asset.db",
                     "SELECT (SELECT COUNT(*) FROM TestGroup), (SELECT COUNT(*) FROM IndividualTestSpecification WHERE "
                     "TestGroupIndex=2), (SELECT COUNT(*) FROM TestGroupPosition);"),
              "2|0|0\n");
}

TEST_F(AssetRecords, TestGroupLimitHoldsForNewGroups) {
    // One statement makes the groups g1 to g100, which fills the table to its limit without a
    // hundred writes.
    ASSERT_EQ(MoxDatabaseManager::getInstance().execSql(
                  MoxString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100) "
                            "INSERT INTO TestGroup (TestGroupId) SELECT 'g' || i FROM n;"),
                  DatabaseAsset),
              0);
    TestGroupRecord g;
    g.TestGroupId = utf8("one too many");
    EXPECT_EQ(MoxTestGroupTable::writeTestGroup(g, nullptr, 0, 0), 107);
    // An existing group can still be rewritten.
    ASSERT_EQ(MoxTestGroupTable::readByIndex(5, g), 0);
    EXPECT_EQ(MoxTestGroupTable::writeTestGroup(g, nullptr, 0, 5), 0);
    // Plain SQL is not held to the limit, so there are now 101 groups. readAll() has to answer
    // with 108 instead of a list that leaves some out unannounced.
    MoxDatabaseManager::getInstance().execSql(MoxString("INSERT INTO TestGroup (TestGroupId) VALUES ('x');"),
                                              DatabaseAsset);
    TestGroupListEntry list[MoxTestGroupTable::kMaxGroups];
    int32_t n = 0;
    EXPECT_EQ(MoxTestGroupTable::readAll(list, n), 108);
}

TEST_F(AssetRecords, CompanyRowIsMadeOnFirstWrite) {
    CompanyRecord c;
    c.Name = utf8("Smith & O'Hara 100%");
    c.LabelText = utf8("Geprüft");
    ASSERT_EQ(MoxCompanyTable::writeCompany(c), 0);
    c.Postcode = utf8("AB1 2CD");
    ASSERT_EQ(MoxCompanyTable::writeCompany(c), 0);
    // A single line of output shows that the second write changed the row the first one made; a
    // second insert would print two.
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT Name, Postcode, LabelText FROM Company;"),
              "Smith & O'Hara 100%|AB1 2CD|Geprüft\n");
    CompanyRecord back;
    ASSERT_EQ(MoxCompanyTable::readCompany(back), 0);
    EXPECT_TRUE(back.Name == c.Name);
}

TEST_F(AssetRecords, CurrentSelectionsAndLocations) {
    MoxAssetCache& cache = MoxAssetCache::getInstance();
    EXPECT_EQ(cache.setCurrentClient(0), 102);
    // No client 12 exists: the setter refuses index 0 but does not look the client up.
    ASSERT_EQ(cache.setCurrentClient(12), 0);
    EXPECT_EQ(cache.getCurrentClient(), 12);
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT Value FROM CurrentParameters WHERE ROWID=1;"), "12\n");
    ASSERT_EQ(cache.writeModel(), 0);
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT Value FROM CurrentParameters WHERE ROWID=4;"), "Quorin\n");
    // Row 2 is emptied to show that a blank value reads as location 0.
    sqlite("/data0/mox_asset.db", "UPDATE CurrentParameters SET Value='' WHERE ROWID=2;");
    EXPECT_EQ(cache.getCurrentLocation(), 0);

    int32_t client = addClient(utf8("C"));
    ASSERT_EQ(cache.setCurrentClient(client), 0);
    MoxLocationTable& t = MoxLocationTable::getInstance();
    for (const char* id : {"B12", "a1", "A2"}) {
        LocationRecord r;
        r.ClientIndex = client;
        r.LocationId = utf8(id);
        ASSERT_EQ(t.addLocation(r), 0) << id;
    }
    LocationRecord dup;
    dup.ClientIndex = client;
    dup.LocationId = utf8("a1");
    EXPECT_EQ(t.addLocation(dup), 114);
    LocationListEntry* entries[MoxLocationTable::kMaxLocations];
    int32_t n = 0;
    ASSERT_EQ(t.listLocations(client, entries, n, false, false), 0);
    ASSERT_EQ(n, 3);
    // Case is ignored in the order: by byte value A2 and B12 would both come before a1.
    EXPECT_TRUE(entries[0]->LocationId == "a1");
    EXPECT_TRUE(entries[1]->LocationId == "A2");
    EXPECT_TRUE(entries[2]->LocationId == "B12");
    // The cache belongs to the client listed last, count and list together.
    ASSERT_EQ(t.listLocations(1, entries, n, true, false), 0);
    int32_t count = 0;
    // Client 1 was listed just before and has one location. A count taken from that list would
    // give 1 here, not 3.
    ASSERT_EQ(t.countLocations(client, count), 0);
    EXPECT_EQ(count, 3);
    // The three added here and the one the database started with.
    EXPECT_EQ(t.countAllLocations(), 4u);
    LocationRecord found;
    ASSERT_EQ(t.findLocation(client, utf8("A2"), &found), 0);
    EXPECT_EQ(found.ClientIndex, client);
}

TEST_F(AssetRecords, LocationLimitPerClient) {
    int32_t client = addClient(utf8("Big"));
    // Stops at 1999 so that the next addLocation() makes the 2000th, the last that fits, and the
    // one after it is refused.
    ASSERT_EQ(MoxDatabaseManager::getInstance().execSql(
                  MoxString(("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1999) "
                             "INSERT INTO Location (ClientIndex, LocationId) SELECT " +
                             std::to_string(client) + ", 'L' || i FROM n;")
                                .c_str()),
                  DatabaseAsset),
              0);
    MoxAssetCache::getInstance().setCurrentClient(client);
    LocationRecord r;
    r.ClientIndex = client;
    r.LocationId = utf8("L2000");
    ASSERT_EQ(MoxLocationTable::getInstance().addLocation(r), 0);
    r.LocationId = utf8("L1");  // also a duplicate: the limit is reported first
    EXPECT_EQ(MoxLocationTable::getInstance().addLocation(r), 121);
    // The limit is counted for each client: client 1 can still add one although the table as a
    // whole already holds more than 2000 locations.
    r.ClientIndex = 1;
    r.LocationId = utf8("first of client 1");
    MoxAssetCache::getInstance().setCurrentClient(1);
    EXPECT_EQ(MoxLocationTable::getInstance().addLocation(r), 0);
}

}  // namespace
}  // namespace assetrecordstest

// A full-size asset database and the factory's provisioning.
#include <cstdlib>

#include "sim/board/FactoryCalibration.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxTestResultTable.h"
#include "tests/storage/StorageFixture.h"

namespace {

using LargeDatabase = StorageTest;

// 100 000 assets over 1 000 locations of 10 clients, 100 000 results with
// 1 000 000 individual results, made in bulk (the schema's row limits keep
// the instrument's own screens below this).
const char* kFill =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 10) "
    "INSERT INTO Client (ClientId) SELECT 'client ' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1000) "
    "INSERT INTO Location (ClientIndex, LocationId) SELECT 2 + i % 10, 'loc ' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000) "
    "INSERT INTO Asset (AssetId, LocationIndex, Description) SELECT printf('A%06d', i), 2 + i % 1000, 'kettle' FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000) "
    "INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, UserNotes) SELECT i, i, 1, 'ok' FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 999999) "
    "INSERT INTO IndividualTestResult (IndividualTestIndex, Measurement, Result, TestLimit, TestResultIndex) "
    "SELECT 1 + i % 10, '0.05', 1, 0.1, 1 + i / 10 FROM n;";

TEST_F(LargeDatabase, HundredThousandAssetsWithAMillionResults) {
    writeIdentity("Quorin");
    MoxDatabaseManager& m = MoxDatabaseManager::getInstance();
    // The new database already holds a default client and location at index 1. The ten clients
    // therefore get 2 to 11 and the thousand locations 2 to 1001, which is why the fill text adds
    // 2 to its remainders.
    ASSERT_EQ(m.execSql(MoxString(kFill), DatabaseAsset), 0);
    EXPECT_EQ(sqlite("/data0/mox_asset.db",
                     "SELECT (SELECT COUNT(*) FROM Asset), (SELECT COUNT(*) FROM IndividualTestResult);"),
              "100000|1000000\n");
    AssetRecord a;
    bool found = false;
    // The asset table starts empty, so index and generated number agree: asset 54321 is A054321.
    ASSERT_EQ(MoxAssetReader::getInstance().readAsset(54321, &found, &a), 0);
    EXPECT_TRUE(found);
    EXPECT_TRUE(a.AssetId == "A054321");
    // Client 5 owns the locations whose number ends in 3 (2 + 3 = 5), which makes 100 of 1000.
    // Each location has 100 assets, hence the 10000 expected.
    int32_t client = 5, n = 0;
    DatabaseQuery count;
    count.kind = 12;
    count.subKind = 13;
    count.value = &client;
    ASSERT_EQ(m.countRows(DatabaseAsset, 1, &count, &n, true), 0);
    EXPECT_EQ(n, 10000);
    DatabaseQuery results;
    results.kind = 11;
    // Column 6, counted from 0, is TestResultIndex. Results are numbered 1 + i / 10, so 777
    // belongs to i = 7760 to 7769, ten rows.
    results.column = 6;
    int32_t resultIndex = 777;
    results.value = &resultIndex;
    ASSERT_EQ(m.countRows(DatabaseAsset, MoxAssetDatabase::TableIndividualTestResult, &results, &n, true), 0);
    EXPECT_EQ(n, 10);
    // A page of a client's assets, in AssetId order.
    std::vector<int32_t> idx(2000);
    // Each row fills two cells, the asset's index and its id, so the pointer array alternates
    // between the two vectors. There is room for 2000 rows.
    std::vector<MoxString> ids(2000);
    std::vector<void*> cols(4000);
    for (int i = 0; i < 2000; ++i) {
        cols[2 * i] = &idx[i];
        cols[2 * i + 1] = &ids[i];
    }
    DatabaseQuery page;
    page.kind = 12;
    page.subKind = 9;
    page.value = &client;
    // Index acts here as the number of rows to skip: 10000 assets less 9000 leaves 1000. The page
    // ends with the data, before the buffers are full.
    page.index = 9000;
    SelectStatus st;
    ASSERT_EQ(m.selectRows(DatabaseAsset, 1, &page, cols.data(), true, &st, nullptr), 0);
    EXPECT_EQ(st.rows, 1000);
    // Comparing the first id with the last one read checks that the page is sorted.
    EXPECT_TRUE(ids[0] < ids[999]);
}

TEST_F(LargeDatabase, ProvisioningWritesTheFactoryFiles) {
    // The real program runs as its own process, as the factory would use it. The root path is
    // quoted for the shell and the normal output is thrown away.
    std::string cmd =
        testsupport::binDir() + "/moxsim provision --model Quorin --root '" + target->root() + "' > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(sqlite("/config/mox_identification.db", "SELECT Name, Value FROM Identification WHERE ROWID IN (1, 8);"),
              "ModelVariant|Quorin\nRCD|1\n");
    EXPECT_EQ(sqlite("/config/mox_calibration.db", "SELECT COUNT(*) FROM Calibration WHERE Value <> 0;").empty(),
              false);
    // From here the files are read through the instrument's own classes, which shows that what the
    // program wrote is accepted by the code that has to use it.
    MoxIdentification& id = MoxIdentification::getInstance();
    EXPECT_EQ(id.getLoadResult(), 0);
    EXPECT_EQ(id.getFamily(), 3);
    Calibration& cal = Calibration::getInstance();
    ASSERT_EQ(cal.load(nullptr), 0);
    // Every constant of the factory table is read back by id and compared as a double, so a value
    // stored under the wrong name or rounded on the way would be noticed.
    for (const auto& c : sim::FactoryCalibration::table()) {
        double v = -1;
        ASSERT_EQ(cal.get(&c.id, &v), 0) << c.name;
        EXPECT_DOUBLE_EQ(v, c.value) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(target->root() + "/data1/FactoryBackup/mox_calibration.db"));
    // The factory copies that a restore of the factory settings puts back: an
    // asset database as the instrument makes a new one, without user data,
    // and the default configuration.
    EXPECT_EQ(sqlite("/data1/mox_asset.db",
                     "PRAGMA integrity_check;SELECT Name, Value FROM Schema ORDER BY ROWID;"
                     "SELECT (SELECT COUNT(*) FROM Asset) + (SELECT COUNT(*) FROM TestResult) + "
                     "(SELECT COUNT(*) FROM TestGroup);SELECT ClientId FROM Client;SELECT LocationId FROM Location;"),
              "ok\nDatabase|asset\nVersion|1.05\n0\ndefault\ndefault\n");
    // The default configuration must pass the integrity check, name itself in the first Schema row
    // and have DateTimeSet at 0.
    EXPECT_EQ(sqlite("/data1/configuration/mox_configuration.db",
                     "PRAGMA integrity_check;SELECT Value FROM Schema WHERE ROWID = 1;"
                     "SELECT Value FROM Configuration WHERE Name = 'DateTimeSet';"),
              "ok\nconfiguration\n0\n");
    // The configuration's factory copy lives under /data1/configuration, so none may appear beside
    // the calibration backup.
    EXPECT_FALSE(std::filesystem::exists(target->root() + "/data1/FactoryBackup/mox_configuration.db"));
    // A model the program does not know must end with a non-zero status. Its error text is
    // expected and is discarded.
    EXPECT_EQ(std::system((testsupport::binDir() + "/moxsim provision --model Nope --root '" + target->root() +
                           "' 2> /dev/null")
                              .c_str()) != 0,
              true);
}

}  // namespace

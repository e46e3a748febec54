// The asset database at full size (100 000 assets, 100 000 results with
// 1 000 000 individual results) through the manager: one asset by index,
// the asset list of a location, saving one result, counting results.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/MoxIdentification.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxTestResultTable.h"
#include "tests/support/SimTarget.h"

namespace {

std::unique_ptr<testsupport::SimTarget> g_target;

void setUp() {
    if (g_target) return;
    ::setenv("MOX_FS_ROOT_PASSWORD", "bench-secret", 1);
    g_target = std::make_unique<testsupport::SimTarget>();
    MoxDatabaseManager::installAsRowStore();
    std::filesystem::create_directories(g_target->root() + "/data0/configuration");
    std::filesystem::create_directories(g_target->root() + "/config");
    MoxDatabaseManager::getInstance().execSql(
        MoxString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1000) "
                  "INSERT INTO Location (ClientIndex, LocationId) SELECT 1, 'loc ' || i FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000) "
                  "INSERT INTO Asset (AssetId, LocationIndex, Description) SELECT printf('A%06d', i), 2 + i % 1000, "
                  "'kettle' FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000) "
                  "INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, UserNotes) SELECT i, i, 1, 'ok' FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 999999) "
                  "INSERT INTO IndividualTestResult (IndividualTestIndex, Measurement, Result, TestLimit, "
                  "TestResultIndex) SELECT 1 + i % 10, '0.05', 1, 0.1, 1 + i / 10 FROM n;"),
        DatabaseAsset);
}

void BM_SelectAssetByIndex(benchmark::State& state) {
    setUp();
    AssetRecord a;
    bool found;
    int32_t i = 1;
    for (auto _ : state) {
        MoxAssetReader::getInstance().readAsset(i, &found, &a);
        i = i % 100000 + 7919;
    }
}
BENCHMARK(BM_SelectAssetByIndex);

void BM_AssetListOfALocation(benchmark::State& state) {
    setUp();
    std::vector<AssetRecord> rows(100);
    std::vector<void*> cols(11 * 100);
    for (int r = 0; r < 100; ++r) MoxAssetReader::bind(rows[r], &cols[11 * r]);
    int32_t location = 500;
    DatabaseQuery q;
    q.kind = 4;
    q.column = 6;
    q.value = &location;
    q.orderColumn = 1;
    q.maxRows = 100;
    SelectStatus st;
    for (auto _ : state) {
        MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, cols.data(),
                                                     true, &st, nullptr);
    }
    state.counters["rows"] = st.rows;
}
BENCHMARK(BM_AssetListOfALocation);

void BM_SaveOneTestResult(benchmark::State& state) {
    setUp();
    IndividualResultRecord r[5];
    for (auto _ : state) {
        TestResultRecord t;
        t.AssetIndex = 42;
        t.UserNotes = MoxString("bench");
        // The row limit answers 107 on this full file; the save path runs up to it.
        MoxTestResultTable::insertResult(5, r, t);
    }
}
BENCHMARK(BM_SaveOneTestResult);

void BM_SaveOneTestResultBelowTheLimit(benchmark::State& state) {
    setUp();
    MoxString sql(
        "INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, RepairCode, UserNotes, UserName, LicenceNumber) "
        "VALUES ('42', '1', '1', '0', 'bench', 'u', '');"
        "INSERT INTO IndividualTestResult (IndividualTestIndex, Measurement, Number, Result, Subtype, TestLimit, "
        "TestResultIndex, VisualFailureCode) VALUES ('1', '0.05', '0', '1', '0', '0.1', (SELECT MAX (ROWID) FROM "
        "TestResult), '0');");
    for (auto _ : state) MoxDatabaseManager::getInstance().execSql(sql, DatabaseAsset);
}
BENCHMARK(BM_SaveOneTestResultBelowTheLimit);

void BM_CountResults(benchmark::State& state) {
    setUp();
    DatabaseQuery q;
    q.kind = 11;
    int32_t n = 0;
    for (auto _ : state) {
        MoxDatabaseManager::getInstance().countRows(DatabaseAsset, MoxAssetDatabase::TableIndividualTestResult, &q,
                                                    &n, true);
    }
    state.counters["results"] = n;
}
BENCHMARK(BM_CountResults);

}  // namespace

BENCHMARK_MAIN();

// A large asset database through the manager: one asset by index, the asset
// list of a location, saving one result, counting results. 100 000 assets,
// ten times what the instrument's screens let a user make, for lookups at
// scale; 9 000 results with 90 000 individual results, just below the
// results' row limit (10 000), so that every save is a real one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/MoxIdentification.h"
#include "platform/oxf/OXF.h"
#include "platform/vfs/Vfs.h"
#include "sim/board/Board.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxTestResultTable.h"
#include "storage/MoxUserManager.h"
#include "tests/support/SimTarget.h"

namespace {

std::unique_ptr<testsupport::SimTarget> g_target;
std::shared_ptr<sim::Board> g_board;

void setUp() {
    if (g_target) return;
    ::setenv("MOX_FS_ROOT_PASSWORD", "bench-secret", 1);
    g_target = std::make_unique<testsupport::SimTarget>();
    MoxDatabaseManager::installAsRowStore();
    // A writable mount switches key input and the fuse monitor on: they want the board.
    g_board = sim::Board::install(g_target->server());
    std::filesystem::create_directories(g_target->root() + "/data0/configuration");
    std::filesystem::create_directories(g_target->root() + "/config");
    MoxDatabaseManager::getInstance().execSql(
        MoxString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1000) "
                  "INSERT INTO Location (ClientIndex, LocationId) SELECT 1, 'loc ' || i FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000) "
                  "INSERT INTO Asset (AssetId, LocationIndex, Description) SELECT printf('A%06d', i), 2 + i % 1000, "
                  "'kettle' FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 9000) "
                  "INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, UserNotes) SELECT i, i, 1, 'ok' FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 89999) "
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
        MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, cols.data(), true,
                                                     &st, nullptr);
    }
    state.counters["rows"] = st.rows;
}
BENCHMARK(BM_AssetListOfALocation);

// Through the table, as a finished test saves: the row limit checked, the
// result and its individual results written. The rows saved are taken out
// again outside the timing, so the file stays below its limit however long
// the benchmark runs.
void BM_SaveOneTestResult(benchmark::State& state) {
    setUp();
    IndividualResultRecord r[5];
    for (int i = 0; i < 5; ++i) {
        r[i].IndividualTestIndex = 1 + i;
        r[i].Measurement = MoxString("0.05");
        r[i].Result = 1;
        r[i].TestLimit = 0.1;
    }
    int saved = 0;
    for (auto _ : state) {
        TestResultRecord t;
        t.AssetIndex = 42;
        t.OverallResult = 1;
        t.UserNotes = MoxString("bench");
        if (int e = MoxTestResultTable::insertResult(5, r, t)) {
            state.SkipWithError(("save refused: " + std::to_string(e)).c_str());
            break;
        }
        if (++saved % 500 == 0) {
            state.PauseTiming();
            MoxDatabaseManager::getInstance().execSql(
                MoxString("DELETE FROM IndividualTestResult WHERE TestResultIndex > 9000;"
                          "DELETE FROM TestResult WHERE ROWID > 9000;"),
                DatabaseAsset);
            state.ResumeTiming();
        }
    }
    state.counters["saved"] = saved;
}
BENCHMARK(BM_SaveOneTestResult);

void BM_CountResults(benchmark::State& state) {
    setUp();
    DatabaseQuery q;
    q.kind = 11;
    int32_t n = 0;
    for (auto _ : state) {
        MoxDatabaseManager::getInstance().countRows(DatabaseAsset, MoxAssetDatabase::TableIndividualTestResult, &q, &n,
                                                    true);
    }
    state.counters["results"] = n;
}
BENCHMARK(BM_CountResults);

// The controllers' threads that the storage woke end while their target is
// still there; otherwise they find it gone at exit and end the process with an error.
void tearDown() {
    if (!g_target) return;
    OXF::end();
    MoxEventLog::resetInstance();
    MoxUserManager::resetInstance();
    MoxLocationTable::resetInstance();
    MoxAssetCache::resetInstance();
    MoxIdentification::resetInstance();
    MoxDatabaseManager::resetInstance();
    g_board.reset();
    g_target.reset();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDown();
    return 0;
}

// A backup of a large asset database to the USB key: 100 000 assets (ten
// times what the instrument's screens let a user make) with 9 000 results and
// 90 000 individual results, copied by the USB key driver to a FAT32 key
// image served as the USB monitor serves a key (every block request an RPC to
// a task of the bench, one 4096-byte page at a time). Each iteration writes a
// fresh image; the wall time of the backup alone is measured, and the
// throughput printed in MB/s of the database file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxHooks.h"
#include "core/MoxIdentification.h"
#include "core/MoxPowerDownController.h"
#include "measurement/FuseTest.h"
#include "platform/oxf/OXF.h"
#include "platform/vfs/Vfs.h"
#include "sim/board/Board.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "storage/MoxUserManager.h"
#include "tests/support/Command.h"
#include "tests/support/ServedKey.h"
#include "tests/support/SimTarget.h"

namespace {

std::unique_ptr<testsupport::SimTarget> g_target;
std::shared_ptr<sim::Board> g_board;
std::unique_ptr<testsupport::ServedKey> g_key;
size_t g_databaseBytes = 0;

void setUp() {
    if (g_target) return;
    ::setenv("MOX_FS_ROOT_PASSWORD", "bench-secret", 1);
    g_target = std::make_unique<testsupport::SimTarget>();
    MoxHooks::install();
    // A writable mount switches key input and the fuse monitor on: they want the board.
    g_board = sim::Board::install(g_target->server());
    std::filesystem::create_directories(g_target->root() + "/data0/configuration");
    std::filesystem::create_directories(g_target->root() + "/config");
    std::filesystem::create_directories(g_target->root() + "/images");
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
    g_databaseBytes = std::filesystem::file_size(g_target->root() + "/data0/mox_asset.db");
    OXF::init();
    OXF::start(true);
    g_key = std::make_unique<testsupport::ServedKey>(g_target->password());
    MoxUsbMassStorageDriver& driver = MoxUsbMassStorageDriver::getInstance();
    driver.gen(new EvStart());
    for (int i = 0; i < 100 && !driver.isRunning(); ++i) SleepMilliseconds(10);
}

// A fresh FAT32 key of 128 MiB, plugged in.
void plugFreshKey(int n) {
    const std::string image = g_target->root() + "/images/key" + std::to_string(n % 2) + ".img";
    std::filesystem::remove(image);
    std::string out;
    testsupport::runCommand("mkfs.fat -C -F 32 -S 512 '" + image + "' 131072", &out);
    if (g_key->plugged()) g_key->pull();
    g_key->plug(image);
    SleepMilliseconds(50);
}

void BM_BackupOfAHundredThousandAssets(benchmark::State& state) {
    setUp();
    MoxUsbMassStorageDriver& driver = MoxUsbMassStorageDriver::getInstance();
    int n = 0;
    double seconds = 0;
    int failures = 0;
    int requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plugFreshKey(n);
        char name[16];
        std::snprintf(name, sizeof name, "b%07d", n++);
        state.ResumeTiming();
        const int requestsBefore = g_key->blockRequests.load();
        const auto start = std::chrono::steady_clock::now();
        if (driver.exportAssetDatabase(MoxString(name)) != MoxUsbMassStorageDriver::Done) ++failures;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        requests += g_key->blockRequests.load() - requestsBefore;
    }
    if (failures != 0) state.SkipWithError("a backup failed");
    state.SetBytesProcessed(static_cast<int64_t>(g_databaseBytes) * state.iterations());
    state.counters["database_MB"] = static_cast<double>(g_databaseBytes) / 1e6;
    state.counters["block_requests"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
    const double perBackup = seconds / static_cast<double>(state.iterations());
    std::printf("usbkey_bench: backup of %.1f MB (100 000 assets) to the served key: %.0f ms wall, %.1f MB/s\n",
                static_cast<double>(g_databaseBytes) / 1e6, perBackup * 1e3,
                static_cast<double>(g_databaseBytes) / 1e6 / perBackup);
}
BENCHMARK(BM_BackupOfAHundredThousandAssets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The threads the driver and the storage woke end while their target is
// still there; otherwise they find it gone at exit.
void tearDown() {
    if (!g_target) return;
    OXF::end();
    MoxUsbMassStorageDriver::resetInstance();
    vfs::reset();
    g_key.reset();
    MoxEventLog::resetInstance();
    MoxUserManager::resetInstance();
    MoxLocationTable::resetInstance();
    MoxAssetCache::resetInstance();
    MoxIdentification::resetInstance();
    MoxDatabaseManager::resetInstance();
    // Built by the unmount of a pulled key (the system functions).
    MoxPowerDownController::resetInstance();
    FuseTest::resetInstance();
    KeypadAccess::resetInstance();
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

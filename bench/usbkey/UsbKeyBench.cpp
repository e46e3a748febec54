// A backup of a large asset database to the USB key: 100 000 assets (ten
// times what the instrument's screens let a user make) with 9 000 results and
// 90 000 individual results, copied by the USB key driver to a fresh FAT32 key
// image, two ways:
//   - to a key served as the USB monitor serves it (every block request an
//     RPC to a task of the bench, one 4096-byte page at a time, answered at
//     once): the driver, the file system and the kernel's requests alone;
//   - through the real chain: the USB monitor program MoxUsbMonitor on the
//     simulated USB host, and a simulated bulk-only key on the image, each
//     request a command, a data stage and a status on the simulated bus.
// Each iteration writes a fresh image; the backup alone is measured, in wall
// time and in target time (virtual: what the simulated bus takes), and the
// throughput printed in MB/s of the database file for both.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/MoxHooks.h"
#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "measurement/Calibration.h"
#include "measurement/FuseTest.h"
#include "platform/oxf/OXF.h"
#include "platform/vfs/Vfs.h"
#include "sim/board/Board.h"
#include "sim/usb/MassStorage.h"
#include "sim/usb/UsbHost.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "storage/MoxUserManager.h"
#include "tests/support/Command.h"
#include "tests/support/ServedKey.h"
#include "tests/support/SimTarget.h"

namespace {

using Driver = MoxUsbMassStorageDriver;

// Which way the key is reached.
enum class Path { Served, Monitor };

// One instrument with its key; the two paths register the same names, so
// one at a time.
struct Rig {
    Path path = Path::Served;
    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::Board> board;
    std::unique_ptr<testsupport::ServedKey> served;  // Path::Served
    std::shared_ptr<sim::usb::UsbHost> usb;          // Path::Monitor
    std::shared_ptr<sim::usb::UsbKey> key;
    int port = -1;
    size_t databaseBytes = 0;
    bool ready = false;
};

std::unique_ptr<Rig> g_rig;

// The threads the driver and the storage woke end while their target is
// still there; otherwise they find it gone at exit.
void tearDown() {
    if (!g_rig) return;
    if (g_rig->usb && g_rig->port > 0) {
        g_rig->usb->unplug(g_rig->port);
        SleepMilliseconds(50);
    }
    OXF::end();
    Driver::resetInstance();
    vfs::reset();
    g_rig->served.reset();
    g_rig->usb.reset();
    MoxEventLog::resetInstance();
    MoxUserManager::resetInstance();
    MoxLocationTable::resetInstance();
    MoxAssetCache::resetInstance();
    MoxIdentification::resetInstance();
    MoxConfiguration::resetInstance();
    Calibration::resetInstance();
    MoxDatabaseManager::resetInstance();
    // The next rig has a root of its own.
    MoxFileSystemMounter::getInstance().reset();
    // Built by the unmount of a pulled key (the system functions).
    MoxPowerDownController::resetInstance();
    FuseTest::resetInstance();
    KeypadAccess::resetInstance();
    g_rig->board.reset();
    g_rig->target.reset();
    g_rig.reset();
}

bool setUp(Path path) {
    if (g_rig && g_rig->path == path) return g_rig->ready;
    tearDown();
    g_rig = std::make_unique<Rig>();
    Rig& rig = *g_rig;
    rig.path = path;
    ::setenv("MOX_FS_ROOT_PASSWORD", "bench-secret", 1);
    rig.target = std::make_unique<testsupport::SimTarget>();
    MoxHooks::install();
    // A writable mount switches key input and the fuse monitor on: they want the board.
    rig.board = sim::Board::install(rig.target->server());
    std::filesystem::create_directories(rig.target->root() + "/data0/configuration");
    std::filesystem::create_directories(rig.target->root() + "/config");
    std::filesystem::create_directories(rig.target->root() + "/images");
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
    rig.databaseBytes = std::filesystem::file_size(rig.target->root() + "/data0/mox_asset.db");
    OXF::init();
    OXF::start(true);
    if (path == Path::Served) {
        rig.served = std::make_unique<testsupport::ServedKey>(rig.target->password());
        if (!rig.served->ok()) return false;
    } else {
        rig.usb = sim::usb::UsbHost::install(rig.target->server(), rig.target->root());
        if (rig.target->spawn("mon", "MoxUsbMonitor") <= 0) return false;
    }
    // As the larger family's start-up starts it; it waits for the monitor's resources.
    Driver& driver = Driver::getInstance();
    driver.gen(new EvStart());
    for (int i = 0; i < 1000 && !driver.isRunning(); ++i) SleepMilliseconds(10);
    rig.ready = driver.isRunning();
    return rig.ready;
}

// A fresh FAT32 key of 128 MiB, plugged in and seen by the driver.
bool plugFreshKey(int n) {
    Rig& rig = *g_rig;
    const std::string image = rig.target->root() + "/images/key" + std::to_string(n % 2) + ".img";
    if (rig.path == Path::Served) {
        if (rig.served->plugged()) rig.served->pull();
    } else if (rig.port > 0) {
        rig.usb->unplug(rig.port);
        rig.port = -1;
    }
    SleepMilliseconds(50);
    std::filesystem::remove(image);
    std::string out;
    if (testsupport::runCommand("mkfs.fat -C -F 32 -S 512 '" + image + "' 131072", &out) != 0) return false;
    if (rig.path == Path::Served) {
        if (!rig.served->plug(image)) return false;
    } else {
        std::string error;
        rig.key = sim::usb::UsbKey::open(image, false, error);
        if (rig.key == nullptr) return false;
        rig.port = rig.usb->plug(rig.key, &error);
        if (rig.port <= 0) return false;
    }
    for (int i = 0; i < 500 && Driver::getInstance().getKeyPresence() != Driver::Done; ++i) SleepMilliseconds(10);
    SleepMilliseconds(50);
    return Driver::getInstance().getKeyPresence() == Driver::Done;
}

// The block requests the key has had: served, or READ(10) and WRITE(10) done by the simulated key.
int blockRequests(const Rig& rig) {
    if (rig.served) return rig.served->blockRequests.load();
    return rig.key ? rig.key->reads() + rig.key->writes() : 0;
}

void backups(benchmark::State& state, Path path, const char* what) {
    if (!setUp(path)) {
        state.SkipWithError("the driver did not start");
        return;
    }
    Rig& rig = *g_rig;
    Driver& driver = Driver::getInstance();
    int n = 0;
    double wallSeconds = 0;
    double targetSeconds = 0;
    int failures = 0;
    int requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!plugFreshKey(n)) ++failures;
        char name[16];
        std::snprintf(name, sizeof name, "b%07d", n++);
        const int requestsBefore = blockRequests(rig);
        state.ResumeTiming();
        const int64_t targetStart = rig.target->now();
        const auto start = std::chrono::steady_clock::now();
        if (driver.exportAssetDatabase(MoxString(name)) != Driver::Done) ++failures;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        targetSeconds += static_cast<double>(rig.target->now() - targetStart) / 1e9;
        requests += blockRequests(rig) - requestsBefore;
    }
    if (failures != 0) state.SkipWithError("a backup failed");
    const double iterations = static_cast<double>(state.iterations());
    const double megabytes = static_cast<double>(rig.databaseBytes) / 1e6;
    const double wall = wallSeconds / iterations;
    const double target = targetSeconds / iterations;
    state.SetBytesProcessed(static_cast<int64_t>(rig.databaseBytes) * state.iterations());
    state.counters["database_MB"] = megabytes;
    state.counters["target_ms"] = target * 1e3;
    state.counters["block_requests"] = static_cast<double>(requests) / iterations;
    char targetRate[32] = "-";  // a served key answers at once: no target time to speak of
    if (target > 1e-3) std::snprintf(targetRate, sizeof targetRate, "%.1f", megabytes / target);
    std::printf(
        "usbkey_bench: backup of %.1f MB (100 000 assets) %s: %.0f ms wall, %.0f ms target, %.1f MB/s wall, %s MB/s "
        "target\n",
        megabytes, what, wall * 1e3, target * 1e3, megabytes / wall, targetRate);
    std::fflush(stdout);
}

void BM_BackupOfAHundredThousandAssets(benchmark::State& state) {
    backups(state, Path::Served, "to the served key");
}
BENCHMARK(BM_BackupOfAHundredThousandAssets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupOfAHundredThousandAssetsThroughTheUsbMonitor(benchmark::State& state) {
    backups(state, Path::Monitor, "through the USB monitor to the simulated key");
}
BENCHMARK(BM_BackupOfAHundredThousandAssetsThroughTheUsbMonitor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDown();
    return 0;
}

// A store lost from an instrument is not replaced by an empty one without a
// word: the identity is never made here (only the factory writes it), a
// calibration of zeros takes the factory's copy back only from a copy that
// holds constants, and a user-data database that was not there on an
// instrument that had been set up is said to be lost.
#include <fstream>

#include "core/MoxLogSink.h"
#include "sim/board/FactoryCalibration.h"
#include "tests/storage/StorageFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace loststorestest {
namespace {

constexpr const char* kIdentity = "/config/mox_identification.db";
constexpr const char* kCalibration = "/config/mox_calibration.db";
constexpr const char* kCalibrationCopy = "/data1/FactoryBackup/mox_calibration.db";

// A new database manager, as at a power-on. The event log's thread writes
// through the manager, so the log goes first and comes back after it.
void freshManager() {
    MoxLogSink::install(nullptr);
    MoxEventLog::resetInstance();
    MoxDatabaseManager::resetInstance();
    MoxLogSink::install(&MoxEventLog::getInstance());
}

int32_t touch(int32_t id) {
    int32_t n = 0;
    DatabaseQuery q;
    q.kind = 11;
    return MoxDatabaseManager::getInstance().countRows(id, 0, &q, &n, true);
}

class LostStores : public StorageTest {
public:
    std::string hostFile(const std::string& targetPath) const {
        if (targetPath.rfind("/data1", 0) == 0) return target->root() + targetPath;
        return host(targetPath);
    }
    bool exists(const std::string& targetPath) const { return std::filesystem::exists(hostFile(targetPath)); }
    uintmax_t size(const std::string& targetPath) const { return std::filesystem::file_size(hostFile(targetPath)); }

    // A calibration file as the factory writes it, at `targetPath`.
    void writeFactoryCalibration(const std::string& targetPath, double scale = 1.0) {
        std::filesystem::create_directories(std::filesystem::path(hostFile(targetPath)).parent_path());
        std::string sql =
            "CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES ('Database','calibration');"
            "INSERT INTO Schema VALUES ('Version','1.0');CREATE TABLE Calibration (Name TEXT, Value REAL);";
        for (const auto& c : sim::FactoryCalibration::table())
            sql += "INSERT INTO Calibration VALUES ('" + std::string(c.name) + "'," + std::to_string(c.value * scale) +
                   ");";
        testsupport::sqliteQuery(hostFile(targetPath), sql);
    }
    // What the firmware makes of a lost calibration file: 52 zeros.
    void makeZeroCalibration() {
        bool created = false;
        ASSERT_EQ(Calibration::getInstance().load(&created), 0);
        ASSERT_TRUE(created);
        ASSERT_FALSE(Calibration::getInstance().isCalibrated());
    }
};

// ---- the identity ------------------------------------------------------------------

// Missing or empty, the identity stops the load with 16 and no file of
// tables without rows is left in the way of the factory's restore.
TEST_F(LostStores, AnIdentityThatIsNotThereIsNotMadeAnew) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "0 bytes" : "missing");
        std::filesystem::remove(host(kIdentity));
        if (empty) std::ofstream(host(kIdentity)).close();
        MoxIdentification::resetInstance();
        MoxDatabaseManager::resetInstance();
        EXPECT_EQ(MoxIdentification::getInstance().getLoadResult(), 16);
        EXPECT_EQ(exists(kIdentity), empty);
        if (empty) {
            EXPECT_EQ(size(kIdentity), 0u) << "nothing written into it";
        }
        // Asked again (another reader of the identity): still nothing made.
        EXPECT_EQ(touch(DatabaseIdentification), 16);
        EXPECT_EQ(exists(kIdentity), empty);
    }
    // Once the factory's file is back, it is read.
    std::filesystem::remove(host(kIdentity));
    writeIdentity("Quorin");
    MoxIdentification::resetInstance();
    MoxDatabaseManager::resetInstance();
    EXPECT_EQ(MoxIdentification::getInstance().getLoadResult(), 0);
    EXPECT_EQ(MoxIdentification::getInstance().getFamily(), 3);
}

// ---- the calibration ---------------------------------------------------------------

TEST_F(LostStores, AZeroCalibrationTakesTheFactoryCopyBack) {
    writeFactoryCalibration(kCalibrationCopy);
    makeZeroCalibration();
    std::string from;
    ASSERT_EQ(MoxDatabaseManager::getInstance().restoreFactoryCopy(DatabaseCalibration, &from), 0);
    EXPECT_EQ(from, kCalibrationCopy);
    bool created = true;
    Calibration& cal = Calibration::getInstance();
    ASSERT_EQ(cal.load(&created), 0);
    EXPECT_FALSE(created);
    EXPECT_TRUE(cal.isCalibrated());
    for (const auto& c : sim::FactoryCalibration::table()) {
        double v = -1;
        ASSERT_EQ(cal.get(&c.id, &v), 0) << c.name;
        EXPECT_NEAR(v, c.value, 1e-6 * (1 + std::abs(c.value))) << c.name;
    }
    EXPECT_TRUE(exists(kCalibrationCopy)) << "the copy stays";
}

// A copy that cannot serve is not put in place: the file stays as it was.
TEST_F(LostStores, NoFactoryCopyThatCannotServeIsPutInPlace) {
    struct Case {
        const char* name;
        void (*make)(LostStores&);
    } cases[] = {
        {"NoCopy", [](LostStores&) {}},
        {"EmptyCopy",
         [](LostStores& t) {
             std::filesystem::create_directories(t.hostFile("/data1/FactoryBackup"));
             std::ofstream(t.hostFile(kCalibrationCopy)).close();
         }},
        {"ZeroCopy", [](LostStores& t) { t.writeFactoryCalibration(kCalibrationCopy, 0.0); }},
        {"DamagedCopy",
         [](LostStores& t) {
             std::filesystem::create_directories(t.hostFile("/data1/FactoryBackup"));
             std::ofstream(t.hostFile(kCalibrationCopy), std::ios::binary) << std::string(3000, 'Z');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(target->root() + "/data1/FactoryBackup");
        std::filesystem::remove(host(kCalibration));
        Calibration::resetInstance();
        MoxDatabaseManager::resetInstance();
        c.make(*this);
        makeZeroCalibration();
        const std::string before = sqlite(kCalibration, "SELECT Name, Value FROM Calibration;");
        EXPECT_EQ(MoxDatabaseManager::getInstance().restoreFactoryCopy(DatabaseCalibration), 6);
        EXPECT_EQ(sqlite(kCalibration, "SELECT Name, Value FROM Calibration;"), before);
        bool created = false;
        ASSERT_EQ(Calibration::getInstance().load(&created), 0);
        EXPECT_FALSE(Calibration::getInstance().isCalibrated());
    }
}

TEST_F(LostStores, OnlyACalibrationWithConstantsIsCalibrated) {
    writeFactoryCalibration(kCalibration);
    Calibration& cal = Calibration::getInstance();
    ASSERT_EQ(cal.load(nullptr), 0);
    EXPECT_TRUE(cal.isCalibrated());
    sqlite(kCalibration, "UPDATE Calibration SET Value = 0;");
    ASSERT_EQ(cal.load(nullptr), 0);
    EXPECT_FALSE(cal.isCalibrated());
}

// ---- user-data databases that were not there ---------------------------------------

// The asset and user databases, found missing where another database of the
// partition was there (an instrument that had been set up), are said to be
// lost once; on a new instrument, or after a removal on purpose, they are not.
TEST_F(LostStores, ADatabaseMissingFromAnInstrumentThatWasSetUpIsSaidLost) {
    for (const int32_t id : {DatabaseAsset, DatabaseUser}) {
        SCOPED_TRACE(id);
        for (const int32_t other : {DatabaseAsset, DatabaseConfiguration, DatabaseUser, DatabaseEventLog})
            ASSERT_EQ(touch(other), 0);
        const std::string file = MoxDatabaseManager::getInstance().getDatabaseInfo(id)->fileName;
        freshManager();
        std::filesystem::remove(host(file));
        freshManager();
        MoxDatabaseManager& again = MoxDatabaseManager::getInstance();
        ASSERT_EQ(touch(id), 0);
        EXPECT_TRUE(again.takeFoundMissing(id));
        EXPECT_FALSE(again.takeFoundMissing(id)) << "told once";
        EXPECT_FALSE(again.takeFoundEmpty(id));
        // Removed on purpose (the login recovery, a file kept aside): no loss.
        ASSERT_EQ(again.removeDatabaseFile(id), 0);
        ASSERT_EQ(touch(id), 0);
        EXPECT_FALSE(again.takeFoundMissing(id));
    }
}

TEST_F(LostStores, ANewInstrumentLosesNothing) {
    MoxDatabaseManager& m = MoxDatabaseManager::getInstance();
    for (const int32_t id : {DatabaseAsset, DatabaseConfiguration, DatabaseUser, DatabaseEventLog}) {
        ASSERT_EQ(touch(id), 0);
        EXPECT_FALSE(m.takeFoundMissing(id)) << id;
    }
}

}  // namespace
}  // namespace loststorestest

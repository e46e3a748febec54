// A database file that is damaged (cut short, overwritten), another
// database's, or a folder in its place is refused with "Database Open Failure" before anything runs on
// it, the console and the event log name the file and what is wrong with it,
// and its bytes stay as they were; an older version still gets its own error.
#include <fstream>
#include <iterator>
#include <random>

#include "core/ErrorNumbers.h"
#include "core/MoxLogSink.h"
#include "tests/storage/StorageFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace damagedfilestest {
namespace {

using DamagedFiles = StorageTest;

// A new database manager for the next case. The event log's thread writes
// through the manager, so the log goes first and comes back after it.
void freshManager() {
    MoxLogSink::install(nullptr);
    MoxEventLog::resetInstance();
    MoxDatabaseManager::resetInstance();
    MoxLogSink::install(&MoxEventLog::getInstance());
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

int32_t touch(int32_t id) {
    int32_t n = 0;
    DatabaseQuery q;
    q.kind = 11;
    return MoxDatabaseManager::getInstance().countRows(id, 0, &q, &n, true);
}

enum Damage { Truncated, RandomBytes, ForeignSchema, OtherApplication };

struct File {
    int32_t id;
    const char* path;
};

const File kFiles[] = {
    {DatabaseAsset, "/data0/mox_asset.db"},
    {DatabaseConfiguration, "/data0/configuration/mox_configuration.db"},
    {DatabaseCalibration, "/config/mox_calibration.db"},
    {DatabaseIdentification, "/config/mox_identification.db"},
    {DatabaseUser, "/data0/configuration/user.db"},
    {DatabaseEventLog, "/data0/configuration/eventlog.db"},
};

class DamagedFileCases : public StorageTest {
protected:
    // Builds the damaged file on the host, as the instrument would find it.
    void damage(const File& f, Damage how) {
        std::string host = this->host(f.path);
        switch (how) {
            case Truncated: {
                // A real file of some size, then its second half lost.
                std::string sql = "CREATE TABLE Schema (Name TEXT, Value TEXT);CREATE TABLE Filler (t TEXT);";
                for (int i = 0; i < 200; ++i)
                    sql += "INSERT INTO Filler VALUES ('" + std::string(200, static_cast<char>('a' + i % 26)) + "');";
                sqlite(f.path, sql);
                std::string bytes = readBytes(host);
                writeBytes(host, bytes.substr(0, bytes.size() / 2));
                break;
            }
            case RandomBytes: {
                std::mt19937 rng(static_cast<unsigned>(f.id));
                std::string bytes(8192, '\0');
                for (auto& b : bytes) b = static_cast<char>(rng() & 0xff);
                writeBytes(host, bytes);
                break;
            }
            case ForeignSchema:
                sqlite(f.path, std::string("CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES "
                                           "('Database','") +
                                   (f.id == DatabaseUser ? "asset" : "user") +
                                   "');INSERT INTO Schema VALUES ('Version','1.1');");
                break;
            case OtherApplication:
                sqlite(f.path, "CREATE TABLE Photos (Name TEXT, Data BLOB);INSERT INTO Photos VALUES ('a', x'00');");
                break;
        }
    }
};

TEST_F(DamagedFileCases, AreRefusedNamedAndLeftAsTheyAre) {
    const struct {
        Damage how;
        const char* cause;
    } damages[] = {
        {Truncated, "damaged"},
        {RandomBytes, "damaged"},
        {ForeignSchema, "wrong schema"},
        {OtherApplication, "wrong schema"},
    };
    for (const auto& d : damages) {
        for (const auto& f : kFiles) {
            SCOPED_TRACE(std::string(f.path) + " " + d.cause + " " + std::to_string(d.how));
            // Each damage on a fresh set of files, checked from the first use.
            freshManager();
            for (const auto& other : kFiles) std::filesystem::remove(host(other.path));
            if (f.id != DatabaseEventLog) {
                ASSERT_EQ(touch(DatabaseEventLog), 0);
            }
            freshManager();
            // The event log's own rows would go into the damaged log, which
            // at its first write goes aside for a new one (a case of its own
            // below): here the manager's refusal alone.
            if (f.id == DatabaseEventLog) MoxLogSink::install(nullptr);
            std::filesystem::remove(host(f.path));
            damage(f, d.how);
            std::string before = readBytes(host(f.path));

            testing::internal::CaptureStdout();
            EXPECT_EQ(touch(f.id), 104);
            EXPECT_EQ(touch(f.id), 104);
            std::string console = testing::internal::GetCapturedStdout();

            // One line, naming the file and the cause, however often it is asked.
            std::string expected = std::string(f.path) + " " + d.cause;
            size_t at = console.find(expected);
            EXPECT_NE(at, std::string::npos) << console;
            EXPECT_EQ(console.find(expected, at + 1), std::string::npos) << console;
            EXPECT_NE(console.find("Database Open Failure"), std::string::npos) << console;
            // Not blamed on another file or on the version.
            EXPECT_EQ(console.find("Couldn't Open file"), std::string::npos) << console;
            EXPECT_EQ(console.find("Incompatible"), std::string::npos) << console;
            EXPECT_EQ(readBytes(host(f.path)), before);

            if (f.id != DatabaseEventLog) {
                SleepMilliseconds(100);
                EXPECT_EQ(
                    sqlite("/data0/configuration/eventlog.db",
                           "SELECT COUNT(*) FROM SystemLog WHERE ErrorID = 104 AND Message LIKE '%" + expected + "%';"),
                    "1\n");
            }
        }
    }
    MoxLogSink::install(nullptr);
}

TEST_F(DamagedFiles, AnOlderVersionIsStillTheVersionError) {
    // A readable file of this database at a version it cannot take is not damaged.
    sqlite("/config/mox_calibration.db",
           "CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES ('Database','calibration');"
           "INSERT INTO Schema VALUES ('Version','0.5');CREATE TABLE Calibration (Name TEXT, Value REAL);");
    testing::internal::CaptureStdout();
    EXPECT_EQ(touch(DatabaseCalibration), 110);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("damaged"), std::string::npos);
}

// A file of a schema version this firmware cannot use is refused at every
// request, its records out of sight: said once (until re-armed) on the
// console and in the event log, naming the file and its version under the
// database's own error, and left as it is.
TEST_F(DamagedFiles, AVersionItCannotUseIsSaidOnceOnTheConsoleAndInTheLog) {
    const struct {
        int32_t id;
        const char* path;
        const char* version;
        int32_t error;
    } cases[] = {
        {DatabaseAsset, "/data0/mox_asset.db", "0.9", 109},
        {DatabaseUser, "/data0/configuration/user.db", "1.2", 112},
        {DatabaseConfiguration, "/data0/configuration/mox_configuration.db", "0.7", 111},
        {DatabaseCalibration, "/config/mox_calibration.db", "0.5", 110},
    };
    ASSERT_EQ(touch(DatabaseEventLog), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        freshManager();
        std::filesystem::remove(host(c.path));
        sqlite(c.path, std::string("CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES "
                                   "('Version','") +
                           c.version + "');");
        const std::string before = readBytes(host(c.path));
        testing::internal::CaptureStdout();
        EXPECT_EQ(touch(c.id), c.error);
        EXPECT_EQ(touch(c.id), c.error);
        const std::string console = testing::internal::GetCapturedStdout();
        const std::string said = std::string(c.path) + " holds schema version '" + c.version + "'";
        const size_t at = console.find(said);
        EXPECT_NE(at, std::string::npos) << console;
        EXPECT_EQ(console.find(said, at + 1), std::string::npos) << console;
        EXPECT_NE(console.find(getErrorText(c.error)), std::string::npos) << console;
        EXPECT_TRUE(readBytes(host(c.path)) == before) << "the file was changed";
        SleepMilliseconds(100);
        EXPECT_EQ(sqlite("/data0/configuration/eventlog.db",
                         "SELECT COUNT(*) FROM SystemLog WHERE ErrorID = " + std::to_string(c.error) +
                             " AND instr(Message, '" + c.path + " holds schema version ') > 0;"),
                  "1\n");
        // Re-armed (a file restored in its place), it is said again.
        MoxDatabaseManager::getInstance().resetSchemaCheck(c.id);
        testing::internal::CaptureStdout();
        EXPECT_EQ(touch(c.id), c.error);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(said), std::string::npos);
    }
    MoxLogSink::install(nullptr);
}

// An event log of a version this firmware cannot use would leave nothing
// logged for good: at its first write it goes aside whole, and a new log
// takes its place with what was being written and why the old one went.
TEST_F(DamagedFiles, AnEventLogOfAVersionItCannotUseIsKeptAsideAndTheNewOneSaysWhy) {
    const std::string path = "/data0/configuration/eventlog.db";
    const std::string host = this->host(path);
    sqlite(path,
           "CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES ('Database','eventLog');"
           "INSERT INTO Schema VALUES ('Version','0.5');CREATE TABLE SystemLog (LogIdx INTEGER PRIMARY KEY ASC, "
           "ErrorID INTEGER, DateTime INTEGER, Message TEXT, Parameters TEXT);"
           "INSERT INTO SystemLog (ErrorID, DateTime, Message, Parameters) VALUES (0, 1, 'Kept Row', '');");
    const std::string before = readBytes(host);
    freshManager();
    testing::internal::CaptureStdout();
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Written After"), MoxString("p"));
    SleepMilliseconds(200);
    const std::string console = testing::internal::GetCapturedStdout();
    MoxLogSink::install(nullptr);
    EXPECT_NE(console.find(path + " holds schema version '0.5'"), std::string::npos) << console;
    EXPECT_NE(console.find("the old one is kept as " + path + ".refused"), std::string::npos) << console;
    EXPECT_TRUE(readBytes(host + ".refused") == before) << "not kept whole";
    EXPECT_EQ(sqlite(path, "SELECT Value FROM Schema WHERE Name = 'Version';"), "1.0\n");
    const std::string system = sqlite(path, "SELECT ErrorID, Message, Parameters FROM SystemLog;");
    EXPECT_NE(system.find("112| - "), std::string::npos) << system;
    EXPECT_NE(system.find(path + " holds schema version '0.5'"), std::string::npos) << system;
    EXPECT_NE(system.find("|Event Log Kept Aside|File: " + path + " <--> Kept As: " + path + ".refused\n"),
              std::string::npos)
        << system;
    EXPECT_NE(sqlite(path, "SELECT Message, Parameters FROM GeneralLog;").find("Written After|p\n"), std::string::npos);
}

TEST_F(DamagedFiles, ADamagedUserFileIsKeptAsideWhenTheUsersAreReset) {
    std::string host = this->host("/data0/configuration/user.db");
    writeBytes(host, std::string(4096, 'x'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(touch(DatabaseUser), 104);
    EXPECT_EQ(MoxUserManager::getInstance().resetUserDatabase(), 0);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("kept as /data0/configuration/user.db.damaged"), std::string::npos) << console;
    EXPECT_EQ(readBytes(host + ".damaged"), std::string(4096, 'x'));
    // The users begin again from the default one, and a second damaged file
    // does not overwrite the first one kept.
    EXPECT_EQ(touch(DatabaseUser), 0);
    EXPECT_EQ(sqlite("/data0/configuration/user.db", "SELECT Name FROM User;"), "default\n");
    writeBytes(host, std::string(4096, 'y'));
    freshManager();
    MoxUserManager::resetInstance();
    EXPECT_EQ(touch(DatabaseUser), 104);
    EXPECT_EQ(MoxUserManager::getInstance().resetUserDatabase(), 0);
    EXPECT_EQ(readBytes(host + ".damaged"), std::string(4096, 'x'));
    EXPECT_EQ(readBytes(host + ".damaged.2"), std::string(4096, 'y'));
}

// A damaged event log is not written into in vain for good: at its first
// write it goes aside whole under a name of its own, a new log takes its
// place with what was being written, and both the console and the new log
// say where the old one went.
TEST_F(DamagedFiles, ADamagedEventLogIsKeptAsideAndANewOneMade) {
    const std::string path = "/data0/configuration/eventlog.db";
    const std::string host = this->host(path);
    std::mt19937 rng(7);
    std::string bytes(8192, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng() & 0xff);
    writeBytes(host, bytes);
    freshManager();
    testing::internal::CaptureStdout();
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Written After"), MoxString("p"));
    SleepMilliseconds(200);
    const std::string console = testing::internal::GetCapturedStdout();
    MoxLogSink::install(nullptr);
    EXPECT_NE(console.find(path + " damaged"), std::string::npos) << console;
    EXPECT_NE(console.find("the old one is kept as " + path + ".damaged"), std::string::npos) << console;
    EXPECT_EQ(readBytes(host + ".damaged"), bytes);
    const std::string row = "Event Log Kept Aside|File: " + path + " <--> Kept As: " + path + ".damaged\n";
    // Which comes first depends on whether the logging task met the damaged
    // file with this write or with a console line logged just before it.
    const std::string general = sqlite(path, "SELECT Message, Parameters FROM GeneralLog;");
    EXPECT_NE(general.find("Written After|p\n"), std::string::npos) << general;
    EXPECT_NE(general.find(row), std::string::npos) << general;
    EXPECT_NE(sqlite(path, "SELECT Message, Parameters FROM SystemLog;").find(row), std::string::npos)
        << sqlite(path, "SELECT Message, Parameters FROM SystemLog;");
}

// A folder where the user database should be (with files of someone's in
// it): refused as a file the engine could not read, named in the console and
// the log, and at the reset kept aside whole under the next free name; the
// users begin again from the default one.
TEST_F(DamagedFiles, AFolderInTheUserDatabasesPlaceIsKeptAsideWhenTheUsersAreReset) {
    namespace fs = std::filesystem;
    const std::string file = "/data0/configuration/user.db";
    ASSERT_EQ(touch(DatabaseEventLog), 0);
    fs::remove(host(file));
    fs::create_directories(host(file) + "/keep");
    writeBytes(host(file) + "/keep/note.txt", "mine");
    // An earlier damaged file already holds the first name.
    writeBytes(host(file) + ".damaged", "earlier");
    freshManager();
    MoxUserManager::resetInstance();

    testing::internal::CaptureStdout();
    EXPECT_EQ(touch(DatabaseUser), 104);
    EXPECT_EQ(touch(DatabaseUser), 104);
    MoxUserManager& users = MoxUserManager::getInstance();
    EXPECT_EQ(users.resetUserDatabase(), 0);
    std::string console = testing::internal::GetCapturedStdout();
    const std::string named = file + " is a folder, not a database file";
    const size_t at = console.find(named);
    EXPECT_NE(at, std::string::npos) << console;
    EXPECT_EQ(console.find(named, at + 1), std::string::npos) << console;
    EXPECT_NE(console.find("kept as " + file + ".damaged.2"), std::string::npos) << console;
    EXPECT_EQ(users.keptAside(), file + ".damaged.2");
    EXPECT_EQ(readBytes(host(file) + ".damaged.2/keep/note.txt"), "mine");
    EXPECT_EQ(readBytes(host(file) + ".damaged"), "earlier");

    // A usable user database again, with the default user.
    EXPECT_EQ(touch(DatabaseUser), 0);
    EXPECT_EQ(sqlite(file, "SELECT Name FROM User;"), "default\n");
    SleepMilliseconds(100);
    EXPECT_EQ(sqlite("/data0/configuration/eventlog.db",
                     "SELECT COUNT(*) FROM SystemLog WHERE ErrorID = 104 AND Message LIKE '%" + named + "%';"),
              "1\n");
    EXPECT_EQ(sqlite("/data0/configuration/eventlog.db",
                     "SELECT Message, Parameters FROM GeneralLog WHERE Message LIKE 'User Database%';"),
              "User Database Kept Aside|File: " + file + " <--> Kept As: " + file + ".damaged.2\n");
    MoxLogSink::install(nullptr);
}

// Every name to keep it under taken: the reset fails with 6 and writes
// nothing over.
TEST_F(DamagedFiles, AFolderWithEveryNameTakenStaysAndTheResetFails) {
    namespace fs = std::filesystem;
    const std::string file = host("/data0/configuration/user.db");
    fs::remove(file);
    fs::create_directories(file + "/keep");
    for (int n = 1; n < 100; ++n)
        writeBytes(file + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n)), std::to_string(n));
    testing::internal::CaptureStdout();
    EXPECT_EQ(touch(DatabaseUser), 104);
    EXPECT_EQ(MoxUserManager::getInstance().resetUserDatabase(), 6);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_directory(file + "/keep"));
    EXPECT_EQ(readBytes(file + ".damaged.99"), "99");
    EXPECT_EQ(MoxUserManager::getInstance().keptAside(), "");
}

TEST_F(DamagedFiles, ASoundFileIsDeletedAsBefore) {
    EXPECT_EQ(touch(DatabaseUser), 0);
    EXPECT_EQ(MoxUserManager::getInstance().resetUserDatabase(), 0);
    EXPECT_FALSE(std::filesystem::exists(host("/data0/configuration/user.db")));
    EXPECT_FALSE(std::filesystem::exists(host("/data0/configuration/user.db.damaged")));
}

}  // namespace
}  // namespace damagedfilestest

// A simulated target with a fresh instrument root per test, the settings the
// storage needs, the program's hooks (the settings, identity and calibration
// read through the database manager), and the sqlite3 command-line tool as
// the peer that reads back what was written.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/MoxHooks.h"
#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "measurement/Calibration.h"
#include "measurement/FuseTest.h"
#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxUserManager.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"

// Gives each storage test a simulated target of its own and clears the process-wide state around
// it afterwards. SetUp puts the settings in the environment, builds the target, installs the hooks
// and makes the directories; TearDown drops the singletons and then the target. Tests name files
// by their target path, and host() turns that into a path under the target's root for the sqlite3
// tool. A derived fixture that overrides SetUp must call the base one before it touches the root,
// and one that overrides TearDown must call the base one last.
class StorageTest : public ::testing::Test {
protected:
    // The last argument of setenv overwrites, so a test that unsets or changes one of these does
    // not affect the next test. Expected PIN digests are built with the same salt text, so the two
    // must change together.
    void SetUp() override {
        ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
        ::setenv("MOX_PIN_SALT", "test-salt", 1);
        target = std::make_unique<testsupport::SimTarget>();
        MoxHooks::install();
        vfs::reset();
        MoxFileSystemMounter::getInstance().reset();
        // Missing parents are made too, so this call also makes /data0. The directories must exist
        // before a database file can be created in them.
        std::filesystem::create_directories(target->root() + "/data0/configuration");
        std::filesystem::create_directories(target->root() + "/config");
        std::filesystem::create_directories(target->root() + "/data1");
    }
    // The singletons would outlive the test and carry what they read from this target into the
    // next one. They go while the target still exists, so its reset comes last.
    void TearDown() override {
        MoxEventLog::resetInstance();
        MoxUserManager::resetInstance();
        MoxLocationTable::resetInstance();
        MoxAssetCache::resetInstance();
        Calibration::resetInstance();
        MoxConfiguration::resetInstance();
        MoxIdentification::resetInstance();
        // Dropped after the settings, identity and calibration, which are read through it.
        MoxDatabaseManager::resetInstance();
        // Built by the mounter's cases on this target (threads, a lock).
        MoxPowerDownController::resetInstance();
        FuseTest::resetInstance();
        KeypadAccess::resetInstance();
        target.reset();
    }

    // A search with rfind at position 0 matches only a prefix. The 6 and 7 are the lengths of
    // "/data0" and "/config", so "/config/user.db" becomes the root followed by "/config/user.db".
    std::string host(const std::string& targetPath) const {
        if (targetPath.rfind("/data0", 0) == 0) return target->root() + "/data0" + targetPath.substr(6);
        if (targetPath.rfind("/config", 0) == 0) return target->root() + "/config" + targetPath.substr(7);
        return target->root() + targetPath;
    }

    // Runs the sqlite3 tool on a target file; rows as "a|b" lines.
    std::string sqlite(const std::string& targetPath, const std::string& sql) const {
        return testsupport::sqliteQuery(host(targetPath), sql);
    }

    // Writes an identification file as the factory does.
    void writeIdentity(const std::string& model, int relayDefault = 0, int twinSocket = 0, int multiLeak = 0) {
        // Values are quoted but not escaped, so a model name must not hold a single quote. The
        // tables are created without IF NOT EXISTS, so call this once per test.
        std::string sql =
            "CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema VALUES ('Database','identification');"
            "INSERT INTO Schema VALUES ('Version','1.4');CREATE TABLE Identification (Name TEXT, Value TEXT);";
        const std::pair<const char*, std::string> rows[] = {{"ModelVariant", model},
                                                            {"SerialNumber", "SN0001"},
                                                            {"WorkingSupplyVoltage", "230"},
                                                            {"WorkingSupplyFrequency", "50"},
                                                            {"TestSocket110V", "0"},
                                                            {"KeypadType", "UK"},
                                                            {"SchukoFitted", "0"},
                                                            {"RCD", "1"},
                                                            {"RelayFitted", "0"},
                                                            {"RelayDefault", std::to_string(relayDefault)},
                                                            {"TwinSocket", std::to_string(twinSocket)},
                                                            {"MultiLeak", std::to_string(multiLeak)},
                                                            {"PECheckDefault", "0"}};
        for (const auto& r : rows)
            sql += "INSERT INTO Identification VALUES ('" + std::string(r.first) + "','" + r.second + "');";
        sqlite("/config/mox_identification.db", sql);
    }

    std::unique_ptr<testsupport::SimTarget> target;
};

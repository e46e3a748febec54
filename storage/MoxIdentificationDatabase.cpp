/*
 * Describes the tables of the identity file to the base class and brings an older file up to the
 * layout described. checkSchema lets the base judge the file first; only when that fails does it
 * fetch the Schuko flag and the language, build the upgrade scripts from them and hand the ones
 * still due to applyUpgrade. The two getters work without an object, each on a read-only
 * connection that it closes before returning, and each knows both an old one-row table and the
 * newer name/value table.
 */
#include "storage/MoxIdentificationDatabase.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ErrorNumbers.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxFileSystemMounter.h"

namespace {

// Opens a file read-only with a connection of its own; a missing file is
// not created under a mount point.
sqlite3* openReadOnly(const char* who, const char* path) {
    std::string host = vfs::hostPath(path);
    sqlite3* db = nullptr;
    if (host.empty() || sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails, and it has to be closed or it
        // leaks.
        if (db != nullptr) sqlite3_close(db);
        std::printf("%s: ERROR - Couldn't Open file: %s\n", who, path);
        return nullptr;
    }
    return db;
}

}  // namespace

MoxIdentificationDatabase::MoxIdentificationDatabase(db_sqlite3_context* context)
    : MoxDatabase(DatabaseIdentification, context) {
    const int32_t T = ColumnText;
    std::vector<TableDescriptor> t(2);
    // Version 1.4 is one step past the last entry of the upgrade chain in checkSchema (1.3), so a
    // new step there needs a new number here.
    t[0] = {"Schema",
            "Name TEXT, Value TEXT",
            {"Name", "Value"},
            {T, T},
            {"'Database', 'identification'", "'Version', '1.4'"},
            {},
            0,
            -1};
    t[1] = {"Identification", "Name TEXT, Value TEXT", {"Name", "Value"}, {T, T}, {}, {}, 0, -1};
    setTables(std::move(t));
}

// Asks the name/value table first and turns to the old table only when that query cannot run at
// all. A file that has the new table but no SchukoFitted row gives 16. A null flag only tests
// whether the value is there.
int MoxIdentificationDatabase::getSchuko(bool* flag) {
    const char* path = "/config/mox_identification.db";
    sqlite3* db = openReadOnly("MoxIdentificationDatabase::getSchuko", path);
    if (db == nullptr) return err::IdentRead;
    char** result = nullptr;
    int rows = 0, cols = 0;
    int rc = 16;
    if (sqlite3_get_table(db, "SELECT * FROM Identification WHERE Name = 'SchukoFitted';", &result, &rows, &cols,
                          nullptr) == SQLITE_OK) {
        if (rows > 0 && cols >= 2) {
            // The first cols cells hold the column names, so with Name and Value the first data
            // row is cells 2 and 3, and the value is at cols + 1 = 3. A NULL or non-numeric value
            // reads as false.
            if (flag != nullptr) *flag = result[cols + 1] != nullptr && std::strtol(result[cols + 1], nullptr, 10) != 0;
            rc = 0;
        }
    } else {
        sqlite3_free_table(result);
        // Cleared so that the free at the end cannot release the first result a second time.
        result = nullptr;
        if (sqlite3_get_table(db, "SELECT SchukoFitted FROM InstrumentIdentificationTable;", &result, &rows, &cols,
                              nullptr) == SQLITE_OK &&
            rows > 0 && cols >= 1) {
            // One column here: cell 0 is its name and cell 1, at index cols, the value.
            if (flag != nullptr) *flag = result[cols] != nullptr && std::strtol(result[cols], nullptr, 10) != 0;
            rc = 0;
        }
    }
    sqlite3_free_table(result);
    sqlite3_close(db);
    return rc;
}

// The file lies on /data0, so that is mounted first; if it cannot be reached, the open below fails
// and gives the error. A Configuration table without a LanguageSetting row still returns 0 and
// leaves *language alone, so the caller must set it beforehand, as checkSchema does.
int MoxIdentificationDatabase::getLanguage(int32_t* language) {
    MoxFileSystemMounter::getInstance().MountReadWriteFileSystem("WLFSDev1:a", "/data0", "ffs", nullptr, true);
    const char* path = "/data0/configuration/mox_configuration.db";
    sqlite3* db = openReadOnly("MoxIdentificationDatabase::getLanguage", path);
    if (db == nullptr) return err::IdentRead;
    char** result = nullptr;
    int rows = 0, cols = 0;
    int rc = 0;
    if (sqlite3_get_table(db, "SELECT * FROM Configuration WHERE Name = 'LanguageSetting';", &result, &rows, &cols,
                          nullptr) == SQLITE_OK) {
        // Row 0 is the column names. Stopping one column early keeps the cell after a match inside
        // the same row.
        for (int r = 1; r <= rows; ++r) {
            for (int c = 0; c + 1 < cols; ++c) {
                const char* cell = result[r * cols + c];
                if (cell != nullptr && std::strcmp(cell, "LanguageSetting") == 0 && language != nullptr) {
                    const char* v = result[r * cols + c + 1];
                    *language = v != nullptr ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : 0;
                }
            }
        }
    } else {
        sqlite3_free_table(result);
        result = nullptr;
        if (sqlite3_get_table(db, "SELECT LanguageSetting FROM SystemConfigurationTable;", &result, &rows, &cols,
                              nullptr) == SQLITE_OK &&
            rows > 0 && cols >= 1) {
            if (language != nullptr)
                *language = result[cols] != nullptr ? static_cast<int32_t>(std::strtol(result[cols], nullptr, 10)) : 0;
        } else {
            rc = 16;
        }
    }
    sqlite3_free_table(result);
    sqlite3_close(db);
    vfs::sync();
    return rc;
}

// Success is remembered, and so is an upgrade given up for want of its input values; later calls
// then return 0 at once without writing *version. The IdentDbSchema failures are not remembered,
// so the next call tries again. *version receives what the base found before any upgrade.
int32_t MoxIdentificationDatabase::checkSchema(double* version) {
    if (schemaChecked) return 0;
    double v = 0.0;
    int32_t r = MoxDatabase::checkSchema(&v);
    if (version != nullptr) *version = v;
    if (r == 0) {
        schemaChecked = true;
        return 0;
    }
    // The values the upgrade inserts come from the Schuko flag and the
    // language; without them the file is left as it is.
    bool schuko = false;
    int32_t language = 0;
    if (getSchuko(&schuko) != 0 || getLanguage(&language) != 0) {
        schemaChecked = true;
        return 0;
    }
    // Both conditions are needed: language 2 with the flag set gives 1, language 2 without it
    // gives 0.
    int german = language == 2 && schuko ? 1 : 0;
    char relay[256], multi[128], pe[128];
    std::snprintf(relay, sizeof relay,
                  "INSERT INTO Identification (Name, Value) VALUES ('RelayFitted', %d );INSERT INTO Identification "
                  "(Name, Value) VALUES ('RelayDefault', %d );",
                  schuko ? 1 : 0, german);
    std::snprintf(multi, sizeof multi, "INSERT INTO Identification (Name, Value) VALUES ('MultiLeak', %d );", german);
    std::snprintf(pe, sizeof pe, "INSERT INTO Identification (Name, Value) VALUES ('PECheckDefault', %d );", german);
    // Turns the single row with one column per item into one row per item. The old table can be
    // dropped only after the subselects have read it.
    std::string conversion = "CREATE TABLE Identification (Name TEXT, Value TEXT);";
    for (const char* item : {"ModelVariant", "SerialNumber", "WorkingSupplyVoltage", "WorkingSupplyFrequency",
                             "TestSocket110V", "KeypadType", "SchukoFitted", "RCD"}) {
        conversion += std::string("INSERT INTO Identification (Name, Value) VALUES ('") + item + "', (SELECT " + item +
                      " FROM InstrumentIdentificationTable));";
    }
    conversion +=
        "DROP TABLE InstrumentIdentificationTable;CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema "
        "(Name, Value) VALUES ('Database', 'identification');INSERT INTO Schema (Name, Value) VALUES ('Version', "
        "'1.0');";
    // Each key is the version its script starts from, and all later scripts follow it: a file at
    // 1.1 gets TwinSocket, MultiLeak and PECheckDefault. From 0.0 the steps add 8 + 2 + 1 + 1 + 1
    // = 13 rows.
    const std::vector<std::pair<double, std::string>> chain = {
        {0.0, conversion}, {1.0, relay}, {1.1, "INSERT INTO Identification (Name, Value) VALUES ('TwinSocket', 0 );"},
        {1.2, multi},      {1.3, pe},
    };
    size_t start = chain.size();
    for (size_t i = 0; i < chain.size(); ++i) {
        // Values such as 1.1 have no exact binary form, hence the tolerance; the keys lie far
        // enough apart that only one can match.
        if (v > chain[i].first - 1e-6 && v < chain[i].first + 1e-6) start = i;
    }
    if (start == chain.size()) return err::IdentDbSchema;
    std::vector<std::string> scripts;
    for (size_t i = start; i < chain.size(); ++i) scripts.push_back(chain[i].second);
    if (!applyUpgrade(scripts)) return err::IdentDbSchema;
    schemaChecked = true;
    return 0;
}

// The one gate to the seven database files. Every request takes the lock,
// makes sure the partition is mounted, opens the file (one at a time),
// checks its schema once, runs the operation, flushes and unlocks. Results
// are 0 or an error number (102..112, 2, 5).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/DatabaseQuery.h"
#include "core/MoxRowStore.h"
#include "core/MoxString.h"
#include "platform/oxf/OMProtected.h"
#include "storage/db_sqlite3.h"

class MoxDatabase;
class DatabaseResultTable;

struct DatabaseFileInfo {
    uint8_t dataPartition;  // 1 user data, 0 factory partition
    const char* fileSystemType;
    const char* options;
    const char* device;
    const char* mountPoint;
    const char* fileName;
};

struct RetestInterval {
    int32_t firstCount;
    const char* firstUnit;  // "W" or "M"
    int32_t secondCount;
};

class MoxDatabaseManager : public OMProtected, public MoxRowStore {
public:
    static MoxDatabaseManager& getInstance();
    // Makes the manager the row store of the settings, identity and calibration.
    static void installAsRowStore();

    int32_t selectSql(const MoxString& sql, int tableIdx, void** columns, int32_t* rowCount, int32_t id,
                      int32_t maxRows = 0);
    int32_t execSql(const MoxString& sql, int32_t id);
    int32_t selectSqlToTable(const MoxString& sql, DatabaseResultTable* table, int32_t id, bool mountFlag);
    int32_t vacuumDatabase(int32_t id);
    int32_t countRows(int32_t id, int tableIdx, DatabaseQuery* query, int32_t* count, bool mountFlag);
    int32_t deleteRows(int32_t id, int tableIdx, DatabaseQuery* query);
    int32_t selectRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns, bool mountFlag,
                       SelectStatus* status, const char* columnList) override;
    int32_t writeRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns) override;
    // Updates only (kinds 5 and 6): 102 for anything else, before any is made.
    int32_t writeRowsTogether(int32_t id, int tableIdx, int count, DatabaseQuery* queries,
                              void** const* columns) override;
    // Closes the file if open and deletes it, so that the next request
    // creates it again: 0, 2 (mount) or 6 (errno kept for the caller). A file
    // found damaged or foreign, or a folder in the file's place, is kept
    // beside it instead (".damaged", then ".damaged.2", ...), and so is a file
    // the schema check refused (".refused", ...); `keptAs`, when given,
    // receives that name (empty when the file was deleted).
    int32_t removeDatabaseFile(int32_t id, std::string* keptAs = nullptr);
    // Opens the database and checks it as a request would: 0 when it can be
    // used, 104 when the file is damaged or another database's, a folder or
    // cannot be opened, or the error of the mount, open or schema check.
    int32_t fileCondition(int32_t id);
    // Whether this program found the file there but empty (0 bytes: what
    // it held is gone) and made the database anew in it, since the last
    // time asked; asking forgets it.
    bool takeFoundEmpty(int32_t id);
    // Whether this program found the file missing on an instrument that had
    // been set up and made the database anew, since the last time asked;
    // asking forgets it. Set up: when this program first looked at the
    // user-data partition, the event log was there and not empty. Only the
    // firmware makes it, at its first start (a new instrument has none, the
    // settings may come with it); a file deleted here on purpose does not
    // count.
    bool takeFoundMissing(int32_t id);
    // Puts the factory's copy (/data1/FactoryBackup, the same file name) in
    // place of the calibration database, once that copy is found whole and
    // holding constants other than 0. 0, 6 when there is no such copy (or it
    // cannot be read), 9 when it cannot be written in place, or the mount's
    // error. `from` receives the copy's name.
    int32_t restoreFactoryCopy(int32_t id, std::string* from = nullptr);
    static constexpr const char* kFactoryCopyFolder = "/data1/FactoryBackup";

    static const RetestInterval* getRetestInterval(int index);
    const DatabaseFileInfo* getDatabaseInfo(int32_t id);
    // Closes the connection to the open database file, if any, so that the
    // file can be copied or replaced whole. The caller holds the manager's
    // lock for as long as the file must stay closed: the next request opens
    // it again.
    void closeOpenDatabase();
    void resetSchemaCheck(int32_t id);
    void resetSchemaChecks();

    // Closes the file and drops the manager (a fresh instrument root in
    // tests); the next getInstance builds a new one.
    static void resetInstance();

private:
    // The asset database's page cache, set by the first use of the manager.
    void setCacheSize();
    MoxDatabaseManager();
    ~MoxDatabaseManager() override;

    enum MountRule { ReadWriteCheck, Write, Flagged, Vacuum };
    // Steps 1 to 7 of a request; the operation is run by the caller under the
    // lock when this returns 0.
    int32_t prepare(int32_t id, MountRule rule, bool mountFlag, const DatabaseQuery* query, bool needColumns,
                    const void* columns, SelectStatus* status, bool* opened);
    void finish(int32_t id, bool opened, bool flush);
    int32_t mountFor(int32_t id, MountRule rule, bool mountFlag);
    void initdatabaseClass(int32_t id);
    bool initialiseEngine(int32_t id);
    bool openDatabase(int32_t id, bool* created);
    // Which databases of the user-data partition were there (not empty)
    // when this program first looked, before it made any.
    void noteDataFiles();
    void closeDatabase();

    bool engineInitialised = false;
    int32_t openDatabaseId = 0;
    db_sqlite3_context context;
    db_sqlite3_error error;
    MoxDatabase* databases[DatabaseCount] = {};
    bool configRemounted_ = false;
    // Why the last openDatabase failed, when not for a reason of the file
    // itself (err::DbOpen then).
    int32_t openFailure_ = 0;
    bool dataFilesNoted_ = false;
    bool dataFileWasThere_[DatabaseCount] = {};
    // Opened (or removed on purpose) in this program: a file missing after
    // that was not lost.
    bool looked_[DatabaseCount] = {};
    bool foundMissing_[DatabaseCount] = {};
    std::vector<std::string>
        pendingReports_;  // damaged files, told when the request ends  // /config made writable by this request
    // Files the schema check refused, with its error number: told when the
    // request ends, once until the check is re-armed.
    std::vector<std::pair<int32_t, std::string>> pendingRefusals_;
};

#include "storage/MoxDatabaseManager.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "core/MoxLogSink.h"
#include "platform/vfs/Vfs.h"
#include "storage/DurableCopy.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxCalibrationDatabase.h"
#include "storage/MoxConfigurationDatabase.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxIdentificationDatabase.h"
#include "storage/MoxLogDatabase.h"
#include "storage/MoxUserDatabase.h"

namespace {

const DatabaseFileInfo kFiles[DatabaseCount] = {
    {0, "UnknownType", "UnknownOpts", "UnknownDev", "UnknownMount", "unknown.db"},
    {1, "ffs", "", "WLFSDev1:a", "/data0", "/data0/mox_asset.db"},
    {1, "ffs", "", "WLFSDev1:a", "/data0", "/data0/configuration/mox_configuration.db"},
    {0, "ffs", "", "WLFSDev0:a", "/config", "/config/mox_calibration.db"},
    {0, "ffs", "", "WLFSDev0:a", "/config", "/config/mox_identification.db"},
    {1, "ffs", "", "WLFSDev1:a", "/data0", "/data0/configuration/user.db"},
    {1, "ffs", "", "WLFSDev1:a", "/data0", "/data0/configuration/eventlog.db"},
};

const RetestInterval kRetest[28] = {
    {1, "W", 1},  {1, "W", 3},  {1, "W", 4},  {1, "W", 6},  {1, "W", 12},  {1, "W", 24},  {1, "W", 48},
    {1, "M", 3},  {1, "M", 4},  {1, "M", 6},  {1, "M", 12}, {1, "M", 24},  {1, "M", 48},  {3, "M", 4},
    {3, "M", 6},  {3, "M", 12}, {3, "M", 24}, {3, "M", 48}, {4, "M", 6},   {4, "M", 12},  {4, "M", 24},
    {4, "M", 48}, {6, "M", 12}, {6, "M", 24}, {6, "M", 48}, {12, "M", 24}, {12, "M", 48}, {24, "M", 48},
};
const RetestInterval kNoRetest = {0, "", 0};

bool validId(int32_t id) {
    return id > DatabaseNone && id < DatabaseCount;
}

bool validQuery(const DatabaseQuery* q) {
    return q != nullptr && q->kind <= 12 && !(q->kind == 12 && q->subKind == 0);
}

// Makes the folders above a database file (the configuration folder of a
// new instrument does not exist yet).
void makeParents(const std::string& target) {
    for (size_t p = target.find('/', 1); p != std::string::npos; p = target.find('/', p + 1)) {
        std::string dir = target.substr(0, p);
        struct stat st;
        if (vfs::stat(dir.c_str(), &st) != 0) vfs::mkdir(dir.c_str(), 0755);
    }
}

// The identity file is there to be read: not missing, and not empty unless
// a journal beside it holds its pages.
bool identityThere(const char* file) {
    struct stat st;
    if (vfs::stat(file, &st) != 0) return false;
    if (st.st_size > 0 || !S_ISREG(st.st_mode)) return true;
    const std::string journal = std::string(file) + "-journal";
    return vfs::stat(journal.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

namespace {
// Built by the first request (start-up, one thread); kept to the end of the
// program, since other threads may still log while it exits.
MoxDatabaseManager* g_manager = nullptr;
}  // namespace

MoxDatabaseManager& MoxDatabaseManager::getInstance() {
    if (g_manager == nullptr) {
        // Known before its first request: what that request reports (a
        // damaged file, to the event log) comes back to this manager.
        g_manager = new MoxDatabaseManager;
        g_manager->setCacheSize();
    }
    return *g_manager;
}

void MoxDatabaseManager::installAsRowStore() {
    MoxRowStore::install([]() -> MoxRowStore& { return getInstance(); });
}

void MoxDatabaseManager::resetInstance() {
    delete g_manager;
    g_manager = nullptr;
}

MoxDatabaseManager::MoxDatabaseManager() = default;

void MoxDatabaseManager::setCacheSize() {
    execSql("PRAGMA cache_size = 50", DatabaseAsset);
    execSql("PRAGMA default_cache_size = 50", DatabaseAsset);
}

MoxDatabaseManager::~MoxDatabaseManager() {
    closeDatabase();
    context.clearNames();
    for (auto*& d : databases) {
        delete d;
        d = nullptr;
    }
}

const RetestInterval* MoxDatabaseManager::getRetestInterval(int index) {
    return index >= 0 && index < 28 ? &kRetest[index] : &kNoRetest;
}

const DatabaseFileInfo* MoxDatabaseManager::getDatabaseInfo(int32_t id) {
    if (!validId(id)) return &kFiles[0];
    Guard g(*this);
    initdatabaseClass(id);
    return &kFiles[id];
}

void MoxDatabaseManager::closeOpenDatabase() {
    Guard g(*this);
    closeDatabase();
}

void MoxDatabaseManager::resetSchemaCheck(int32_t id) {
    if (validId(id) && databases[id] != nullptr) databases[id]->resetSchemaCheck();
}

void MoxDatabaseManager::resetSchemaChecks() {
    for (auto* d : databases) {
        if (d != nullptr) d->resetSchemaCheck();
    }
}

void MoxDatabaseManager::initdatabaseClass(int32_t id) {
    if (id < 0 || id >= DatabaseCount) {
        std::printf("MoxDatabaseManager::initdatabaseClass: Invalid database ID.\n");
        return;
    }
    if (id == DatabaseNone || databases[id] != nullptr) return;
    MoxDatabase* d = nullptr;
    switch (id) {
        case DatabaseAsset:
            d = new MoxAssetDatabase(&context);
            break;
        case DatabaseConfiguration:
            d = new MoxConfigurationDatabase(&context);
            break;
        case DatabaseCalibration:
            d = new MoxCalibrationDatabase(&context);
            break;
        case DatabaseIdentification:
            d = new MoxIdentificationDatabase(&context);
            break;
        case DatabaseUser:
            d = new MoxUserDatabase(&context);
            break;
        case DatabaseEventLog:
            d = new MoxLogDatabase(&context);
            break;
        default:
            break;
    }
    // Building the user database reads the identity through this manager.
    if (databases[id] == nullptr)
        databases[id] = d;
    else
        delete d;
}

bool MoxDatabaseManager::initialiseEngine(int32_t id) {
    if (!validId(id)) return false;
    if (engineInitialised) return true;
    if (!db_initialize.run(&context, &error)) return false;
    engineInitialised = true;
    return true;
}

void MoxDatabaseManager::closeDatabase() {
    if (context.isOpen) db_close.run(&context, &error);
    openDatabaseId = 0;
}

bool MoxDatabaseManager::openDatabase(int32_t id, bool* created) {
    initdatabaseClass(id);
    if (created != nullptr) *created = false;
    MoxDatabase* db = databases[id];
    const DatabaseFileInfo& info = kFiles[id];
    struct stat st;
    bool present = true;
    if (openDatabaseId != id) {
        closeDatabase();
        makeParents(info.fileName);
        present = vfs::stat(info.fileName, &st) == 0;
        if (present && !S_ISREG(st.st_mode) && db->fileCondition() == MoxDatabase::FileUnchecked) {
            // A folder in the file's place: nothing can be created or read there.
            db->setFileCondition(MoxDatabase::FileNotAFile);
            pendingReports_.push_back(std::string("MoxDatabaseManager: ") + info.fileName +
                                      " is a folder, not a database file; it is left as it is");
        }
        if (db->fileUnusable()) return false;
        if (id == DatabaseIdentification && !identityThere(info.fileName)) {
            // Only the factory writes the identity (provisioning, the service
            // shell's restore): one made here would hold no rows, stop the
            // instrument all the same and stand in the way of the restore.
            // Said on the console; the stop that follows tells the logs.
            if (!looked_[id]) {
                std::printf("MoxDatabaseManager: %s %s; no identity is made in its place\n", info.fileName,
                            present ? "is empty (0 bytes)" : "is not there");
                std::fflush(stdout);
            }
            looked_[id] = true;
            openFailure_ = err::IdentRead;
            return false;
        }
        if (info.dataPartition == 1) noteDataFiles();
        if (!present && !looked_[id] && info.dataPartition == 1) {
            // Made anew below. On an instrument that had been set up, what
            // it held is gone: said, and kept to be asked for.
            if (id != DatabaseEventLog && dataFileWasThere_[DatabaseEventLog]) {
                foundMissing_[id] = true;
                pendingReports_.push_back(std::string("MoxDatabaseManager: ") + info.fileName +
                                          " was not there; a new database is made in its place");
            }
        }
        looked_[id] = true;
        std::string host = vfs::hostPath(info.fileName, true);
        if (host.empty() || !db_open.run(&context, host.c_str(), false, &error)) {
            std::printf("error with file:%s\n", info.fileName);
            if (present && db->fileCondition() == MoxDatabase::FileUnchecked) {
                // A file there that the engine cannot open is as unusable as a damaged one.
                db->setFileCondition(MoxDatabase::FileDamaged);
                pendingReports_.push_back(std::string("MoxDatabaseManager: ") + info.fileName +
                                          " damaged: it cannot be opened; the file is left as it is");
            }
            return false;
        }
        openDatabaseId = id;
    }
    if (vfs::stat(info.fileName, &st) != 0) return false;
    if (st.st_size == 0 && present) {
        // A journal a cut write left beside it holds the file's pages: read
        // once, so that the engine plays it back before the file is judged empty.
        db->execUtf8("SELECT count(*) FROM sqlite_master;");
        if (vfs::stat(info.fileName, &st) != 0) return false;
    }
    if (st.st_size > 0 && db->fileCondition() == MoxDatabase::FileUnchecked) {
        std::string cause;
        if (db->inspectFile(&cause) != MoxDatabase::FileSound) {
            // Told once (until the file is re-armed), after the request, so
            // that logging it cannot switch files under this one.
            pendingReports_.push_back(std::string("MoxDatabaseManager: ") + info.fileName + " " + cause +
                                      "; the file is left as it is");
        }
    }
    // Nothing is run on a file that is not this database's whole: no
    // journal, no upgrade, no write that could make it worse.
    if (db->fileUnusable()) return false;
    db->execUtf8("PRAGMA journal_mode=TRUNCATE;");
    if (st.st_size == 0) {
        if (created != nullptr) *created = true;
        if (present) {
            // Found there but empty, not made by this open: what it held is
            // gone. Said (and kept to be asked for), since the new database
            // takes its place.
            db->setFoundEmpty(true);
            pendingReports_.push_back(std::string("MoxDatabaseManager: ") + info.fileName +
                                      " was empty (0 bytes); a new database is made in it");
        }
        return db->createTables();
    }
    return true;
}

void MoxDatabaseManager::noteDataFiles() {
    if (dataFilesNoted_) return;
    dataFilesNoted_ = true;
    for (int id = DatabaseAsset; id < DatabaseCount; ++id) {
        struct stat st;
        dataFileWasThere_[id] = kFiles[id].dataPartition == 1 && vfs::stat(kFiles[id].fileName, &st) == 0 &&
                                S_ISREG(st.st_mode) && st.st_size > 0;
    }
}

bool MoxDatabaseManager::takeFoundMissing(int32_t id) {
    if (!validId(id)) return false;
    Guard g(*this);
    const bool found = foundMissing_[id];
    foundMissing_[id] = false;
    return found;
}

bool MoxDatabaseManager::takeFoundEmpty(int32_t id) {
    if (!validId(id)) return false;
    Guard g(*this);
    MoxDatabase* db = databases[id];
    if (db == nullptr || !db->wasFoundEmpty()) return false;
    db->setFoundEmpty(false);
    return true;
}

int32_t MoxDatabaseManager::mountFor(int32_t id, MountRule rule, bool mountFlag) {
    const DatabaseFileInfo& f = kFiles[id];
    MoxFileSystemMounter& m = MoxFileSystemMounter::getInstance();
    vfs::MountStatus st;
    bool statusOk = vfs::statfs(f.mountPoint, &st) == 0;
    bool fromDevice = statusOk && st.mountedOn == f.mountPoint && st.mountedFrom == f.device;
    bool asWanted = fromDevice && !st.readOnly;
    int32_t result = statusOk ? 0 : 2;
    auto mountRw = [&] {
        return m.MountReadWriteFileSystem(f.device, f.mountPoint, f.fileSystemType, f.options, true);
    };
    // A partition mounted from its own device only changes its mode in place;
    // unmounting it would also switch key input and fuse monitoring back on
    // in the middle of whatever test is running.
    auto remount = [&] {
        if (!fromDevice) m.UnmountFileSystem(f.mountPoint);
        return mountRw();
    };
    if (f.dataPartition == 1) {
        if (rule == Flagged && !mountFlag) {
            if (!asWanted) result = remount();
        } else {
            result = mountRw();
        }
        return result;
    }
    if (rule == Vacuum) return result;
    // Writes, too, need the factory partition writable, not merely mounted.
    if (!asWanted) {
        result = remount();
        if (result == 0) configRemounted_ = true;
    }
    return result;
}

int32_t MoxDatabaseManager::prepare(int32_t id, MountRule rule, bool mountFlag, const DatabaseQuery* query,
                                    bool needColumns, const void* columns, SelectStatus* status, bool* opened) {
    *opened = false;
    initdatabaseClass(id);
    if (!validId(id)) return err::DbParam;
    if (query != nullptr || needColumns) {
        if (!validQuery(query)) return err::DbParam;
        if (needColumns && columns == nullptr) return err::DbParam;
    }
    if (!initialiseEngine(id)) return err::DbInit;
    int32_t r = mountFor(id, rule, mountFlag);
    if (r != 0) return r;
    *opened = true;
    openFailure_ = 0;
    if (!openDatabase(id, status != nullptr ? &status->created : nullptr))
        return openFailure_ != 0 ? openFailure_ : err::DbOpen;
    double version = 0.0;
    MoxDatabase* db = databases[id];
    r = db->checkSchema(&version);
    if (r != 0 && !db->isSchemaRefused()) {
        // Refused on every request until re-armed: the records in it drop
        // out of sight, so which file and why is said, once.
        db->setSchemaRefused(true);
        const std::string stored = db->storedVersion();
        pendingRefusals_.emplace_back(
            r, std::string("MoxDatabaseManager: ") + kFiles[id].fileName + " holds schema version " +
                   (stored.empty() ? std::string("(none)") : "'" + stored + "'") + ", not '" + db->expectedVersion() +
                   "', and cannot be brought up to date: it is not used and left as it is");
    }
    return r;
}

void MoxDatabaseManager::finish(int32_t id, bool opened, bool flush) {
    if (opened && flush) vfs::sync();
    if (validId(id) && databases[id] != nullptr && databases[id]->isFailed()) {
        // Two failures in a row: close the file first, then restart the engine.
        closeDatabase();
        db_shutdown.run(&context, &error);
        engineInitialised = false;
    }
    if (configRemounted_) {
        // The factory partition goes back to read-only once the request is done.
        const DatabaseFileInfo& f = kFiles[validId(id) ? id : 0];
        MoxFileSystemMounter::getInstance().MountReadOnlyFileSystem(f.device, f.mountPoint, f.fileSystemType, f.options,
                                                                    true);
        configRemounted_ = false;
    }
    if (!pendingReports_.empty()) {
        std::vector<std::string> reports;
        reports.swap(pendingReports_);
        for (const auto& r : reports) MoxLogSink::report(104, r.c_str(), "");
    }
    if (!pendingRefusals_.empty()) {
        std::vector<std::pair<int32_t, std::string>> refusals;
        refusals.swap(pendingRefusals_);
        for (const auto& r : refusals) MoxLogSink::report(r.first, r.second.c_str(), "");
    }
}

int32_t MoxDatabaseManager::fileCondition(int32_t id) {
    if (!validId(id)) return err::DbParam;
    Guard g(*this);
    bool opened = false;
    int32_t r = prepare(id, Flagged, true, nullptr, false, nullptr, nullptr, &opened);
    finish(id, opened, false);
    return r;
}

int32_t MoxDatabaseManager::selectSql(const MoxString& sql, int tableIdx, void** columns, int32_t* rowCount, int32_t id,
                                      int32_t maxRows) {
    Guard g(*this);
    bool opened = false;
    int32_t r = prepare(id, ReadWriteCheck, false, nullptr, false, nullptr, nullptr, &opened);
    if (r == 0 && !databases[id]->selectInto(tableIdx, columns, rowCount, sql, maxRows)) r = 108;
    finish(id, opened, true);
    return r;
}

int32_t MoxDatabaseManager::execSql(const MoxString& sql, int32_t id) {
    Guard g(*this);
    bool opened = false;
    int32_t r = prepare(id, Write, false, nullptr, false, nullptr, nullptr, &opened);
    if (r == 0) {
        MoxDatabase* db = databases[id];
        if (!db->execUtf8("BEGIN TRANSACTION;")) {
            r = 108;
        } else if (db->exec(sql) && db->execUtf8("COMMIT TRANSACTION;")) {
            r = 0;
        } else {
            db_sqlite3_error keep;
            db_exec.run(&context, "ROLLBACK TRANSACTION;", nullptr, false, &keep);
            r = 108;
        }
    }
    finish(id, opened, true);
    return r;
}

int32_t MoxDatabaseManager::selectSqlToTable(const MoxString& sql, DatabaseResultTable* table, int32_t id,
                                             bool mountFlag) {
    Guard g(*this);
    bool opened = false;
    int32_t r = prepare(id, Flagged, mountFlag, nullptr, false, nullptr, nullptr, &opened);
    if (r == 0 && !databases[id]->selectToTable(sql, table, nullptr)) r = 108;
    finish(id, opened, true);
    return r;
}

int32_t MoxDatabaseManager::vacuumDatabase(int32_t id) {
    Guard g(*this);
    bool opened = false;
    int32_t r = prepare(id, Vacuum, false, nullptr, false, nullptr, nullptr, &opened);
    if (r == 0 && !databases[id]->vacuum(kFiles[id].mountPoint)) r = 108;
    finish(id, opened, true);
    return r;
}

int32_t MoxDatabaseManager::countRows(int32_t id, int tableIdx, DatabaseQuery* query, int32_t* count, bool mountFlag) {
    Guard g(*this);
    if (count != nullptr) *count = 0;
    bool opened = false;
    int32_t r = query == nullptr ? 102 : prepare(id, Flagged, mountFlag, query, false, nullptr, nullptr, &opened);
    if (r == 0 && !databases[id]->countRows(tableIdx, query, count)) r = 108;
    finish(id, opened, false);
    return r;
}

int32_t MoxDatabaseManager::deleteRows(int32_t id, int tableIdx, DatabaseQuery* query) {
    Guard g(*this);
    bool opened = false;
    int32_t r = query == nullptr ? 102 : prepare(id, Write, false, query, false, nullptr, nullptr, &opened);
    if (r == 0 && !databases[id]->deleteRows(tableIdx, query)) r = 108;
    finish(id, opened, true);
    return r;
}

int32_t MoxDatabaseManager::selectRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns, bool mountFlag,
                                       SelectStatus* status, const char* columnList) {
    Guard g(*this);
    bool opened = false;
    int32_t r = prepare(id, Flagged, mountFlag, query, true, columns, status, &opened);
    if (r == 0 && !databases[id]->selectRows(tableIdx, query, columns, status, columnList)) r = 108;
    finish(id, opened, true);
    return r;
}

int32_t MoxDatabaseManager::writeRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns) {
    Guard g(*this);
    bool opened = false;
    int32_t r = prepare(id, ReadWriteCheck, false, query, true, columns, nullptr, &opened);
    if (r == 0) {
        MoxDatabase* db = databases[id];
        // A new test group counts against the group limit too: more groups
        // than the lists can hold would make them unreadable.
        bool newGroup = query->kind == 12 && query->subKind == 6 && query->index == 0;
        int fullTable = newGroup ? MoxAssetDatabase::TableTestGroup : tableIdx;
        bool checkFull = (query->kind != 5 && query->kind != 6) && (query->subKind != 6 || newGroup);
        bool full = false;
        if (checkFull && !db->isTableFull(fullTable, &full))
            r = 108;
        else if (checkFull && full)
            r = 107;
        else if (!db->writeRows(tableIdx, query, columns))
            r = 108;
    }
    finish(id, opened, true);
    return r;
}

int32_t MoxDatabaseManager::writeRowsTogether(int32_t id, int tableIdx, int count, DatabaseQuery* queries,
                                              void** const* columns) {
    if (count < 1 || queries == nullptr || columns == nullptr) return err::DbParam;
    for (int i = 0; i < count; ++i) {
        if ((queries[i].kind != 5 && queries[i].kind != 6) || columns[i] == nullptr) return err::DbParam;
    }
    Guard g(*this);
    bool opened = false;
    int32_t r = prepare(id, ReadWriteCheck, false, &queries[0], true, columns[0], nullptr, &opened);
    if (r == 0) {
        MoxDatabase* db = databases[id];
        if (!db->execUtf8("BEGIN TRANSACTION;")) {
            r = 108;
        } else {
            for (int i = 0; i < count && r == 0; ++i) {
                if (!validQuery(&queries[i]) || !db->writeRows(tableIdx, &queries[i], columns[i])) r = 108;
            }
            if (r == 0 && !db->execUtf8("COMMIT TRANSACTION;")) r = 108;
            if (r != 0) {
                db_sqlite3_error keep;
                db_exec.run(&context, "ROLLBACK TRANSACTION;", nullptr, false, &keep);
            }
        }
    }
    finish(id, opened, true);
    return r;
}

int32_t MoxDatabaseManager::removeDatabaseFile(int32_t id, std::string* keptAs) {
    if (keptAs != nullptr) keptAs->clear();
    if (!validId(id)) return err::DbParam;
    Guard g(*this);
    const DatabaseFileInfo& f = kFiles[id];
    int32_t r = MoxFileSystemMounter::getInstance().MountReadWriteFileSystem(f.device, f.mountPoint, f.fileSystemType,
                                                                             f.options, true);
    if (r != 0) return r;
    // The connection goes first, so nothing keeps using the unlinked file.
    if (openDatabaseId == id) closeDatabase();
    // Removed on purpose: the new file made in its place is no loss.
    noteDataFiles();
    looked_[id] = true;
    foundMissing_[id] = false;
    MoxDatabase* db = databases[id];
    // A file of a schema version this firmware cannot use still holds the
    // user's records, whole: kept too.
    const bool refused = db != nullptr && !db->fileUnusable() && db->isSchemaRefused();
    bool unreadable = db != nullptr && (db->fileUnusable() || refused);
    resetSchemaCheck(id);
    struct stat st;
    // A folder that came in the file's place since it was last looked at
    // cannot be unlinked either.
    if (!unreadable && vfs::stat(f.fileName, &st) == 0 && !S_ISREG(st.st_mode)) unreadable = true;
    if (unreadable) {
        // A file the engine could not read may still be read by someone who
        // knows how, and a folder may hold someone's files: either is kept
        // beside, under a name of its own, not deleted.
        std::string aside;
        for (int n = 1; n < 100 && aside.empty(); ++n) {
            std::string name = std::string(f.fileName) + (refused ? ".refused" : ".damaged") +
                               (n == 1 ? std::string() : "." + std::to_string(n));
            if (vfs::stat(name.c_str(), &st) != 0) aside = name;
        }
        // Every name taken: nothing kept is written over.
        if (aside.empty()) errno = EEXIST;
        if (aside.empty() || vfs::rename(f.fileName, aside.c_str()) != 0) {
            int e = errno;
            finish(id, false, false);
            errno = e;
            return err::FileOpen;
        }
        std::printf("MoxDatabaseManager: %s kept as %s\n", f.fileName, aside.c_str());
        std::fflush(stdout);
        if (keptAs != nullptr) *keptAs = aside;
    } else if (vfs::unlink(f.fileName) != 0) {
        int e = errno;
        finish(id, false, false);
        errno = e;
        return err::FileOpen;
    }
    std::string journal = std::string(f.fileName) + "-journal";
    vfs::unlink(journal.c_str());
    vfs::sync();
    return 0;
}

namespace {

constexpr const char* kFactoryMount = "/data1";
constexpr const char* kFactoryDevice = "WLFSDev2:a";

// The factory's copy is this database's whole, and holds what the factory
// wrote: the identity's rows, calibration constants that are not all 0.
bool factoryCopySound(int32_t id, const char* copy) {
    const std::string host = vfs::hostPath(copy);
    struct stat st;
    if (host.empty() || vfs::stat(copy, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        if (db != nullptr) sqlite3_close(db);
        return false;
    }
    auto text = [db](const char* sql) {
        std::string out;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW &&
            sqlite3_column_text(q, 0) != nullptr)
            out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
        return out;
    };
    const bool calibration = id == DatabaseCalibration;
    const bool sound =
        text("PRAGMA integrity_check;") == "ok" &&
        text("SELECT Value FROM Schema WHERE Name = 'Database';") == (calibration ? "calibration" : "identification") &&
        std::atoi(text(calibration ? "SELECT COUNT(*) FROM Calibration WHERE Value <> 0;"
                                   : "SELECT COUNT(*) FROM Identification;")
                      .c_str()) >= (calibration ? 1 : MoxIdentification::RowCount);
    sqlite3_close(db);
    return sound;
}

}  // namespace

int32_t MoxDatabaseManager::restoreFactoryCopy(int32_t id, std::string* from) {
    if (from != nullptr) from->clear();
    if (id != DatabaseCalibration && id != DatabaseIdentification) return err::DbParam;
    Guard g(*this);
    const DatabaseFileInfo& f = kFiles[id];
    const std::string name = f.fileName;
    const std::string copy = std::string(kFactoryCopyFolder) + name.substr(name.rfind('/'));
    if (from != nullptr) *from = copy;
    // The factory partition is read where it is mounted; otherwise it is
    // mounted read-only, as the factory settings' restore leaves it.
    vfs::MountStatus factory;
    if (vfs::statfs(kFactoryMount, &factory) != 0 || factory.mountedOn != kFactoryMount ||
        factory.mountedFrom != kFactoryDevice) {
        const int32_t m = MoxFileSystemMounter::getInstance().MountReadOnlyFileSystem(kFactoryDevice, kFactoryMount,
                                                                                      "ffs", "", false);
        if (m != 0) return m;
    }
    if (!factoryCopySound(id, copy.c_str())) return err::FileOpen;
    int32_t r = mountFor(id, Write, false);
    if (r != 0) {
        finish(id, false, false);
        return r;
    }
    // Nothing keeps using the file that goes.
    if (openDatabaseId == id) closeDatabase();
    // Made whole beside it first, then put in its place in one step.
    const std::string incoming = name + ".factory";
    bool good = storage::copyWhole(copy.c_str(), incoming.c_str(), 0644);
    if (good && vfs::rename(incoming.c_str(), name.c_str()) != 0) good = false;
    if (!good) vfs::unlink(incoming.c_str());
    const std::string journal = name + "-journal";
    if (good) vfs::unlink(journal.c_str());
    resetSchemaCheck(id);
    if (databases[id] != nullptr) databases[id]->setFoundEmpty(false);
    vfs::sync();
    finish(id, false, false);
    return good ? 0 : err::FileWrite;
}

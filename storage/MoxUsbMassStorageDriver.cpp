#include "storage/MoxUsbMassStorageDriver.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/DatabaseQuery.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "platform/kernel/Settings.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxFileSystemMounter.h"

namespace {

MoxInstance<MoxUsbMassStorageDriver> singleton;

// The key as the USB monitor serves it, and where it is mounted.
constexpr const char* kDeviceResource = "UsbKeyDevice";
constexpr const char* kSemaphoreResource = "UsbKeySemaphore";
constexpr const char* kDevice = "UsbKeyDevice:0";
constexpr const char* kMountPoint = "/usbkey";
constexpr const char* kType = "msdos";
constexpr const char* kOptions = "-9";
constexpr Value kBlockSizeRegister = 9;
constexpr mode_t kMountPointMode = 01777;
constexpr Value kKeyChangePriority = 100;

// The USB monitor is a program of its own: at power-on it may not have
// registered the key's device and semaphore yet when the driver starts.
constexpr int kInitAttempts = 10;
constexpr long kInitRetryMs = 1000;

// Names the driver takes: what the data-transfer screen lets a user type.
constexpr int kMaxNameLength = 8;

constexpr const char* kTestFile = "prodtest.txt";
constexpr char kTestText[] = "This is a production test of the USB";
constexpr size_t kTestLength = sizeof kTestText - 1;  // 36 bytes, no line end
constexpr size_t kReadLimit = 100;

// A database file on the key begins with this text (in its first 19 bytes).
constexpr char kSqliteHeader[] = "SQLite format 3";
constexpr size_t kHeaderBytes = 19;

// Beside the asset file: the safety copy of a restore, and the key's file
// while it is being checked.
constexpr const char* kSafetySuffix = ".backup";
constexpr const char* kIncomingSuffix = ".restore";

std::mutex hooksMutex;  // the installed hooks; no kernel call under it
MoxUsbMassStorageDriver::CsvWriter csvWriter;
MoxUsbMassStorageDriver::DoneBeep doneBeep;

// Whether something is mounted at /usbkey, and from which device.
bool keyMounted(std::string* device) {
    vfs::MountStatus status;
    if (vfs::statfs(kMountPoint, &status) != 0 || status.mountedOn == "/") return false;
    if (device != nullptr) *device = status.mountedFrom;
    return true;
}

bool isAsciiLetterOrDigit(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// 1 to 8 ASCII letters or digits: nothing that could leave /usbkey or make
// a name the key's 8.3 directory cannot hold.
bool validName(const MoxString& name) {
    const int n = name.length();
    if (n < 1 || n > kMaxNameLength) return false;
    const unsigned short* units = name.getText();
    for (int i = 0; i < n; ++i)
        if (!isAsciiLetterOrDigit(units[i])) return false;
    return true;
}

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool exists(const char* path) {
    struct stat st;
    return vfs::stat(path, &st) == 0;
}

// A journal left by a write that never finished (the power went in the
// middle) belongs to its database: SQLite rolls it back when the file is next
// opened. The file alone, copied or replaced, would miss that, so the journal
// is rolled back first. True when no such journal is left.
bool settleJournal(const char* file) {
    const std::string journal = std::string(file) + "-journal";
    struct stat st;
    if (vfs::stat(journal.c_str(), &st) != 0 || st.st_size == 0) return true;
    const std::string host = vfs::hostPath(file, true);
    if (host.empty()) return false;
    sqlite3* db = nullptr;
    bool read = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return read && (vfs::stat(journal.c_str(), &st) != 0 || st.st_size == 0);
}

// The one text a query answers, or "" (no row, an error).
std::string firstText(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* value = sqlite3_column_text(statement, 0);
        if (value != nullptr) text = reinterpret_cast<const char*>(value);
    }
    sqlite3_finalize(statement);
    return text;
}

// A file fit to become the asset database: SQLite opens it, finds it whole,
// it calls itself an asset database (row 1 of its Schema table) and brings
// no trigger or view of its own. Opened
// read-only, so the check writes nothing, no journal either.
bool isAssetDatabase(const char* path) {
    const std::string host = vfs::hostPath(path);
    if (host.empty()) return false;
    sqlite3* db = nullptr;
    bool good = false;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        good = firstText(db, "PRAGMA integrity_check;") == "ok" &&
               firstText(db, "SELECT Value FROM Schema WHERE ROWID = 1;") == "asset" &&
               // Triggers and views of its own would change what the instrument's SQL does.
               firstText(db, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view');") == "0";
    }
    sqlite3_close(db);
    return good;
}

// The check of the key's file beside the asset file; what SQLite left beside
// it while looking (a WAL file's -wal and -shm) does not stay.
bool checkIncoming(const std::string& incoming) {
    const bool good = isAssetDatabase(incoming.c_str());
    for (const char* suffix : {"-wal", "-shm", "-journal"}) vfs::unlink((incoming + suffix).c_str());
    return good;
}

}  // namespace

// ---- instance and hooks ---------------------------------------------------------------------

MoxUsbMassStorageDriver& MoxUsbMassStorageDriver::getInstance() {
    return *singleton.get([] { return new MoxUsbMassStorageDriver; });
}

void MoxUsbMassStorageDriver::resetInstance() {
    singleton.reset();
}

MoxUsbMassStorageDriver::MoxUsbMassStorageDriver()
    : OMReactive(nullptr), keyChangeRecord_(0, &MoxUsbMassStorageDriver::keyChangeHandler) {
    keyChangeRecord_.argument = reinterpret_cast<Address>(this);
    startBehavior();
}

MoxUsbMassStorageDriver::~MoxUsbMassStorageDriver() {
    running_ = false;
    cancelTimeout(retryTimeout_);
    retryTimeout_ = nullptr;
    // The handles belong to the target they were requested on; the activity
    // goes, so that no completion looks for this object any more.
    if (keyChangeActivity_ != 0) CloseActivity(keyChangeActivity_);
    keyChangeActivity_ = 0;
    device_ = 0;
}

void MoxUsbMassStorageDriver::setCsvWriter(CsvWriter writer) {
    std::lock_guard<std::mutex> g(hooksMutex);
    csvWriter = std::move(writer);
}

void MoxUsbMassStorageDriver::setDoneBeep(DoneBeep beep) {
    std::lock_guard<std::mutex> g(hooksMutex);
    doneBeep = std::move(beep);
}

void MoxUsbMassStorageDriver::beepDone() {
    DoneBeep beep;
    {
        std::lock_guard<std::mutex> g(hooksMutex);
        beep = doneBeep;
    }
    if (beep) beep();
}

// ---- statechart ---------------------------------------------------------------------------

bool MoxUsbMassStorageDriver::startBehavior() {
    return OMReactive::startBehavior();
}

void MoxUsbMassStorageDriver::rootState_entDef() {
    enterState(IdleState);
}

void MoxUsbMassStorageDriver::enterState(State state) {
    static const char* const names[] = {"", "IdleState", "Init", "Running", "ShutdownState"};
    rootState_subState = state;
    rootState_active = state;
    state_ = state;
    std::printf("MoxUsbMassStorageDriver %s\n", names[state]);
}

int MoxUsbMassStorageDriver::rootState_processEvent() {
    const OMEvent* event = getCurrentEvent();
    if (event == nullptr) return eventNotConsumed;
    const int id = event->getId();
    switch (state_.load()) {
        case IdleState:
            if (id == EvStart::Id) {
                enterState(Init);
                initAttempts_ = 0;
                tryToInitialise();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Init:
            if (id == EvContinue::Id) {
                enterState(Running);
                running_ = true;
                return eventConsumed;
            }
            if (id == EvShutdown::Id) {
                shutdown();
                return eventConsumed;
            }
            if (id == OMEvent::TimeoutEventId && event == retryTimeout_) {
                retryTimeout_ = nullptr;
                tryToInitialise();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Running:
            if (id == EvShutdown::Id) {
                shutdown();
                return eventConsumed;
            }
            return eventNotConsumed;
        default:
            return eventNotConsumed;
    }
}

void MoxUsbMassStorageDriver::tryToInitialise() {
    const int attempt = ++initAttempts_;
    // Until the USB monitor has registered them, the device and the
    // semaphore are asked for again every second for a while.
    if ((device() == 0 || !requestSemaphore()) && attempt < kInitAttempts) {
        retryTimeout_ = scheduleTimeout(kInitRetryMs);
        if (retryTimeout_ != nullptr) return;
    }
    if (initialise())
        gen(new EvContinue());
    else
        gen(new EvShutdown());
}

bool MoxUsbMassStorageDriver::initialise() {
    if (device() == 0 || !requestSemaphore()) return false;
    if (keyChangeActivity_ == 0 && CreateActivity(CurrentTask(), kKeyChangePriority, false, keyChangeRecord_.id(),
                                                  &keyChangeActivity_) != Success) {
        keyChangeActivity_ = 0;
        return false;
    }
    if (AsynchronousReceive(keyChangeActivity_, semaphore_, nullptr) != Success) return false;
    // The file-system client needs no connection of its own here; mounting
    // the key needs the log-in.
    if (vfs::login("root", settings::get("fs_root_password").c_str()) != 0) return false;
    if (!exists(kMountPoint) && vfs::mkdir(kMountPoint, kMountPointMode) != 0) return false;
    return true;
}

void MoxUsbMassStorageDriver::shutdown() {
    running_ = false;
    cancelTimeout(retryTimeout_);
    retryTimeout_ = nullptr;
    if (keyChangeActivity_ != 0) CloseActivity(keyChangeActivity_);
    keyChangeActivity_ = 0;
    enterState(ShutdownState);
}

// ---- the key's device and its changes --------------------------------------------------------

IODevice MoxUsbMassStorageDriver::device() {
    if (IODevice d = device_.load()) return d;
    OMProtected::Guard guard(deviceLock_);
    if (IODevice d = device_.load()) return d;
    IODevice d = 0;
    if (RequestResource(&d, kDeviceResource, settings::get("rm_password").c_str()) != Success) return 0;
    device_ = d;
    return d;
}

bool MoxUsbMassStorageDriver::requestSemaphore() {
    if (semaphore_ != 0) return true;
    Semaphore s = 0;
    if (RequestResource(&s, kSemaphoreResource, settings::get("rm_password").c_str()) != Success) return false;
    semaphore_ = s;
    return true;
}

int MoxUsbMassStorageDriver::getKeyPresence() {
    IODevice d = device();
    if (d == 0) return Failure;
    Value blockSize = 0;
    if (ReadIODeviceRegister(d, kBlockSizeRegister, &blockSize) != Success) return Failure;
    return blockSize != 0 ? Done : NoKey;
}

Object MoxUsbMassStorageDriver::keyChangeHandler(Address argument, Activity, Error status, Buffer**) {
    return reinterpret_cast<MoxUsbMassStorageDriver*>(argument)->onKeyChange(status);
}

Object MoxUsbMassStorageDriver::onKeyChange(Error status) {
    if (keyChangeActivity_ == 0 || keyWatchEnded_.load()) return 0;
    // The semaphore has gone with its program: nothing will come on it again.
    if (status != Success) return 0;
    // Whatever key is in the device now, the volume mounted from the one
    // before writes nothing more to it (an operation in progress fails).
    vfs::mediumChanged(kMountPoint);
    ++keyChanges_;
    keyChanged_ = true;
    // An operation runs the check itself once it is done; so does whoever
    // holds the lock, if it was taken in the meantime.
    if (!busy_.load() && lock_.tryLock()) releaseLock();
    return keyWatchEnded_.load() ? 0 : semaphore_;
}

void MoxUsbMassStorageDriver::checkKeyChange() {
    // Unmounts /usbkey when the key has gone; a new key is mounted by the next operation.
    if (mountKey(false) == Failure && !keyWatchEnded_.exchange(true)) gen(new EvShutdown());
}

void MoxUsbMassStorageDriver::releaseLock() {
    for (;;) {
        while (keyChanged_.exchange(false)) checkKeyChange();
        lock_.unlock();
        // A key change that came after the look above found the lock taken:
        // it is ours to check, unless another holder has taken the lock since.
        if (!keyChanged_.load() || !lock_.tryLock()) return;
    }
}

int MoxUsbMassStorageDriver::mountKey(bool mount) {
    const int presence = getKeyPresence();
    std::string mountedFrom;
    const bool mounted = keyMounted(&mountedFrom);
    MoxFileSystemMounter& mounter = MoxFileSystemMounter::getInstance();
    if (presence == Done && mount) {
        const char* dev = mounted ? mountedFrom.c_str() : kDevice;
        return mounter.MountReadWriteFileSystem(dev, kMountPoint, kType, kOptions, mounted) == 0 ? Done : Failure;
    }
    if (presence != Done && mounted) {
        // The key was pulled (or its device went quiet): nothing may stay
        // mounted. Unmounted here directly (the driver is logged in since
        // initialise): the mounter's unmount would also switch key input and
        // fuse monitoring back on, at any moment, in the middle of a test
        // that has switched them off.
        if (vfs::unmount(kMountPoint, 0) != 0) return Failure;
    }
    return presence;
}

int MoxUsbMassStorageDriver::remountKeyReadOnly() {
    vfs::MountStatus status;
    if (vfs::statfs(kMountPoint, &status) != 0) return NoKey;
    if (status.mountedOn == "/") return 0;  // nothing mounted: nothing to leave writable
    return MoxFileSystemMounter::getInstance().MountReadOnlyFileSystem(status.mountedFrom.c_str(), kMountPoint, kType,
                                                                       kOptions, true);
}

// ---- the operations' frame ------------------------------------------------------------------

template <typename Work>
int MoxUsbMassStorageDriver::operate(bool argumentOk, Work work) {
    lock_.lock();
    if (!argumentOk || !running_.load()) {
        releaseLock();
        return Failure;
    }
    busy_ = true;
    const int changesBefore = keyChanges_.load();
    int result = mountKey(true);
    if (result == Done) {
        result = work();
        vfs::sync();
        if (remountKeyReadOnly() != 0) result = Failure;
        // The key was pulled or changed meanwhile: what was done is not to be trusted.
        if (keyChanges_.load() != changesBefore) result = Failure;
    }
    busy_ = false;
    // A key pulled meanwhile is unmounted now (its check was left to us).
    releaseLock();
    return result;
}

void MoxUsbMassStorageDriver::makeKeyPath(const MoxString& name, bool csv) {
    // Only valid names get here: at most 8 characters, all ASCII.
    std::string path = std::string(kMountPoint) + "/";
    const unsigned short* units = name.getText();
    for (int i = 0; i < name.length(); ++i) path += lowered(static_cast<char>(units[i] & 0x7F));
    path += csv ? ".csv" : ".db";
    std::snprintf(keyPath_, sizeof keyPath_, "%s", path.c_str());
}

bool MoxUsbMassStorageDriver::keyFileExists() {
    return exists(keyPath_);
}

bool MoxUsbMassStorageDriver::copyFile(const char* from, const char* to, bool durable) {
    OMProtected::Guard guard(lock_);
    struct stat st;
    if (vfs::stat(from, &st) != 0) return false;
    const int in = vfs::open(from, O_RDONLY);
    if (in < 0) return false;
    const int out = vfs::open(to, O_CREAT | O_TRUNC | O_RDWR, st.st_mode & 07777);
    if (out < 0) {
        vfs::close(in);
        return false;
    }
    bool good = true;
    for (;;) {
        const ssize_t n = vfs::read(in, copyBuffer_, sizeof copyBuffer_);
        if (n < 0) good = false;
        if (n <= 0) break;
        if (vfs::write(out, copyBuffer_, static_cast<size_t>(n)) != n) {
            good = false;
            break;
        }
    }
    // Written through to the medium before the copy is taken for whole.
    if (good && durable && vfs::fsync(out) != 0) good = false;
    if (vfs::close(out) != 0) good = false;
    if (vfs::close(in) != 0) good = false;
    return good;
}

// ---- the operations -----------------------------------------------------------------------

int MoxUsbMassStorageDriver::exportAssetDatabase(const MoxString& name) {
    return operate(validName(name), [&] {
        makeKeyPath(name, false);
        return backupWork();
    });
}

int MoxUsbMassStorageDriver::backupWork() {
    if (keyFileExists()) return FileExists;
    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    const DatabaseFileInfo* asset = manager.getDatabaseInfo(DatabaseAsset);
    // Nothing of the program writes the file while it is copied: the
    // manager's lock is held and its connection to the file closed.
    OMProtected::Guard managerGuard(manager);
    manager.closeOpenDatabase();
    if (!settleJournal(asset->fileName)) return Failure;
    if (MoxFileSystemMounter::getInstance().MountReadOnlyFileSystem(asset->device, asset->mountPoint,
                                                                    asset->fileSystemType, asset->options, false) != 0)
        return Failure;
    if (!copyFile(asset->fileName, keyPath_)) {
        // No half backup stays on the key to be listed and restored later.
        vfs::unlink(keyPath_);
        return Failure;
    }
    beepDone();
    return Done;
}

int MoxUsbMassStorageDriver::copyFileToKey(const MoxString& source, const MoxString& name) {
    return operate(validName(name) && source.length() > 0, [&] {
        makeKeyPath(name, false);
        return copyWork(source);
    });
}

int MoxUsbMassStorageDriver::copyWork(const MoxString& source) {
    if (keyFileExists()) return FileExists;
    MoxString from(source);
    const std::string path = from.toAscii();
    // The file may be one of the databases (the event log): kept closed and
    // unwritten while it is copied, as the asset database is.
    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    OMProtected::Guard managerGuard(manager);
    manager.closeOpenDatabase();
    if (!settleJournal(path.c_str())) return Failure;
    if (!copyFile(path.c_str(), keyPath_)) {
        vfs::unlink(keyPath_);
        return Failure;
    }
    beepDone();
    return Done;
}

int MoxUsbMassStorageDriver::restoreAssetDatabase(const MoxString& name) {
    return operate(validName(name), [&] {
        makeKeyPath(name, false);
        return restoreWork();
    });
}

int MoxUsbMassStorageDriver::restoreWork() {
    if (!keyFileExists()) return Failure;
    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    const DatabaseFileInfo* asset = manager.getDatabaseInfo(DatabaseAsset);
    if (MoxFileSystemMounter::getInstance().MountReadWriteFileSystem(asset->device, asset->mountPoint,
                                                                     asset->fileSystemType, asset->options, false) != 0)
        return Failure;
    OMProtected::Guard managerGuard(manager);
    manager.closeOpenDatabase();
    if (!settleJournal(asset->fileName)) return Failure;

    const std::string safety = std::string(asset->fileName) + kSafetySuffix;
    const std::string incoming = std::string(asset->fileName) + kIncomingSuffix;
    // The safety copy first: without it the database is not touched.
    if (!copyFile(asset->fileName, safety.c_str())) {
        vfs::unlink(safety.c_str());
        return Failure;
    }
    // The key's file comes in beside the asset file and is checked there; only
    // a good one takes the asset file's place, in one rename, so that the
    // asset file is at every moment either the old database or the new one.
    // It keeps the asset file's permissions, not those the key's file system gives.
    struct stat assetStatus;
    int result = Done;
    if (vfs::stat(asset->fileName, &assetStatus) != 0 || !copyFile(keyPath_, incoming.c_str(), true) ||
        vfs::chmod(incoming.c_str(), assetStatus.st_mode & 07777) != 0)
        result = Failure;
    else if (!checkIncoming(incoming))
        result = NotAssetDatabase;
    else if (vfs::rename(incoming.c_str(), asset->fileName) != 0)
        result = Failure;
    else if (!managerTakes(manager))
        result = putSafetyCopyBack(manager, asset->fileName, safety, incoming, assetStatus.st_mode & 07777);
    if (result != Done) vfs::unlink(incoming.c_str());
    // The safety copy stays whenever the new database did not take the old one's place.
    if (result == Done) vfs::unlink(safety.c_str());
    vfs::sync();
    beepDone();
    // The next request checks (and upgrades) the schema of the file in place.
    manager.resetSchemaCheck(DatabaseAsset);
    return result;
}

bool MoxUsbMassStorageDriver::managerTakes(MoxDatabaseManager& manager) {
    // The manager's own look at the file in place, through the request that
    // checks its schema and upgrades an older one: a file it would refuse
    // (a newer version, tables missing) does not stay.
    manager.resetSchemaCheck(DatabaseAsset);
    MoxString name;
    MoxString value;
    void* columns[] = {&name, &value};
    DatabaseQuery query;
    query.kind = 1;
    query.index = 1;
    SelectStatus status;
    return manager.selectRows(DatabaseAsset, MoxAssetDatabase::TableSchema, &query, columns, false, &status, nullptr) ==
               0 &&
           status.rows == 1 && std::strcmp(value.toAscii(), "asset") == 0;
}

int MoxUsbMassStorageDriver::putSafetyCopyBack(MoxDatabaseManager& manager, const char* assetFile,
                                               const std::string& safety, const std::string& incoming, mode_t mode) {
    // The refused file's connection and journals go: none of it may be
    // played back into the old database.
    manager.closeOpenDatabase();
    for (const char* suffix : {"-journal", "-wal", "-shm"}) vfs::unlink((std::string(assetFile) + suffix).c_str());
    // A copy of the safety copy takes the asset file's place in one rename;
    // the safety copy itself stays, whatever happens.
    int result = NotAssetDatabase;
    if (!copyFile(safety.c_str(), incoming.c_str(), true) || vfs::chmod(incoming.c_str(), mode) != 0 ||
        vfs::rename(incoming.c_str(), assetFile) != 0)
        result = Failure;
    manager.resetSchemaCheck(DatabaseAsset);
    return result;
}

int MoxUsbMassStorageDriver::listDatabaseFiles(char* names) {
    return operate(names != nullptr, [&] { return listWork(names); });
}

int MoxUsbMassStorageDriver::listWork(char* names) {
    std::memset(names, 0, kListBufferSize);
    std::vector<vfs::DirEntry> entries;
    if (vfs::readDirectory(kMountPoint, &entries) != 0) return Failure;
    int listed = 0;
    for (const vfs::DirEntry& entry : entries) {
        if (listed == kMaxListedNames) break;
        const std::string& name = entry.name;
        if (name.empty() || name[0] == '.') continue;
        const std::string path = std::string(kMountPoint) + "/" + name;
        struct stat st;
        if (vfs::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return Failure;
        }
        if (S_ISDIR(st.st_mode)) continue;
        const size_t dot = name.find('.');
        if (dot == std::string::npos || dot == 0 || dot > static_cast<size_t>(kMaxNameLength)) continue;
        const std::string extension = name.substr(dot + 1);
        if (extension != "db" && extension != "DB") continue;
        bool plain = true;
        for (size_t i = 0; i < dot; ++i) plain = plain && isAsciiLetterOrDigit(static_cast<unsigned char>(name[i]));
        if (!plain) continue;
        const int fd = vfs::open(path.c_str(), O_RDONLY);
        if (fd < 0) return Failure;
        char header[kHeaderBytes];
        const ssize_t n = vfs::read(fd, header, sizeof header);
        const bool closed = vfs::close(fd) == 0;
        if (n < 0 || !closed) return Failure;
        const std::string head(header, static_cast<size_t>(n));
        if (head.find(kSqliteHeader) == std::string::npos) continue;
        char* slot = names + listed * kNameSlot;
        for (size_t i = 0; i < dot; ++i) slot[i] = lowered(name[i]);
        ++listed;
    }
    return listed == 0 ? NoDatabaseFile : Done;
}

int MoxUsbMassStorageDriver::exportCsv(const MoxString& name) {
    return operate(validName(name), [&] {
        makeKeyPath(name, true);
        return csvWork();
    });
}

int MoxUsbMassStorageDriver::csvWork() {
    if (keyFileExists()) return FileExists;
    CsvWriter writer;
    {
        std::lock_guard<std::mutex> g(hooksMutex);
        writer = csvWriter;
    }
    if (!writer) return Failure;
    // Written under a name of its own beside the file's ("name.cs~") and
    // renamed once it is whole on the key: an export cut short (a power cut,
    // a pull) leaves no part of it under the file's name to be taken for the
    // whole, nor to block the name. A part an earlier cut left goes first;
    // one a failed export leaves stays, under that name.
    const std::string partial = partialCsvPath(keyPath_);
    vfs::unlink(partial.c_str());
    const int fd = vfs::open(partial.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND, 0777);
    if (fd < 0) return Failure;
    // Read here, not when the driver is built: the production test, which
    // builds it, does not consult the identity.
    const bool multiLeak = MoxIdentification::getInstance().getMultiLeak();
    // The file's clusters and its entry reach the key together, once it is
    // written (the fsync below), not at each sync of the file systems that
    // the export's database reads and the other tasks make meanwhile.
    vfs::holdWriteBack(kMountPoint, true);
    int result = writer(fd, multiLeak) == Done ? Done : Failure;
    vfs::holdWriteBack(kMountPoint, false);
    if (result == Done && vfs::fsync(fd) != 0) result = Failure;
    if (vfs::close(fd) != 0) result = Failure;
    if (result == Done && vfs::rename(partial.c_str(), keyPath_) != 0) result = Failure;
    vfs::sync();
    if (result == Done) beepDone();
    return result;
}

std::string MoxUsbMassStorageDriver::removeLeftovers() {
    const DatabaseFileInfo* asset = MoxDatabaseManager::getInstance().getDatabaseInfo(DatabaseAsset);
    const std::string incoming = std::string(asset->fileName) + kIncomingSuffix;
    struct stat st;
    if (vfs::stat(incoming.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    for (const char* suffix : {"-wal", "-shm", "-journal"}) vfs::unlink((incoming + suffix).c_str());
    if (vfs::unlink(incoming.c_str()) != 0) return std::string();
    vfs::sync();
    std::printf("MoxUsbMassStorageDriver: %s, left by a restore cut short, removed\n", incoming.c_str());
    std::fflush(stdout);
    return incoming;
}

std::string MoxUsbMassStorageDriver::partialCsvPath(const char* path) {
    std::string partial(path);
    if (!partial.empty()) partial.back() = '~';
    return partial;
}

int MoxUsbMassStorageDriver::runProductionTest() {
    const int result = operate(true, [&] { return productionTestWork(); });
    if (result == Done) beepDone();
    return result;
}

int MoxUsbMassStorageDriver::productionTestWork() {
    char path[kPathSize];
    std::snprintf(path, sizeof path, "%s/%s", kMountPoint, kTestFile);
    int fd = vfs::open(path, O_CREAT | O_TRUNC | O_WRONLY, 0666);
    if (fd < 0) return Failure;
    const bool written = vfs::write(fd, kTestText, kTestLength) == static_cast<ssize_t>(kTestLength);
    const bool closed = vfs::close(fd) == 0;
    vfs::sync();
    // Read back from the key itself, not from what the volume still holds of
    // the file: left read-only and mounted read-write again, it reads the key afresh.
    const bool remounted = remountKeyReadOnly() == 0 && mountKey(true) == Done;
    bool same = false;
    if (written && closed && remounted) {
        fd = vfs::open(path, O_RDONLY);
        if (fd >= 0) {
            char back[kReadLimit] = {};
            const ssize_t n = vfs::read(fd, back, sizeof back);
            same = n == static_cast<ssize_t>(kTestLength) && std::memcmp(back, kTestText, kTestLength) == 0;
            if (vfs::close(fd) != 0) same = false;
        }
    }
    // The file never stays on the key, whatever went wrong.
    const bool removed = vfs::unlink(path) == 0;
    return written && closed && same && removed ? Done : Failure;
}

// The main application's side of the USB key: the USB monitor serves a
// plugged-in key as the block device "UsbKeyDevice", whose register 9 holds
// the medium's block size (0: no key), and releases "UsbKeySemaphore" when a
// key comes and when it goes. The key's file system is mounted at /usbkey
// read-write for each operation and left read-only after it, so the key can
// be pulled at any moment.
//
// The operations are called synchronously from the screens (the GUI task);
// the statechart and the key-change handler run on the framework's main
// thread:
//   IdleState -EvStart-> Init (initialise) -EvContinue-> Running
//   Init, Running -EvShutdown-> ShutdownState (final; every operation 4)
//
// Results: 1 done, 2 no key, 3 the file exists on the key, 4 failure (or the
// driver is not running), 5 restore: the key's file is not an asset
// database and the old one is back, 6 list: no database file on the key.
//
// The beep when an operation is done and the CSV export's lines live above
// the storage layer: the program's composition installs them (setDoneBeep,
// setCsvWriter); without them there is no beep and exportCsv fails.
//
// Names are 1 to 8 ASCII letters or digits, what the data-transfer screen
// lets a user type; anything else is 4 before the key is touched. Backups
// and restores copy the asset database while its manager's lock is held and
// its connection to the file closed, so no thread writes it meanwhile. A
// restore copies the key's file beside the asset file first, checks it there
// (SQLite's integrity check passes, its Schema says "asset", it has no
// trigger or view of its own) and only then renames it into place; the
// database manager then reads it (checking and upgrading its schema), and a
// file the manager refuses is replaced by a copy of the safety copy (5). The
// safety copy (the asset file's name + ".backup") stays unless the restore
// took. Every key change marks the key's mounted volume stale (nothing more
// is written to whatever key is in the device now); an operation during which
// one came fails (4), and its end runs the key check, so a key pulled
// meanwhile is unmounted. The key is unmounted directly, never through the
// mounter, which would switch key input and fuse monitoring back on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/MoxString.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMActivityHandler.h"
#include "platform/oxf/OMProtected.h"
#include "platform/oxf/OMReactive.h"

class MoxDatabaseManager;

class MoxUsbMassStorageDriver : public OMReactive {
public:
    enum Result { Done = 1, NoKey = 2, FileExists = 3, Failure = 4, NotAssetDatabase = 5, NoDatabaseFile = 6 };
    enum State { IdleState = 1, Init = 2, Running = 3, ShutdownState = 4 };

    // Slots of listDatabaseFiles: 8 characters and a NUL each, up to 1000
    // names and an empty slot after the last.
    static constexpr int kNameSlot = 9;
    static constexpr int kMaxListedNames = 1000;
    static constexpr int kListBufferSize = kNameSlot * (kMaxListedNames + 1);

    // Writes the CSV export to `fd` (a descriptor of vfs::open on the key,
    // opened for appending): Done or Failure.
    using CsvWriter = std::function<int(int fd, bool multiLeak)>;
    using DoneBeep = std::function<void()>;

    static MoxUsbMassStorageDriver& getInstance();
    // Forgets the instance and its handles (tests, for a new target).
    static void resetInstance();
    ~MoxUsbMassStorageDriver() override;

    static void setCsvWriter(CsvWriter writer);
    static void setDoneBeep(DoneBeep beep);

    // 1 a key is present, 2 none, 4 the device cannot be asked. Takes no lock.
    int getKeyPresence();
    // The asset database copied to /usbkey/<name>.db: 1, 2, 3 or 4.
    int exportAssetDatabase(const MoxString& name);
    // Any file (the event log) copied to /usbkey/<name>.db: 1, 2, 3 or 4.
    int copyFileToKey(const MoxString& source, const MoxString& name);
    // The asset database replaced by /usbkey/<name>.db: 1, 2, 4 or 5.
    int restoreAssetDatabase(const MoxString& name);
    // The base names of the database files on the key into `names`
    // (kListBufferSize bytes): 1, 2, 4 or 6.
    int listDatabaseFiles(char* names);
    // The CSV export written to /usbkey/<name>.csv: 1, 2, 3 or 4. It is
    // written as /usbkey/<name>.cs~ and renamed once whole on the key, so a
    // cut export leaves no part of it under the file's name (a part left by
    // a cut goes at the next export of that name).
    int exportCsv(const MoxString& name);
    // The name the export of `path` (".csv") is written under until it is whole.
    static std::string partialCsvPath(const char* path);
    // Removes the key's file a restore cut short (a power cut, a kill) left
    // beside the asset database while it was being checked ("<asset
    // file>.restore"; the key still has it); the safety copy (".backup")
    // stays. Said on the console. Run at start-up. The name removed, or "".
    static std::string removeLeftovers();
    // Writes a test file to the key, reads it back and removes it: 1, 2 or 4.
    int runProductionTest();

    bool isRunning() const { return running_.load(); }
    int currentState() const { return state_.load(); }

    bool startBehavior() override;
    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    MoxUsbMassStorageDriver();

    // Statechart steps (the framework's main thread).
    void enterState(State state);
    void tryToInitialise();
    bool initialise();
    void shutdown();

    // The device handle, requested on first use (0 while it cannot be had):
    // the production-test window asks for the key before the driver starts.
    IODevice device();
    // "UsbKeySemaphore", requested once.
    bool requestSemaphore();

    // The key-change activity's handler record calls onKeyChange.
    static Object keyChangeHandler(Address argument, Activity activity, Error status, Buffer** buffers);
    Object onKeyChange(Error status);
    // The check after a key change: /usbkey unmounted when the key has gone.
    void checkKeyChange();
    // Lets go of the driver lock (its outermost hold), first running the key
    // checks that came while it was held.
    void releaseLock();

    // The frame of every operation but getKeyPresence: the lock, the running
    // and argument checks, busy, the read-write mount before `work` and the
    // sync and read-only remount after it.
    template <typename Work>
    int operate(bool argumentOk, Work work);
    int mountKey(bool mount);
    int remountKeyReadOnly();
    bool copyFile(const char* from, const char* to, bool durable = false);
    // The file on the key for `name` into keyPath_.
    void makeKeyPath(const MoxString& name, bool csv);
    bool keyFileExists();
    void beepDone();

    int backupWork();
    int copyWork(const MoxString& source);
    int restoreWork();
    // After a restore: the database manager reads Schema row 1 of the file in
    // place (its schema check and upgrades run first).
    bool managerTakes(MoxDatabaseManager& manager);
    // A file the manager refused is replaced by a copy of the safety copy:
    // NotAssetDatabase, or Failure when that could not be done.
    int putSafetyCopyBack(MoxDatabaseManager& manager, const char* assetFile, const std::string& safety,
                          const std::string& incoming, mode_t mode);
    int listWork(char* names);
    int csvWork();
    int productionTestWork();

    static constexpr size_t kPathSize = 52;
    static constexpr size_t kCopyBufferSize = 4096;

    OMProtected lock_;        // recursive; every operation but getKeyPresence
    OMProtected deviceLock_;  // the first request of the device
    std::atomic<bool> busy_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> state_{0};
    // A key change that found an operation running (or the lock taken): the
    // lock's holder runs the check before letting go.
    std::atomic<bool> keyChanged_{false};
    // Key changes seen so far: an operation during which one came fails.
    std::atomic<int> keyChanges_{0};
    // The key-change check could not read the device: the driver is ending.
    std::atomic<bool> keyWatchEnded_{false};

    std::atomic<IODevice> device_{0};
    Semaphore semaphore_ = 0;
    Activity keyChangeActivity_ = 0;
    OMActivityHandler keyChangeRecord_;
    int initAttempts_ = 0;
    OMTimeout* retryTimeout_ = nullptr;

    char keyPath_[kPathSize] = {};
    char copyBuffer_[kCopyBufferSize] = {};
};

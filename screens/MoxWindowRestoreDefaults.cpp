#include "screens/MoxWindowRestoreDefaults.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock/MoxRtc.h"
#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegTextBox.h"
#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "storage/DurableCopy.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTitle = txt::RestoreDefaults;  // "Restore Defaults"
constexpr int16_t kWarningText =
    txt::WarningInstrumentWillBeRestored;  // "Warning: Instrument will be restored to factory settings. ..."
constexpr int16_t kPromptText = txt::PressOkToContinueEsc;  // "Press OK to continue, Esc to abort. "
constexpr int16_t kQuestion =
    txt::AreYouSureYouWish;  // "Are you sure you wish to proceed? ... Press Y to confirm, ..."
constexpr int16_t kRestoring =
    txt::RestoringToFactoryDefaultsMox;  // "Restoring to factory defaults, MOX will reboot, please wait."
constexpr int16_t kAssetMissing =
    txt::ErrorMissingFactoryDefaultAsset;  // "Error: Missing factory default Asset Database File"
constexpr int16_t kConfigMissing =
    txt::ErrorMissingFactoryDefaultConfiguration;  // "Error: Missing factory default Configuration Database File"
constexpr int kNotSupervisor = err::NoAuthority;   // "Error 124 - User does not have authority to perform action."
constexpr uint16_t kPopUpStyle = 4;
constexpr int kPopUpColours = 0;
constexpr uint32_t kEnterOrEsc = MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc;
constexpr int kTextFont = 34;
constexpr int kWarningRows = 176;  // rows 0 to 175
constexpr int kTextMaxChars = 1000;
// The kit's line-start key: closes the pop-up.
constexpr int kLineStartKey = 602;

// The two partitions, both "ffs".
constexpr const char* kDataDevice = "WLFSDev1:a";
constexpr const char* kDataMount = "/data0";
constexpr const char* kFactoryDevice = "WLFSDev2:a";
constexpr const char* kFactoryMount = "/data1";
constexpr const char* kFileSystem = "ffs";

constexpr long kLogSettleMs = 500;
constexpr long kWatchdogDelayUs = 15;
// The restart comes within the watchdog's shortest period (62.5 ms); the
// database manager stays held until then, so nothing writes what the program
// still holds in memory into the new files.
constexpr long kHoldForRestartMs = 1000;

// Beside the working file while it is being made; beside the safety copy
// while that is being written.
constexpr const char* kIncomingSuffix = ".factory";
constexpr const char* kPartialSuffix = ".partial";
// Earlier safety copies kept beside the last one: ".1", ".2", ...
constexpr int kMaxNumberedCopies = 1000;

// One database of the restore.
struct Database {
    int32_t id;
    const char* working;
    const char* factory;
    const char* safety;
    const char* schemaName;  // the Value of its Schema row 1
};

const Database kDatabases[] = {
    {DatabaseAsset, MoxWindowRestoreDefaults::kWorkingAsset, MoxWindowRestoreDefaults::kFactoryAsset,
     "/data1/FactoryBackup/mox_asset.db", "asset"},
    {DatabaseConfiguration, MoxWindowRestoreDefaults::kWorkingConfiguration,
     MoxWindowRestoreDefaults::kFactoryConfiguration, "/data1/FactoryBackup/mox_configuration.db", "configuration"},
};

bool exists(const char* path) {
    struct stat st;
    return vfs::stat(path, &st) == 0;
}

// Mounts a partition read-write, changing the mode in place when it is
// mounted from its own device already.
int mountReadWrite(const char* device, const char* mountPoint) {
    vfs::MountStatus status;
    const bool mounted =
        vfs::statfs(mountPoint, &status) == 0 && status.mountedOn == mountPoint && status.mountedFrom == device;
    return MoxFileSystemMounter::getInstance().MountReadWriteFileSystem(device, mountPoint, kFileSystem, "", mounted);
}

// Writes a folder's entries (a rename, a new file) through to the medium.
void syncFolder(const std::string& file) {
    const std::string folder = file.substr(0, file.rfind('/'));
    const int fd = vfs::open(folder.c_str(), O_RDONLY);
    if (fd < 0) return;
    vfs::fsync(fd);
    vfs::close(fd);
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

// A file fit to become the database: SQLite finds it whole and row 1 of its
// Schema table names the database. Opened read-only: the check writes nothing.
bool isSound(const std::string& path, const char* schemaName) {
    const std::string host = vfs::hostPath(path.c_str());
    if (host.empty()) return false;
    sqlite3* db = nullptr;
    bool good = false;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        good = firstText(db, "PRAGMA integrity_check;") == "ok" &&
               firstText(db, "SELECT Value FROM Schema WHERE ROWID = 1;") == schemaName;
    }
    sqlite3_close(db);
    return good;
}

// A journal left by a write that never finished belongs to its database:
// SQLite rolls it back when the file is next opened. Rolled back now, so the
// file is whole on its own and the journal can go. True when no such
// journal is left.
bool settleJournal(const char* file) {
    const std::string journal = std::string(file) + "-journal";
    struct stat st;
    if (vfs::stat(journal.c_str(), &st) != 0 || st.st_size == 0) return true;
    const std::string host = vfs::hostPath(file, true);
    if (host.empty()) return false;
    sqlite3* db = nullptr;
    const bool read = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                      sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return read && (vfs::stat(journal.c_str(), &st) != 0 || st.st_size == 0);
}

// A name or text quoted for SQL with `quote` (" for names, ' for texts).
std::string quoted(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += c;
    }
    return out + quote;
}

// Whether a table of the database `db` has rows that the same table of the
// attached factory copy lacks, or the other way round; a table only one of
// them has counts when it holds rows. An error counts as a difference.
bool tableDiffers(sqlite3* db, const std::string& name) {
    const std::string here = "main." + quoted(name, '"'), there = "factory." + quoted(name, '"');
    auto has = [&](const char* schema) {
        return firstText(db, (std::string("SELECT COUNT(*) FROM ") + schema +
                              ".sqlite_master WHERE type = 'table' AND name = " + quoted(name, '\'') + ";")
                                 .c_str()) == "1";
    };
    const bool inMain = has("main"), inFactory = has("factory");
    std::string sql;
    if (inMain && inFactory) {
        sql = "SELECT (SELECT COUNT(*) FROM " + here + ") != (SELECT COUNT(*) FROM " + there +
              ") OR EXISTS (SELECT * FROM " + here + " EXCEPT SELECT * FROM " + there + ") OR EXISTS (SELECT * FROM " +
              there + " EXCEPT SELECT * FROM " + here + ");";
    } else {
        sql = "SELECT EXISTS (SELECT * FROM " + (inMain ? here : there) + ");";
    }
    return firstText(db, sql.c_str()) != "0";
}

// Whether the database `path` holds rows of its own beyond the factory copy:
// then it holds something of the user's. A file that cannot be compared
// counts as holding some, so that it is kept.
bool holdsOwnRows(const std::string& path, const char* factory) {
    const std::string host = vfs::hostPath(path.c_str());
    const std::string factoryHost = vfs::hostPath(factory);
    if (host.empty() || factoryHost.empty()) return true;
    sqlite3* db = nullptr;
    bool own = true;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, ("ATTACH DATABASE " + quoted(factoryHost, '\'') + " AS factory;").c_str(), nullptr, nullptr,
                     nullptr) == SQLITE_OK) {
        sqlite3_stmt* tables = nullptr;
        const char* names =
            "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' UNION "
            "SELECT name FROM factory.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';";
        if (sqlite3_prepare_v2(db, names, -1, &tables, nullptr) == SQLITE_OK) {
            own = false;
            int step = SQLITE_ROW;
            while (!own && (step = sqlite3_step(tables)) == SQLITE_ROW) {
                const unsigned char* name = sqlite3_column_text(tables, 0);
                own = name == nullptr || tableDiffers(db, reinterpret_cast<const char*>(name));
            }
            if (!own && step != SQLITE_DONE) own = true;
        }
        sqlite3_finalize(tables);
    }
    sqlite3_close(db);
    return own;
}

void removeJournals(const char* file) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) vfs::unlink((std::string(file) + suffix).c_str());
}

// Puts `from` (written through, a sound database) in place of `file` in one
// rename; the file is the old one or the new one at every moment.
bool renameInto(const std::string& from, const char* file) {
    // Journals left beside the old file (settled, so not needed by it) must
    // not be played back into the new one.
    removeJournals(file);
    if (vfs::rename(from.c_str(), file) != 0) return false;
    syncFolder(file);
    return true;
}

// The database manager's own look at a file in place, through the request
// that checks its schema (and upgrades an older one).
bool managerTakes(MoxDatabaseManager& manager, const Database& d) {
    manager.resetSchemaCheck(d.id);
    MoxString name;
    MoxString value;
    void* columns[] = {&name, &value};
    DatabaseQuery query;
    query.kind = 1;
    query.index = 1;
    SelectStatus status;
    return manager.selectRows(d.id, 0, &query, columns, false, &status, nullptr) == 0 && status.rows == 1 &&
           std::strcmp(value.toAscii(), d.schemaName) == 0;
}

// One database through the restore.
struct Restore {
    const Database* d = nullptr;
    bool hadWorking = false;
    bool safe = false;      // the working file's safety copy is written
    bool prepared = false;  // the factory copy is beside the working file, found sound
    mode_t mode = 0644;
    std::string incoming;
    MoxWindowRestoreDefaults::Outcome outcome = MoxWindowRestoreDefaults::Untouched;
};

// Nothing of the working file changes here: its safety copy, then the factory
// copy beside it, checked.
void prepare(Restore& r) {
    const Database& d = *r.d;
    r.incoming = std::string(d.working) + kIncomingSuffix;
    struct stat st;
    r.hadWorking = vfs::stat(d.working, &st) == 0;
    if (r.hadWorking) {
        r.mode = st.st_mode & 07777;
        if (!settleJournal(d.working)) {
            std::printf("RestoreDefaults: %s has a journal that cannot be rolled back; kept\n", d.working);
            return;
        }
        if (!holdsOwnRows(d.working, d.factory)) {
            // Nothing of the user's own to keep (a restore run a second
            // time): the safety copy of an earlier restore, which may hold
            // the user's data, stays as it is.
            std::printf("RestoreDefaults: %s holds nothing beyond the factory copy; %s kept as it is\n", d.working,
                        d.safety);
        } else {
            // An earlier safety copy that holds the user's own rows is kept
            // under the next free number, never written over.
            if (exists(d.safety) && holdsOwnRows(d.safety, d.factory)) {
                std::string numbered;
                for (int n = 1; n < kMaxNumberedCopies; ++n) {
                    numbered = std::string(d.safety) + "." + std::to_string(n);
                    if (!exists(numbered.c_str())) break;
                    numbered.clear();
                }
                if (numbered.empty() || vfs::rename(d.safety, numbered.c_str()) != 0) {
                    std::printf("RestoreDefaults: the earlier safety copy %s could not be kept aside; %s kept\n",
                                d.safety, d.working);
                    return;
                }
                syncFolder(numbered);
                std::printf("RestoreDefaults: the earlier safety copy %s kept as %s\n", d.safety, numbered.c_str());
            }
            // The safety copy is made beside its place and renamed into it, so
            // that the one of an earlier restore is never half overwritten.
            const std::string partial = std::string(d.safety) + kPartialSuffix;
            if (!storage::copyWhole(d.working, partial.c_str(), r.mode) ||
                vfs::rename(partial.c_str(), d.safety) != 0) {
                vfs::unlink(partial.c_str());
                std::printf("RestoreDefaults: no safety copy of %s; kept\n", d.working);
                return;
            }
            syncFolder(d.safety);
            r.safe = true;
        }
    }
    if (!storage::copyWhole(d.factory, r.incoming.c_str(), r.mode)) {
        std::printf("RestoreDefaults: %s could not be copied; %s kept\n", d.factory, d.working);
        return;
    }
    if (!isSound(r.incoming, d.schemaName)) {
        vfs::unlink(r.incoming.c_str());
        std::printf("RestoreDefaults: %s is not a sound %s database; %s kept\n", d.factory, d.schemaName, d.working);
        return;
    }
    r.prepared = true;
}

// The factory copy takes the working file's place.
void swapIn(Restore& r) {
    if (!r.prepared) return;
    if (renameInto(r.incoming, r.d->working)) {
        r.outcome = MoxWindowRestoreDefaults::Replaced;
    } else {
        vfs::unlink(r.incoming.c_str());
        std::printf("RestoreDefaults: %s could not be replaced; kept\n", r.d->working);
    }
}

// A new file the database manager refuses gives way to the safety copy (or,
// without one, to none: the manager makes a fresh database when next asked).
void confirm(MoxDatabaseManager& manager, Restore& r) {
    if (r.outcome != MoxWindowRestoreDefaults::Replaced || managerTakes(manager, *r.d)) return;
    const Database& d = *r.d;
    manager.closeOpenDatabase();
    bool back = false;
    if (r.safe) {
        back = storage::copyWhole(d.safety, r.incoming.c_str(), r.mode) && renameInto(r.incoming, d.working);
        if (!back) vfs::unlink(r.incoming.c_str());
    } else {
        removeJournals(d.working);
        back = vfs::unlink(d.working) == 0;
    }
    manager.resetSchemaCheck(d.id);
    r.outcome = MoxWindowRestoreDefaults::PutBack;
    std::printf("RestoreDefaults: the database manager refused the new %s; %s\n", d.working,
                back ? "the old one is back" : "the old one could not be put back");
}

// The restore itself, on the framework's main thread. It uses nothing of the
// window, which the screen may replace meanwhile.
void restoreFactoryDefaults(MoxUiScreen* screen) {
    MoxUserManager& users = MoxUserManager::getInstance();
    UserRecord user;
    users.getCurrentUser(user);
    MoxEventLog& log = MoxEventLog::getInstance();
    log.write(MoxEventLog::BothLogs, true, 0, MoxString("Restore to Factory Default"),
              MoxString("Initiated By: ") + user.Name);
    // On the flash before any file changes: a restart (or a power cut in
    // the middle) would lose what the logging task has not written yet.
    log.flush();
    SleepMilliseconds(kLogSettleMs);
    vfs::sync();
    users.logout();
    if (screen != nullptr) screen->showPopUp(kRestoring, kTitle, kEnterOrEsc, kPopUpStyle, kPopUpColours);

    mountReadWrite(kDataDevice, kDataMount);
    mountReadWrite(kFactoryDevice, kFactoryMount);
    if (!exists(MoxWindowRestoreDefaults::kSafetyFolder)) vfs::mkdir(MoxWindowRestoreDefaults::kSafetyFolder, 0777);

    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    {
        // Nothing of the program reads or writes the files meanwhile.
        OMProtected::Guard guard(manager);
        manager.closeOpenDatabase();
        Restore restores[2];
        for (int i = 0; i < 2; ++i) {
            restores[i].d = &kDatabases[i];
            prepare(restores[i]);
        }
        // Both renames back to back, once both copies are ready.
        for (Restore& r : restores) swapIn(r);
        for (Restore& r : restores) confirm(manager, r);
        static const char* const kOutcomes[] = {"kept", "replaced", "put back"};
        for (Restore& r : restores)
            std::printf("RestoreDefaults: %s %s\n", r.d->working, kOutcomes[static_cast<int>(r.outcome)]);
        std::fflush(stdout);

        vfs::sync();
        SleepMicroseconds(kWatchdogDelayUs);
        MoxRtc::getInstance().enableWatchdog(0);
        SleepMilliseconds(kHoldForRestartMs);
    }
}

}  // namespace

std::vector<std::string> MoxWindowRestoreDefaults::removeLeftovers() {
    std::vector<std::string> removed;
    mountReadWrite(kDataDevice, kDataMount);
    mountReadWrite(kFactoryDevice, kFactoryMount);
    for (const Database& d : kDatabases) {
        for (const std::string& left :
             {std::string(d.working) + kIncomingSuffix, std::string(d.safety) + kPartialSuffix}) {
            struct stat st;
            if (vfs::stat(left.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (vfs::unlink(left.c_str()) != 0) {
                std::printf("RestoreDefaults: %s, left by a restore cut short, could not be removed\n", left.c_str());
                continue;
            }
            removed.push_back(left);
            std::printf("RestoreDefaults: %s, left by a restore cut short, removed\n", left.c_str());
            MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, false, 0, MoxString("Restore Leftover Removed"),
                                             MoxString("File: ") + left.c_str());
        }
    }
    std::fflush(stdout);
    if (!removed.empty()) vfs::sync();
    MoxFileSystemMounter::getInstance().MountReadOnlyFileSystem(kFactoryDevice, kFactoryMount, kFileSystem, "", true);
    return removed;
}

MoxWindowRestoreDefaults::MoxWindowRestoreDefaults(const PegRect& rect, uint16_t style, int zero)
    : MoxUiWindow(rect, style) {
    (void)zero;
    setTabTextId(kTitle);
    SetColor(PCI_NORMAL, WHITE);
    const PegRect& c = GetClient();
    auto text = [this](const PegRect& r, int16_t id, PegColorValue colour) {
        auto* box = new PegTextBox(r, 0, FF_NONE | TJ_LEFT | TT_WRAP, kTextMaxChars);
        box->SetFont(kTextFont);
        box->SetColor(PCI_NORMAL, WHITE);
        box->SetColor(PCI_SELECTED, WHITE);
        box->SetColor(PCI_NTEXT, colour);
        box->SetColor(PCI_STEXT, colour);
        box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        box->SetTextId(id);
        Add(box, false);
        return box;
    };
    warningText_ = text(PegRect(c.wLeft, c.wTop, c.wRight, c.wTop + kWarningRows - 1), kWarningText, LIGHTRED);
    promptText_ = text(PegRect(c.wLeft, c.wTop + kWarningRows, c.wRight, c.wBottom), kPromptText, BLACK);
    startBehavior();
}

MoxWindowRestoreDefaults::~MoxWindowRestoreDefaults() {
    // The kit destroys the text boxes with the window.
    warningText_ = nullptr;
    promptText_ = nullptr;
}

PegMessage MoxWindowRestoreDefaults::getLastKey() const {
    return lastKey_;
}

void MoxWindowRestoreDefaults::keyHandler(const PegMessage& msg) {
    lastKey_ = msg;
    const int state = getState();
    if (state == Restoring || leaving_.load()) return;
    const int key = msg.iData;
    switch (key) {
        case MoxUiKeys::Enter:
            if (!questionOpen_.load()) gen(new EvMoxUiRestoreDefault_OK());
            return;
        case 'Y':
        case 'y':
            // Only an answer to the question on the screen: taken once.
            if (questionOpen_.exchange(false)) {
                confirmed_ = true;
                gen(new EvMoxUiRestoreDefault_OK());
            }
            return;
        case MoxUiKeys::Esc:
            gen(new EvMoxUiRestoreDefault_ESC());
            return;
        case kLineStartKey:
            closeErrorPopUp();
            return;
        default:
            closeErrorPopUp();
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

void MoxWindowRestoreDefaults::rootState_entDef() {
    rootState_subState = Warning;
    rootState_active = Warning;
}

void MoxWindowRestoreDefaults::showPopUp(int16_t textId, uint32_t closeMask) {
    if (MoxUiScreen* s = getScreen()) s->showPopUp(textId, kTitle, closeMask, kPopUpStyle, kPopUpColours);
}

void MoxWindowRestoreDefaults::closePopUp() {
    if (MoxUiScreen* s = getScreen()) s->closePopUp();
}

void MoxWindowRestoreDefaults::closeErrorPopUp() {
    // The question stays until it is answered (Y) or taken back (Esc): a
    // stray key must not hide it while Y still confirms.
    if (questionOpen_.load() || getState() == Confirming) return;
    closePopUp();
}

bool MoxWindowRestoreDefaults::currentUserIsSupervisor() {
    UserRecord user;
    return MoxUserManager::getInstance().getCurrentUser(user) == 0 && user.UserIdx > 0 &&
           user.Type == MoxUserManager::TypeSupervisor;
}

void MoxWindowRestoreDefaults::refuse() {
    questionOpen_ = false;
    confirmed_ = false;
    rootState_subState = Refused;
    rootState_active = Refused;
    closePopUp();
    showPopUp(getErrorTextId(kNotSupervisor), kEnterOrEsc);
    if (Buzzer_Beep(200, 45) == 0) Buzzer_Wait();
    if (Buzzer_Beep(150, 35) == 0) Buzzer_Wait();
}

void MoxWindowRestoreDefaults::mountPartitions() {
    mountReadWrite(kDataDevice, kDataMount);
    mountReadWrite(kFactoryDevice, kFactoryMount);
}

int MoxWindowRestoreDefaults::rootState_processEvent() {
    OMEvent* event = getCurrentEvent();
    if (event == nullptr) return eventNotConsumed;
    const short id = event->getId();
    switch (getState()) {
        case Warning:
            return onWarning(id);
        case Confirming:
            return onConfirming(id);
        case AssetLookup:
        case ConfigLookup:
            return onLookup(id);
        case AssetMissing:
        case ConfigMissing:
        case Refused:
            return onErrorShown(id);
        default:  // Restoring: the instrument restarts
            return eventNotConsumed;
    }
}

int MoxWindowRestoreDefaults::onWarning(short id) {
    if (id == EvMoxUiRestoreDefault_OK::Id) {
        if (!currentUserIsSupervisor()) {
            refuse();
            return eventConsumed;
        }
        confirmed_ = false;
        showPopUp(kQuestion, MoxUiPopUp::kCloseOnEsc);
        rootState_subState = Confirming;
        rootState_active = Confirming;
        questionOpen_ = true;
        return eventConsumed;
    }
    if (id == EvMoxUiRestoreDefault_ESC::Id) {
        if (!leaving_.exchange(true)) MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxWindowRestoreDefaults::onConfirming(short id) {
    if (id == EvMoxUiRestoreDefault_ESC::Id) {
        questionOpen_ = false;
        confirmed_ = false;
        closePopUp();
        rootState_subState = Warning;
        rootState_active = Warning;
        return eventConsumed;
    }
    if (id != EvMoxUiRestoreDefault_OK::Id) return eventNotConsumed;
    // An OK that Y did not send (a second Enter queued before the question
    // came up) confirms nothing.
    if (!confirmed_.exchange(false)) return eventConsumed;
    questionOpen_ = false;
    closePopUp();
    // Asked again at the moment of the restore: the user may have changed.
    if (!currentUserIsSupervisor()) {
        refuse();
        return eventConsumed;
    }
    mountPartitions();
    fileCheck_ = checkFileAccess(kFactoryAsset);
    rootState_subState = AssetLookup;
    rootState_active = AssetLookup;
    pushNullConfig();
    return eventConsumed;
}

int MoxWindowRestoreDefaults::onLookup(short id) {
    if (id != OMEvent::NullEventId) return eventNotConsumed;
    popNullConfig();
    if (fileCheck_.load() != 0) {
        vfs::sync();
        const bool asset = getState() == AssetLookup;
        showPopUp(asset ? kAssetMissing : kConfigMissing, kEnterOrEsc);
        rootState_subState = asset ? AssetMissing : ConfigMissing;
        rootState_active = rootState_subState;
        return eventConsumed;
    }
    if (getState() == AssetLookup) {
        fileCheck_ = checkFileAccess(kFactoryConfiguration);
        rootState_subState = ConfigLookup;
        rootState_active = ConfigLookup;
        pushNullConfig();
        return eventConsumed;
    }
    rootState_subState = Restoring;
    rootState_active = Restoring;
    MoxUiScreen* screen = getScreen();
    // Nothing of the window is used from here on.
    restoreFactoryDefaults(screen);
    return eventConsumed;
}

int MoxWindowRestoreDefaults::onErrorShown(short id) {
    if (id != EvMoxUiRestoreDefault_OK::Id && id != EvMoxUiRestoreDefault_ESC::Id) return eventNotConsumed;
    // Enter or Esc on the error closed it (and reached the window): the
    // warning again, from which Esc leaves.
    closePopUp();
    rootState_subState = Warning;
    rootState_active = Warning;
    return eventConsumed;
}

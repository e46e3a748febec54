#include "storage/MoxUserManager.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ErrorNumbers.h"
#include "core/MD5.h"
#include "platform/kernel/Settings.h"
#include "platform/vfs/Vfs.h"
#include "storage/DatabaseResultTable.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxUserDatabase.h"
#include "storage/StorageClock.h"

namespace {

MoxUserManager* g_instance = nullptr;

std::string utf8(const MoxString& s) {
    MoxString c(s);
    const char* u = c.toUtf8();
    return u != nullptr ? u : "";
}

MoxString fromUtf8(const std::string& s) {
    MoxString m;
    m.fromUtf8(reinterpret_cast<const unsigned char*>(s.c_str()));
    return m;
}

bool sameRecord(const UserRecord& a, const UserRecord& b) {
    return a.Name == b.Name && a.PinHash == b.PinHash && a.Type == b.Type && a.MiscA == b.MiscA && a.MiscB == b.MiscB &&
           a.DateTime == b.DateTime && a.Permissions == b.Permissions && a.LicenceNumber == b.LicenceNumber;
}

}  // namespace

MoxUserManager& MoxUserManager::getInstance() {
    if (g_instance == nullptr) g_instance = new MoxUserManager;
    return *g_instance;
}

void MoxUserManager::resetInstance() {
    delete g_instance;
    g_instance = nullptr;
}

void MoxUserManager::bindUser(UserRecord& u, void* c[10]) {
    c[0] = &u.UserIdx;
    c[1] = &u.Name;
    c[2] = &u.PinHash;
    c[3] = &u.Type;
    c[4] = &u.Permissions;
    c[5] = &u.Settings;
    c[6] = &u.MiscA;
    c[7] = &u.MiscB;
    c[8] = &u.DateTime;
    c[9] = &u.LicenceNumber;
}

int MoxUserManager::validatePin(const MoxString& pin) {
    if (pin.length() == 0) return 0;
    if (pin.length() != 4) return err::PinLength;
    for (int i = 0; i < 4; ++i) {
        unsigned short c = pin.getText()[i];
        if (c < '0' || c > '9') return err::PinNotDigits;
    }
    return 0;
}

int MoxUserManager::hashPin(const MoxString& pin, MoxString& hash) {
    int r = validatePin(pin);
    if (r != 0) return r;
    if (pin.length() == 0) {
        hash.clear();
        return 0;
    }
    // The salt is the instrument's setting; the stored digests are
    // md5(PIN + salt) as 32 lower-case hex digits.
    std::string salt = settings::get("pin_salt");
    if (salt.empty()) {
        // What the settings said about it goes to the logs now, not at the
        // next row someone writes.
        MoxEventLog::getInstance().wakeLoggingThread();
        return 1;
    }
    hash = MoxString(md5Hex(utf8(pin) + salt).c_str());
    return 0;
}

int MoxUserManager::readUser(int32_t userIdx, UserRecord& out) {
    if (currentValid_ && current_.UserIdx == userIdx && userIdx > 0) {
        out = current_;
        return 0;
    }
    if (lastValid_ && last_.UserIdx == userIdx && userIdx > 0) {
        out = last_;
        return 0;
    }
    out = UserRecord();
    if (userIdx <= 0) return err::UserNotFound;
    void* c[10];
    bindUser(out, c);
    DatabaseQuery q;
    q.kind = 1;
    q.index = userIdx;
    int r = MoxDatabaseManager::getInstance().selectRows(DatabaseUser, MoxUserDatabase::TableUser, &q, c, true, nullptr,
                                                         nullptr);
    if (r != 0) return r;
    return out.UserIdx != 0 ? 0 : 130;
}

int MoxUserManager::readCurrentUserRow(CurrentUserRecord& out) {
    if (currentRowValid_ && currentRow_.LastUserIdx != 0) {
        out = currentRow_;
        return 0;
    }
    CurrentUserRecord row;
    void* c[3] = {&row.UserIdx, &row.DateTime, &row.LastUserIdx};
    DatabaseQuery q;
    q.kind = 1;
    q.index = 1;
    int r = MoxDatabaseManager::getInstance().selectRows(DatabaseUser, MoxUserDatabase::TableCurrentUser, &q, c, true,
                                                         nullptr, nullptr);
    if (r != 0) return r;
    currentRow_ = row;
    currentRowValid_ = true;
    out = row;
    return 0;
}

int MoxUserManager::getCurrentUser(UserRecord& out) {
    if (currentValid_) {
        out = current_;
        return 0;
    }
    CurrentUserRecord row;
    int r = readCurrentUserRow(row);
    if (r != 0) return r;
    r = readUser(row.UserIdx, out);
    if (r != 0) return r;
    current_ = out;
    currentValid_ = true;
    return 0;
}

int MoxUserManager::getLastUser(UserRecord& out) {
    if (lastValid_) {
        out = last_;
        return 0;
    }
    CurrentUserRecord row;
    int r = readCurrentUserRow(row);
    if (r != 0) return r;
    if (currentValid_ && current_.UserIdx == row.LastUserIdx) {
        last_ = current_;
    } else {
        r = readUser(row.LastUserIdx, last_);
        if (r != 0) return r;
    }
    lastValid_ = true;
    out = last_;
    return 0;
}

int MoxUserManager::countUsers(int32_t& count) {
    if (countValid_) {
        count = count_;
        return 0;
    }
    DatabaseQuery q;
    q.kind = 11;
    int r = MoxDatabaseManager::getInstance().countRows(DatabaseUser, MoxUserDatabase::TableUser, &q, &count, true);
    if (r == 0) {
        count_ = count;
        countValid_ = true;
    }
    return r;
}

int MoxUserManager::countSupervisors(int32_t& count) {
    int32_t type = TypeSupervisor;
    DatabaseQuery q;
    q.kind = 11;
    q.column = 3;
    q.value = &type;
    return MoxDatabaseManager::getInstance().countRows(DatabaseUser, MoxUserDatabase::TableUser, &q, &count, true);
}

int MoxUserManager::listUsers(UserListEntry* entries[kMaxUsers], int32_t& count) {
    if (!listValid_) {
        int32_t n = 0;
        int r = countUsers(n);
        if (r != 0) return r;
        if (n == 0 || n > kMaxUsers) {
            count = n;
            return 0;
        }
        void* c[2 * kMaxUsers];
        for (int i = 0; i < kMaxUsers; ++i) {
            c[2 * i] = &list_[i].UserIdx;
            c[2 * i + 1] = &list_[i].Name;
        }
        DatabaseQuery q;
        q.kind = 4;
        q.orderColumn = 1;
        q.maxRows = kMaxUsers;
        SelectStatus st;
        r = MoxDatabaseManager::getInstance().selectRows(DatabaseUser, MoxUserDatabase::TableUser, &q, c, true, &st,
                                                         "UserIdx, Name");
        if (r != 0) return r;
        listCount_ = st.rows;
        listValid_ = true;
    }
    count = listCount_;
    for (int i = 0; i < listCount_ && entries != nullptr; ++i) entries[i] = &list_[i];
    return 0;
}

int MoxUserManager::nameExists(const MoxString& name, bool& found, UserRecord& out) {
    found = false;
    out = UserRecord();
    void* c[10];
    bindUser(out, c);
    DatabaseQuery q;
    q.kind = 1;
    q.column = 1;
    q.value = &name;
    int r = MoxDatabaseManager::getInstance().selectRows(DatabaseUser, MoxUserDatabase::TableUser, &q, c, true, nullptr,
                                                         nullptr);
    found = r == 0 && out.UserIdx > 0;
    return r;
}

int MoxUserManager::validateNewUser(const UserRecord& user, UserRecord& found) {
    UserRecord me;
    if (getCurrentUser(me) != 0 || me.Type != TypeSupervisor) return err::NoAuthority;
    if (user.Name.length() < 3 || user.Name.length() > 25) return err::UserNameLength;
    bool exists = false;
    int r = nameExists(user.Name, exists, found);
    if (r != 0) return r;
    return exists ? 122 : 0;
}

int MoxUserManager::addUser(const UserRecord& user, const MoxString& pin) {
    UserRecord u = user;
    int r = hashPin(pin, u.PinHash);
    if (r != 0) return r;
    int32_t n = 0;
    r = countUsers(n);
    if (r != 0) return r;
    if (n > kMaxUsers - 1) return err::UserDbFull;
    UserRecord found;
    r = validateNewUser(u, found);
    if (r != 0) return r;
    // Every text goes through the engine's quoting; the caller's record is
    // left as it was.
    char* sql = sqlite3_mprintf(
        "INSERT INTO User (Name, PinHash, Type, Permissions,\tSettings, DateTime, LicenceNumber) "
        "values('%q','%q','%d','%d','%d','%lld','%q' );",
        utf8(u.Name).c_str(), utf8(u.PinHash).c_str(), u.Type, u.Permissions, u.Settings,
        static_cast<long long>(u.DateTime), utf8(u.LicenceNumber).c_str());
    std::string text = sql != nullptr ? sql : "";
    sqlite3_free(sql);
    r = MoxDatabaseManager::getInstance().execSql(fromUtf8(text), DatabaseUser);
    if (r == 0) forgetList();
    return r;
}

int MoxUserManager::changePin(const UserRecord& target, const MoxString& pin, bool write) {
    UserRecord me;
    if (getCurrentUser(me) != 0) return err::NoAuthority;
    if (me.Type != TypeSupervisor && me.UserIdx != target.UserIdx) return err::NoAuthority;
    MoxString hash;
    int r = hashPin(pin, hash);
    if (r != 0) return r;
    if (!write) return 0;
    // Only the digest changes: the rest of the stored row stays as it is,
    // whatever the caller's record holds.
    UserRecord stored;
    r = readUser(target.UserIdx, stored);
    if (r != 0) return r;
    stored.PinHash = hash;
    return writeUser(stored);
}

int MoxUserManager::changeUserBySupervisor(UserRecord& user, const MoxString& pin, bool pinChanged) {
    UserRecord found;
    int r = validateNewUser(user, found);
    if (r == err::UserExists && found.UserIdx == user.UserIdx) r = 0;
    if (r != 0) return r;
    UserRecord old;
    r = readUser(user.UserIdx, old);
    if (r != 0) return r;
    if (pinChanged) {
        r = hashPin(pin, user.PinHash);
        if (r != 0) return r;
    }
    if (old.Type == TypeSupervisor && user.Type == TypeUser) {
        int32_t n = 0;
        r = countSupervisors(n);
        if (r != 0) return r;
        if (n == 1) return err::LastSupervisor;
    }
    r = writeUser(user);
    if (r != 0) return r;
    if (old.Name != user.Name) listValid_ = false;
    UserRecord me;
    if (pinChanged && getCurrentUser(me) == 0 && me.Name != user.Name) {
        MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("User PIN Changed By Supervisor"),
                                         MoxString("Username: ") + user.Name + " <--> Changed By: " + me.Name);
    }
    return 0;
}

int MoxUserManager::updateUserSettings(const UserRecord& user) {
    UserRecord me;
    if (getCurrentUser(me) != 0 || me.UserIdx != user.UserIdx || (me.Permissions & 1) == 0 || !sameRecord(me, user)) {
        return err::NoAuthority;
    }
    if (me.Settings == user.Settings) return 0;
    return writeUser(user);
}

int MoxUserManager::deleteUser(int32_t userIdx) {
    UserRecord me;
    if (getCurrentUser(me) != 0 || me.Type != TypeSupervisor) return err::NoAuthority;
    UserRecord target;
    int r = readUser(userIdx, target);
    if (r != 0) return r;
    if (target.Type == TypeSupervisor) {
        int32_t n = 0;
        r = countSupervisors(n);
        if (r != 0) return r;
        if (n == 1) return err::LastSupervisor;
    }
    char sql[64];
    std::snprintf(sql, sizeof sql, "DELETE FROM User WHERE userIdx == %d;", userIdx);
    r = MoxDatabaseManager::getInstance().execSql(MoxString(sql), DatabaseUser);
    if (r != 0) return r;
    forgetList();
    MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("User Deleted By Supervisor"),
                                     MoxString("Username: ") + target.Name + " <--> Deleted By: " + me.Name);
    if (target.UserIdx == me.UserIdx) {
        currentValid_ = false;
        if (lastValid_ && last_.UserIdx == target.UserIdx) lastValid_ = false;
        CurrentUserRecord none;
        writeCurrentUserRow(none);
    }
    return 0;
}

int64_t MoxUserManager::monotonicMs() {
    Time t{0, 0};
    if (GetClockTime(AddressSpaceClock, &t) != Success) return 0;
    return TimeToNanoseconds(t) / 1000000;
}

MoxString MoxUserManager::nameForLog(int32_t userIdx) {
    UserRecord user;
    if (readUser(userIdx, user) == 0) return user.Name;
    return MoxString(static_cast<int>(userIdx), "%d");
}

void MoxUserManager::loadPinGuard() {
    if (guardLoaded_) return;
    guardLoaded_ = true;
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    // No table yet (no wrong PIN ever kept) is nothing to honour.
    MoxString found[1] = {MoxString("name")};
    DatabaseResultTable exists(1, 1, found);
    MoxString name;
    if (db.selectSqlToTable(MoxString("SELECT name FROM sqlite_master WHERE type='table' AND name='LoginGuard';"),
                            &exists, DatabaseUser, true) != 0 ||
        !exists.getCell(0, found[0], name)) {
        return;
    }
    MoxString names[2] = {MoxString("WrongPins"), MoxString("WaitLeft")};
    DatabaseResultTable table(2, 1, names);
    // A table of the earlier form holds the whole wait as it was set.
    if (db.selectSqlToTable(MoxString("SELECT WrongPins, WaitLeft FROM LoginGuard LIMIT 1;"), &table, DatabaseUser,
                            true) != 0 &&
        db.selectSqlToTable(MoxString("SELECT WrongPins, WaitSeconds AS WaitLeft FROM LoginGuard LIMIT 1;"), &table,
                            DatabaseUser, true) != 0) {
        return;
    }
    long values[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        MoxString cell;
        if (!table.getCell(0, names[i], cell)) return;
        const char* a = cell.toAscii();
        values[i] = a != nullptr ? std::strtol(a, nullptr, 10) : 0;
    }
    // What remained of the wait runs from now, on the time since power-up:
    // the time the instrument was off, or a clock set ahead, does not count.
    const long left = std::clamp(values[1], 0L, static_cast<long>(kMaxLoginDelaySeconds));
    const int64_t now = monotonicMs();
    std::lock_guard<std::mutex> g(pinLock_);
    wrongPins_ = static_cast<int>(std::clamp(values[0], 0L, 1000L));
    refuseUntilMs_ = left > 0 ? now + 1000LL * left : 0;
}

void MoxUserManager::storePinGuard(int wrongPins, int waitSeconds) {
    char sql[256];
    std::snprintf(sql, sizeof sql,
                  "DROP TABLE IF EXISTS LoginGuard;CREATE TABLE LoginGuard (WrongPins INTEGER, WaitLeft INTEGER);"
                  "INSERT INTO LoginGuard VALUES (%d, %d);",
                  wrongPins, waitSeconds);
    int r = MoxDatabaseManager::getInstance().execSql(MoxString(sql), DatabaseUser);
    if (r != 0) {
        // The count still holds for this run; only a restart would forget it.
        std::printf("MoxUserManager::storePinGuard: Error - wrong PIN count not kept (%d)\n", r);
        std::fflush(stdout);
    }
}

int MoxUserManager::loginDelayRemaining() {
    loadPinGuard();
    const int64_t now = monotonicMs();
    std::lock_guard<std::mutex> g(pinLock_);
    if (refuseUntilMs_ <= now) return 0;
    return static_cast<int>((refuseUntilMs_ - now + 999) / 1000);
}

int MoxUserManager::wrongPinCount() {
    loadPinGuard();
    std::lock_guard<std::mutex> g(pinLock_);
    return wrongPins_;
}

void MoxUserManager::clearWrongPins() {
    bool kept = false;
    {
        std::lock_guard<std::mutex> g(pinLock_);
        kept = wrongPins_ != 0 || refuseUntilMs_ != 0;
        wrongPins_ = 0;
        refuseUntilMs_ = 0;
    }
    if (kept) storePinGuard(0, 0);
}

int MoxUserManager::login(int32_t userIdx, const MoxString& pin) {
    // While the wait after wrong PINs runs, nobody is let in, whatever the PIN.
    if (const int wait = loginDelayRemaining(); wait > 0) {
        // What remains of the wait is kept as it runs down, for a restart.
        storePinGuard(wrongPinCount(), wait);
        MoxEventLog::getInstance().write(
            MoxEventLog::BothLogs, true, 0, MoxString("User Login Refused"),
            MoxString("Username: ") + nameForLog(userIdx) + " <--> Next Login In: " + MoxString(wait, "%d s"));
        return kLoginDelayed;
    }
    MoxString hash;
    int r = hashPin(pin, hash);
    if (r != 0) return r;
    UserRecord user;
    r = readUser(userIdx, user);
    if (r != 0) return r;
    if (hash != user.PinHash) {
        int delay = 0;
        int wrong = 0;
        {
            const int64_t now = monotonicMs();
            std::lock_guard<std::mutex> g(pinLock_);
            if (wrongPins_ < 1000) ++wrongPins_;
            const int beyond = wrongPins_ - kFreePinAttempts;
            if (beyond >= 0) {
                delay = kMaxLoginDelaySeconds;
                if (beyond < 16) delay = std::min(kMaxLoginDelaySeconds, kFirstLoginDelaySeconds << beyond);
                refuseUntilMs_ = now + 1000LL * delay;
            }
            wrong = wrongPins_;
        }
        storePinGuard(wrong, delay);
        MoxString parameters = MoxString("Username: ") + user.Name;
        if (delay > 0) parameters += MoxString(" <--> Next Login In: ") + MoxString(delay, "%d s");
        MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("User Login Failed"), parameters);
        return err::PinIncorrect;
    }
    const int64_t now = storageNow();
    CurrentUserRecord row;
    row.UserIdx = userIdx;
    row.LastUserIdx = userIdx;
    row.DateTime = now;
    r = writeCurrentUserRow(row);
    if (r != 0) return r;
    clearWrongPins();
    user.DateTime = now;
    r = writeUser(user);
    if (r != 0) return r;
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("User Logged Into MOX"),
                                     MoxString("Username: ") + user.Name);
    return 0;
}

int MoxUserManager::logout() {
    CurrentUserRecord row;
    int r = readCurrentUserRow(row);
    if (r != 0) return r;
    row.UserIdx = 0;
    return writeCurrentUserRow(row);
}

int MoxUserManager::refreshLoginTime() {
    CurrentUserRecord row;
    int r = readCurrentUserRow(row);
    if (r != 0) return r;
    UserRecord user;
    r = readUser(row.LastUserIdx, user);
    if (r != 0) return r;
    const int64_t now = storageNow();
    row.UserIdx = user.UserIdx;
    row.DateTime = now;
    user.DateTime = now;
    r = writeCurrentUserRow(row);
    if (r != 0) return r;
    return writeUser(user);
}

int MoxUserManager::isLoginRequired(bool& required) {
    required = true;
    int32_t n = 0;
    int r = countUsers(n);
    if (r != 0) return r;
    // No user at all: a log-in screen with nobody to choose helps nobody,
    // but logging nobody in is no better; ask for a log-in.
    if (n != 1) return 0;
    UserListEntry* entries[kMaxUsers] = {};
    int32_t count = 0;
    r = listUsers(entries, count);
    if (r != 0 || count < 1) return r;
    UserRecord first;
    r = readUser(entries[0]->UserIdx, first);
    if (r != 0) return r;
    if (first.PinHash.length() != 0) return 0;
    required = false;
    return login(first.UserIdx, MoxString(""));
}

int MoxUserManager::resetUserDatabase() {
    keptAside_.clear();
    std::string keptAs;
    int r = MoxDatabaseManager::getInstance().removeDatabaseFile(DatabaseUser, &keptAs);
    if (r == err::FileOpen) {
        int e = errno;
        std::printf("Error number %d: ", e);
        switch (e) {
            case EPERM:
                std::printf("unlink cannot delete directories.\n");
                break;
            case ENOENT:
                std::printf("The file name to be deleted doesn't exist.\n");
                break;
            case EACCES:
                std::printf(
                    "Write permission is denied for the directory from which the file is to be removed, or "
                    "the directory has the sticky bit set and you do not own the file.\n");
                break;
            case EBUSY:
                std::printf(
                    "Error the file is being used by the system in such a way that it can't be unlinked. For "
                    "example, you might see this error if the file name specifies the root directory or a "
                    "mount point for a file system.\n");
                break;
            case EROFS:
                std::printf(
                    "The directory containing the file name to be deleted is on a read-only file system and "
                    "can't be modified.\n");
                break;
            default:
                std::printf("\n");
                break;
        }
        return err::FileOpen;
    }
    if (r != 0) return r;
    currentValid_ = lastValid_ = currentRowValid_ = false;
    forgetList();
    // The users made anew have no PINs to guess: the wait ends with the old ones.
    clearWrongPins();
    if (keptAs.empty()) {
        MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("User Database Deleted"),
                                         MoxString(""));
    } else {
        // Not deleted: the row says where the file went.
        keptAside_ = keptAs;
        MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("User Database Kept Aside"),
                                         MoxString("File: ") +
                                             MoxDatabaseManager::getInstance().getDatabaseInfo(DatabaseUser)->fileName +
                                             " <--> Kept As: " + keptAs.c_str());
    }
    return 0;
}

int MoxUserManager::writeUser(const UserRecord& user) {
    if (user.UserIdx <= 0) return err::DbParam;
    UserRecord copy = user;
    void* c[10];
    bindUser(copy, c);
    DatabaseQuery q;
    q.kind = 5;
    q.index = user.UserIdx;
    int r = MoxDatabaseManager::getInstance().writeRows(DatabaseUser, MoxUserDatabase::TableUser, &q, c);
    if (r != 0) return r;
    if (currentValid_ && current_.UserIdx == user.UserIdx) current_ = user;
    if (lastValid_ && last_.UserIdx == user.UserIdx) last_ = user;
    return 0;
}

int MoxUserManager::writeCurrentUserRow(const CurrentUserRecord& row) {
    if (currentRowValid_ && row.UserIdx != currentRow_.UserIdx) currentValid_ = false;
    if (currentRowValid_ && row.LastUserIdx != currentRow_.LastUserIdx) lastValid_ = false;
    if (!currentRowValid_) currentValid_ = lastValid_ = false;
    CurrentUserRecord copy = row;
    void* c[3] = {&copy.UserIdx, &copy.DateTime, &copy.LastUserIdx};
    DatabaseQuery q;
    q.kind = 5;
    q.index = 1;
    int r = MoxDatabaseManager::getInstance().writeRows(DatabaseUser, MoxUserDatabase::TableCurrentUser, &q, c);
    if (r == 0) {
        currentRow_ = row;
        currentRowValid_ = true;
    }
    return r;
}

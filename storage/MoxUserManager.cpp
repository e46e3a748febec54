/*
 * Keeps the instrument's users: who is logged in, the PIN check with growing waits after wrong
 * PINs, and a supervisor's changes to accounts. Reads and writes go to the user database through
 * MoxDatabaseManager; the current user, the last user, the CurrentUser row, the count and the list
 * are cached behind validity flags, which the writing methods must keep true. PINs are compared as
 * salted digests. The salt and the wrong-PIN counts live in two further tables, PinSalt and
 * LoginGuard, created here when first needed. pinLock_ covers the cached salt and the counts, and
 * is not held during database calls.
 */
#include "storage/MoxUserManager.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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

// The bytes are copied into the returned string before the local c, whose buffer u may point into,
// is destroyed. A null conversion reads as the empty string.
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

// A salt of its own for a user database whose digests need no old one.
std::string makeSalt() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    std::random_device rd;
    std::string s;
    // sizeof counts the closing NUL, so the - 1 keeps it out of the draw. A NUL in the salt would
    // end it early at c_str() when it is stored, and the stored salt would differ from the one in
    // memory.
    for (int i = 0; i < 10; ++i) s += alphabet[rd() % (sizeof alphabet - 1)];
    return s;
}

// Compares every column but UserIdx and Settings. updateUserSettings checks the index itself and
// relies on this to refuse a record in which anything besides Settings differs.
bool sameRecord(const UserRecord& a, const UserRecord& b) {
    return a.Name == b.Name && a.PinHash == b.PinHash && a.Type == b.Type && a.MiscA == b.MiscA && a.MiscB == b.MiscB &&
           a.DateTime == b.DateTime && a.Permissions == b.Permissions && a.LicenceNumber == b.LicenceNumber;
}

}  // namespace

MoxUserManager& MoxUserManager::getInstance() {
    if (g_instance == nullptr) g_instance = new MoxUserManager;
    return *g_instance;
}

// References handed out by getInstance dangle after this; callers must fetch the instance again.
void MoxUserManager::resetInstance() {
    delete g_instance;
    g_instance = nullptr;
}

// The order must match the User table's columns in MoxUserDatabase, since the database layer gets
// bare pointers without names. A column added there needs its pointer here, and the arrays of 10
// at the callers must grow with it. The pointers lead into u, which has to outlive the query.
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

// An empty PIN is valid and means the user has none. Otherwise exactly four characters from '0' to
// '9' are taken: "0427" passes, "427" fails on length and "04a7" on its third character.
int MoxUserManager::validatePin(const MoxString& pin) {
    if (pin.length() == 0) return 0;
    if (pin.length() != 4) return err::PinLength;
    for (int i = 0; i < 4; ++i) {
        unsigned short c = pin.getText()[i];
        if (c < '0' || c > '9') return err::PinNotDigits;
    }
    return 0;
}

// An empty PIN gives an empty hash without asking for the salt, so it matches the empty PinHash of
// a user who has no PIN. For the others the salt is fetched first, and a failure there is returned
// with hash untouched.
int MoxUserManager::hashPin(const MoxString& pin, MoxString& hash) {
    int r = validatePin(pin);
    if (r != 0) return r;
    if (pin.length() == 0) {
        hash.clear();
        return 0;
    }
    // The stored digests are md5(PIN + salt) as 32 lower-case hex digits.
    std::string salt;
    r = getInstance().pinSalt(salt);
    if (r != 0) return r;
    hash = MoxString(md5Hex(utf8(pin) + salt).c_str());
    return 0;
}

// COUNT(*) gives one row even when the User table is empty, so a missing cell means that the read
// failed, not that there are no PINs.
bool MoxUserManager::anyPinStored() {
    MoxString names[1] = {MoxString("Pins")};
    DatabaseResultTable table(1, 1, names);
    MoxString cell;
    // Unknown counts as stored: no salt is made over digests that may need the old one.
    if (MoxDatabaseManager::getInstance().selectSqlToTable(
            MoxString("SELECT COUNT(*) AS Pins FROM User WHERE PinHash IS NOT NULL AND PinHash != '';"), &table,
            DatabaseUser, true) != 0 ||
        !table.getCell(0, names[0], cell)) {
        return true;
    }
    const char* a = cell.toAscii();
    return a == nullptr || std::strtol(a, nullptr, 10) != 0;
}

// Looks for the salt in three places in turn: the copy in memory, the PinSalt table, then the
// pin_salt setting. A new one is made only when all are empty and no digest is stored. A salt from
// the setting or a new one is written to PinSalt before it is cached, so no digest is made with a
// salt that was not kept.
int MoxUserManager::pinSalt(std::string& salt) {
    {
        std::lock_guard<std::mutex> g(pinLock_);
        if (!salt_.empty()) {
            salt = salt_;
            return 0;
        }
    }
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    // The salt kept beside the digests; no table yet is a database made
    // before the salt was kept there (or a new one).
    MoxString found[1] = {MoxString("name")};
    DatabaseResultTable exists(1, 1, found);
    MoxString name;
    // sqlite_master is asked first so that a database without the table is told apart from a
    // failed read: the first goes on to the setting, the second returns its error.
    int r = db.selectSqlToTable(MoxString("SELECT name FROM sqlite_master WHERE type='table' AND name='PinSalt';"),
                                &exists, DatabaseUser, true);
    if (r != 0) return r;
    std::string kept;
    if (exists.getCell(0, found[0], name)) {
        MoxString names[1] = {MoxString("Value")};
        DatabaseResultTable table(1, 1, names);
        MoxString cell;
        r = db.selectSqlToTable(MoxString("SELECT Value FROM PinSalt LIMIT 1;"), &table, DatabaseUser, true);
        if (r != 0) return r;
        if (table.getCell(0, names[0], cell)) kept = utf8(cell);
    }
    if (kept.empty()) {
        // The instrument's setting is the salt the digests stored so far were
        // made with; only a value read whole is taken (a cut line may have cut it).
        bool whole = false;
        std::string setting = settings::get("pin_salt", &whole);
        if (!whole) setting.clear();
        if (setting.empty()) {
            // What the settings said about it goes to the logs now, not at
            // the next row someone writes.
            MoxEventLog::getInstance().wakeLoggingThread();
            if (anyPinStored()) {
                // Digests made with a salt that is not to be had: a new one
                // would make every right PIN wrong for good.
                std::printf("MoxUserManager: Error - the PINs' salt is neither in %s nor in the settings\n",
                            MoxDatabaseManager::getInstance().getDatabaseInfo(DatabaseUser)->fileName);
                std::fflush(stdout);
                return err::Unknown;
            }
            setting = makeSalt();
        }
        // Leaves exactly one row whether the table is new or was there without a usable value. %q
        // doubles single quotes, so a setting that contains one still makes a valid statement.
        char* sql = sqlite3_mprintf(
            "CREATE TABLE IF NOT EXISTS PinSalt (Value TEXT);DELETE FROM PinSalt;INSERT INTO PinSalt VALUES ('%q');",
            setting.c_str());
        std::string text = sql != nullptr ? sql : "";
        sqlite3_free(sql);
        r = db.execSql(fromUtf8(text), DatabaseUser);
        if (r != 0) {
            std::printf("MoxUserManager::pinSalt: Error - the PINs' salt not kept in the user database (%d)\n", r);
            std::fflush(stdout);
            return r;
        }
        kept = setting;
    }
    std::lock_guard<std::mutex> g(pinLock_);
    salt_ = kept;
    salt = salt_;
    return 0;
}

// Answers from the cached current or last user when the index matches, and otherwise reads the
// row. out is reset before the query, so a UserIdx still 0 afterwards tells that no row was found.
// Indexes of 0 and below are refused at once; 0 is what the CurrentUser row holds when nobody is
// logged in.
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
    // A cached row with LastUserIdx 0 names no last user and is not trusted: the table is read
    // again on each call until it holds one.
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

// After a logout the row's UserIdx is 0, which readUser refuses, so this fails. The methods that
// need authority count on that: they treat a failure here as nobody being logged in.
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
        // Reads straight into last_; if that fails, lastValid_ is still false and the half-filled
        // record is not served.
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
    // Column 3 is Type, counting the User table's columns from 0. The value goes in by address, so
    // type must live until the call returns.
    q.column = 3;
    q.value = &type;
    return MoxDatabaseManager::getInstance().countRows(DatabaseUser, MoxUserDatabase::TableUser, &q, &count, true);
}

// Fills list_ once and then hands out pointers into it. The entries therefore belong to the
// manager, and their contents change when the list is read again. entries may be null when only
// the count is wanted.
int MoxUserManager::listUsers(UserListEntry* entries[kMaxUsers], int32_t& count) {
    if (!listValid_) {
        int32_t n = 0;
        int r = countUsers(n);
        if (r != 0) return r;
        // With no users, or more than list_ can hold, only the count is given: entries stays as
        // the caller left it, and nothing is marked valid.
        if (n == 0 || n > kMaxUsers) {
            count = n;
            return 0;
        }
        void* c[2 * kMaxUsers];
        // Two pointers for each row, in the order of the "UserIdx, Name" selection below: row 3
        // fills c[6] and c[7].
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

// A name that is not there is no error: the result is then 0 with found false. out receives the
// user who holds the name, which changeUserBySupervisor needs to recognise the user's own.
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

// Checks in order that a supervisor is logged in, that the name has 3 to 25 characters and that
// nobody holds it yet. The first failure is returned.
int MoxUserManager::validateNewUser(const UserRecord& user, UserRecord& found) {
    UserRecord me;
    if (getCurrentUser(me) != 0 || me.Type != TypeSupervisor) return err::NoAuthority;
    if (user.Name.length() < 3 || user.Name.length() > 25) return err::UserNameLength;
    bool exists = false;
    int r = nameExists(user.Name, exists, found);
    if (r != 0) return r;
    return exists ? 122 : 0;
}

// The INSERT leaves out UserIdx, so SQLite gives the next index itself, normally one above the
// highest in the table. That can be the index of a user deleted earlier, which is why deleteUser
// drops the wrong-PIN count. A table that already holds kMaxUsers users takes no more.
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
    // sqlite3_mprintf returns null when memory runs out, and a std::string must not be built from
    // null. sqlite3_free accepts null.
    std::string text = sql != nullptr ? sql : "";
    sqlite3_free(sql);
    r = MoxDatabaseManager::getInstance().execSql(fromUtf8(text), DatabaseUser);
    if (r == 0) forgetList();
    return r;
}

// A supervisor may change any user's PIN, the others only their own. With write false it stops
// after checking the authority and the PIN, so a caller can test a PIN before storing it.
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
    // A user who keeps the same name is found as its holder; only a name held under another index
    // is a duplicate.
    if (r == err::UserExists && found.UserIdx == user.UserIdx) r = 0;
    if (r != 0) return r;
    UserRecord old;
    r = readUser(user.UserIdx, old);
    if (r != 0) return r;
    if (pinChanged) {
        r = hashPin(pin, user.PinHash);
        if (r != 0) return r;
    }
    // Making the only supervisor an ordinary user would leave nobody able to manage accounts, so
    // it is refused. old has to be read before the write, as it is the only record of the former
    // type and name.
    if (old.Type == TypeSupervisor && user.Type == TypeUser) {
        int32_t n = 0;
        r = countSupervisors(n);
        if (r != 0) return r;
        if (n == 1) return err::LastSupervisor;
    }
    r = writeUser(user);
    if (r != 0) return r;
    // The cached list holds just indexes and names, so only a new name makes it stale.
    if (old.Name != user.Name) listValid_ = false;
    UserRecord me;
    // writeUser has already refreshed the cached current user, so supervisors who rename
    // themselves and change their own PIN still compare equal here, and no row about another
    // user's PIN is written.
    if (pinChanged && getCurrentUser(me) == 0 && me.Name != user.Name) {
        MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("User PIN Changed By Supervisor"),
                                         MoxString("Username: ") + user.Name + " <--> Changed By: " + me.Name);
    }
    return 0;
}

// Users change their own settings here, without a supervisor. The record must match the stored one
// in everything but Settings, and bit 1 of Permissions must be set. Equal settings end in success
// without a write.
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
    bool guarded = false;
    // The kept counts must be in memory before storePinGuards runs: it rewrites the whole table
    // from guards_, and counts not yet read would be lost.
    loadPinGuard();
    {
        // A user made later under the same index starts without this one's count.
        std::lock_guard<std::mutex> g(pinLock_);
        guarded = guards_.erase(userIdx) != 0;
    }
    if (guarded) storePinGuards();
    MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("User Deleted By Supervisor"),
                                     MoxString("Username: ") + target.Name + " <--> Deleted By: " + me.Name);
    // Supervisors who delete themselves are logged out too: the cached user is dropped and the
    // CurrentUser row is overwritten with a default record. me is a copy, so the log row above
    // could still name them.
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

// The caller holds pinLock_. A user's own entry wins; entry 0 stands for every user without one,
// and no real user has index 0. With neither, the guard is empty: no wrong PINs and no wait.
MoxUserManager::PinGuard MoxUserManager::guardOf(int32_t userIdx) const {
    auto own = guards_.find(userIdx);
    if (own != guards_.end()) return own->second;
    auto every = guards_.find(0);
    return every != guards_.end() ? every->second : PinGuard();
}

// Reads the kept counts once. It takes pinLock_ itself, so it must be called before the caller
// locks it: the mutex is not recursive.
void MoxUserManager::loadPinGuard() {
    if (guardLoaded_) return;
    guardLoaded_ = true;
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    // The table's columns tell its form; no table yet (no wrong PIN ever
    // kept) is nothing to honour.
    MoxString found[1] = {MoxString("name")};
    DatabaseResultTable columns(1, 8, found);
    if (db.selectSqlToTable(MoxString("SELECT name FROM pragma_table_info('LoginGuard');"), &columns, DatabaseUser,
                            true) != 0) {
        return;
    }
    bool perUser = false, earlier = false, present = false;
    MoxString name;
    for (int row = 0; columns.getCell(row, found[0], name); ++row) {
        present = true;
        if (name == MoxString("UserIdx")) perUser = true;
        if (name == MoxString("WaitSeconds")) earlier = true;
    }
    // No columns: no table, so no wrong PIN to honour, and nothing to read
    // (a select on it would only log a failure).
    if (!present) return;
    MoxString names[3] = {MoxString("UserIdx"), MoxString("WrongPins"), MoxString("WaitLeft")};
    // Room for one row per user and one for entry 0.
    DatabaseResultTable table(3, kMaxUsers + 1, names);
    // A table of the earlier forms holds one count for every user (UserIdx
    // 0), the oldest of them the whole wait as it was set.
    const char* select = perUser   ? "SELECT UserIdx, WrongPins, WaitLeft FROM LoginGuard;"
                         : earlier ? "SELECT 0, WrongPins, WaitSeconds FROM LoginGuard LIMIT 1;"
                                   : "SELECT 0, WrongPins, WaitLeft FROM LoginGuard LIMIT 1;";
    if (db.selectSqlToTable(MoxString(select), &table, DatabaseUser, true) != 0) return;
    // What remained of each wait runs from now, on the time since power-up:
    // the time the instrument was off, or a clock set ahead, does not count.
    const int64_t now = monotonicMs();
    std::lock_guard<std::mutex> g(pinLock_);
    for (int row = 0; row <= kMaxUsers; ++row) {
        long values[3] = {0, 0, 0};
        bool read = true;
        for (int i = 0; i < 3 && read; ++i) {
            MoxString cell;
            read = table.getCell(row, names[i], cell);
            const char* a = read ? cell.toAscii() : nullptr;
            values[i] = a != nullptr ? std::strtol(a, nullptr, 10) : 0;
        }
        if (!read) break;
        // Rows are taken within bounds whatever the table holds: a negative index is skipped, the
        // wait is cut to 0 to kMaxLoginDelaySeconds and the count to 0 to 1000. A WaitLeft of 5
        // read at 20000 ms refuses until 25000 ms.
        if (values[0] < 0) continue;
        const long left = std::clamp(values[2], 0L, static_cast<long>(kMaxLoginDelaySeconds));
        PinGuard guard;
        guard.wrongPins = static_cast<int>(std::clamp(values[1], 0L, 1000L));
        guard.refuseUntilMs = left > 0 ? now + 1000LL * left : 0;
        guards_[static_cast<int32_t>(values[0])] = guard;
    }
}

// Rewrites the whole table from guards_, which also replaces a table of an earlier form. It locks
// pinLock_ while it builds the text, so callers must have let go of it.
void MoxUserManager::storePinGuards() {
    std::string sql =
        "DROP TABLE IF EXISTS LoginGuard;CREATE TABLE LoginGuard (UserIdx INTEGER, WrongPins INTEGER, WaitLeft "
        "INTEGER);";
    {
        const int64_t now = monotonicMs();
        std::lock_guard<std::mutex> g(pinLock_);
        for (const auto& [user, guard] : guards_) {
            // What remains of the wait, rounded up: a restart gives back no part of a second.
            const int64_t leftMs = guard.refuseUntilMs > now ? guard.refuseUntilMs - now : 0;
            // With 4200 ms left the row keeps (4200 + 999) / 1000 = 5 seconds; a wait that has run
            // out keeps 0.
            char row[96];
            std::snprintf(row, sizeof row, "INSERT INTO LoginGuard VALUES (%d, %d, %lld);", static_cast<int>(user),
                          guard.wrongPins, static_cast<long long>((leftMs + 999) / 1000));
            sql += row;
        }
    }
    int r = MoxDatabaseManager::getInstance().execSql(MoxString(sql.c_str()), DatabaseUser);
    if (r != 0) {
        // The counts still hold for this run; only a restart would forget them.
        std::printf("MoxUserManager::storePinGuard: Error - wrong PIN count not kept (%d)\n", r);
        std::fflush(stdout);
    }
}

int MoxUserManager::loginDelayRemaining(int32_t userIdx) {
    loadPinGuard();
    const int64_t now = monotonicMs();
    std::lock_guard<std::mutex> g(pinLock_);
    const PinGuard guard = guardOf(userIdx);
    if (guard.refuseUntilMs <= now) return 0;
    // Rounded up, so the result is not 0 while any of the wait remains: 1 ms left still gives 1,
    // and login goes on refusing.
    return static_cast<int>((guard.refuseUntilMs - now + 999) / 1000);
}

int MoxUserManager::wrongPinCount(int32_t userIdx) {
    loadPinGuard();
    std::lock_guard<std::mutex> g(pinLock_);
    return guardOf(userIdx).wrongPins;
}

// Nothing is written when there was neither a count nor a wait, so an ordinary login does not
// rewrite the table.
void MoxUserManager::clearWrongPins(int32_t userIdx) {
    bool kept = false;
    {
        std::lock_guard<std::mutex> g(pinLock_);
        const PinGuard guard = guardOf(userIdx);
        kept = guard.wrongPins != 0 || guard.refuseUntilMs != 0;
        if (guards_.count(0) != 0) {
            // The count kept for every user no longer holds for this one.
            guards_[userIdx] = PinGuard();
        } else {
            guards_.erase(userIdx);
        }
    }
    if (kept) storePinGuards();
}

// The wait is checked before the PIN is hashed, so a refused attempt neither counts as wrong nor
// lengthens the wait. A wrong PIN raises the count and stores it before returning. A right one
// writes the CurrentUser row, clears the count, and stamps the same time in the user's row.
int MoxUserManager::login(int32_t userIdx, const MoxString& pin) {
    UserRecord user;
    int r = readUser(userIdx, user);
    if (r != 0) return r;
    // A user without a PIN has nothing to guess: never made to wait. While a
    // user's wait after wrong PINs runs, that user is not let in, whatever
    // the PIN; the others are.
    if (const int wait = user.PinHash.length() != 0 ? loginDelayRemaining(userIdx) : 0; wait > 0) {
        // What remains of the wait is kept as it runs down, for a restart.
        storePinGuards();
        MoxEventLog::getInstance().write(
            MoxEventLog::BothLogs, true, 0, MoxString("User Login Refused"),
            MoxString("Username: ") + user.Name + " <--> Next Login In: " + MoxString(wait, "%d s"));
        return kLoginDelayed;
    }
    MoxString hash;
    r = hashPin(pin, hash);
    if (r != 0) return r;
    if (hash != user.PinHash) {
        int delay = 0;
        {
            // The check above skips loading for a user without a PIN, so the counts may not have
            // been read yet.
            loadPinGuard();
            const int64_t now = monotonicMs();
            std::lock_guard<std::mutex> g(pinLock_);
            // May be a copy of the shared entry 0; storing it under userIdx gives the user a count
            // of their own that starts from the shared one. With 4 in entry 0, this wrong PIN
            // makes 5 for this user and leaves the 4 for the others.
            PinGuard guard = guardOf(userIdx);
            if (guard.wrongPins < 1000) ++guard.wrongPins;
            // The wait starts with wrong PIN number kFreePinAttempts (beyond 0) at
            // kFirstLoginDelaySeconds and doubles with each further one: beyond 3 gives eight
            // times the first, up to kMaxLoginDelaySeconds. From 16 on the maximum is used
            // directly, which keeps the shift from overflowing.
            const int beyond = guard.wrongPins - kFreePinAttempts;
            if (beyond >= 0) {
                delay = kMaxLoginDelaySeconds;
                if (beyond < 16) delay = std::min(kMaxLoginDelaySeconds, kFirstLoginDelaySeconds << beyond);
                guard.refuseUntilMs = now + 1000LL * delay;
            }
            guards_[userIdx] = guard;
        }
        storePinGuards();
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
    // Cleared only after the login is stored, so one that fails to be written leaves the count
    // standing.
    clearWrongPins(userIdx);
    user.DateTime = now;
    r = writeUser(user);
    if (r != 0) return r;
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("User Logged Into MOX"),
                                     MoxString("Username: ") + user.Name);
    return 0;
}

// Only UserIdx goes to 0. LastUserIdx stays, so getLastUser and refreshLoginTime can still find
// who was here.
int MoxUserManager::logout() {
    CurrentUserRecord row;
    int r = readCurrentUserRow(row);
    if (r != 0) return r;
    row.UserIdx = 0;
    return writeCurrentUserRow(row);
}

// Makes the last user the current one with a new time, also after a logout has set UserIdx to 0.
// The row and the user's record get the same time.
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
    // Set first, so that every early return, a failed read among them, asks for a log-in.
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
    // The question has a side effect: a single user without a PIN is logged in here, and the
    // result is that of the login.
    return login(first.UserIdx, MoxString(""));
}

int MoxUserManager::resetUserDatabase() {
    keptAside_.clear();
    std::string keptAs;
    int r = MoxDatabaseManager::getInstance().removeDatabaseFile(DatabaseUser, &keptAs);
    if (r == err::FileOpen) {
        // Saved before the first printf, which may change errno.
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
    // The caches describe rows of the file that has just gone; left valid, they would go on
    // answering for users who are not in the new one.
    currentValid_ = lastValid_ = currentRowValid_ = false;
    forgetList();
    {
        // The users made anew have no PINs to guess: the waits end with the
        // old ones (the new file keeps none), and their salt is the new file's.
        std::lock_guard<std::mutex> g(pinLock_);
        guards_.clear();
        salt_.clear();
    }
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
    // bindUser needs a record it can point into for writing, and the caller's is const.
    UserRecord copy = user;
    void* c[10];
    bindUser(copy, c);
    DatabaseQuery q;
    q.kind = 5;
    q.index = user.UserIdx;
    int r = MoxDatabaseManager::getInstance().writeRows(DatabaseUser, MoxUserDatabase::TableUser, &q, c);
    if (r != 0) return r;
    // Refreshed only once the row is written, so the caches do not run ahead of the database.
    if (currentValid_ && current_.UserIdx == user.UserIdx) current_ = user;
    if (lastValid_ && last_.UserIdx == user.UserIdx) last_ = user;
    return 0;
}

// Drops the cached users the new row no longer names: going from user 3 to 0 at logout drops the
// current user and keeps the last one. With no earlier row to compare, both go. This happens
// before the write; if that fails, the users are simply read again.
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

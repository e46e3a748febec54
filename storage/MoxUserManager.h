// Users of the larger family: supervisor rules, salted PIN digests, log-in
// and log-out through the single CurrentUser row, caches of the current and
// last user and the user list. Results: 0 or an error number.
//
// The salt of the PIN digests is kept beside them, in the user database
// (table PinSalt, one row): taken from the instrument's setting pin_salt
// when the database keeps none yet (made afresh when that is missing too
// and no digest needs an old one), and from then on read from there, so
// that a right PIN stays right whatever becomes of the settings file.
//
// Wrong PINs slow the log-in down, each user's on their own: after three
// wrong PINs in a row for a user, that user's log-in is refused for 5 s,
// and each further wrong PIN doubles the wait, up to 300 s; a log-in of that
// user that succeeds, or a user database made anew, ends the count. Other
// users, and a user without a PIN (nothing to guess), log in meanwhile.
// Each wrong PIN and each refused log-in is written to both event logs. The
// wait runs on the time since power-up, so setting the date does not
// shorten it. The counts and what remains of the waits are kept in the user
// database as well (table LoginGuard, a row per user: when a wrong PIN sets
// a wait and when a log-in is refused during it), so that a restart gives
// no fresh attempts: after it each wait goes on for what remained of it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/DatabaseQuery.h"
#include "core/MoxString.h"

struct UserRecord {
    int64_t DateTime = 0;  // seconds since 1970
    MoxString MiscA;
    MoxString MiscB;
    MoxString Name;
    int32_t Permissions = 0;
    MoxString PinHash;
    MoxString LicenceNumber;
    int32_t Settings = 0;
    int32_t Type = 0;  // 2 supervisor, 1 user
    int32_t UserIdx = 0;
};

struct CurrentUserRecord {
    int64_t DateTime = 0;  // seconds since 1970
    int32_t LastUserIdx = 0;
    int32_t UserIdx = 0;
};

struct UserListEntry {
    MoxString Name;
    int32_t UserIdx = 0;
};

class MoxUserManager {
public:
    static constexpr int kMaxUsers = 100;
    enum { TypeUser = 1, TypeSupervisor = 2 };
    // Wrong PINs in a row that cost nothing.
    static constexpr int kFreePinAttempts = 3;
    // The wait after the first wrong PIN beyond them, doubled by each further one, and its cap.
    static constexpr int kFirstLoginDelaySeconds = 5;
    static constexpr int kMaxLoginDelaySeconds = 300;
    // What login answers while the wait runs (the PIN is not looked at).
    static constexpr int kLoginDelayed = 133;

    static MoxUserManager& getInstance();
    static void resetInstance();

    int getCurrentUser(UserRecord& out);
    int getLastUser(UserRecord& out);
    int readUser(int32_t userIdx, UserRecord& out);
    int readCurrentUserRow(CurrentUserRecord& out);
    int countUsers(int32_t& count);
    int countSupervisors(int32_t& count);
    int listUsers(UserListEntry* entries[kMaxUsers], int32_t& count);
    int nameExists(const MoxString& name, bool& found, UserRecord& out);
    static int validatePin(const MoxString& pin);
    static int hashPin(const MoxString& pin, MoxString& hash);
    int validateNewUser(const UserRecord& user, UserRecord& found);
    int addUser(const UserRecord& user, const MoxString& pin);
    int changePin(const UserRecord& target, const MoxString& pin, bool write);
    int changeUserBySupervisor(UserRecord& user, const MoxString& pin, bool pinChanged);
    int updateUserSettings(const UserRecord& user);
    int deleteUser(int32_t userIdx);
    // 0, or 126 / 127 (PIN not 4 digits), 128 (wrong PIN), 130 (no such
    // user), kLoginDelayed, or a database error.
    int login(int32_t userIdx, const MoxString& pin);
    // Seconds (rounded up) until the user's log-in takes a PIN again; 0 when
    // it does now.
    int loginDelayRemaining(int32_t userIdx);
    // The user's wrong PINs in a row so far.
    int wrongPinCount(int32_t userIdx);
    // The salt of the PIN digests (see above): 0, 1 when there is none to
    // be had (the user database keeps none, the settings give none and
    // digests made with an old one are stored), or the database's error.
    int pinSalt(std::string& salt);
    int logout();
    int refreshLoginTime();
    int isLoginRequired(bool& required);
    // Deletes the user database so that the next use makes it anew with the
    // default user: 0, the mount's error or 6. A file that cannot be read,
    // or a folder in its place, is kept beside it instead (its new name in
    // keptAside(), and in both event logs).
    int resetUserDatabase();
    // The name the last reset kept the unusable user database under; empty
    // when it deleted a sound one (or failed).
    const std::string& keptAside() const { return keptAside_; }
    int writeUser(const UserRecord& user);
    int writeCurrentUserRow(const CurrentUserRecord& row);

private:
    MoxUserManager() = default;
    void bindUser(UserRecord& u, void* columns[10]);
    void forgetList() {
        listValid_ = false;
        countValid_ = false;
    }
    // Milliseconds since the target started (monotonic).
    static int64_t monotonicMs();
    // One user's wrong PINs in a row and the end of the wait they set.
    struct PinGuard {
        int wrongPins = 0;
        int64_t refuseUntilMs = 0;
    };
    // The user's guard: their own, else the one kept for every user (row 0,
    // a count the earlier single-count form kept), else none. Under pinLock_.
    PinGuard guardOf(int32_t userIdx) const;
    void clearWrongPins(int32_t userIdx);
    // Reads the kept counts and waits once per run (before the first log-in).
    void loadPinGuard();
    // Keeps every count and what remains of each wait.
    void storePinGuards();
    // Whether any stored user has a PIN digest (so the salt it was made with matters).
    bool anyPinStored();

    bool currentValid_ = false;
    UserRecord current_;
    bool currentRowValid_ = false;
    CurrentUserRecord currentRow_;
    bool lastValid_ = false;
    UserRecord last_;
    int32_t count_ = 0;
    bool countValid_ = false;
    UserListEntry list_[kMaxUsers];
    int32_t listCount_ = 0;
    bool listValid_ = false;

    std::mutex pinLock_;  // the guards and the salt; no kernel call under it
    // By UserIdx; 0 stands for every user without a row of their own.
    std::map<int32_t, PinGuard> guards_;
    bool guardLoaded_ = false;
    std::string salt_;  // empty until known
    std::string keptAside_;
};

// Users of the larger family: supervisor rules, salted PIN digests, log-in
// and log-out through the single CurrentUser row, caches of the current and
// last user and the user list. Results: 0 or an error number.
//
// Wrong PINs slow the log-in down: after three wrong PINs in a row every
// log-in (of any user) is refused for 5 s, and each further wrong PIN doubles
// the wait, up to 300 s; a log-in that succeeds, or a user database made
// anew, ends the count. Each wrong PIN and each refused log-in is written to
// both event logs. The wait runs on the time since power-up, so setting the
// date does not shorten it. The count and what remains of the wait are kept
// in the user database as well (table LoginGuard: when a wrong PIN sets the
// wait and when a log-in is refused during it), so that a restart gives no
// fresh attempts: after it the wait goes on for what remained of it.
#pragma once

#include <cstdint>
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
    // Seconds (rounded up) until login takes a PIN again; 0 when it does now.
    int loginDelayRemaining();
    // Wrong PINs in a row so far.
    int wrongPinCount();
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
    // The user's name for a log row (its index when it cannot be read).
    MoxString nameForLog(int32_t userIdx);
    // Milliseconds since the target started (monotonic).
    static int64_t monotonicMs();
    void clearWrongPins();
    // Reads the kept count and wait once per run (before the first log-in).
    void loadPinGuard();
    // Keeps the count and what remains of the wait (0 and 0 end them).
    void storePinGuard(int wrongPins, int waitSeconds);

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

    std::mutex pinLock_;  // the two below; no kernel call under it
    int wrongPins_ = 0;
    int64_t refuseUntilMs_ = 0;
    bool guardLoaded_ = false;
    std::string keptAside_;
};

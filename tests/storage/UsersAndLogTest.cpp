// Users with PINs under the supervisor rules, and the event log.
#include <fstream>

#include "core/ErrorNumbers.h"
#include "core/MD5.h"
#include "tests/storage/StorageFixture.h"
#include "tests/support/CaseName.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace usersandlogtest {
namespace {

MoxString utf8(const char* s) {
    MoxString m;
    m.fromUtf8(reinterpret_cast<const unsigned char*>(s));
    return m;
}

class Users : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        writeIdentity("Mirvet");
    }
    // Lets the logging task write what is pending (virtual time).
    void settle() { SleepMilliseconds(100); }
    // The default user given the PIN 1234, then the wrong PINs that cost
    // nothing and set the first wait.
    void freeWrongPinsUsedUp() {
        MoxUserManager& m = MoxUserManager::getInstance();
        bool required = true;
        ASSERT_EQ(m.isLoginRequired(required), 0);
        UserRecord me;
        ASSERT_EQ(m.getCurrentUser(me), 0);
        ASSERT_EQ(m.changePin(me, MoxString("1234"), true), 0);
        for (int i = 0; i < MoxUserManager::kFreePinAttempts; ++i) EXPECT_EQ(m.login(1, MoxString("9999")), 128);
    }
    const char* user = "/data0/configuration/user.db";
    const char* log = "/data0/configuration/eventlog.db";
};

TEST_F(Users, FreshDatabaseLogsTheDefaultUserIn) {
    MoxUserManager& m = MoxUserManager::getInstance();
    bool required = true;
    ASSERT_EQ(m.isLoginRequired(required), 0);
    EXPECT_FALSE(required);
    settle();
    EXPECT_EQ(sqlite(log, "SELECT Message, Parameters FROM GeneralLog WHERE LogIdx > 1;"),
              "User Logged Into MOX|Username: default\n");
    UserRecord me;
    ASSERT_EQ(m.getCurrentUser(me), 0);
    ASSERT_EQ(m.changePin(me, MoxString("1234"), true), 0);
    ASSERT_EQ(m.isLoginRequired(required), 0);
    EXPECT_TRUE(required);
    // Stored as md5(PIN + salt), never the PIN itself.
    EXPECT_EQ(sqlite(user, "SELECT PinHash FROM User WHERE UserIdx=1;"), md5Hex("1234test-salt") + "\n");
    EXPECT_EQ(sqlite(log, "SELECT COUNT(*) FROM GeneralLog WHERE Parameters LIKE '%1234%';"), "0\n");
}

// Until a wrong PIN is kept there is no table of them: that is no wrong
// PIN, not a database failure for the console at every start.
TEST_F(Users, NoWrongPinEverKeptIsNoFailure) {
    MoxUserManager& m = MoxUserManager::getInstance();
    bool required = true;
    ASSERT_EQ(m.isLoginRequired(required), 0);
    UserRecord me;
    ASSERT_EQ(m.getCurrentUser(me), 0);
    ASSERT_EQ(m.changePin(me, MoxString("1234"), true), 0);
    MoxUserManager::resetInstance();
    testing::internal::CaptureStdout();
    MoxUserManager& again = MoxUserManager::getInstance();
    EXPECT_EQ(again.loginDelayRemaining(1), 0);
    EXPECT_EQ(again.wrongPinCount(1), 0);
    EXPECT_EQ(again.login(1, MoxString("1234")), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("DATABASE FAILURE"), std::string::npos) << out;
    EXPECT_EQ(out.find("LoginGuard"), std::string::npos) << out;
}

TEST_F(Users, WrongPinsAreCountedAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(freeWrongPinsUsedUp());
    MoxUserManager* m = &MoxUserManager::getInstance();
    ASSERT_GT(m->loginDelayRemaining(1), 0);
    // A restart builds the manager anew from the database: the count and the
    // wait in force are still there, and not even the right PIN gets in.
    MoxUserManager::resetInstance();
    m = &MoxUserManager::getInstance();
    EXPECT_EQ(m->wrongPinCount(1), MoxUserManager::kFreePinAttempts);
    EXPECT_GT(m->loginDelayRemaining(1), 0);
    EXPECT_EQ(m->login(1, MoxString("1234")), MoxUserManager::kLoginDelayed);
    // After the wait the next wrong PIN costs twice as much: no fresh attempts.
    SleepMilliseconds(1000 * MoxUserManager::kFirstLoginDelaySeconds + 100);
    EXPECT_EQ(m->loginDelayRemaining(1), 0);
    EXPECT_EQ(m->login(1, MoxString("9999")), 128);
    EXPECT_GT(m->loginDelayRemaining(1), MoxUserManager::kFirstLoginDelaySeconds);
    MoxUserManager::resetInstance();
    m = &MoxUserManager::getInstance();
    EXPECT_GT(m->loginDelayRemaining(1), MoxUserManager::kFirstLoginDelaySeconds);
    // A log-in that succeeds ends the count, across a restart too.
    SleepMilliseconds(1000 * 2 * MoxUserManager::kFirstLoginDelaySeconds + 100);
    EXPECT_EQ(m->login(1, MoxString("1234")), 0);
    MoxUserManager::resetInstance();
    m = &MoxUserManager::getInstance();
    EXPECT_EQ(m->wrongPinCount(1), 0);
    EXPECT_EQ(m->loginDelayRemaining(1), 0);
}

// The wait after wrong PINs runs on the time since power-up: the clock set a
// year ahead (by the date window, or the service shell's rtc -s) ends it
// neither now nor across a restart, which keeps what remained of it.
TEST_F(Users, TheWaitIsNotShortenedBySettingTheClock) {
    ASSERT_NO_FATAL_FAILURE(freeWrongPinsUsedUp());
    MoxUserManager* m = &MoxUserManager::getInstance();
    ASSERT_EQ(m->loginDelayRemaining(1), MoxUserManager::kFirstLoginDelaySeconds);
    SleepMilliseconds(2000);
    Time now{0, 0};
    ASSERT_EQ(GetClockTime(PrimaryClock, &now), Success);
    ASSERT_EQ(StepClockTo(PrimaryClock, now.Seconds + 366 * 86400), Success);
    EXPECT_EQ(m->loginDelayRemaining(1), 3);
    EXPECT_EQ(m->login(1, MoxString("1234")), MoxUserManager::kLoginDelayed);
    // A restart: what remained of the wait, from the refusal that kept it.
    MoxUserManager::resetInstance();
    m = &MoxUserManager::getInstance();
    EXPECT_EQ(m->loginDelayRemaining(1), 3);
    EXPECT_EQ(m->login(1, MoxString("1234")), MoxUserManager::kLoginDelayed);
    SleepMilliseconds(2900);
    EXPECT_EQ(m->login(1, MoxString("1234")), MoxUserManager::kLoginDelayed);
    SleepMilliseconds(200);
    EXPECT_EQ(m->login(1, MoxString("1234")), 0);
}

TEST_F(Users, RulesForNewUsersAndPins) {
    MoxUserManager& m = MoxUserManager::getInstance();
    bool required;
    ASSERT_EQ(m.isLoginRequired(required), 0);
    struct Case {
        const char* name;
        const char* pin;
        int expected;
    } cases[] = {
        {"ab", "", 125},
        {"abcdefghijklmnopqrstuvwxyz", "", 125},
        {"default", "", 122},
        {"Bob", "12a4", 127},
        {"Bob", "123", 126},
        {"O'Neil", "4321", 0},
        {"Zoë'); DROP TABLE User;--", "", 0},
    };
    for (const auto& c : cases) {
        UserRecord u;
        u.Name = utf8(c.name);
        u.Type = 1;
        u.LicenceNumber = utf8("L'1");
        EXPECT_EQ(m.addUser(u, MoxString(c.pin)), c.expected) << c.name;
    }
    EXPECT_EQ(sqlite(user, "SELECT Name, LicenceNumber FROM User ORDER BY UserIdx;"),
              "default|\nO'Neil|L'1\nZoë'); DROP TABLE User;--|L'1\n");
    bool found = false;
    UserRecord oneil;
    ASSERT_EQ(m.nameExists(MoxString("O'Neil"), found, oneil), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(m.login(oneil.UserIdx, MoxString("0000")), 128);
    EXPECT_EQ(sqlite(user, "SELECT UserIdx FROM CurrentUser;"), "1\n");
    ASSERT_EQ(m.login(oneil.UserIdx, MoxString("4321")), 0);
    EXPECT_EQ(sqlite(user, "SELECT UserIdx, LastUserIdx FROM CurrentUser;"),
              std::to_string(oneil.UserIdx) + "|" + std::to_string(oneil.UserIdx) + "\n");
    // A plain user manages nobody but may change his own PIN; he cannot make
    // himself a supervisor through the record he passes.
    UserRecord other;
    other.Name = MoxString("Eve");
    EXPECT_EQ(m.addUser(other, MoxString("")), 124);
    EXPECT_EQ(m.deleteUser(1), 124);
    UserRecord self;
    ASSERT_EQ(m.getCurrentUser(self), 0);
    self.Type = 2;
    self.Permissions = 3;
    ASSERT_EQ(m.changePin(self, MoxString("5555"), true), 0);
    EXPECT_EQ(sqlite(user, "SELECT Type, Permissions FROM User WHERE Name='O''Neil';"), "1|0\n");
    UserRecord def;
    ASSERT_EQ(m.readUser(1, def), 0);
    EXPECT_EQ(m.changePin(def, MoxString("1111"), true), 124);
    EXPECT_EQ(m.readUser(77, def), 130);
}

TEST_F(Users, AtLeastOneSupervisorRemains) {
    MoxUserManager& m = MoxUserManager::getInstance();
    bool required;
    ASSERT_EQ(m.isLoginRequired(required), 0);
    UserRecord me;
    ASSERT_EQ(m.getCurrentUser(me), 0);
    EXPECT_EQ(m.deleteUser(me.UserIdx), 129);
    UserRecord demoted = me;
    demoted.Type = 1;
    EXPECT_EQ(m.changeUserBySupervisor(demoted, MoxString(""), false), 129);
    UserRecord second;
    second.Name = MoxString("Second");
    second.Type = 2;
    ASSERT_EQ(m.addUser(second, MoxString("9999")), 0);
    bool found;
    ASSERT_EQ(m.nameExists(MoxString("Second"), found, second), 0);
    ASSERT_EQ(m.deleteUser(second.UserIdx), 0);
    settle();
    EXPECT_EQ(sqlite(log, "SELECT Parameters FROM SystemLog WHERE Message='User Deleted By Supervisor';"),
              "Username: Second <--> Deleted By: default\n");
    int32_t count = 0;
    ASSERT_EQ(m.countUsers(count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(Users, HundredUsersFillTheTable) {
    bool required;
    ASSERT_EQ(MoxUserManager::getInstance().isLoginRequired(required), 0);
    ASSERT_EQ(MoxDatabaseManager::getInstance().execSql(
                  MoxString("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i < 100) "
                            "INSERT INTO User (Name, PinHash, Type) SELECT 'user' || i, '', 1 FROM n;"),
                  DatabaseUser),
              0);
    // Rows written behind the manager's back: start from the file again.
    MoxUserManager::resetInstance();
    UserRecord u;
    u.Name = MoxString("one more");
    EXPECT_EQ(MoxUserManager::getInstance().addUser(u, MoxString("")), 123);
}

TEST_F(Users, ResettingTheDatabaseStartsOver) {
    MoxUserManager& m = MoxUserManager::getInstance();
    bool required;
    ASSERT_EQ(m.isLoginRequired(required), 0);
    UserRecord u;
    u.Name = MoxString("Temp");
    ASSERT_EQ(m.addUser(u, MoxString("")), 0);
    ASSERT_EQ(m.resetUserDatabase(), 0);
    int32_t count = 0;
    ASSERT_EQ(m.countUsers(count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sqlite(user, "SELECT Name FROM User;"), "default\n");
}

// A settings file cut short, without the PINs' salt: the console and both
// event logs name the file and the setting; a user database without digests
// gets a salt of its own, kept beside them, and the PIN given works after a
// restart.
TEST_F(Users, APinSaltTheSettingsFileLacksIsNamedInTheLogs) {
    ::unsetenv("MOX_PIN_SALT");
    const std::string conf = target->root() + "/instrument.conf";
    {
        std::ofstream out(conf, std::ios::app);
        out << "fs_root_password = fs-secr";
    }
    MoxUserManager& m = MoxUserManager::getInstance();
    UserRecord me;
    testing::internal::CaptureStdout();
    ASSERT_EQ(m.login(1, MoxString("")), 0);
    ASSERT_EQ(m.getCurrentUser(me), 0);
    EXPECT_EQ(m.changePin(me, MoxString("1234"), true), 0);
    const std::string said = "settings: " + conf + ": cut short: its last line has no end; pin_salt is not set";
    EXPECT_NE(testing::internal::GetCapturedStdout().find(said + "\n"), std::string::npos);
    settle();
    for (const char* table : {"GeneralLog", "SystemLog"})
        EXPECT_EQ(sqlite(log, std::string("SELECT COUNT(*) FROM ") + table +
                                  " WHERE ErrorID = 12 AND Message LIKE '% - " + said + "';"),
                  "1\n")
            << table;
    MoxUserManager::resetInstance();
    EXPECT_EQ(MoxUserManager::getInstance().login(1, MoxString("1234")), 0);
}

// What the PINs are checked with is kept beside them, in the user database:
// a right PIN stays right, and a wrong one wrong, whatever then becomes of
// the settings file.
struct SettingsDamage {
    const char* name;
    const char* text;  // the settings file afterwards; null: gone
};

void PrintTo(const SettingsDamage& c, std::ostream* os) {
    *os << c.name;
}

class PinSalt : public Users, public ::testing::WithParamInterface<SettingsDamage> {
protected:
    void SetUp() override {
        Users::SetUp();
        ::unsetenv("MOX_PIN_SALT");
        std::ofstream(conf(), std::ios::app) << "pin_salt = first-salt\n";
    }
    std::string conf() const { return target->root() + "/instrument.conf"; }
    // The default user's PIN stored as an earlier firmware stored it: its
    // digest with the settings' salt, no salt in the user database.
    void storedBeforeTheSaltWasKept(const char* pin) {
        bool required = true;
        ASSERT_EQ(MoxUserManager::getInstance().isLoginRequired(required), 0);
        sqlite(user, "UPDATE User SET PinHash = '" + md5Hex(std::string(pin) + "first-salt") + "' WHERE UserIdx = 1;");
        MoxUserManager::resetInstance();
    }
};

TEST_P(PinSalt, ARightPinStaysRightWhateverBecomesOfTheSettingsFile) {
    const SettingsDamage& c = GetParam();
    MoxUserManager* m = &MoxUserManager::getInstance();
    bool required = true;
    ASSERT_EQ(m->isLoginRequired(required), 0);
    UserRecord me;
    ASSERT_EQ(m->getCurrentUser(me), 0);
    ASSERT_EQ(m->changePin(me, MoxString("1234"), true), 0);
    EXPECT_EQ(sqlite(user, "SELECT PinHash FROM User WHERE UserIdx=1;"), md5Hex("1234first-salt") + "\n");
    std::filesystem::remove(conf());
    if (c.text != nullptr) std::ofstream(conf(), std::ios::binary) << c.text;
    // A restart: nothing of the salt is remembered but what the files hold.
    MoxUserManager::resetInstance();
    m = &MoxUserManager::getInstance();
    EXPECT_EQ(m->login(1, MoxString("9999")), 128);
    EXPECT_EQ(m->login(1, MoxString("1234")), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, PinSalt,
                         ::testing::Values(SettingsDamage{"Gone", nullptr}, SettingsDamage{"Empty", ""},
                                           SettingsDamage{"CutBeforeTheSalt",
                                                          "rm_password = x\nshell_password = y\npin_"},
                                           SettingsDamage{"CutInTheSalt", "rm_password = x\npin_salt = firs"},
                                           SettingsDamage{"AnotherSalt", "rm_password = x\npin_salt = another-salt\n"},
                                           SettingsDamage{"RandomBytes", "\x8e\x01\xffpin_salt\x00=\x7f\n\x13"}),
                         testsupport::CaseName());

// A user database of an earlier firmware keeps no salt: the first start takes
// the settings' salt into it, and from then on the settings file may go.
TEST_F(PinSalt, TheSettingsSaltIsKeptAtTheFirstStart) {
    ASSERT_NO_FATAL_FAILURE(storedBeforeTheSaltWasKept("4321"));
    std::string salt;
    ASSERT_EQ(MoxUserManager::getInstance().pinSalt(salt), 0);
    EXPECT_EQ(salt, "first-salt");
    EXPECT_EQ(sqlite(user, "SELECT Value FROM PinSalt;"), "first-salt\n");
    std::filesystem::remove(conf());
    MoxUserManager::resetInstance();
    EXPECT_EQ(MoxUserManager::getInstance().login(1, MoxString("4321")), 0);
}

// Digests kept without their salt, and a settings file without it: no new
// salt is made over them (that would make every right PIN wrong for good);
// the log-in fails until the settings' salt is back.
TEST_F(PinSalt, NoNewSaltIsMadeOverPinsThatNeedTheOld) {
    ASSERT_NO_FATAL_FAILURE(storedBeforeTheSaltWasKept("4321"));
    std::ofstream(conf(), std::ios::trunc) << "rm_password = x\n";
    MoxUserManager::resetInstance();
    EXPECT_EQ(MoxUserManager::getInstance().login(1, MoxString("4321")), err::Unknown);
    EXPECT_EQ(sqlite(user, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'PinSalt';"), "0\n");
    std::ofstream(conf(), std::ios::app) << "pin_salt = first-salt\n";
    MoxUserManager::resetInstance();
    EXPECT_EQ(MoxUserManager::getInstance().login(1, MoxString("4321")), 0);
}

// Wrong PINs are counted for their user: one user's guesses make that user
// wait, across a restart too, while another user with a PIN and a user
// without one log in meanwhile; the other's right PIN leaves the count alone.
TEST_F(Users, WrongPinsMakeOnlyTheirUserWait) {
    MoxUserManager* m = &MoxUserManager::getInstance();
    bool required = true;
    ASSERT_EQ(m->isLoginRequired(required), 0);
    const char* names[] = {"anna", "bert", "carl"};
    const char* pins[] = {"1111", "2222", ""};
    int idx[3] = {};
    for (int i = 0; i < 3; ++i) {
        UserRecord u;
        u.Name = utf8(names[i]);
        u.Type = MoxUserManager::TypeUser;
        ASSERT_EQ(m->addUser(u, utf8(pins[i])), 0);
        bool found = false;
        UserRecord added;
        ASSERT_EQ(m->nameExists(utf8(names[i]), found, added), 0);
        idx[i] = added.UserIdx;
    }
    for (int i = 0; i < MoxUserManager::kFreePinAttempts; ++i) EXPECT_EQ(m->login(idx[0], utf8("9999")), 128);
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart == 0 ? "before a restart" : "after a restart");
        EXPECT_GT(m->loginDelayRemaining(idx[0]), 0);
        EXPECT_EQ(m->login(idx[0], utf8("1111")), MoxUserManager::kLoginDelayed);
        EXPECT_EQ(m->loginDelayRemaining(idx[1]), 0);
        EXPECT_EQ(m->login(idx[1], utf8("2222")), 0);
        EXPECT_EQ(m->login(idx[2], utf8("")), 0);
        EXPECT_EQ(m->login(1, utf8("")), 0);
        EXPECT_EQ(m->wrongPinCount(idx[0]), MoxUserManager::kFreePinAttempts);
        EXPECT_EQ(m->wrongPinCount(idx[1]), 0);
        MoxUserManager::resetInstance();
        m = &MoxUserManager::getInstance();
    }
}

// A count the earlier form of the guard kept (one for every user) still
// holds for every user with a PIN after the upgrade, but not for a user
// without one, nor for a user once logged in.
TEST_F(Users, ACountOfTheEarlierFormHoldsForEveryUserWithAPin) {
    MoxUserManager* m = &MoxUserManager::getInstance();
    bool required = true;
    ASSERT_EQ(m->isLoginRequired(required), 0);
    UserRecord u;
    u.Name = utf8("anna");
    u.Type = MoxUserManager::TypeUser;
    ASSERT_EQ(m->addUser(u, utf8("1111")), 0);
    bool found = false;
    ASSERT_EQ(m->nameExists(utf8("anna"), found, u), 0);
    UserRecord me;
    ASSERT_EQ(m->getCurrentUser(me), 0);
    ASSERT_EQ(m->changePin(me, utf8("2222"), true), 0);
    sqlite(user,
           "CREATE TABLE LoginGuard (WrongPins INTEGER, WaitLeft INTEGER);INSERT INTO LoginGuard VALUES (4, 60);");
    MoxUserManager::resetInstance();
    m = &MoxUserManager::getInstance();
    EXPECT_EQ(m->login(u.UserIdx, utf8("1111")), MoxUserManager::kLoginDelayed);
    EXPECT_EQ(m->login(1, utf8("2222")), MoxUserManager::kLoginDelayed);
    SleepMilliseconds(60 * 1000 + 100);
    EXPECT_EQ(m->login(1, utf8("2222")), 0);
    // The next wrong PIN of the other user still counts on from the kept count.
    EXPECT_EQ(m->login(u.UserIdx, utf8("9999")), 128);
    EXPECT_EQ(m->wrongPinCount(u.UserIdx), 5);
    EXPECT_EQ(m->wrongPinCount(1), 0);
}

TEST_F(Users, EventLogPrunesOldRowsAndCounts) {
    ASSERT_EQ(
        MoxDatabaseManager::getInstance().execSql(
            MoxString("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i < 260) "
                      "INSERT INTO GeneralLog (ErrorID, DateTime, Message, Parameters) SELECT '', 0, 'm' || i, '' "
                      "FROM n;"),
            DatabaseEventLog),
        0);
    MoxEventLog& log = MoxEventLog::getInstance();
    log.write(MoxEventLog::GeneralLog, true, 0, MoxString("O'Brien"), MoxString("100%"));
    EXPECT_EQ(log.generalCount(), 211);
    settle();
    EXPECT_EQ(sqlite(this->log, "SELECT COUNT(*), MIN(LogIdx) FROM GeneralLog;"), "211|51\n");
    EXPECT_EQ(sqlite(this->log, "SELECT Message, Parameters FROM GeneralLog ORDER BY LogIdx DESC LIMIT 1;"),
              "O'Brien|100%\n");
    log.write(MoxEventLog::BothLogs, true, 4, MoxString("detail"), MoxString(""));
    settle();
    EXPECT_EQ(sqlite(this->log, "SELECT ErrorID, Message LIKE ' - % - detail' FROM SystemLog WHERE LogIdx > 1;"),
              "4|1\n");
    for (int i = 0; i < 10; ++i) log.incrementCounter(MoxString("VELMOR - Tests"), false);
    log.incrementCounter(MoxString("It's"), true);
    log.incrementCounter(MoxString(""), true);
    settle();
    EXPECT_EQ(sqlite(this->log, "SELECT Name, Value FROM Counter ORDER BY Name;"), "It's|1\nVELMOR - Tests|10\n");
    // After a restart the counter goes on from the stored value.
    MoxEventLog::resetInstance();
    MoxEventLog::getInstance().incrementCounter(MoxString("VELMOR - Tests"), true);
    settle();
    EXPECT_EQ(sqlite(this->log, "SELECT Value FROM Counter WHERE Name='VELMOR - Tests';"), "11\n");
}

// A row asked to be written at once (wake) reaches its table without any
// other wake, whatever the kind; without it the row waits for the next wake
// (a counter's or another row's) and goes in with that batch.
struct WakeCase {
    const char* name;
    int kind;
    const char* general;  // the rows each log then holds with the message
    const char* system;
};

class EventLogWake : public Users, public ::testing::WithParamInterface<WakeCase> {
protected:
    std::string rows(const char* table) {
        return sqlite(log, std::string("SELECT COUNT(*) FROM ") + table + " WHERE Message='wake me';");
    }
};

TEST_P(EventLogWake, AWakeWritesTheRowAtOnceForEveryKind) {
    const WakeCase& c = GetParam();
    MoxEventLog& eventLog = MoxEventLog::getInstance();
    eventLog.write(c.kind, false, 0, MoxString("wake me"), MoxString(""));
    settle();
    EXPECT_EQ(rows("GeneralLog"), "0\n");
    EXPECT_EQ(rows("SystemLog"), "0\n");
    eventLog.write(c.kind, true, 0, MoxString("wake me"), MoxString(""));
    settle();
    EXPECT_EQ(rows("GeneralLog"), c.general);
    EXPECT_EQ(rows("SystemLog"), c.system);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventLogWake,
                         ::testing::Values(WakeCase{"General", MoxEventLog::GeneralLog, "2\n", "0\n"},
                                           WakeCase{"System", MoxEventLog::SystemLog, "0\n", "2\n"},
                                           WakeCase{"Both", MoxEventLog::BothLogs, "2\n", "2\n"}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace usersandlogtest

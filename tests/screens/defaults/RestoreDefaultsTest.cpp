// The restore of the factory settings by keys: the warning, the question and
// its answers, the refused and missing cases that change nothing, the
// restore itself (the factory copies in place, the old ones kept as safety
// copies, the users kept and logged out, the log row, the restart), and
// factory copies that are not fit to take a working database's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/screens/defaults/DefaultsFixture.h"
#include "tests/support/CaseName.h"

namespace defaultstest {
namespace {

namespace fs = std::filesystem;

const std::string kLogRow = "|Restore to Factory Default|Initiated By: default";

bool hasRow(const std::vector<std::string>& rows, const std::string& row) {
    for (const std::string& r : rows)
        if (r == row) return true;
    return false;
}

// The page, its dialogue and its ways out, none of which touches a file.
TEST_F(DefaultsTest, TheWarningAndTheQuestionAnswerEnterEscAndOnlyY) {
    open();
    const std::string assetBefore = bytes(kWorkingAsset), configBefore = bytes(kWorkingConfig);
    EXPECT_EQ(tab(), uiText(340));
    EXPECT_TRUE(onScreen(uiText(339)));
    EXPECT_TRUE(onScreen(uiText(341)));
    EXPECT_EQ(rdState(), RD::Warning);
    EXPECT_EQ(popUp(), "");

    // Enter asks; a second Enter, or any other letter, is no answer.
    tap("enter");
    EXPECT_EQ(rdState(), RD::Confirming);
    EXPECT_EQ(popUp(), uiText(656));
    for (const char* key : {"enter", "n", "1", "enter"}) {
        SCOPED_TRACE(key);
        tap(key);
        EXPECT_EQ(rdState(), RD::Confirming);
        EXPECT_EQ(popUp(), uiText(656));
    }
    // Esc takes the question back to the warning.
    tap("esc");
    EXPECT_EQ(rdState(), RD::Warning);
    EXPECT_EQ(popUp(), "");
    // Y on the warning alone is nothing.
    tap("y");
    EXPECT_EQ(rdState(), RD::Warning);

    // Two Enters posted at once: the second OK may arrive when the question
    // is up already, and still confirms nothing.
    pressKey(13);
    pressKey(13);
    runFor(200);
    EXPECT_EQ(rdState(), RD::Confirming);
    EXPECT_EQ(popUp(), uiText(656));
    tap("esc");
    EXPECT_EQ(rdState(), RD::Warning);

    // Esc on the warning: back to the set-up page, once.
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
    EXPECT_EQ(board->watchdogFires(), 0);
    EXPECT_EQ(bytes(kWorkingAsset), assetBefore);
    EXPECT_EQ(bytes(kWorkingConfig), configBefore);
    EXPECT_FALSE(exists(kSafetyAsset));
    EXPECT_FALSE(hasRow(generalLog(), kLogRow));
    EXPECT_EQ(currentUserIdx(), 1);
}

struct ConfirmCase {
    const char* name;
    bool capital;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) {
    *os << c.name;
}

class Confirmed : public DefaultsTest, public ::testing::WithParamInterface<ConfirmCase> {};

// Enter, then Y: the factory databases replace the working ones, which stay
// as safety copies; users stay, logged out; the row is in both logs before
// the restart.
TEST_P(Confirmed, EnterThenYRestoresTheFactoryDatabasesAndRestarts) {
    UserRecord anna;
    anna.Name = MoxString("anna");
    anna.Type = MoxUserManager::TypeUser;
    ASSERT_EQ(MoxUserManager::getInstance().addUser(anna, MoxString("")), 0);
    const std::string oldAsset = bytes(kWorkingAsset), oldConfig = bytes(kWorkingConfig);
    const std::string users = sqlite(kUserDb, "SELECT UserIdx, Name, PinHash, Type FROM User ORDER BY UserIdx;");
    open();
    tap("enter");
    ASSERT_EQ(rdState(), RD::Confirming);
    confirm(GetParam().capital);
    EXPECT_EQ(rdState(), RD::Restoring);
    ASSERT_TRUE(restored());
    EXPECT_EQ(board->watchdogFires(), 1);
    EXPECT_EQ(popUp(), uiText(657));

    EXPECT_EQ(assetMarker(kWorkingAsset), "factory");
    EXPECT_EQ(configMarker(kWorkingConfig), "factory");
    EXPECT_EQ(bytes(kSafetyAsset), oldAsset);
    EXPECT_EQ(bytes(kSafetyConfig), oldConfig);
    EXPECT_EQ(assetMarker(kFactoryAsset), "factory");
    EXPECT_EQ(leftovers(), "");
    // The users survive; nobody is logged in (the last user is kept).
    EXPECT_EQ(sqlite(kUserDb, "SELECT UserIdx, Name, PinHash, Type FROM User ORDER BY UserIdx;"), users);
    EXPECT_EQ(sqlite(kUserDb, "SELECT UserIdx, LastUserIdx FROM CurrentUser;"), "0|1\n");
    // Written by the restore itself, before the restart: nothing flushed here.
    EXPECT_TRUE(hasRow(generalLog(), kLogRow));
    EXPECT_TRUE(hasRow(systemLog(), kLogRow));

    // Keys change nothing now: the instrument is restarting.
    tap("esc");
    tap("enter");
    EXPECT_EQ(rdState(), RD::Restoring);
    EXPECT_TRUE(shown<RD>());
}

INSTANTIATE_TEST_SUITE_P(Keys, Confirmed,
                         ::testing::Values(ConfirmCase{"SmallY", false}, ConfirmCase{"CapitalY", true}),
                         testsupport::CaseName());

// The factory settings restored again: what the first restore kept of the
// user's work is never written over. A restore of databases that hold
// nothing beyond the factory copies makes no safety copy (the first one's
// stay); one after new work keeps the new work as the safety copy and the
// earlier one beside it under a number.
TEST_F(DefaultsTest, RestoringAgainKeepsTheUsersEarlierWork) {
    const std::string oldAsset = bytes(kWorkingAsset), oldConfig = bytes(kWorkingConfig);
    int fired = 0;
    // One restore by the keys, then the start after it: the user logs in.
    auto restore = [&] {
        open();
        tap("enter");
        confirm();
        ASSERT_EQ(rdState(), RD::Restoring);
        ASSERT_TRUE(runUntil([&] { return board->watchdogFires() > fired; }, 10000));
        runFor(1500);
        fired = board->watchdogFires();
        // What the restart takes away: the restore's pop-up; the user logs in.
        {
            MoxUiScreen::Lock guard(*screen);
            screen->closePopUp();
        }
        ASSERT_EQ(MoxUserManager::getInstance().login(1, MoxString("")), 0);
    };
    restore();
    ASSERT_EQ(assetMarker(kWorkingAsset), "factory");
    ASSERT_EQ(bytes(kSafetyAsset), oldAsset);

    restore();
    EXPECT_EQ(assetMarker(kWorkingAsset), "factory");
    EXPECT_EQ(configMarker(kWorkingConfig), "factory");
    EXPECT_EQ(bytes(kSafetyAsset), oldAsset);
    EXPECT_EQ(bytes(kSafetyConfig), oldConfig);
    EXPECT_FALSE(exists(std::string(kSafetyAsset) + ".1"));
    EXPECT_FALSE(exists(std::string(kSafetyConfig) + ".1"));

    // New work on the factory database, then a third restore: the new work
    // is the safety copy, the first one's kept as .1; the configuration,
    // untouched since, leaves its safety copy as it was.
    db("INSERT INTO Client (ClientId, Address1, Address2, Address3, Address4, Postcode, PrintDate, "
       "PrintNextDate) VALUES ('NewClient', '', '', '', '', '', 1, 1);");
    restore();
    EXPECT_EQ(assetMarker(kWorkingAsset), "factory");
    EXPECT_EQ(sqlite(kSafetyAsset, "SELECT COUNT(*) FROM Client WHERE ClientId = 'NewClient';"), "1\n");
    EXPECT_EQ(assetMarker(kSafetyAsset), "factory");
    EXPECT_EQ(bytes(std::string(kSafetyAsset) + ".1"), oldAsset);
    EXPECT_EQ(bytes(kSafetyConfig), oldConfig);
    EXPECT_FALSE(exists(std::string(kSafetyConfig) + ".1"));
    EXPECT_EQ(leftovers(), "");
}

struct MissingCase {
    const char* name;
    const char* file;
    int text;
    int state;
    const char* close;  // the key that closes the error
};

void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.name;
}

class Missing : public DefaultsTest, public ::testing::WithParamInterface<MissingCase> {};

// A factory file missing: its error, nothing changed; Enter or Esc closes
// the error and the warning's Esc leaves.
TEST_P(Missing, AMissingFactoryFileIsReportedAndNothingChanges) {
    const MissingCase& c = GetParam();
    fs::rename(host(c.file), host(c.file) + ".gone");
    const std::string assetBefore = bytes(kWorkingAsset), configBefore = bytes(kWorkingConfig);
    open();
    tap("enter");
    confirm();
    EXPECT_EQ(rdState(), c.state);
    EXPECT_EQ(popUp(), uiText(c.text));
    {
        PegLockGuard lock;
        EXPECT_EQ(page0<RD>()->getFileCheck(), 6);
    }
    tap(c.close);
    EXPECT_EQ(rdState(), RD::Warning);
    EXPECT_EQ(popUp(), "");
    runFor(1000);
    EXPECT_EQ(board->watchdogFires(), 0);
    EXPECT_EQ(bytes(kWorkingAsset), assetBefore);
    EXPECT_EQ(bytes(kWorkingConfig), configBefore);
    EXPECT_FALSE(exists(kSafetyAsset));
    EXPECT_FALSE(exists(kSafetyConfig));
    EXPECT_EQ(currentUserIdx(), 1);
    flushLog();
    EXPECT_FALSE(hasRow(generalLog(), kLogRow));

    // With the file back the restore goes ahead from here.
    fs::rename(host(c.file) + ".gone", host(c.file));
    tap("enter");
    confirm();
    ASSERT_TRUE(restored());
    EXPECT_EQ(assetMarker(kWorkingAsset), "factory");
    EXPECT_EQ(configMarker(kWorkingConfig), "factory");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Missing,
    ::testing::Values(MissingCase{"AssetClosedByEnter", kFactoryAsset, 658, RD::AssetMissing, "enter"},
                      MissingCase{"ConfigurationClosedByEsc", kFactoryConfig, 659, RD::ConfigMissing, "esc"}),
    testsupport::CaseName());

struct UnfitCase {
    const char* name;
    const char* file;  // the factory copy spoilt
    void (*spoil)(const std::string& hostPath);
};

void PrintTo(const UnfitCase& c, std::ostream* os) {
    *os << c.name;
}

class Unfit : public DefaultsTest, public ::testing::WithParamInterface<UnfitCase> {};

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A factory copy that cannot take its working database's place leaves that
// database as it was (the other one is restored, and the instrument restarts).
TEST_P(Unfit, AnUnfitFactoryCopyLeavesItsWorkingDatabase) {
    const UnfitCase& c = GetParam();
    c.spoil(host(c.file));
    const bool asset = std::string(c.file) == kFactoryAsset;
    const std::string keptFile = asset ? kWorkingAsset : kWorkingConfig;
    const std::string kept = bytes(keptFile);
    open();
    tap("enter");
    confirm();
    ASSERT_TRUE(restored());
    EXPECT_EQ(board->watchdogFires(), 1);
    EXPECT_EQ(bytes(keptFile), kept) << "the working database is not the old one";
    EXPECT_EQ(asset ? assetMarker(kWorkingAsset) : configMarker(kWorkingConfig), "old");
    EXPECT_EQ(asset ? configMarker(kWorkingConfig) : assetMarker(kWorkingAsset), "factory");
    EXPECT_EQ(bytes(asset ? kSafetyAsset : kSafetyConfig), kept);
    EXPECT_EQ(leftovers(), "");
    EXPECT_TRUE(hasRow(generalLog(), kLogRow));
    EXPECT_EQ(currentUserIdx(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, Unfit,
    ::testing::Values(UnfitCase{"AssetSchemaNamesAnotherDatabase", kFactoryAsset,
                                [](const std::string& p) {
                                    testsupport::sqliteQuery(
                                        p, "UPDATE Schema SET Value = 'configuration' WHERE ROWID = 1;");
                                }},
                      UnfitCase{"AssetNotADatabase", kFactoryAsset,
                                [](const std::string& p) { writeFile(p, std::string(8192, 'x')); }},
                      UnfitCase{"AssetTruncated", kFactoryAsset,
                                [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
                      // A read error in the middle: the copy fails, it is not taken for a short file.
                      UnfitCase{"AssetUnreadable", kFactoryAsset,
                                [](const std::string& p) {
                                    fs::remove(p);
                                    fs::create_directory(p);
                                }},
                      // Sound to SQLite, but of a version the firmware does not know: the
                      // database manager refuses it in place, and the safety copy comes back.
                      UnfitCase{"AssetOfAnUnknownVersion", kFactoryAsset,
                                [](const std::string& p) {
                                    testsupport::sqliteQuery(p, "UPDATE Schema SET Value = '9.99' WHERE ROWID = 2;");
                                }},
                      UnfitCase{"ConfigurationSchemaNamesAnotherDatabase", kFactoryConfig,
                                [](const std::string& p) {
                                    testsupport::sqliteQuery(p, "UPDATE Schema SET Value = 'asset' WHERE ROWID = 1;");
                                }}),
    testsupport::CaseName());

// Only a supervisor restores: refused with error 124's text and the two
// tones, on the warning and again at the answer; Enter or Esc closes it.
TEST_F(DefaultsTest, OnlyASupervisorRestores) {
    const std::string assetBefore = bytes(kWorkingAsset), configBefore = bytes(kWorkingConfig);
    setUserType(1);
    open();
    tap("enter");
    EXPECT_EQ(rdState(), RD::Refused);
    EXPECT_EQ(popUp(), errorText(124));
    runFor(1000);  // the two tones
    tap("enter");
    EXPECT_EQ(rdState(), RD::Warning);
    EXPECT_EQ(popUp(), "");

    // A supervisor when asked, no longer one when the answer comes.
    setUserType(2);
    tap("enter");
    EXPECT_EQ(rdState(), RD::Confirming);
    setUserType(1);
    confirm();
    EXPECT_EQ(rdState(), RD::Refused);
    EXPECT_EQ(popUp(), errorText(124));
    runFor(1000);
    tap("esc");
    EXPECT_EQ(rdState(), RD::Warning);
    runFor(1000);
    EXPECT_EQ(board->watchdogFires(), 0);
    EXPECT_EQ(bytes(kWorkingAsset), assetBefore);
    EXPECT_EQ(bytes(kWorkingConfig), configBefore);
    EXPECT_FALSE(exists(kSafetyAsset));
    tap("esc");
    EXPECT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
}

}  // namespace
}  // namespace defaultstest

// The login recovery (the jumper on pin 66): its warning, Enter that clears
// the users, Esc that keeps them (the recovery writes no log rows of its
// own), a folder in the file's place kept aside, and a deletion that fails,
// which the console and the screen say while start-up goes on with the
// users kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "storage/MoxDatabaseManager.h"
#include "tests/screens/login/LoginFixture.h"

namespace logintest {
namespace {

class RecoveryTest : public LoginTest {
protected:
    // The recovery jumper holds pin 66 high.
    sim::BoardOptions boardOptions() override {
        sim::BoardOptions o;
        o.productionStrap = true;
        return o;
    }
    void toRecovery() {
        addUser("anna", "1234");
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(userCount(), 2);
        begin(VSC::ConfirmRecovery);
        ASSERT_NE(dynamic_cast<VelmorUiLoginRecovery*>(currentWindow()), nullptr);
        runFor(50);
    }
    std::vector<std::string> recoveryRows() {
        flushLog();
        std::vector<std::string> rows;
        for (const std::string& row : systemLog())
            if (row.find("Login Recovery|") != std::string::npos || row.find("|User Database ") != row.npos)
                rows.push_back(row);
        return rows;
    }
};

TEST_F(RecoveryTest, EnterClearsTheUsers) {
    toRecovery();
    EXPECT_TRUE(onScreen(uiText(944)));
    EXPECT_TRUE(onScreen(uiText(945)));
    EXPECT_TRUE(onScreen(uiText(946)));
    EXPECT_EQ(tab(), uiText(952));
    // Arrows, Tab and TEST change nothing.
    for (const char* key : {"up", "down", "left", "right", "tab", "test"}) tap(key);
    EXPECT_EQ(state(), VSC::ConfirmRecovery);
    tap("enter");
    // Only the default supervisor is left, and nobody needs to log in.
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_EQ(userCount(), 1);
    EXPECT_EQ(loggedIn(), 1);
    // The deletion's own row; the recovery adds none.
    EXPECT_EQ(recoveryRows(), (std::vector<std::string>{"|User Database Deleted|"}));
    // A second Enter of the same moment is not taken for the warning's OK.
    EXPECT_FALSE(mainMenuStarted());
}

TEST_F(RecoveryTest, EscKeepsTheUsersAndTheLoginFollows) {
    toRecovery();
    tap("esc");
    ASSERT_TRUE(waitState(VSC::Login));
    EXPECT_NE(login(), nullptr);
    EXPECT_EQ(userCount(), 2);
    EXPECT_TRUE(recoveryRows().empty());
}

// A folder stands in the user database's place (nothing can delete it):
// it is kept aside whole, named on the screen and in both logs, and the
// users begin again from the default one.
TEST_F(RecoveryTest, AFolderInTheFilesPlaceIsKeptAsideAndTheUsersBeginAgain) {
    toRecovery();
    namespace fs = std::filesystem;
    const fs::path root = fs::path(target->root());
    const fs::path file = root / "data0/configuration/user.db";
    ASSERT_TRUE(fs::exists(file)) << file;
    fs::remove(file);
    fs::create_directories(file / "keep");
    testing::internal::CaptureStdout();
    tap("enter");
    const bool named = runUntil([this] { return onScreen("/data0/configuration/user.db.damaged"); }, 5000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(named);
    EXPECT_EQ(out.find("FATAL ERROR"), std::string::npos) << out;
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_TRUE(fs::is_directory(root / "data0/configuration/user.db.damaged/keep"));
    EXPECT_EQ(userCount(), 1);
    EXPECT_EQ(loggedIn(), 1);
    EXPECT_EQ(recoveryRows(), (std::vector<std::string>{"|User Database Kept Aside|File: /data0/configuration/user.db "
                                                        "<--> Kept As: /data0/configuration/user.db.damaged"}));
}

// The user database cannot be deleted nor kept aside (a folder in its place,
// every name to keep it under taken): the console and the screen say so and
// start-up goes on with the users as they are; nobody could be read as
// logged in, so the login follows.
TEST_F(RecoveryTest, ADeletionThatFailsIsShownAndStartupGoesOn) {
    toRecovery();
    namespace fs = std::filesystem;
    const fs::path file = fs::path(target->root()) / "data0/configuration/user.db";
    const fs::path aside = fs::path(target->root()) / "data0/user.db.aside";
    ASSERT_TRUE(fs::exists(file)) << file;
    fs::rename(file, aside);
    fs::create_directory(file);
    fs::create_directory(file / "keep");
    for (int n = 1; n < 100; ++n)
        fs::create_directory(file.string() + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n)));
    testing::internal::CaptureStdout();
    tap("enter");
    const bool shown = runUntil([this] { return onScreen(errorText(6)); }, 5000);
    ASSERT_TRUE(runUntil([this] { return state() != VSC::ConfirmRecovery; }, 5000));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FATAL ERROR DELETING USER DATABASE. ERROR NO: 6\n"), std::string::npos) << out;
    EXPECT_TRUE(shown);
    EXPECT_EQ(popUpText(), "");
    EXPECT_NE(state(), VSC::ResetUsers) << "nothing waits for an answer";
    EXPECT_EQ(vsc()->getLoginRecoverySubState(), 0);
    EXPECT_TRUE(recoveryRows().empty());
    EXPECT_TRUE(waitState(VSC::Login)) << state();
    EXPECT_TRUE(fs::is_directory(file / "keep"));
    fs::remove_all(file);
    fs::rename(aside, file);
}

// A user database that cannot be read offers its recovery; Esc there leads
// to a login with nobody to choose, whose Esc asks the recovery again (it is
// never a dead end), as often as it is pressed; OK keeps the file aside and
// the default user goes on.
TEST_F(LoginTest, EscOnALoginWithNobodyToChooseAsksTheRecoveryAgain) {
    namespace fs = std::filesystem;
    const std::string file = target->root() + velmorstart::kUserDb;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(6000, 'Z');
    MoxDatabaseManager::getInstance().closeOpenDatabase();
    MoxDatabaseManager::getInstance().resetSchemaCheck(DatabaseUser);
    MoxUserManager::resetInstance();
    begin(VSC::ConfirmRecovery);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        tap("esc");
        ASSERT_TRUE(waitState(VSC::Login));
        ASSERT_NE(login(), nullptr);
        EXPECT_EQ(shownUser(), "") << "nobody to choose";
        tap("esc");
        ASSERT_TRUE(waitState(VSC::ConfirmRecovery));
        EXPECT_NE(dynamic_cast<VelmorUiLoginRecovery*>(currentWindow()), nullptr);
    }
    tap("enter");
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_EQ(userCount(), 1);
    EXPECT_EQ(loggedIn(), 1);
    EXPECT_EQ(fs::file_size(file + ".damaged"), 6000u);
    EXPECT_FALSE(mainMenuStarted());
}

}  // namespace
}  // namespace logintest

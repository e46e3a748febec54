// The login window: log-in with and without a PIN by the keys, refused PINs
// and their texts, wrong PINs that slow the log-in down, the PIN drawn as
// stars, the focus, and the keys that must not lead past the login.
#include <gtest/gtest.h>

#include "tests/gui/PngImage.h"
#include "tests/screens/login/LoginFixture.h"
#include "tests/support/CaseName.h"

namespace logintest {
namespace {

struct LogInCase {
    const char* name;
    const char* user;
    const char* pin;  // typed
};

void PrintTo(const LogInCase& c, std::ostream* os) {
    *os << c.name;
}

class LogIn : public LoginTest, public ::testing::WithParamInterface<LogInCase> {};

TEST_P(LogIn, SoftKeyFiveLogsTheChosenUserIn) {
    const LogInCase& c = GetParam();
    const int anna = addUser("anna", "1234");
    const int bert = addUser("bert", "");
    ASSERT_FALSE(HasFailure());
    toLogin();
    // The user logged in last (the default supervisor) comes first; no PIN, no PIN row.
    EXPECT_EQ(shownUser(), "default");
    EXPECT_FALSE(pinRowShown());
    EXPECT_TRUE(boxHasFocus());

    choose(c.user);
    const bool hasPin = c.pin[0] != 0;
    EXPECT_EQ(pinRowShown(), hasPin);
    EXPECT_EQ(pinHasFocus(), hasPin) << "the PIN field takes the focus";
    typePin(c.pin);
    tap("f5");
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_EQ(loggedIn(), std::string(c.user) == "anna" ? anna : bert);
    flushLog();
    EXPECT_TRUE(controltest::contains(generalLog(), std::string("|User Logged Into MOX|Username: ") + c.user));
    EXPECT_FALSE(mainMenuStarted());
}

INSTANTIATE_TEST_SUITE_P(Users, LogIn,
                         ::testing::Values(LogInCase{"WithPin", "anna", "1234"}, LogInCase{"WithoutPin", "bert", ""}),
                         testsupport::CaseName());

// A refused PIN: its text in the error line, the field empty again, the
// window stays; another user takes the error line away.
TEST_F(LoginTest, ARefusedPinSaysWhyAndEmptiesTheField) {
    addUser("anna", "1234");
    addUser("bert", "");
    ASSERT_FALSE(HasFailure());
    toLogin();
    choose("anna");
    const struct {
        const char* typed;
        int textId;
    } refusals[] = {{"123", 912}, {"9999", 914}};
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.typed);
        typePin(r.typed);
        EXPECT_EQ(pinText(), r.typed);
        tap("f5");
        EXPECT_EQ(errorLine(), uiText(r.textId));
        EXPECT_EQ(pinText(), "");
        EXPECT_TRUE(pinHasFocus());
        EXPECT_EQ(shownUser(), "anna");
        EXPECT_EQ(state(), VSC::Login);
        EXPECT_EQ(loggedIn(), 0);
    }
    choose("bert");
    EXPECT_EQ(errorLine(), "");
    EXPECT_FALSE(pinRowShown());
    tap("f5");
    ASSERT_TRUE(waitState(VSC::StartupWarning));
}

// Three wrong PINs cost nothing; then the user's log-in waits 5 s, and each
// further wrong PIN doubles the wait. The error line says how long is left
// and counts it down; each wrong PIN and each refusal is in both logs; a
// log-in that succeeds ends the count.
TEST_F(LoginTest, WrongPinsSlowTheLogInDown) {
    const int anna = addUser("anna", "1234");
    ASSERT_FALSE(HasFailure());
    toLogin();
    choose("anna");
    const std::string wrong = uiText(914), wait = uiText(182);
    for (int i = 1; i <= 3; ++i) {
        typePin("9999");
        tap("f5");
        EXPECT_EQ(errorLine(), i < 3 ? wrong : wrong + "\n" + wait + " 5 s") << "wrong PIN " << i;
    }
    EXPECT_EQ(MoxUserManager::getInstance().wrongPinCount(anna), 3);
    const int left = MoxUserManager::getInstance().loginDelayRemaining(anna);
    EXPECT_GT(left, 3);
    EXPECT_LE(left, 5);
    // The right PIN now is refused too, without a look at it.
    typePin("1234");
    tap("f5");
    EXPECT_EQ(errorLine(), wait + " 4 s");
    EXPECT_EQ(state(), VSC::Login);
    EXPECT_EQ(loggedIn(), 0);
    runFor(1000);
    EXPECT_EQ(errorLine(), wait + " 3 s") << "counted down";
    runFor(4000);
    EXPECT_EQ(errorLine(), "") << "the wait is over";

    typePin("0000");
    tap("f5");
    EXPECT_EQ(errorLine(), wrong + "\n" + wait + " 10 s");
    EXPECT_GT(MoxUserManager::getInstance().loginDelayRemaining(anna), 8) << "the wait doubled";
    runFor(5000);
    typePin("1234");
    tap("f5");
    EXPECT_EQ(errorLine(), wait + " 4 s") << "still waiting";
    runFor(5500);
    typePin("1234");
    tap("f5");
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_EQ(MoxUserManager::getInstance().wrongPinCount(anna), 0);

    flushLog();
    const std::vector<std::string> expected = {
        "|User Login Failed|Username: anna",
        "|User Login Failed|Username: anna",
        "|User Login Failed|Username: anna <--> Next Login In: 5 s",
        "|User Login Refused|Username: anna <--> Next Login In: 4 s",
        "|User Login Failed|Username: anna <--> Next Login In: 10 s",
        "|User Login Refused|Username: anna <--> Next Login In: 4 s",
    };
    for (const auto* log : {"general", "system"}) {
        SCOPED_TRACE(log);
        std::vector<std::string> rows;
        for (const std::string& row : std::string(log) == "general" ? generalLog() : systemLog())
            if (row.find("|User Login") != std::string::npos) rows.push_back(row);
        EXPECT_EQ(rows, expected);
    }
    EXPECT_TRUE(controltest::contains(generalLog(), "|User Logged Into MOX|Username: anna"));
}

// One user's wrong PINs make only that user wait: chosen again meanwhile the
// user is told how long is left before trying; another user with a PIN, and
// the supervisor without one, log in at once.
class OtherUser : public LoginTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OtherUser, LogsInWhileTheUserWithWrongPinsWaits) {
    const std::string next = GetParam();
    const int anna = addUser("anna", "1234");
    addUser("bert", "5678");
    ASSERT_FALSE(HasFailure());
    // Anna's wrong PINs of an earlier log-in: a wait of 20 s from now.
    MoxUserManager& users = MoxUserManager::getInstance();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(users.login(anna, text("9999")), err::PinIncorrect);
    for (int ms : {5100, 10100}) {
        runFor(ms);
        ASSERT_EQ(users.login(anna, text("9999")), err::PinIncorrect);
    }
    ASSERT_EQ(users.loginDelayRemaining(anna), 20);
    toLogin();
    choose("anna");
    const std::string told = errorLine();
    EXPECT_EQ(told.rfind(uiText(182) + " 1", 0), 0u) << "told before trying: " << told;
    choose(next);
    EXPECT_EQ(errorLine(), "");
    if (next == "bert") typePin("5678");
    tap("f5");
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_GT(MoxUserManager::getInstance().loginDelayRemaining(anna), 0);
}

INSTANTIATE_TEST_SUITE_P(Users, OtherUser, ::testing::Values("bert", "default"));

// The digits typed are the field's text, but the display shows one star
// for each: two PINs of four digits look alike.
TEST_F(LoginTest, ThePinShowsAsStars) {
    addUser("anna", "1234");
    ASSERT_FALSE(HasFailure());
    toLogin();
    choose("anna");
    PegRect field;
    {
        PegLockGuard lock;
        field = login()->getPinField()->GetReal();
    }
    const PngImage empty = grab(field);
    typePin("1234");
    EXPECT_EQ(pinText(), "1234");
    const PngImage first = grab(field);
    for (int i = 0; i < 4; ++i) tap("backspace");
    EXPECT_EQ(pinText(), "");
    typePin("5678");
    EXPECT_EQ(pinText(), "5678");
    const PngImage second = grab(field);
    EXPECT_FALSE(first.pixels == empty.pixels) << "the stars are drawn";
    EXPECT_TRUE(first.pixels == second.pixels) << "no digit shows";
}

TEST_F(LoginTest, UpAndDownMoveTheFocusAndTheOtherKeysLeadNowhere) {
    addUser("anna", "1234");
    ASSERT_FALSE(HasFailure());
    toLogin();
    choose("anna");
    ASSERT_TRUE(pinHasFocus());
    tap("up");
    EXPECT_TRUE(boxHasFocus());
    tap("down");
    EXPECT_TRUE(pinHasFocus());
    // Nothing of these reaches the main menu behind the login, nor leaves it.
    menu->take();
    for (const char* key : {"esc", "home", "quicktest", "test", "f1", "f4"}) tap(key);
    EXPECT_EQ(state(), VSC::Login);
    EXPECT_NE(login(), nullptr);
    EXPECT_TRUE(menu->take().empty());
    EXPECT_EQ(loggedIn(), 0);
}

TEST_F(LoginTest, ExpertModeIsNotedForItsUsers) {
    addUser("anna", "1234");
    addUser("bert", "");
    ASSERT_FALSE(HasFailure());
    sqlite(velmorstart::kUserDb, "UPDATE User SET Settings = 1 WHERE Name = 'bert';");
    toLogin();
    EXPECT_FALSE(login()->isExpertNoteShown());
    choose("bert");
    EXPECT_TRUE(login()->isExpertNoteShown());
    EXPECT_TRUE(onScreen(uiText(927)));
    choose("anna");
    EXPECT_FALSE(login()->isExpertNoteShown());
    EXPECT_FALSE(onScreen(uiText(927)));
}

}  // namespace
}  // namespace logintest

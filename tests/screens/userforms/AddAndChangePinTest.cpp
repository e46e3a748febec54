// A supervisor adds a user by the keys (rows typed, boxes ticked, saved);
// the user's row in the user database; the new user logs in on the login
// window and changes their PIN on the change-PIN window, which changes the
// PIN and nothing else of the row. No PIN is ever shown or logged in clear.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/MD5.h"
#include "tests/gui/PngImage.h"
#include "tests/screens/userforms/UserFormsFixture.h"

namespace userformstest {
namespace {

TEST_F(UserFormsTest, ASupervisorAddsAUserWhoLogsInAndChangesTheirPin) {
    MoxIdentification::getInstance().setRelayFitted(true);
    MoxIdentification::getInstance().setTwinSocket(0);
    openAdd();
    ASSERT_NE(form(), nullptr);
    EXPECT_EQ(tab(), uiText(939));
    EXPECT_EQ(form()->getUserBox(), nullptr);
    EXPECT_TRUE(form()->hasPolarityRow());
    EXPECT_EQ(softKey(5), 304);
    EXPECT_EQ(focus(), Form::UsernameField);
    for (int label : {919, 906, 935, 981, 936, 937, 930}) EXPECT_TRUE(onScreen(uiText(label))) << label;

    // Two characters are not a name yet.
    typeText("An");
    EXPECT_EQ(softKey(5), 304);
    typeText("na");
    EXPECT_EQ(softKey(5), 997);
    down(1);
    EXPECT_EQ(focus(), Form::PinField);
    typeDigits("1234");
    down(1);
    typeDigits("1234");
    down(1);
    EXPECT_EQ(focus(), Form::LicenceField);
    typeText("LN 42");
    down(1);
    EXPECT_EQ(focus(), 10 + Form::ExpertCheck) << "the gap takes no focus";
    tap("enter");
    EXPECT_TRUE(isChecked(Form::ExpertCheck));
    down(2);
    EXPECT_EQ(focus(), 10 + Form::PolarityCheck);
    tap("enter");
    EXPECT_EQ(field(Form::PinField), "1234");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());

    const int anna = userIdx("Anna");
    ASSERT_GT(anna, 1);
    // A user (type 1) with the expert right (both bits) and reversed polarity.
    EXPECT_EQ(row("Anna"), std::to_string(anna) + "|Anna|" + digestOf("1234") + "|1|3|2|||0|LN 42");
    EXPECT_EQ(digestOf("1234").size(), 32u) << "a digest, not the PIN";
    EXPECT_NE(digestOf("1234"), md5Hex("1234")) << "salted with the instrument's salt";

    // Settings the forms do not show, set elsewhere: expert mode, the twin socket, the spare texts.
    users("UPDATE User SET Settings = 7, MiscA = 'spare A', MiscB = 'spare B' WHERE UserIdx = " + std::to_string(anna) +
          ";");
    forgetUsers();

    // Anna logs in on the login window.
    openLogin();
    auto* login = page0<VelmorUiLoginWindow>();
    ASSERT_NE(login, nullptr);
    choose(login->getUserBox(), "Anna");
    ASSERT_TRUE(login->isPinRowShown());
    typeDigits("1234");
    startup->take();
    tap("f5");
    EXPECT_EQ(startup->take(), std::vector<int>{EvMoxUiLoginOk::Id});
    EXPECT_EQ(currentUserRow(), std::to_string(anna) + "|" + std::to_string(anna));
    const std::string before = row("Anna");
    const std::string loginTime = users("SELECT DateTime FROM User WHERE UserIdx = " + std::to_string(anna) + ";");
    EXPECT_NE(loginTime, "0");

    // Anna changes her PIN: only the two PIN rows, both "****".
    openChangePin();
    ASSERT_NE(form(), nullptr);
    EXPECT_EQ(tab(), uiText(928));
    EXPECT_EQ(form()->getList()->EntryCount(), 2);
    EXPECT_EQ(field(Form::PinField), "****");
    EXPECT_EQ(field(Form::ConfirmPinField), "****");
    EXPECT_EQ(field(Form::UsernameField), "Anna") << "the hidden rows carry the user";
    EXPECT_FALSE(onScreen(uiText(919)));
    EXPECT_EQ(focus(), Form::PinField);
    EXPECT_EQ(softKey(5), 304);
    PegRect pinRect;
    {
        PegLockGuard lock;
        pinRect = form()->getField(Form::PinField)->GetReal();
    }
    const PngImage stars = grab(pinRect);
    // The stars go first; the field takes no more than four digits.
    typeDigits("5");
    EXPECT_EQ(field(Form::PinField), "****");
    erase(4);
    EXPECT_EQ(softKey(5), 997) << "a changed PIN field is a change";
    typeDigits("567890");
    EXPECT_EQ(field(Form::PinField), "5678");
    EXPECT_TRUE(grab(pinRect).pixels == stars.pixels) << "the digits typed show as stars";
    down(1);
    erase(4);
    typeDigits("5678");
    tap("f5");
    EXPECT_TRUE(homeShown(3)) << "back to the users page";
    EXPECT_EQ(state(), MM::MainMenu);

    // The PIN changed, and nothing else of the row.
    std::string expected = before;
    expected.replace(expected.find(digestOf("1234")), 32, digestOf("5678"));
    EXPECT_EQ(row("Anna"), expected);
    EXPECT_NE(row("Anna").find("|1|3|7|spare A|spare B|" + loginTime + "|LN 42"), std::string::npos);

    // The old PIN is refused now, the new one lets her in.
    forgetUsers();
    openLogin();
    login = page0<VelmorUiLoginWindow>();
    ASSERT_NE(login, nullptr);
    typeDigits("1234");
    tap("f5");
    EXPECT_TRUE(login->isErrorLineShown());
    EXPECT_TRUE(onScreen(uiText(914)));
    typeDigits("5678");
    startup->take();
    tap("f5");
    EXPECT_EQ(startup->take(), std::vector<int>{EvMoxUiLoginOk::Id});

    // Neither PIN reached a log in clear.
    flushLog();
    for (const auto& log : {generalLog(), systemLog()})
        for (const std::string& line : log) {
            EXPECT_EQ(line.find("1234"), std::string::npos) << line;
            EXPECT_EQ(line.find("5678"), std::string::npos) << line;
        }
}

}  // namespace
}  // namespace userformstest

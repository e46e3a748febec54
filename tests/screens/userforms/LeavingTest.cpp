// Leaving a form: with nothing to lose Esc leaves at once (and the global
// keys do what they always do); with unsaved changes Esc, home, quick test
// and power ask first. Esc on the question stays (the arrows wait for the
// answer), Enter carries out the key that raised it.
#include <gtest/gtest.h>

#include "tests/screens/userforms/UserFormsFixture.h"

namespace userformstest {
namespace {

TEST_F(UserFormsTest, UnsavedChangesAreAskedAboutBeforeTheFormIsLeft) {
    // Add: nothing typed, Esc goes back to the user list.
    openAdd();
    ASSERT_NE(form(), nullptr);
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(popUp(), "");

    // Add: a name typed. Esc asks; Esc on the question stays, as typed.
    openAdd();
    typeText("Anna");
    down(3);
    ASSERT_EQ(focus(), Form::LicenceField);
    for (const char* key : {"esc", "home", "quicktest", "power"}) {
        SCOPED_TRACE(key);
        tap(key);
        EXPECT_TRUE(popUpShows(447));
        EXPECT_EQ(popUpTitle(), uiText(137));
        EXPECT_EQ(form()->getPopUpState(), Form::ChangesQuestion);
        tap("up");
        tap("f5");
        EXPECT_TRUE(popUpShows(447));
        tap("esc");
        EXPECT_EQ(popUp(), "");
        EXPECT_EQ(form()->getPopUpState(), Form::NoPopUp);
        EXPECT_EQ(field(Form::UsernameField), "Anna");
        EXPECT_EQ(focus(), Form::LicenceField) << "the focus where it was";
        EXPECT_EQ(userIdx("Anna"), 0);
        EXPECT_EQ(state(), MM::Menus);
    }
    // Enter on the question leaves.
    tap("esc");
    tap("enter");
    EXPECT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(userIdx("Anna"), 0) << "nothing saved";

    // Edit: the home key after Enter reaches the main menu, which goes home.
    openEdit();
    down(4);
    typeText("7");
    tap("home");
    EXPECT_TRUE(popUpShows(447));
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(shown<VelmorUiSelfTestWindow>());
    EXPECT_EQ(users("SELECT LicenceNumber FROM User WHERE UserIdx = 1;"), "");

    // Edit, nothing changed: the home key is the main menu's at once.
    toMenu(new EvMoxUiUserMenuOption());
    openEdit();
    tap("home");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(state(), MM::MainMenu);

    // Change PIN: Esc with nothing changed goes back to the users page; with
    // a changed PIN field it asks, and Enter then goes back.
    toMenu(new EvMoxUiUserMenuOption());
    openChangePin();
    tap("esc");
    EXPECT_TRUE(homeShown(3));
    toMenu(new EvMoxUiUserMenuOption());
    openChangePin();
    typeDigits("12");
    tap("esc");
    EXPECT_TRUE(popUpShows(447));
    tap("enter");
    EXPECT_TRUE(homeShown(3));
    EXPECT_EQ(users("SELECT PinHash FROM User WHERE UserIdx = 1;"), "") << "no PIN set";
}

}  // namespace
}  // namespace userformstest

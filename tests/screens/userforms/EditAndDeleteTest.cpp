// A supervisor edits and deletes users by the keys: what an edit writes
// (and what it keeps: the last log-in, the spare texts, the bits the form
// does not show, the PIN unless both PIN fields changed), the Supervisor and
// Expert Options boxes, the read-only delete form and its question, and a
// supervisor who deletes themself, who is logged out behind the home screen.
#include <gtest/gtest.h>

#include "tests/screens/userforms/UserFormsFixture.h"

namespace userformstest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace editanddeletetest {
namespace {

constexpr int kExpertBox = 10 + Form::ExpertCheck;
constexpr int kSupervisorBox = 10 + Form::SupervisorCheck;

TEST_F(UserFormsTest, AnEditWritesTheRowsAndKeepsWhatTheFormDoesNotShow) {
    MoxIdentification::getInstance().setRelayFitted(true);
    // Expert right (bits 0, 1) and a further bit 3; expert mode, twin
    // socket and a further bit 8 among the settings; a last log-in.
    const int bob = putUser("Bob", "2468", 1, 11, 261, "spare A", "spare B", 1767225600, "L9");
    const std::string id = std::to_string(bob) + "|Bob|";
    openEdit();
    ASSERT_NE(form(), nullptr);
    EXPECT_EQ(tab(), uiText(940));
    EXPECT_EQ(focus(), 20) << "the user combo box comes first";
    EXPECT_EQ(field(Form::UsernameField), "default") << "the user logged in last";
    choose(form()->getUserBox(), "Bob");
    EXPECT_EQ(field(Form::UsernameField), "Bob");
    EXPECT_EQ(field(Form::PinField), "****");
    EXPECT_EQ(field(Form::ConfirmPinField), "****");
    EXPECT_EQ(field(Form::LicenceField), "L9");
    EXPECT_TRUE(isChecked(Form::ExpertCheck));
    EXPECT_TRUE(isEnabled(Form::ExpertCheck));
    EXPECT_FALSE(isChecked(Form::SupervisorCheck));
    EXPECT_FALSE(isChecked(Form::PolarityCheck));
    EXPECT_EQ(softKey(5), 304);

    // The licence only: the PIN and everything unseen stay.
    down(4);
    ASSERT_EQ(focus(), Form::LicenceField);
    erase(1);
    typeText("10");
    EXPECT_EQ(softKey(5), 997);
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(row("Bob"), id + digestOf("2468") + "|1|11|261|spare A|spare B|1767225600|L10");

    // Supervisor checks and locks Expert Options; unchecking it unlocks the
    // box and leaves it checked.
    openEdit();
    choose(form()->getUserBox(), "Bob");
    down(5);
    ASSERT_EQ(focus(), kExpertBox);
    tap("enter");
    EXPECT_FALSE(isChecked(Form::ExpertCheck));
    down(1);
    tap("enter");
    EXPECT_TRUE(isChecked(Form::SupervisorCheck));
    EXPECT_TRUE(isChecked(Form::ExpertCheck));
    EXPECT_FALSE(isEnabled(Form::ExpertCheck));
    up(1);
    tap("enter");
    EXPECT_TRUE(isChecked(Form::ExpertCheck)) << "locked";
    down(1);
    tap("enter");
    EXPECT_FALSE(isChecked(Form::SupervisorCheck));
    EXPECT_TRUE(isEnabled(Form::ExpertCheck));
    EXPECT_TRUE(isChecked(Form::ExpertCheck));
    EXPECT_EQ(softKey(5), 304) << "back as loaded";
    // Without the expert right, expert mode goes too; both PIN fields
    // emptied remove the PIN.
    up(1);
    tap("enter");
    up(3);
    ASSERT_EQ(focus(), Form::PinField);
    erase(4);
    down(1);
    erase(4);
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(row("Bob"), id + "|1|8|260|spare A|spare B|1767225600|L10");

    // A new PIN from the supervisor, and Bob made a supervisor.
    openEdit();
    choose(form()->getUserBox(), "Bob");
    EXPECT_EQ(field(Form::PinField), "");
    down(2);
    typeDigits("1357");
    down(1);
    typeDigits("1357");
    down(3);
    ASSERT_EQ(focus(), kSupervisorBox);
    tap("enter");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(row("Bob"), id + digestOf("1357") + "|2|11|260|spare A|spare B|1767225600|L10");

    flushLog();
    for (const auto& log : {generalLog(), systemLog()}) {
        int changed = 0;
        for (const std::string& line : log) {
            if (line == "|User PIN Changed By Supervisor|Username: Bob <--> Changed By: default") ++changed;
            EXPECT_EQ(line.find("1357"), std::string::npos) << line;
            EXPECT_EQ(line.find("2468"), std::string::npos) << line;
        }
        EXPECT_EQ(changed, 2) << "the PIN removed, then set";
    }
}

TEST_F(UserFormsTest, WithoutThePolarityRelayTheRowIsMissingAndTheSettingStays) {
    MoxIdentification::getInstance().setRelayFitted(false);
    MoxIdentification::getInstance().setTwinSocket(1);
    putUser("Dave", "", 1, 0, 2);
    openAdd();
    ASSERT_NE(form(), nullptr);
    EXPECT_FALSE(form()->hasPolarityRow());
    EXPECT_FALSE(onScreen(uiText(930)));
    typeText("Cleo");
    down(4);
    EXPECT_EQ(focus(), kExpertBox);
    down(5);
    EXPECT_EQ(focus(), kSupervisorBox) << "the last row";
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    // Added on a twin-socket instrument.
    EXPECT_EQ(users("SELECT Type, Permissions, Settings FROM User WHERE Name = 'Cleo';"), "1|0|4");

    openEdit();
    choose(form()->getUserBox(), "Dave");
    down(4);
    typeText("7");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(users("SELECT Settings, LicenceNumber FROM User WHERE Name = 'Dave';"), "2|7");
}

TEST_F(UserFormsTest, TheDeleteFormShowsReadOnlyAndAsksFirst) {
    MoxIdentification::getInstance().setRelayFitted(true);
    const int bob = putUser("Bob", "2468", 1, 3, 2, "", "", 0, "L9");
    openDelete();
    ASSERT_NE(form(), nullptr);
    EXPECT_EQ(tab(), uiText(941));
    EXPECT_EQ(softKey(5), 996);
    EXPECT_EQ(field(Form::UsernameField), "default");
    // Nothing changes here.
    down(1);
    typeText("xy");
    tap("backspace");
    EXPECT_EQ(field(Form::UsernameField), "default");
    down(4);
    EXPECT_EQ(focus(), kExpertBox);
    tap("enter");
    down(1);
    tap("enter");
    EXPECT_TRUE(isChecked(Form::ExpertCheck));
    EXPECT_TRUE(isChecked(Form::SupervisorCheck));
    for (int box : {Form::ExpertCheck, Form::SupervisorCheck, Form::PolarityCheck}) EXPECT_FALSE(isEnabled(box));
    EXPECT_EQ(softKey(5), 996);

    // Another user: only shown.
    up(6);
    choose(form()->getUserBox(), "Bob");
    EXPECT_EQ(field(Form::UsernameField), "Bob");
    EXPECT_EQ(field(Form::PinField), "****");
    EXPECT_EQ(field(Form::LicenceField), "L9");
    EXPECT_TRUE(isChecked(Form::ExpertCheck));
    EXPECT_FALSE(isEnabled(Form::ExpertCheck));
    EXPECT_TRUE(isChecked(Form::PolarityCheck));

    // The question: Esc keeps the user, Enter deletes.
    tap("f5");
    EXPECT_TRUE(popUpShows(942));
    EXPECT_EQ(popUpTitle(), uiText(137));
    tap("down");
    tap("f5");
    EXPECT_TRUE(popUpShows(942)) << "the question stays until answered";
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(form()->getPopUpState(), Form::NoPopUp);
    EXPECT_EQ(userIdx("Bob"), bob);
    tap("f5");
    tap("enter");
    EXPECT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(userIdx("Bob"), 0);
    EXPECT_EQ(currentUserRow(), "1|1");
    EXPECT_TRUE(startup->take().empty());
    flushLog();
    for (const auto& log : {generalLog(), systemLog()}) {
        EXPECT_TRUE(contains(log, "|User Deleted By Supervisor|Username: Bob <--> Deleted By: default"));
    }

    // Esc leaves the form.
    openDelete();
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiManageUserWindow>());
}

TEST_F(UserFormsTest, ASupervisorWhoDeletesThemselfIsLoggedOutBehindTheHomeScreen) {
    putUser("Sue", "", 2);
    openDelete();
    ASSERT_NE(form(), nullptr);
    ASSERT_EQ(field(Form::UsernameField), "default");
    tap("f5");
    tap("enter");
    // The main menu puts its users page up; only then the login is asked for.
    EXPECT_TRUE(homeShown(3));
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_EQ(startup->take(), std::vector<int>{EvMoxUiDrawLogin::Id});
    EXPECT_EQ(userIdx("default"), 0);
    EXPECT_EQ(currentUserRow(), "0|0") << "nobody logged in";
    runFor(3000);
    EXPECT_TRUE(startup->take().empty()) << "asked once";
}

TEST_F(UserFormsTest, TheLoginIsAskedForEvenWhenTheMainMenuLeavesTheDeleteFormUp) {
    putUser("Sue", "", 2);
    // A main menu that does not answer.
    uitest::Recorder deaf;
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, &deaf);
    struct Restore {
        ~Restore() { MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, MM::getInstance()); }
    } restore;
    openDelete();
    tap("f5");
    tap("enter");
    EXPECT_EQ(deaf.take(), std::vector<int>{EvMoxUiBack::Id});
    ASSERT_NE(form(), nullptr);
    EXPECT_FALSE(form()->isActive());
    EXPECT_TRUE(startup->take().empty()) << "not over a home screen still to come";
    runFor(2100);
    EXPECT_EQ(startup->take(), std::vector<int>{EvMoxUiDrawLogin::Id});
    // Dead keys now; nothing more is sent.
    tap("esc");
    tap("f5");
    EXPECT_TRUE(deaf.take().empty());
    EXPECT_TRUE(startup->take().empty());
}

}  // namespace
}  // namespace editanddeletetest
}  // namespace userformstest

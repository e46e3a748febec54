// The expert options by keys: the rows by the instrument's options, the
// boxes only for users with the expert right (both Permissions bits),
// saves that keep every other bit of the Settings word, the question before
// expert mode goes on, the question before leaving with changes, and saves
// the user database refuses or fails (said, two tones, the window stays).
#include <gtest/gtest.h>

#include "tests/screens/usermenu/UserMenuFixture.h"
#include "tests/support/CaseName.h"

namespace usermenutest {
namespace {

class ExpertTest : public UserMenuTest {
protected:
    // The instrument's options, then the window reached from the users page.
    void toOptions(bool relay, bool schuko) {
        MoxIdentification::getInstance().setRelayFitted(relay);
        MoxIdentification::getInstance().setSchukoFitted(schuko);
        toUsersPage();
        choose("Expert Options");
        ASSERT_TRUE(runUntil([&] { return current<Expert>() != nullptr && inMenus(MM::UserMenu); }, 1000));
    }
    Expert* window() { return current<Expert>(); }
    bool checked(int row) {
        PegLockGuard lock;
        Expert* w = window();
        return w != nullptr && w->getBox(row) != nullptr && w->getBox(row)->IsChecked();
    }
    bool enabled(int row) {
        PegLockGuard lock;
        Expert* w = window();
        return w != nullptr && w->getBox(row) != nullptr && (w->getBox(row)->Style() & AF_ENABLED) != 0;
    }
    // The focus on `row`'s box (Up and Down move it), then Space toggles it.
    void toggle(int row) {
        for (int i = 0; i < 3 && focused() != window()->getBox(row); ++i) tap("down");
        ASSERT_EQ(focused(), window()->getBox(row));
        tap("space");
    }
    // Back on the users page after the window sent EvMoxUiBack.
    bool backOnUsersPage() {
        return runUntil([&] { return state() == MM::MainMenu && homeShown(3); }, 2000);
    }
};

// Which rows the instrument shows, and the boxes as the bits stand.
struct RowsCase {
    const char* name;
    bool relay;
    bool schuko;
    std::vector<bool> shown;
};

void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.name;
}

class Rows : public ExpertTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(Rows, TheRowsFollowTheInstrumentAndTheBoxesTheBits) {
    const RowsCase& c = GetParam();
    // Polarity reversed and the PE option on, expert mode off.
    changeUser(1, MoxUserManager::TypeSupervisor, 3, 6);
    toOptions(c.relay, c.schuko);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(tab(), "Expert Options");
    const bool expected[] = {false, true, true};
    std::vector<std::string> labels;
    for (int row = 0; row < Expert::kRows; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(window()->isRowShown(row), c.shown[row]);
        EXPECT_EQ(window()->getBox(row) != nullptr, c.shown[row]);
        if (c.shown[row]) {
            EXPECT_EQ(checked(row), expected[row]);
            EXPECT_TRUE(enabled(row));
        }
    }
    const char* texts[] = {"Expert Mode:", "Reverse L-N Polarity:", "Measure PE Option:"};
    for (int row = 0; row < Expert::kRows; ++row) EXPECT_EQ(onScreen(texts[row]), c.shown[row]) << texts[row];
    EXPECT_EQ(focused(), window()->getBox(Expert::ExpertRow)) << "the first box has the focus";
    EXPECT_EQ(softKeys(), (std::vector<int>{304, 304, 304, 304, 304}));
    EXPECT_TRUE(screen->isSoftKeyPanelShown()) << "the panel stays for the save key";
}

INSTANTIATE_TEST_SUITE_P(Instruments, Rows,
                         ::testing::Values(RowsCase{"NoOptions", false, false, {true, false, false}},
                                           RowsCase{"PolarityRelay", true, false, {true, true, false}},
                                           RowsCase{"SchukoSocket", false, true, {true, false, true}},
                                           RowsCase{"Both", true, true, {true, true, true}}),
                         testsupport::CaseName());

// Only both Permissions bits give the right to change the options: with
// one or none the boxes are disabled, keys change nothing and nothing is
// written.
struct RightCase {
    const char* name;
    int permissions;
    bool mayChange;
};

void PrintTo(const RightCase& c, std::ostream* os) {
    *os << c.name;
}

class Rights : public ExpertTest, public ::testing::WithParamInterface<RightCase> {};

TEST_P(Rights, OnlyTheExpertRightChangesTheBoxes) {
    const RightCase& c = GetParam();
    const int carl = addUser("carl", "", MoxUserManager::TypeUser, c.permissions, 2);
    logIn(carl, "");
    ASSERT_FALSE(HasFailure());
    toOptions(true, false);
    EXPECT_EQ(window()->mayChange(), c.mayChange);
    EXPECT_EQ(enabled(Expert::ExpertRow), c.mayChange);
    EXPECT_EQ(enabled(Expert::PolarityRow), c.mayChange);
    EXPECT_TRUE(checked(Expert::PolarityRow)) << "shown as stored either way";
    // Expert mode on and off again, then the polarity off.
    for (const char* key : {"space", "enter", "down", "space"}) tap(key);
    EXPECT_EQ(window()->isChanged(), c.mayChange);
    EXPECT_FALSE(checked(Expert::ExpertRow));
    EXPECT_EQ(checked(Expert::PolarityRow), !c.mayChange);
    EXPECT_EQ(softKey(5), c.mayChange ? 997 : 304);
    tap("f5");
    if (!c.mayChange) {
        EXPECT_NE(window(), nullptr) << "nothing to save";
        tap("esc");
    }
    EXPECT_TRUE(backOnUsersPage());
    EXPECT_EQ(settingsOf(carl), c.mayChange ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Permissions, Rights,
                         ::testing::Values(RightCase{"BothBits", 3, true}, RightCase{"OnlyBitZero", 1, false},
                                           RightCase{"OnlyBitOne", 2, false}, RightCase{"None", 0, false}),
                         testsupport::CaseName());

// Saves write only the rows' bits: a bit of a row not shown and every
// other bit of the word keep their values. Turning expert mode off, or
// changing only the polarity, writes without a question; checking and
// clearing a box again leaves nothing to save.
TEST_F(ExpertTest, SavesKeepEveryOtherBit) {
    // Expert mode on, polarity reversed, the PE bit, and a bit no row has.
    const int word = 1 | 2 | 4 | 64;
    changeUser(1, MoxUserManager::TypeSupervisor, 3, word);

    // Without the relay: clearing expert mode keeps bit 1 (no row shows it).
    toOptions(false, false);
    toggle(Expert::ExpertRow);
    EXPECT_TRUE(window()->isChanged());
    EXPECT_EQ(softKey(5), 997);
    tap("space");
    EXPECT_FALSE(window()->isChanged()) << "back as stored";
    EXPECT_EQ(softKey(5), 304);
    tap("space");
    tap("f5");
    EXPECT_EQ(popUp(), "") << "turning expert mode off asks nothing";
    ASSERT_TRUE(backOnUsersPage());
    EXPECT_EQ(settingsOf(1), word & ~1);

    // With the relay: only the polarity changes.
    toOptions(true, false);
    EXPECT_FALSE(checked(Expert::ExpertRow));
    EXPECT_TRUE(checked(Expert::PolarityRow));
    toggle(Expert::PolarityRow);
    tap("f5");
    EXPECT_EQ(popUp(), "");
    ASSERT_TRUE(backOnUsersPage());
    EXPECT_EQ(settingsOf(1), 4 | 64);
    EXPECT_EQ(one("SELECT Permissions || '|' || Type || '|' || Name FROM User WHERE UserIdx = 1;"), "3|2|default");
}

// Expert mode going on asks first: Esc leaves it unsaved in the window,
// Enter writes and leaves.
TEST_F(ExpertTest, ExpertModeOnAsksFirst) {
    changeUser(1, MoxUserManager::TypeSupervisor, 3, 4);
    toOptions(true, true);
    toggle(Expert::ExpertRow);
    toggle(Expert::PolarityRow);
    tap("f5");
    EXPECT_EQ(popUp(), uiText(931));
    EXPECT_EQ(popUpTitle(), "Warning");
    EXPECT_EQ(window()->getPopUpState(), Expert::ExpertQuestion);
    EXPECT_TRUE(window()->isExpertNewlyOn());
    for (const char* key : {"f5", "up", "home", "quicktest"}) tap(key);
    EXPECT_EQ(popUp(), uiText(931)) << "only Enter and Esc answer it";
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(window()->getPopUpState(), Expert::NoPopUp);
    EXPECT_TRUE(window()->isChanged());
    EXPECT_EQ(settingsOf(1), 4);

    tap("f5");
    EXPECT_EQ(popUp(), uiText(931));
    tap("enter");
    ASSERT_TRUE(backOnUsersPage());
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(settingsOf(1), 1 | 2 | 4);
}

// Leaving with changes asks 447 for each of Esc, quick test and home: Esc
// stays, Enter leaves as the key asked, and nothing is written.
TEST_F(ExpertTest, LeavingWithChangesAsksFirst) {
    changeUser(1, MoxUserManager::TypeSupervisor, 3, 0);
    toOptions(true, false);
    toggle(Expert::PolarityRow);
    for (const char* key : {"esc", "quicktest", "home"}) {
        SCOPED_TRACE(key);
        tap(key);
        EXPECT_EQ(popUp(), uiText(447));
        EXPECT_EQ(window()->getPopUpState(), Expert::AbandonQuestion);
        tap("esc");
        EXPECT_EQ(popUp(), "");
        ASSERT_NE(window(), nullptr);
        EXPECT_TRUE(window()->isChanged());
    }
    tap("home");
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu && homeShown(0); }, 2000));
    EXPECT_EQ(settingsOf(1), 0);

    // Esc after Enter comes back to the users page.
    toOptions(true, false);
    toggle(Expert::PolarityRow);
    tap("esc");
    tap("enter");
    EXPECT_TRUE(backOnUsersPage());
    EXPECT_EQ(settingsOf(1), 0);
}

// A write the database fails: 333 titled "Error" and the two tones; the
// window stays with the boxes as set; Enter closes the pop-up and the save
// can be tried again. A write the user manager refuses (the right taken
// away meanwhile): its text 910 titled "Warning", the two tones, nothing
// written.
TEST_F(ExpertTest, AFailedOrRefusedSaveIsSaidWithTwoTonesAndStays) {
    changeUser(1, MoxUserManager::TypeSupervisor, 3, 0);
    users("CREATE TRIGGER refuse BEFORE UPDATE ON User BEGIN SELECT RAISE(ABORT, 'no'); END;");
    toOptions(true, false);
    toggle(Expert::PolarityRow);
    tones();
    tap("f5");
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(popUpTitle(), "Error");
    EXPECT_EQ(window()->getPopUpState(), Expert::ErrorShown);
    EXPECT_NE(window()->getLastResult(), 0);
    expectRefusedTones();
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(window()->getPopUpState(), Expert::NoPopUp);
    EXPECT_TRUE(checked(Expert::PolarityRow));
    EXPECT_EQ(settingsOf(1), 0);
    users("DROP TRIGGER refuse;");
    tap("f5");
    ASSERT_TRUE(backOnUsersPage());
    EXPECT_EQ(settingsOf(1), 2);

    // The right taken away while the window is open.
    toOptions(true, false);
    toggle(Expert::PolarityRow);
    changeUser(1, MoxUserManager::TypeSupervisor, 0, 2);
    tones();
    tap("f5");
    EXPECT_EQ(popUp(), uiText(910));
    EXPECT_EQ(popUpTitle(), "Warning");
    EXPECT_EQ(window()->getLastResult(), 124);
    expectRefusedTones();
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_NE(window(), nullptr);
    EXPECT_EQ(settingsOf(1), 2);
}

}  // namespace
}  // namespace usermenutest

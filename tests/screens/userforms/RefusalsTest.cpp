// Every refusal of a save or a deletion: the user manager's reason (or the
// form's own, for two PIN fields that differ) in a pop-up with the two
// refusal tones, nothing written, the form kept as typed, and the focus on
// the row at fault once the pop-up is closed with Enter.
#include <gtest/gtest.h>

#include "tests/screens/userforms/UserFormsFixture.h"

namespace userformstest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace refusalstest {
namespace {

enum class Fault {
    ShortName,
    DuplicateName,
    PinMismatch,
    PinTooShort,
    NotSupervisor,
    DatabaseFull,
    DatabaseFails,
    LastSupervisorEdit,
    UserGone,
    LastSupervisorDelete,
};

struct RefusalCase {
    const char* name;
    Fault fault;
    int textId;  // 0: no refusal, soft key 5 does nothing
    int titleId;
    int focusAfter;  // the row with the focus after Enter (-2: not looked at)
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kSupervisorBox = 10 + Form::SupervisorCheck;

class Refusal : public UserFormsTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    // The add form with a new name typed (and the focus left on the name).
    void addNamed(const std::string& name) {
        openAdd();
        ASSERT_NE(form(), nullptr);
        typeText(name);
    }
    // The refusal tones sounded since `before` tones (the board hears the
    // two tones, back to back, as one).
    bool tonesSince(size_t before) { return tones() > before; }
};

TEST_P(Refusal, IsToldWithItsTextAndTonesAndWritesNothing) {
    const RefusalCase& c = GetParam();
    switch (c.fault) {
        case Fault::ShortName:
            addNamed("Cl");
            down(1);
            typeDigits("1234");
            break;
        case Fault::DuplicateName:
            putUser("Bob", "", 1);
            addNamed("Bob");
            down(3);
            typeText("L1");
            break;
        case Fault::PinMismatch:
            addNamed("Cleo");
            down(1);
            typeDigits("1234");
            down(1);
            typeDigits("1243");
            down(1);
            break;
        case Fault::PinTooShort:
            addNamed("Cleo");
            down(1);
            typeDigits("12");
            down(1);
            typeDigits("12");
            break;
        case Fault::NotSupervisor:
            setUserType(1);
            addNamed("Cleo");
            break;
        case Fault::DatabaseFull:
            // 99 more users: the hundredth is the last one there is room for.
            users(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99) INSERT INTO User "
                "(Name, PinHash, Type, Permissions, Settings, MiscA, MiscB, DateTime, LicenceNumber) SELECT 'U' || "
                "i, '', 1, 0, 0, '', '', 0, '' FROM n;");
            forgetUsers();
            addNamed("Cleo");
            break;
        case Fault::DatabaseFails:
            users("CREATE TRIGGER refuse_insert BEFORE INSERT ON User BEGIN SELECT RAISE(ABORT, 'no'); END;");
            addNamed("Cleo");
            break;
        case Fault::LastSupervisorEdit:
            // The only supervisor, logged in, takes away their own tick.
            openEdit();
            ASSERT_NE(form(), nullptr);
            EXPECT_EQ(field(Form::UsernameField), "default");
            down(6);
            ASSERT_EQ(focus(), kSupervisorBox);
            tap("enter");
            EXPECT_FALSE(isChecked(Form::SupervisorCheck));
            up(6);
            EXPECT_EQ(focus(), 20);
            break;
        case Fault::UserGone:
            putUser("Bob", "", 1);
            openEdit();
            ASSERT_NE(form(), nullptr);
            choose(form()->getUserBox(), "Bob");
            down(4);
            typeText("L2");
            // Gone behind the form's back.
            users("DELETE FROM User WHERE Name = 'Bob';");
            break;
        case Fault::LastSupervisorDelete:
            openDelete();
            ASSERT_NE(form(), nullptr);
            EXPECT_EQ(field(Form::UsernameField), "default");
            break;
    }
    ASSERT_NE(form(), nullptr);
    const std::string typed = field(Form::UsernameField);
    const std::string rowsBefore = users("SELECT * FROM User ORDER BY UserIdx;");
    const std::string currentBefore = currentUserRow();
    const size_t tonesBefore = tones();

    tap("f5");
    if (c.fault == Fault::LastSupervisorDelete) {
        ASSERT_TRUE(popUpShows(942));
        tap("enter");
    }
    if (c.textId == 0) {
        EXPECT_EQ(softKey(5), 304);
        EXPECT_EQ(popUp(), "");
        EXPECT_FALSE(form()->isSaveable());
    } else {
        EXPECT_EQ(popUp(), uiText(c.textId));
        EXPECT_EQ(popUpTitle(), uiText(c.titleId));
        EXPECT_EQ(form()->getPopUpState(), Form::ErrorPopUp);
        EXPECT_TRUE(tonesSince(tonesBefore));
        // Keys wait for the pop-up: soft key 5 again saves nothing.
        tap("f5");
        tap("down");
        EXPECT_EQ(popUp(), uiText(c.textId));
        tap("enter");
        EXPECT_EQ(popUp(), "");
        EXPECT_EQ(form()->getPopUpState(), Form::NoPopUp);
        EXPECT_TRUE(form()->isActive());
    }
    if (c.focusAfter != -2) {
        EXPECT_EQ(focus(), c.focusAfter);
    }
    EXPECT_EQ(field(Form::UsernameField), typed) << "what was typed stays";
    if (c.fault == Fault::PinMismatch) {
        EXPECT_EQ(field(Form::PinField), "");
        EXPECT_EQ(field(Form::ConfirmPinField), "");
    }
    if (c.fault == Fault::UserGone) {
        EXPECT_EQ(userIdx("Bob"), 0) << "not written back";
    }
    EXPECT_EQ(users("SELECT * FROM User ORDER BY UserIdx;"), rowsBefore);
    EXPECT_EQ(currentUserRow(), currentBefore);

    // The form is still at work: a second try after putting it right.
    if (c.fault == Fault::DatabaseFails) {
        users("DROP TRIGGER refuse_insert;");
        tap("f5");
        EXPECT_TRUE(shown<VelmorUiManageUserWindow>());
        EXPECT_GT(userIdx("Cleo"), 0);
    }
    if (c.fault == Fault::PinMismatch) {
        typeDigits("4321");
        down(1);
        typeDigits("4321");
        tap("f5");
        EXPECT_TRUE(shown<VelmorUiManageUserWindow>());
        EXPECT_EQ(users("SELECT PinHash FROM User WHERE Name = 'Cleo';"), digestOf("4321"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Refusal,
    ::testing::Values(RefusalCase{"NameOfTwoCharacters", Fault::ShortName, 0, 0, Form::PinField},
                      RefusalCase{"DuplicateName", Fault::DuplicateName, 908, 137, Form::UsernameField},
                      RefusalCase{"PinMismatch", Fault::PinMismatch, 938, 137, Form::PinField},
                      RefusalCase{"PinTooShort", Fault::PinTooShort, 912, 137, Form::PinField},
                      RefusalCase{"NotASupervisor", Fault::NotSupervisor, 910, 137, Form::UsernameField},
                      RefusalCase{"DatabaseFull", Fault::DatabaseFull, 909, 137, Form::UsernameField},
                      RefusalCase{"DatabaseFails", Fault::DatabaseFails, 333, 345, Form::UsernameField},
                      RefusalCase{"LastSupervisorUntickedOnEdit", Fault::LastSupervisorEdit, 915, 137, kSupervisorBox},
                      RefusalCase{"UserGoneBeforeTheSave", Fault::UserGone, 917, 137, Form::LicenceField},
                      RefusalCase{"LastSupervisorDeleted", Fault::LastSupervisorDelete, 915, 137, -2}),
    testsupport::CaseName());

}  // namespace
}  // namespace refusalstest
}  // namespace userformstest

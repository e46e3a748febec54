// Texts through the two text fields of the user forms: typed on the keypad
// (quotes, percent signs, printf and SQL look-alikes, accented and other
// non-ASCII letters), stored exactly as typed, shown again on the edit form
// and in its user list, saved again unchanged. Apostrophes, which the
// keypad cannot type, come from the database and survive an edit and the
// deletion's log. Text longer than a field's room is cut to it.
#include <gtest/gtest.h>

#include "tests/screens/userforms/UserFormsFixture.h"

namespace userformstest {
namespace {

struct TextCase {
    const char* name;
    const char* username;  // UTF-8, 3 to 25 characters
    const char* licence;   // UTF-8, up to 12 characters
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextRoundTrip : public UserFormsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextRoundTrip, UsernameAndLicenceAreStoredAndShownAsTyped) {
    const TextCase& c = GetParam();
    openAdd();
    ASSERT_NE(form(), nullptr);
    typeText(c.username);
    down(3);
    typeText(c.licence);
    EXPECT_EQ(field(Form::UsernameField), c.username);
    EXPECT_EQ(field(Form::LicenceField), c.licence);
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    // The texts stay out of the test's own SQL (it goes through a shell).
    const int idx = std::stoi(users("SELECT MAX(UserIdx) FROM User;"));
    ASSERT_GT(idx, 1);
    const std::string where = " WHERE UserIdx = " + std::to_string(idx) + ";";
    EXPECT_EQ(users("SELECT Name, LicenceNumber FROM User" + where), std::string(c.username) + "|" + c.licence);

    // Read back onto the edit form and its user list.
    openEdit();
    ASSERT_NE(form(), nullptr);
    choose(form()->getUserBox(), c.username);
    EXPECT_EQ(field(Form::UsernameField), c.username);
    EXPECT_EQ(field(Form::LicenceField), c.licence);
    EXPECT_TRUE(onScreen(c.licence));
    // Saved again with another change: the texts stay exactly.
    down(5);
    tap("enter");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(users("SELECT Name, LicenceNumber, Permissions FROM User" + where),
              std::string(c.username) + "|" + c.licence + "|3");

    // The name in the deletion's log, as typed.
    openDelete();
    choose(form()->getUserBox(), c.username);
    tap("f5");
    tap("enter");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    flushLog();
    EXPECT_TRUE(contains(generalLog(), std::string("|User Deleted By Supervisor|Username: ") + c.username +
                                           " <--> Deleted By: default"));
}

INSTANTIATE_TEST_SUITE_P(Texts, TextRoundTrip,
                         ::testing::Values(TextCase{"QuotesPercentAccents", "Say \"5%\" M\xC3\xBC\xC3\x9F",
                                                    "\"7%\" \xC3\xA7"},
                                           TextCase{"FormatAndSql", "%s%n%d); DROP --", "1%s\");--"},
                                           TextCase{"Symbols", "\xC3\x84\xC5\xB8 \xC2\xA3\xC2\xB5\xCE\xA9 \xC3\xA7",
                                                    "\xCE\xA9\xC2\xB5 \xC3\x96"}),
                         testsupport::CaseName());

TEST_F(UserFormsTest, OverLongTextIsCutToTheFieldsRoom) {
    openAdd();
    ASSERT_NE(form(), nullptr);
    typeText("abcdefghijklmnopqrstuvwxyz1234");
    EXPECT_EQ(field(Form::UsernameField), "abcdefghijklmnopqrstuvwxy") << "25 characters";
    down(3);
    typeText("L123456789abcdef");
    EXPECT_EQ(field(Form::LicenceField), "L123456789ab") << "12 characters";
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(users("SELECT Name, LicenceNumber FROM User WHERE UserIdx > 1;"),
              "abcdefghijklmnopqrstuvwxy|L123456789ab");

    // A longer text put in behind the forms' back is shown cut too (and so
    // counts as a change the edit may save).
    putUser("Dan's Bar and Grill of the Valley", "", 1, 0, 0, "", "", 0, "O'Hara's 10%");
    openEdit();
    choose(form()->getUserBox(), "Dan's Bar and Grill of the Valley");
    EXPECT_EQ(field(Form::UsernameField), "Dan's Bar and Grill of th");
    EXPECT_EQ(field(Form::LicenceField), "O'Hara's 10%");
}

TEST_F(UserFormsTest, ApostrophesFromTheDatabaseSurviveAnEdit) {
    putUser("Dan's", "", 1, 0, 0, "O'Neil", "it's", 0, "O'Hara 10%");
    openEdit();
    choose(form()->getUserBox(), "Dan's");
    EXPECT_EQ(field(Form::UsernameField), "Dan's");
    EXPECT_EQ(field(Form::LicenceField), "O'Hara 10%");
    down(5);
    tap("enter");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiManageUserWindow>());
    EXPECT_EQ(users("SELECT Name, LicenceNumber, MiscA, MiscB, Permissions FROM User WHERE Name = 'Dan''s';"),
              "Dan's|O'Hara 10%|O'Neil|it's|3");
    // The name taken by another user, apostrophe and all.
    openAdd();
    typeText("Dan");
    // The keypad has no apostrophe: the name is put in as the database holds it.
    {
        PegLockGuard lock;
        form()->getField(Form::UsernameField)->SetText(u"Dan's");
    }
    tap("backspace");
    typeText("s");
    tap("f5");
    EXPECT_TRUE(popUpShows(908));
}

}  // namespace
}  // namespace userformstest

// The company form: a supervisor edits the details by keys and they are
// stored in the Company row; texts with quotes, percent signs and letters
// outside ASCII go to the database and back onto the form exactly; texts
// are held to their fields' room; a user who is not a supervisor sees them
// read-only; leaving with unsaved changes asks (890); a save or a read the
// database refuses is told (333) and the form does not hide it.
#include <gtest/gtest.h>

#include "tests/screens/settings/SettingsFixture.h"

namespace settingstest {
namespace {

using CW = VelmorUiCompanyWindow;

TEST_F(SettingsTest, ASupervisorEditsTheDetailsAndTheyAreStored) {
    putCompany("'default', '', '', '', '', '', '', ''");
    openCompany();
    CW* form = companyForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(tab(), uiText(887));
    for (int id : {461, 412, 413, 414, 415, 416, 889, 888}) EXPECT_TRUE(onScreen(uiText(id))) << id;
    EXPECT_TRUE(form->isEditable());
    EXPECT_EQ(companyField(1), "default");
    EXPECT_EQ(softKey(5), 304);
    EXPECT_EQ(form->getFocusIndex(), 1);

    // A character typed and deleted again: the save key comes and goes.
    typeText("x");
    EXPECT_EQ(softKey(5), 997);
    EXPECT_TRUE(form->isChanged());
    tap("backspace");
    EXPECT_EQ(softKey(5), 304);
    EXPECT_FALSE(form->isChanged());

    // Up from the first row wraps to the last, Down from the last to the first.
    tap("up");
    EXPECT_EQ(form->getFocusIndex(), 8);
    {
        PegLockGuard lock;
        EXPECT_TRUE(form->getField(8)->IsCurrent());
    }
    tap("down");
    EXPECT_EQ(form->getFocusIndex(), 1);
    {
        PegLockGuard lock;
        EXPECT_TRUE(form->getField(1)->IsCurrent());
    }

    for (int i = 0; i < 7; ++i) tap("backspace");
    typeText("Acme Ltd");
    const char* const rest[] = {"1 High St", "Unit 2", "Leeds", "Yorks", "LS1 1AA", "0113 496", "Call 0113 496"};
    for (int row = 2; row <= 8; ++row) {
        tap("down");
        typeText(rest[row - 2]);
    }
    EXPECT_EQ(softKey(5), 997);
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000)) << "back on the set-up page";
    EXPECT_EQ(companyRow(), "Acme Ltd|1 High St|Unit 2|Leeds|Yorks|LS1 1AA|0113 496|Call 0113 496");
    EXPECT_EQ(db("SELECT COUNT(*) FROM Company;"), "1\n");

    // Read back onto the form.
    toMenu(new EvMoxUiSetupMenuOption(0));
    openCompany();
    EXPECT_EQ(companyField(1), "Acme Ltd");
    EXPECT_EQ(companyField(8), "Call 0113 496");
    EXPECT_EQ(softKey(5), 304);
    EXPECT_TRUE(onScreen("Yorks"));
}

struct TextCase {
    const char* name;
    const char* text;  // UTF-8
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class CompanyTexts : public SettingsTest, public ::testing::WithParamInterface<TextCase> {};

// Typed into each of the eight fields (with its row number), stored exactly
// as typed, and shown again exactly when the form is opened again.
TEST_P(CompanyTexts, EveryFieldStoresAndShowsTheTextAsTyped) {
    const std::string text = GetParam().text;
    // A new database has no company row: the first save makes it.
    EXPECT_EQ(companyRow(), "");
    openCompany();
    ASSERT_NE(companyForm(), nullptr);
    std::string expected;
    for (int row = 1; row <= CW::kRows; ++row) {
        if (row > 1) tap("down");
        const std::string t = text + " " + std::to_string(row);
        typeText(t);
        expected += (row > 1 ? "|" : "") + t;
    }
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
    EXPECT_EQ(companyRow(), expected);

    toMenu(new EvMoxUiSetupMenuOption(0));
    openCompany();
    for (int row = 1; row <= CW::kRows; ++row) EXPECT_EQ(companyField(row), text + " " + std::to_string(row)) << row;
    EXPECT_TRUE(onScreen(text + " 1"));
    EXPECT_EQ(softKey(5), 304);
}

INSTANTIATE_TEST_SUITE_P(Texts, CompanyTexts,
                         ::testing::Values(TextCase{"QuotesPercentAccents", "\"5%\" M\xC3\xBC\xC3\x9F"},
                                           TextCase{"FormatAndSql", "%s%n); --"},
                                           TextCase{"Symbols", "\xC3\x84\xC2\xA3\xC2\xB5\xCE\xA9 \xC3\xA7"}),
                         testsupport::CaseName());

// Typing stops at a field's room; a longer text in the database shows cut
// to the room (no change the user made) and is stored so at the next save.
// Apostrophes, which the keypad cannot type, survive from the database.
TEST_F(SettingsTest, TextsAreHeldToTheirFieldsRoom) {
    const std::string longAddress(120, 'a');
    putCompany("'O''Brien''s', '" + longAddress + "', '', '', '', '', '', ''");
    openCompany();
    CW* form = companyForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(companyField(1), "O'Brien's");
    EXPECT_EQ(companyField(2), std::string(100, 'a'));
    EXPECT_FALSE(form->isChanged());
    EXPECT_EQ(softKey(5), 304);
    // The label text takes 30 characters.
    tap("up");
    typeText("abcdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_EQ(companyField(8), "abcdefghijklmnopqrstuvwxyz0123");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
    EXPECT_EQ(companyRow(), "O'Brien's|" + std::string(100, 'a') + "||||||abcdefghijklmnopqrstuvwxyz0123");
}

TEST_F(SettingsTest, AUserWhoIsNoSupervisorSeesTheDetailsReadOnly) {
    putCompany("'Acme', '', '', '', '', '', '555', ''");
    setUserType(1);
    toMenu(new EvMoxUiSetupMenuOption(0));
    openCompany();
    CW* form = companyForm();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isEditable());
    {
        PegLockGuard lock;
        for (int row = 1; row <= CW::kRows; ++row) {
            EXPECT_EQ(form->getField(row)->GetColor(PCI_NORMAL), LIGHTGRAY) << row;
            EXPECT_EQ(form->getField(row)->Style() & EF_EDIT, 0) << row;
        }
    }
    typeText("xyz");
    tap("backspace");
    EXPECT_EQ(companyField(1), "Acme");
    EXPECT_EQ(softKey(5), 304);
    // The rows can still be looked through.
    tap("down");
    EXPECT_EQ(form->getFocusIndex(), 2);
    tap("f5");
    EXPECT_EQ(popUp(), "");
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000)) << "nothing changed: no question";
    EXPECT_EQ(companyRow(), "Acme||||||555|");
}

TEST_F(SettingsTest, LeavingWithUnsavedChangesAsksFirst) {
    putCompany("'default', '', '', '', '', '', '', ''");
    openCompany();
    CW* form = companyForm();
    ASSERT_NE(form, nullptr);
    // Unchanged: Esc leaves at once.
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));

    toMenu(new EvMoxUiSetupMenuOption(0));
    openCompany();
    form = companyForm();
    ASSERT_NE(form, nullptr);
    tap("down");
    typeText("Mill Rd");
    ASSERT_EQ(form->getFocusIndex(), 2);
    tap("esc");
    EXPECT_EQ(popUp(), uiText(890));
    EXPECT_EQ(popUpTitle(), uiText(137));
    EXPECT_EQ(form->getPopUpState(), CW::AbortQuestion);
    // Esc on the question: the form stays as it was, from its first field.
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(companyForm(), form);
    EXPECT_TRUE(form->isActive());
    EXPECT_EQ(companyField(2), "Mill Rd");
    EXPECT_EQ(form->getFocusIndex(), 1);
    EXPECT_TRUE(form->getField(1)->HasFocus()) << "the first field has the focus";
    tap("down");
    EXPECT_EQ(form->getFocusIndex(), 2) << "the arrows go on from there";
    // The home key asks too; Enter carries it out: the home page, nothing saved.
    tap("home");
    EXPECT_EQ(popUp(), uiText(890));
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(companyRow(), "default|||||||");
}

TEST_F(SettingsTest, ASaveTheDatabaseRefusesIsToldAndTheFormStays) {
    putCompany("'default', '', '', '', '', '', '', ''");
    db("CREATE TRIGGER refuse_update BEFORE UPDATE ON Company BEGIN SELECT RAISE(ABORT, 'no'); END;");
    openCompany();
    CW* form = companyForm();
    ASSERT_NE(form, nullptr);
    tap("up");
    typeText("Tested by Acme");
    testing::internal::CaptureStdout();
    tap("f5");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(popUpTitle(), uiText(345));
    EXPECT_EQ(companyForm(), form);
    EXPECT_TRUE(form->isActive());
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(companyForm(), form);
    EXPECT_EQ(companyField(8), "Tested by Acme") << "what was typed stays";
    EXPECT_EQ(companyRow(), "default|||||||");
    // Tried again once the database takes it.
    db("DROP TRIGGER refuse_update;");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
    EXPECT_EQ(companyRow(), "default|||||||Tested by Acme");
}

TEST_F(SettingsTest, ARowThatCannotBeReadIsToldAndTheFormCanStillBeLeft) {
    db("ALTER TABLE Company RENAME TO CompanyAway;");
    testing::internal::CaptureStdout();
    openCompany();
    testing::internal::GetCapturedStdout();
    CW* form = companyForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(popUpTitle(), uiText(345));
    // Keys other than Enter do nothing while it is shown.
    tap("esc");
    EXPECT_EQ(companyForm(), form);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    // Nothing read, nothing to save over the row.
    EXPECT_FALSE(form->isEditable());
    typeText("abc");
    EXPECT_EQ(companyField(1), "");
    EXPECT_EQ(softKey(5), 304);
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
}

}  // namespace
}  // namespace settingstest

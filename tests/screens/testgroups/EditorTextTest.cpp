// Texts typed or scanned into the editor's text fields go into the database
// as values and come back onto the screen as they were: quotes, percent
// signs (printf's and SQLite's format characters), letters beyond 7 bits,
// and text longer than the field's room.
#include <gtest/gtest.h>

#include "tests/screens/testgroups/TestGroupEditorFixture.h"
#include "tests/support/CaseName.h"

namespace tgedit {
namespace {

struct TextCase {
    const char* name;
    const char* typedName;
    const char* storedName;  // a to z in upper case, every other character as typed
    const char* description;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedText : public EditorTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TypedText, RoundTripsThroughTheDatabase) {
    const TextCase& c = GetParam();
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    enterText(Page1::FieldName, c.typedName);
    enterText(Page1::FieldDescription, c.description);
    EXPECT_EQ(text(Page1::FieldName), c.storedName);
    toggle(Page1::FieldVisual);
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    save();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(db("SELECT TestGroupId FROM TestGroup;"), std::string(c.storedName) + "\n");
    EXPECT_EQ(db("SELECT Description FROM TestGroup;"), std::string(c.description) + "\n");
    // Opened again: the same texts on the screen.
    tap("f3");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    EXPECT_EQ(text(Page1::FieldName), c.storedName);
    EXPECT_EQ(text(Page1::FieldDescription), c.description);
    // Its name is taken now.
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return shown<EditMenu>(); }, 1000));
    tap("f2");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    enterText(Page1::FieldName, c.typedName);
    EXPECT_EQ(popUp(), uiText(676));
}

INSTANTIATE_TEST_SUITE_P(Texts, TypedText,
                         ::testing::Values(TextCase{"quotes and percent", "say\"5%", "SAY\"5%", "Say \"5%\" now"},
                                           TextCase{"format characters", "%s%d%q", "%S%D%Q", "%s %n %d %q %%"},
                                           TextCase{"letters beyond 7 bits",
                                                    "\xC3\xBC"
                                                    "ber",
                                                    "\xC3\xBC"
                                                    "BER",
                                                    "\xC3\xBC\xC3\xA7 \xC3\x9F \xC3\x84 \xC2\xA3"
                                                    "5"},
                                           TextCase{"SQL quoting", "a\"b\"", "A\"B\"",
                                                    "x\"; DROP TABLE TestGroup; --"}),
                         testsupport::CaseName());

TEST_F(EditorTest, AScannedDescriptionIsTakenAndCutToTheFieldsRoom) {
    const int key = addGroup("G", {grouptest::storedTest(Rules::Visual, 1, 0, 0, 0)});
    openEditor(Rules::ModeEdit);
    ASSERT_FALSE(HasFatalFailure());
    // Not while the name has the focus.
    scan("Dan's 'kettle' 100%");
    EXPECT_EQ(text(Page1::FieldDescription), "G");
    goTo(Page1::FieldDescription);
    scan("Dan's 'kettle' 100%");
    EXPECT_EQ(text(Page1::FieldDescription), "Dan's 'kettle' 100%");
    EXPECT_NE(modified() & 2u, 0u);
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    save();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(db("SELECT Description FROM TestGroup WHERE TestGroupIndex = " + std::to_string(key) + ";"),
              "Dan's 'kettle' 100%\n");
    // Longer than 256 characters: the first 256 are kept.
    tap("f3");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    goTo(Page1::FieldDescription);
    std::string longText;
    for (int i = 0; i < 30; ++i) longText += "0123456789";
    scan(longText);
    EXPECT_EQ(text(Page1::FieldDescription), longText.substr(0, 256));
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    save();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(db("SELECT length(Description) FROM TestGroup;"), "256\n");
}

// Caps Lock, Alt and the dead keys, as a technician types a name: the field
// shows it as typed while editing, and once the focus leaves only a to z are
// put in upper case, on the screen and in the database.
TEST_F(EditorTest, ANameTypedWithCapsLockAndDeadKeysKeepsItsAccentedLetters) {
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    goTo(Page1::FieldName);
    tap("capslock");
    for (const char* key : {"v", "i", "s"}) tap(key);
    tap("capslock");
    // Alt+8 is the diaeresis and Alt+4 the cedilla (dead keys); a space
    // after a dead key gives the accent itself.
    for (const char* letter : {"e", "c", "space"}) {
        press("alt");
        tap(std::string(letter) == "c" ? "4" : "8");
        release("alt");
        tap(letter);
    }
    for (int i = 0; i < 4; ++i) tap("x");
    EXPECT_EQ(text(Page1::FieldName), "VIS\xC3\xAB\xC3\xA7\xC2\xA8xxxx");
    tap("down");
    EXPECT_EQ(text(Page1::FieldName), "VIS\xC3\xAB\xC3\xA7\xC2\xA8XXXX");
    enterText(Page1::FieldDescription, "Visual");
    toggle(Page1::FieldVisual);
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    save();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(db("SELECT TestGroupId FROM TestGroup;"), "VIS\xC3\xAB\xC3\xA7\xC2\xA8XXXX\n");
    tap("f3");
    ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 1000));
    EXPECT_EQ(text(Page1::FieldName), "VIS\xC3\xAB\xC3\xA7\xC2\xA8XXXX");
}

TEST_F(EditorTest, ANameTakesTenCharactersAndAnEmptyDescriptionIsRefused) {
    openEditor(Rules::ModeAdd);
    ASSERT_FALSE(HasFatalFailure());
    enterText(Page1::FieldName, "abcdefghijk");
    EXPECT_EQ(text(Page1::FieldName), "ABCDEFGHIJ");
    enterText(Page1::FieldDescription, "d");
    EXPECT_EQ(softKey(5), 1007);
    // Emptied: no description, no soft key 5, and soft key 5 does nothing.
    goTo(Page1::FieldDescription);
    tap("enter");
    tap("backspace");
    tap("enter");
    EXPECT_EQ(softKey(5), 304);
    EXPECT_EQ(modified(), 1u);
    tap("f5");
    EXPECT_TRUE(shown<Page1>());
    typeText("e");
    EXPECT_EQ(softKey(5), 1007);
    toPage2();
    ASSERT_FALSE(HasFatalFailure());
    save();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(groupRow("ABCDEFGHIJ"), "1|e|ABCDEFGHIJ|230\n");
}

}  // namespace
}  // namespace tgedit

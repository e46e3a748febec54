// Texts through every text field of the client and location forms: typed on
// the keypad (quotes, percent signs, printf and SQL look-alikes, accented
// and other non-ASCII letters), stored exactly as typed, read back onto the
// edit forms and saved again unchanged. Apostrophes, which the keypad cannot
// type, come from the database and survive an edit and the deletion's log.
// Text longer than a field's room is cut to it.
#include <gtest/gtest.h>

#include "tests/screens/clients/ClientsFixture.h"

namespace clientstest {
namespace {

struct TextCase {
    const char* name;
    const char* text;  // UTF-8
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextRoundTrip : public ClientsTest, public ::testing::WithParamInterface<TextCase> {
protected:
    // The text of row `row`: the name as it is, the others with their row number.
    static std::string rowText(const std::string& text, int row) {
        return row == 0 ? text : text + " " + std::to_string(row);
    }
    // The list entry that shows `text` (-1 when none does).
    static int entryShowing(VelmorUiComboBox* list, const std::string& text) {
        for (int k = 0; k < list->EntryCount(); ++k)
            if (textOf(list->EntryAt(k)) == text) return k;
        return -1;
    }
};

TEST_P(TextRoundTrip, EveryTextFieldStoresAndShowsTheTextAsTyped) {
    const std::string text = GetParam().text;

    // Typed into the six client fields and the six location fields.
    toMenu(new EvMoxUiSetupMenuOption(1));
    ASSERT_TRUE(shown<VelmorUiClientAddWindow>());
    for (int row = 0; row < 6; ++row) {
        if (row > 0) down(1);
        typeText(rowText(text, row));
    }
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiEditLocationWindow>());
    for (int row = 0; row < 6; ++row) {
        if (row > 0) down(1);
        typeText(rowText(text, row));
    }
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiLocationOptionsWindow>());

    // Stored exactly.
    const int client = currentClient();
    const int location = currentLocation();
    std::string expected;
    for (int row : {1, 2, 3, 4}) expected += rowText(text, row) + "|";
    expected += rowText(text, 0) + "|" + rowText(text, 5) + "\n";
    EXPECT_EQ(db("SELECT Address1, Address2, Address3, Address4, ClientId, Postcode FROM Client WHERE ClientIndex = " +
                 std::to_string(client) + ";"),
              expected);
    EXPECT_EQ(db("SELECT Address1, Address2, Address3, Address4, LocationId, Postcode FROM Location WHERE "
                 "LocationIndex = " +
                 std::to_string(location) + " AND ClientIndex = " + std::to_string(client) + ";"),
              expected);

    // Read back onto the edit forms.
    openEditClient();
    auto* edit = form<VelmorUiClientEditWindow>();
    ASSERT_NE(edit, nullptr);
    const int entry = entryShowing(edit->getClientList(), text);
    ASSERT_GT(entry, 0);
    chooseEntry(entry);
    for (int row = 0; row < 6; ++row) EXPECT_EQ(textOf(edit->getField(row)), rowText(text, row)) << row;
    EXPECT_TRUE(onScreen(rowText(text, 3)));
    // Saved again with one change: the rest stays exactly as it was.
    down(6);
    typeText("x");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiClientOptionsWindow>());
    EXPECT_EQ(db("SELECT Address1, Address2, Address3, Address4, ClientId, Postcode FROM Client WHERE ClientIndex = " +
                 std::to_string(client) + ";"),
              expected.substr(0, expected.size() - 1) + "x\n");

    openLocationList(VelmorUiSelectLocationWindow::EditMode);
    auto* list = form<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    EXPECT_GE(entryShowing(list->getList(), text), 0);
    tap("f5");
    auto* location_form = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(location_form, nullptr);
    for (int row = 1; row < 7; ++row) EXPECT_EQ(textOf(location_form->getField(row)), rowText(text, row - 1)) << row;
    EXPECT_EQ(textOf(location_form->getField(0)), "<none>");
    EXPECT_TRUE(onScreen(text));
    down(5);
    typeText("x");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    EXPECT_EQ(db("SELECT Address1, Address2, Address3, Address4, LocationId, Postcode FROM Location WHERE "
                 "LocationIndex = " +
                 std::to_string(location) + ";"),
              expected.substr(0, expected.size() - 1) + "x\n");
}

// Short texts, each with the characters that go wrong where text is pasted
// into SQL or a format: quotes, percent signs, format and SQL look-alikes,
// letters outside ASCII (through the keypad's dead keys and Alt layer).
INSTANTIATE_TEST_SUITE_P(Texts, TextRoundTrip,
                         ::testing::Values(TextCase{"QuotesPercentAccents", "\"5%\" M\xC3\xBC\xC3\x9F"},
                                           TextCase{"FormatAndSql", "%s%n); --"},
                                           TextCase{"Symbols", "\xC3\x84\xC5\xB8\xC2\xA3\xC2\xB5\xCE\xA9 \xC3\xA7"}),
                         testsupport::CaseName());

TEST_F(ClientsTest, ApostrophesFromTheDatabaseSurviveAnEditAndTheDeletionLog) {
    const int client = putClient("Dan's Bar", "O'Hara's 10%");
    const int yard = putLocation(client, "O'Neil's Yard", "Bob's Rd");
    openEditClient();
    auto* edit = form<VelmorUiClientEditWindow>();
    ASSERT_NE(edit, nullptr);
    chooseEntry(1);  // Dan's "Bar", default
    EXPECT_EQ(textOf(edit->getField(0)), "Dan's Bar");
    EXPECT_EQ(textOf(edit->getField(1)), "O'Hara's 10%");
    down(3);
    typeText("z");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiClientOptionsWindow>());
    EXPECT_EQ(db("SELECT ClientId, Address1, Address2 FROM Client WHERE ClientIndex = " + std::to_string(client) + ";"),
              "Dan's Bar|O'Hara's 10%|z\n");

    setCurrent(client, yard);
    openLocationForm(yard);
    auto* location = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(textOf(location->getField(1)), "O'Neil's Yard");
    EXPECT_TRUE(onScreen("Dan's Bar"));
    down(2);
    typeText("z");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    EXPECT_EQ(
        db("SELECT LocationId, Address1, Address2 FROM Location WHERE LocationIndex = " + std::to_string(yard) + ";"),
        "O'Neil's Yard|Bob's Rd|z\n");

    // A name with an apostrophe is still the same name to the duplicate check.
    openLocationForm(-1);
    location = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(location, nullptr);
    typeText("Yard");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiLocationOptionsWindow>()) << "\"Yard\" is not \"O'Neil's Yard\"";

    openLocationForm(yard, true);
    tap("f5");
    tap("enter");
    openDeleteClient();
    chooseEntry(1);
    tap("f5");
    tap("enter");
    flushLog();
    EXPECT_TRUE(contains(generalLog(), logRow(0, "Location Deleted",
                                              "Location: O'Neil's Yard <--> Client: Dan's Bar <--> Deleted By: "
                                              "default")));
    EXPECT_TRUE(contains(generalLog(), logRow(0, "Client Deleted", "Client: Dan's Bar <--> Deleted By: default")));
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client WHERE ClientIndex = " + std::to_string(client) + ";"), "0");
}

TEST_F(ClientsTest, TextLongerThanAFieldIsCutToItsRoom) {
    // A form field and a table-cell field, each typed past its room.
    const std::string tooLong(105, 'w');
    const std::string room(100, 'w');
    toMenu(new EvMoxUiSetupMenuOption(1));
    ASSERT_TRUE(shown<VelmorUiClientAddWindow>());
    typeText(tooLong);
    EXPECT_EQ(textOf(form<VelmorUiClientAddWindow>()->getField(0)), room);
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiEditLocationWindow>());
    typeText("Site");
    down(5);
    typeText(tooLong);
    EXPECT_EQ(textOf(form<VelmorUiEditLocationWindow>()->getField(6)), room);
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    EXPECT_EQ(one("SELECT ClientId FROM Client WHERE ClientIndex = " + std::to_string(currentClient()) + ";"), room);
    EXPECT_EQ(one("SELECT Postcode FROM Location WHERE LocationIndex = " + std::to_string(currentLocation()) + ";"),
              room);
}

}  // namespace
}  // namespace clientstest

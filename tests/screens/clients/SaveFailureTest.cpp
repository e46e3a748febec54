// Saves of the client and location forms that the database fails half way
// (a trigger that aborts): told as a failure, nothing written, the form
// kept with what was typed so that the user can try again.
#include <gtest/gtest.h>

#include "tests/screens/clients/ClientsFixture.h"

namespace clientstest {
namespace {

TEST_F(ClientsTest, AClientSaveTheDatabaseFailsIsToldAndKeepsTheForm) {
    // Editing.
    const int beta = putClient("Beta", "Old St");
    db("CREATE TRIGGER refuse_update BEFORE UPDATE ON Client BEGIN SELECT RAISE(ABORT, 'no'); END;");
    testing::internal::CaptureStdout();
    openEditClient();
    auto* edit = form<VelmorUiClientEditWindow>();
    ASSERT_NE(edit, nullptr);
    chooseEntry(1);
    down(2);
    typeText(" 2");
    tap("f5");
    EXPECT_TRUE(popUpShows(333));
    EXPECT_EQ(form<VelmorUiClientEditWindow>(), edit);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(textOf(edit->getField(1)), "Old St 2") << "what was typed stays";
    EXPECT_EQ(one("SELECT Address1 FROM Client WHERE ClientIndex = " + std::to_string(beta) + ";"), "Old St");
    db("DROP TRIGGER refuse_update;");
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiClientOptionsWindow>());
    EXPECT_EQ(one("SELECT Address1 FROM Client WHERE ClientIndex = " + std::to_string(beta) + ";"), "Old St 2");
    // Choosing a client is said on the console, before and after the form is drawn.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("showClient entry\nshowClient exit\n"), std::string::npos);

    // Adding.
    db("CREATE TRIGGER refuse_insert BEFORE INSERT ON Client BEGIN SELECT RAISE(ABORT, 'no'); END;");
    openAddClient();
    typeText("Gamma");
    tap("f5");
    EXPECT_TRUE(popUpShows(333));
    EXPECT_TRUE(shown<VelmorUiClientAddWindow>());
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client WHERE ClientId = 'Gamma';"), "0");
    EXPECT_EQ(currentClient(), 1);
}

TEST_F(ClientsTest, ALocationSaveTheDatabaseFailsIsToldAndWritesNothing) {
    db("CREATE TRIGGER refuse_insert BEFORE INSERT ON Location BEGIN SELECT RAISE(ABORT, 'no'); END;");
    testing::internal::CaptureStdout();
    openLocationForm(-1);
    // Opening the form writes nothing to the instrument's output.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Display edit fields"), std::string::npos);
    auto* form = this->form<VelmorUiEditLocationWindow>();
    ASSERT_NE(form, nullptr);
    typeText("Shed");
    tap("f5");
    EXPECT_FALSE(popUp().empty());
    EXPECT_EQ(this->form<VelmorUiEditLocationWindow>(), form);
    EXPECT_TRUE(form->isActive());
    EXPECT_EQ(one("SELECT COUNT(*) FROM Location WHERE LocationId = 'Shed';"), "0");
    EXPECT_EQ(currentLocation(), 1);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    db("DROP TRIGGER refuse_insert;");
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    EXPECT_EQ(one("SELECT COUNT(*) FROM Location WHERE LocationId = 'Shed';"), "1");
}

}  // namespace
}  // namespace clientstest

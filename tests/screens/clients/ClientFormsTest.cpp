// The client forms by keys: a new client becomes current and gets its first
// location at once, the forced add form cannot be left, leaving with a name
// asks first, taken names are refused (while typing ends and at the save),
// editing saves only changes, and deleting takes the client's locations,
// assets and results with it, is logged only when it happened, and hands on
// to the forced windows when the current client went. Only a supervisor
// deletes.
#include <gtest/gtest.h>

#include "tests/screens/clients/ClientsFixture.h"

namespace clientstest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace clientformstest {
namespace {

TEST_F(ClientsTest, AForcedNewClientBecomesCurrentAndGetsItsFirstLocationForced) {
    // The main menu opens the add form forced (after the last client went).
    toMenu(new EvMoxUiSetupMenuOption(1));
    auto* add = form<VelmorUiClientAddWindow>();
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isForced());
    EXPECT_EQ(tab(), "Add Client");
    EXPECT_EQ(softKey(5), 304) << "nothing to save yet";
    EXPECT_EQ(focused(), add->getField(0)) << "the name has the focus";

    // Leave keys do nothing to a forced form, not even the power key.
    for (const char* key : {"esc", "home", "quicktest", "power"}) tap(key);
    EXPECT_EQ(form<VelmorUiClientAddWindow>(), add);
    EXPECT_TRUE(add->isActive());
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(inMenus(MM::SetupMenu));
    EXPECT_TRUE(powerButton->take().empty());

    typeText("Acme");
    EXPECT_TRUE(add->isNameAccepted());
    EXPECT_EQ(softKey(5), 997);
    down(1);
    typeText("1 High St");
    down(4);
    typeText("AB1 2CD");
    down(1);
    tap("enter");  // the test date is not printed
    EXPECT_FALSE(add->getCheckBox(0)->IsChecked());
    tap("f5");

    const int client = number("SELECT ClientIndex FROM Client WHERE ClientId = 'Acme';");
    ASSERT_GT(client, 1);
    EXPECT_EQ(clientRow(client), "Acme|1 High St||||AB1 2CD|0|1\n");
    EXPECT_EQ(currentClient(), client);

    // Its first location follows at once, forced, for the new client.
    auto* location = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(location, nullptr);
    EXPECT_TRUE(location->isAddMode());
    EXPECT_TRUE(location->isForced());
    EXPECT_EQ(location->getClient().ClientIndex, client);
    EXPECT_TRUE(onScreen("Acme"));
    for (const char* key : {"esc", "home", "quicktest"}) tap(key);
    ASSERT_EQ(form<VelmorUiEditLocationWindow>(), location);
    EXPECT_EQ(popUp(), "");
    typeText("Main site");
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    const int site = number("SELECT LocationIndex FROM Location WHERE ClientIndex = " + std::to_string(client) +
                            " AND LocationId = 'Main site';");
    ASSERT_GT(site, 1);
    EXPECT_EQ(currentLocation(), site);
}

TEST_F(ClientsTest, LeavingTheAddFormWithANameAsksFirstAndWithoutOneGoesAtOnce) {
    openAddClient();
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiClientOptionsWindow>()) << "nothing typed: back to the client page";

    openAddClient();
    auto* add = form<VelmorUiClientAddWindow>();
    ASSERT_NE(add, nullptr);
    typeText("Half done");
    tap("esc");
    EXPECT_TRUE(popUpShows(542));
    EXPECT_EQ(add->getPopUpState(), VelmorUiClientAddWindow::AbortQuestion);
    tap("esc");  // stays
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(form<VelmorUiClientAddWindow>(), add);
    EXPECT_EQ(add->getPopUpState(), VelmorUiClientAddWindow::NoPopUp);

    // Enter on the question carries out the key that raised it.
    tap("home");
    EXPECT_TRUE(popUpShows(542));
    tap("enter");
    EXPECT_TRUE(runUntil([&] { return state() == MM::MainMenu; }, 2000));
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client;"), "1") << "nothing saved";
}

TEST_F(ClientsTest, ATakenNameIsRefusedWhenItsEditEndsAndAtTheSave) {
    const size_t tonesBefore = tones();
    openAddClient();
    auto* add = form<VelmorUiClientAddWindow>();
    ASSERT_NE(add, nullptr);

    // Typed and left without Enter: the save checks it all the same.
    typeText("default");
    down(1);
    tap("f5");
    EXPECT_TRUE(popUpShows(653));
    EXPECT_EQ(add->getPopUpState(), VelmorUiClientAddWindow::NameExists);
    EXPECT_EQ(textOf(add->getField(0)), "") << "the taken name is emptied";
    EXPECT_FALSE(add->isNameAccepted());
    EXPECT_EQ(softKey(5), 304);
    EXPECT_GT(tones(), tonesBefore) << "the refused-save tones";
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client;"), "1");
    runFor(3100);
    EXPECT_EQ(popUp(), "") << "the information goes after three seconds";
    EXPECT_EQ(add->getPopUpState(), VelmorUiClientAddWindow::NoPopUp);

    // Enter ends the name's edit: checked there.
    tap("up");
    typeText("default");
    tap("enter");
    EXPECT_TRUE(popUpShows(653));
    runFor(3100);

    // The same name in other letter case is another name.
    typeText("DEFAULT");
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiEditLocationWindow>());
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client WHERE ClientId = 'DEFAULT';"), "1");

    // Renaming a client onto another's name puts its own name back.
    const int beta = putClient("Beta");
    openEditClient();
    auto* edit = form<VelmorUiClientEditWindow>();
    ASSERT_NE(edit, nullptr);
    chooseEntry(1);  // Beta, DEFAULT, default (without regard to case)
    ASSERT_EQ(edit->getSelected(), 0);
    down(1);
    for (int i = 0; i < 4; ++i) tap("backspace");
    typeText("default");
    EXPECT_TRUE(edit->isChanged());
    const size_t tonesAtRename = tones();
    tap("enter");
    EXPECT_TRUE(popUpShows(653));
    EXPECT_EQ(textOf(edit->getField(0)), "Beta");
    EXPECT_FALSE(edit->isChanged());
    EXPECT_EQ(softKey(5), 304);
    EXPECT_GT(tones(), tonesAtRename);
    runFor(3100);
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(one("SELECT ClientId FROM Client WHERE ClientIndex = " + std::to_string(beta) + ";"), "Beta");
}

TEST_F(ClientsTest, EditingSavesWhatChangedAndOnlyWhileSomethingDiffers) {
    const int beta = putClient("Beta", "Old St");
    openEditClient();
    auto* edit = form<VelmorUiClientEditWindow>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(tab(), "Edit Client");
    EXPECT_EQ(edit->getClientCount(), 2);
    EXPECT_EQ(focused(), edit->getClientList());
    EXPECT_EQ(softKey(5), 304);

    // Up and down from the closed list go to the postcode and the name.
    tap("up");
    EXPECT_EQ(focused(), edit->getField(5));
    up(6);
    EXPECT_EQ(focused(), edit->getClientList());
    tap("down");
    EXPECT_EQ(focused(), edit->getField(0));
    tap("up");
    ASSERT_EQ(focused(), edit->getClientList());

    chooseEntry(1);
    EXPECT_EQ(edit->getSelected(), 0);
    EXPECT_EQ(textOf(edit->getField(0)), "Beta");
    EXPECT_EQ(textOf(edit->getField(1)), "Old St");
    EXPECT_EQ(softKey(5), 304);

    // A check box alone makes it savable; setting it back withdraws that.
    down(8);
    ASSERT_EQ(focused(), edit->getCheckBox(1));
    tap("enter");
    EXPECT_TRUE(edit->isChanged());
    EXPECT_EQ(softKey(5), 997);
    tap("enter");
    EXPECT_FALSE(edit->isChanged());
    EXPECT_EQ(softKey(5), 304);
    tap("f5");
    EXPECT_EQ(form<VelmorUiClientEditWindow>(), edit) << "nothing to save";

    // An emptied name counts as no change.
    up(7);
    ASSERT_EQ(focused(), edit->getField(0));
    for (int i = 0; i < 4; ++i) tap("backspace");
    EXPECT_FALSE(edit->isChanged());
    typeText("Beta Ltd");
    down(1);
    for (int i = 0; i < 6; ++i) tap("backspace");
    typeText("New St");
    down(6);
    tap("enter");  // no retest date
    EXPECT_EQ(softKey(5), 997);
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiClientOptionsWindow>());
    EXPECT_EQ(clientRow(beta), "Beta Ltd|New St||||" + std::string("|1|0\n"));

    // Leaving with changes asks first; Enter leaves without saving.
    openEditClient();
    edit = form<VelmorUiClientEditWindow>();
    ASSERT_NE(edit, nullptr);
    chooseEntry(1);
    down(2);
    typeText("x");
    tap("esc");
    EXPECT_TRUE(popUpShows(542));
    tap("enter");
    EXPECT_TRUE(shown<VelmorUiClientOptionsWindow>());
    EXPECT_EQ(clientRow(beta), "Beta Ltd|New St||||" + std::string("|1|0\n"));
}

TEST_F(ClientsTest, DeletingAClientTakesItsLocationsAssetsAndResultsAndIsLogged) {
    const int gone = putClient("Gone", "Gone Rd");
    const int goneA = putLocation(gone, "Yard");
    const int goneB = putLocation(gone, "Shop");
    const Stock a = putAssetWithResult(goneA, "G1");
    const Stock b = putAssetWithResult(goneB, "G2");
    const int stay = putClient("Stay");
    const int stayAt = putLocation(stay, "Yard");
    const Stock kept = putAssetWithResult(stayAt, "S1");
    ASSERT_EQ(left(a), "1/1/2");

    openDeleteClient();
    auto* del = form<VelmorUiClientDeleteWindow>();
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(tab(), "Delete Client");
    EXPECT_EQ(softKey(5), 304);
    tap("f5");
    EXPECT_EQ(popUp(), "") << "no client chosen";

    chooseEntry(2);  // default, Gone, Stay
    EXPECT_EQ(del->getSelectedClientIndex(), gone);
    EXPECT_EQ(textOf(del->getField(0)), "Gone Rd");
    EXPECT_EQ(softKey(5), 996);
    tap("f5");
    EXPECT_TRUE(popUpShows(522));
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client WHERE ClientIndex = " + std::to_string(gone) + ";"), "1");

    tap("f5");
    tap("enter");
    EXPECT_TRUE(shown<VelmorUiClientOptionsWindow>()) << "not the current client: back to the client page";
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client WHERE ClientIndex = " + std::to_string(gone) + ";"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Location WHERE ClientIndex = " + std::to_string(gone) + ";"), "0");
    EXPECT_EQ(left(a), "0/0/0");
    EXPECT_EQ(left(b), "0/0/0");
    EXPECT_EQ(left(kept), "1/1/2") << "another client's rows stay";
    EXPECT_EQ(currentClient(), 1);

    flushLog();
    const std::string row = logRow(0, "Client Deleted", "Client: Gone <--> Deleted By: default");
    EXPECT_TRUE(contains(generalLog(), row));
    EXPECT_TRUE(contains(systemLog(), row));
}

struct CurrentCase {
    const char* name;
    bool othersLeft;
};

class DeletingTheCurrentClient : public ClientsTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(DeletingTheCurrentClient, HandsOnToTheForcedWindowThatGivesANewCurrentClient) {
    const CurrentCase& c = GetParam();
    if (c.othersLeft) putLocation(putClient("Other"), "Site");
    openDeleteClient();
    chooseEntry(1);  // default (current)
    tap("f5");
    tap("enter");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client WHERE ClientIndex = 1;"), "0");
    EXPECT_TRUE(inMenus(MM::SetupMenu));
    if (c.othersLeft) {
        EXPECT_EQ(menu()->getSetupOption(), 3);
        EXPECT_TRUE(shown<VelmorUiSelectClientWindow>());
    } else {
        EXPECT_EQ(menu()->getSetupOption(), 1);
        auto* add = form<VelmorUiClientAddWindow>();
        ASSERT_NE(add, nullptr);
        EXPECT_TRUE(add->isForced());
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, DeletingTheCurrentClient,
                         ::testing::Values(CurrentCase{"OthersLeft", true}, CurrentCase{"OnlyClient", false}),
                         testsupport::CaseName());

TEST_F(ClientsTest, OnlyASupervisorDeletesAnyoneEdits) {
    setUserType(1);
    const int beta = putClient("Beta", "Old St");
    openDeleteClient();
    auto* del = form<VelmorUiClientDeleteWindow>();
    ASSERT_NE(del, nullptr);
    EXPECT_FALSE(del->isSupervisor());
    chooseEntry(1);
    EXPECT_EQ(textOf(del->getField(0)), "Old St") << "the client is shown, read-only";
    EXPECT_EQ(softKey(5), 996) << "the key is labelled as for anyone";
    tap("f5");
    tap("enter");
    EXPECT_EQ(popUp(), "") << "but does not act";
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client WHERE ClientIndex = " + std::to_string(beta) + ";"), "1");

    openEditClient();
    chooseEntry(1);
    down(2);
    typeText(" 2");
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiClientOptionsWindow>());
    EXPECT_EQ(one("SELECT Address1 FROM Client WHERE ClientIndex = " + std::to_string(beta) + ";"), "Old St 2");
}

TEST_F(ClientsTest, AFailedDeletionIsToldAndNeitherLoggedNorHandedOn) {
    const int beta = putClient("Beta");
    const Stock s = putAssetWithResult(putLocation(beta, "Yard"), "B1");
    db("CREATE TRIGGER keep_clients BEFORE DELETE ON Client BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    openDeleteClient();
    auto* del = form<VelmorUiClientDeleteWindow>();
    ASSERT_NE(del, nullptr);
    chooseEntry(1);
    tap("f5");
    tap("enter");
    EXPECT_TRUE(popUpShows(333));
    EXPECT_EQ(form<VelmorUiClientDeleteWindow>(), del);
    EXPECT_TRUE(del->isActive());
    EXPECT_EQ(left(s), "1/1/2") << "one batch: nothing of it stays done";
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client WHERE ClientIndex = " + std::to_string(beta) + ";"), "1");
    tap("enter");
    EXPECT_EQ(popUp(), "");
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiClientOptionsWindow>());
    flushLog();
    for (const std::string& row : generalLog()) EXPECT_EQ(row.find("Client Deleted"), std::string::npos) << row;
    for (const std::string& row : systemLog()) EXPECT_EQ(row.find("Client Deleted"), std::string::npos) << row;
}

TEST_F(ClientsTest, AFullClientListRefusesTheSaveWithItsReason) {
    db("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO Client "
       "(ClientId, PrintDate, PrintNextDate) SELECT 'C' || i, 1, 1 FROM n;");
    ASSERT_EQ(one("SELECT COUNT(*) FROM Client;"), "100");
    const size_t before = tones();
    openAddClient();
    typeText("One too many");
    tap("f5");
    EXPECT_TRUE(popUpShows(getErrorTextId(107)));
    EXPECT_GT(tones(), before);
    EXPECT_TRUE(shown<VelmorUiClientAddWindow>());
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Client;"), "100");
    EXPECT_EQ(currentClient(), 1);
}

// The add form as it first shows, after the home pages with their soft keys:
// its rows, and a soft-key panel kept on screen with no key drawn in it.
TEST_F(ClientsTest, TheAddFormShowsItsRowsBesideAnEmptySoftKeyPanel) {
    openAddClient();
    ASSERT_TRUE(shown<VelmorUiClientAddWindow>());
    EXPECT_TRUE(screen->isSoftKeyPanelShown());
    expectMatchesReference("screens_clients_add", PegRect(0, 0, 319, 239));
    typeText("Acme");
    expectMatchesReference("screens_clients_add_named", PegRect(0, 0, 319, 239));
}

}  // namespace
}  // namespace clientformstest
}  // namespace clientstest

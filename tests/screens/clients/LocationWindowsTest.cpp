// The location windows by keys: the page offers adding below the limits and
// deleting to a supervisor, the list chooses the current location or opens
// the form, the form adds and edits (refusing names the client has) and
// deletes with the assets and results, logged only when it happened and
// handed on to the forced windows when the current location went. A list
// with nothing to choose, or a forced form with nothing it can show, never
// traps the user.
#include <gtest/gtest.h>

#include "tests/screens/clients/ClientsFixture.h"

namespace clientstest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace locationwindowstest {
namespace {

// Each case fills the database just below or exactly at one limit: 2000 locations for one client,
// 25000 over all clients. The last field says whether the page may still offer adding.
struct PageCase {
    const char* name;
    int userType;
    int clientLocations;  // of the current client, "default" included
    int otherLocations;   // of another client
    bool addAllowed;
};

// googletest finds this by argument-dependent lookup, so a failing case is reported by its name
// and not as the raw bytes of the struct. It has to stay in the namespace of PageCase.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class LocationPage : public ClientsTest, public ::testing::WithParamInterface<PageCase> {};

// User type and rows are set before the page opens, so the page is built with them. Every key is
// then pressed in every case, to show that a key which is not offered leaves the page standing.
TEST_P(LocationPage, OffersAddingBelowTheLimitsAndDeletingToASupervisor) {
    const PageCase& c = GetParam();
    setUserType(c.userType);
    // The location "default" already counts as one, so 1999 writes 1998 more. A count of 1 must
    // skip the call, because the recursive statement in putLocations gives its first row even for
    // n = 0.
    if (c.clientLocations > 1) putLocations(1, c.clientLocations - 1);
    // The new client starts without locations, so the whole number is written: 24998 here and
    // "default" make 24999 in all, one below the limit.
    if (c.otherLocations > 0) putLocations(putClient("Other"), c.otherLocations);
    const bool supervisor = c.userType == 2;

    openLocationPage();
    auto* page = form<VelmorUiLocationOptionsWindow>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(tab(), "Location");
    EXPECT_EQ(page->isAddAllowed(), c.addAllowed);
    // At a limit key 2 changes to another label, while a key 4 without permission gets 304, the
    // label of a key that is not shown.
    EXPECT_EQ(softKey(2), c.addAllowed ? 995 : 1022);
    EXPECT_EQ(softKey(3), 994);
    EXPECT_EQ(softKey(4), supervisor ? 996 : 304);
    EXPECT_EQ(onScreen(uiText(953)), c.addAllowed);
    EXPECT_TRUE(onScreen(uiText(954)));
    EXPECT_EQ(onScreen(uiText(955)), supervisor);
    flushLog();
    // Counted while the page has been opened just once; the test opens it again further down.
    EXPECT_EQ(counter("LocationOptions"), 1);

    tap("f4");
    if (supervisor) {
        auto* list = form<VelmorUiSelectLocationWindow>();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->getMode(), VelmorUiSelectLocationWindow::DeleteMode);
        // F4 has put the list in the page's place, so the page is opened again for the F2 check.
        openLocationPage();
    } else {
        EXPECT_EQ(form<VelmorUiLocationOptionsWindow>(), page) << "no delete for a user";
    }
    // Fetched again because the supervisor's branch opened the page anew. The comparison after F2
    // needs the window that is shown now.
    page = form<VelmorUiLocationOptionsWindow>();
    tap("f2");
    if (c.addAllowed) {
        auto* add = form<VelmorUiEditLocationWindow>();
        ASSERT_NE(add, nullptr);
        EXPECT_TRUE(add->isAddMode());
        EXPECT_FALSE(add->isForced());
    } else {
        EXPECT_EQ(form<VelmorUiLocationOptionsWindow>(), page);
    }
    // F2 may have left the add form on screen. The show function replaces it directly, without a
    // leave key.
    openLocationPage();
    tap("f3");
    auto* list = form<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getMode(), VelmorUiSelectLocationWindow::EditMode);
    tap("esc");
    ASSERT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    tap("esc");
    EXPECT_TRUE(homeShown(1)) << "back to the set-up page";
}

// The cases come in pairs: the two user types with a single location, then the last allowed and
// first refused count for each limit.
INSTANTIATE_TEST_SUITE_P(Pages, LocationPage,
                         ::testing::Values(PageCase{"Supervisor", 2, 1, 0, true}, PageCase{"User", 1, 1, 0, true},
                                           PageCase{"Client1999", 2, 1999, 0, true},
                                           PageCase{"Client2000", 2, 2000, 0, false},
                                           PageCase{"All24999", 2, 1, 24998, true},
                                           PageCase{"All25000", 2, 1, 24999, false}),
                         testsupport::CaseName());

// The choice made in the first part carries through the test: lowerA1 becomes current, is
// preselected in the forced list, and is what the edit and delete lists hand to the form.
TEST_F(ClientsTest, TheListChoosesTheCurrentLocationOrOpensTheForm) {
    const int b2 = putLocation(1, "b2");
    const int upperA1 = putLocation(1, "A1");
    const int lowerA1 = putLocation(1, "a1");
    openLocationList(VelmorUiSelectLocationWindow::ChooseMode);
    auto* list = form<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isBuilt());
    EXPECT_EQ(tab(), "Select Location");
    EXPECT_TRUE(onScreen(uiText(424)));
    EXPECT_EQ(softKey(5), 997);
    // Name order without regard to case; equal names as they were read.
    ASSERT_EQ(list->getEntryCount(), 4);
    // "A1" and "a1" are equal without regard to case, so the one inserted first stays first. "b2"
    // follows, and "default" with index 1 comes last.
    const std::vector<int> order = {upperA1, lowerA1, b2, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list->getEntryLocation(i), order[i]) << i;
    EXPECT_EQ(textOf(list->getList()->EntryAt(0)), "A1");
    EXPECT_EQ(list->getList()->GetSelectedIndex(), 3) << "the current location is preselected";

    // Enter opens the list at entry 3, two steps up reach entry 1, which is lowerA1, and Enter
    // closes it again. Only F5 then takes the choice over.
    tap("enter");
    tap("up");
    tap("up");
    tap("enter");
    tap("f5");
    EXPECT_EQ(currentLocation(), lowerA1);
    EXPECT_TRUE(homeShown(1));

    // Forced, the choice must be made.
    toMenu(new EvMoxUiSetupMenuOption(4));
    list = form<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isForced());
    // Entry 1 is the location just chosen, so the forced list also starts from the stored current
    // location.
    EXPECT_EQ(list->getList()->GetSelectedIndex(), 1);
    for (const char* key : {"esc", "home", "quicktest"}) tap(key);
    EXPECT_EQ(form<VelmorUiSelectLocationWindow>(), list);
    EXPECT_TRUE(inMenus(MM::SetupMenu));

    // Edit and delete modes open the form for the chosen location.
    openLocationList(VelmorUiSelectLocationWindow::EditMode);
    EXPECT_TRUE(onScreen(uiText(422)));
    EXPECT_EQ(softKey(5), 1007);
    // No entry is picked first: F5 acts on the preselected current location.
    tap("f5");
    auto* edit = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->isDeleteMode());
    EXPECT_EQ(edit->getLocation().LocationIndex, lowerA1);
    EXPECT_EQ(tab(), "Edit Location");
    openLocationList(VelmorUiSelectLocationWindow::DeleteMode);
    EXPECT_TRUE(onScreen(uiText(423)));
    tap("f5");
    auto* del = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(del, nullptr);
    EXPECT_TRUE(del->isDeleteMode());
    EXPECT_EQ(tab(), "Delete location");
    EXPECT_EQ(softKey(5), 996);
}

TEST_F(ClientsTest, EditingALocationSavesItsChangesButNotANameTheClientHas) {
    const int depot = putLocation(1, "Depot", "Old Rd");
    openLocationForm(depot);
    auto* edit = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(textOf(edit->getField(1)), "Depot");
    EXPECT_EQ(textOf(edit->getField(2)), "Old Rd");
    // The name is field 1 and the address starts at field 2, unlike the client forms, where the
    // name is field 0.
    EXPECT_EQ(focused(), edit->getField(1));
    EXPECT_EQ(softKey(5), 304);
    tap("up");
    EXPECT_EQ(focused(), edit->getField(6)) << "up wraps round";
    // The focus goes round fields 1 to 6, so two steps down from field 6 pass the name and end on
    // field 2.
    down(2);
    ASSERT_EQ(focused(), edit->getField(2));
    // One backspace for each character of "Old Rd"; the five further down do the same for "Depot".
    for (int i = 0; i < 6; ++i) tap("backspace");
    typeText("New Rd");
    EXPECT_TRUE(edit->isSavable());
    EXPECT_EQ(softKey(5), 997);
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    EXPECT_EQ(db("SELECT LocationId, Address1, ClientIndex FROM Location WHERE LocationIndex = " +
                 std::to_string(depot) + ";"),
              "Depot|New Rd|1\n");

    // A rename onto another location's name is refused: the name comes back.
    openLocationForm(depot);
    edit = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(edit, nullptr);
    for (int i = 0; i < 5; ++i) tap("backspace");
    typeText("default");
    // Read right before the save, as tones() first lets 300 ms pass so that a tone still sounding
    // is closed and counted.
    const size_t before = tones();
    tap("f5");
    EXPECT_TRUE(popUpShows(485));
    EXPECT_EQ(textOf(edit->getField(1)), "Depot");
    EXPECT_GT(tones(), before);
    // The refusal closes by itself after three seconds; the extra 100 ms step past that moment.
    runFor(3100);
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(one("SELECT LocationId FROM Location WHERE LocationIndex = " + std::to_string(depot) + ";"), "Depot");

    // Leaving with changes asks first; Enter leaves without saving.
    tap("esc");
    // The question is expected here although the refused name has already been put back to
    // "Depot".
    EXPECT_TRUE(popUpShows(447));
    // Esc on the question only withdraws it. The next Esc raises it again, and Enter then confirms
    // leaving.
    tap("esc");
    EXPECT_EQ(form<VelmorUiEditLocationWindow>(), edit);
    tap("esc");
    tap("enter");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());
}

TEST_F(ClientsTest, AddingALocationRefusesATakenNameAndTheLimit) {
    // Index -1 stands for no existing location and opens the form in add mode.
    openLocationForm(-1);
    auto* add = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(tab(), "Add Location");
    tap("f5");
    EXPECT_EQ(popUp(), "") << "nothing to save";
    typeText("default");
    const size_t before = tones();
    tap("f5");
    EXPECT_TRUE(popUpShows(485));
    // A new location has no earlier name to return to, so the field is emptied, where the edit
    // form puts the old name back.
    EXPECT_EQ(textOf(add->getField(1)), "");
    EXPECT_FALSE(add->isSavable());
    EXPECT_EQ(softKey(5), 304);
    EXPECT_GT(tones(), before);
    EXPECT_EQ(one("SELECT COUNT(*) FROM Location;"), "1");
    runFor(3100);
    EXPECT_EQ(popUp(), "");
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>()) << "nothing left to lose: no question";

    // The client's 2000th location is its last.
    putLocations(1, 1999);
    // With "default" the client now has 2000 locations. The page would no longer offer adding, so
    // the form is opened directly to reach the check made at the save.
    openLocationForm(-1);
    typeText("One more");
    const size_t beforeLimit = tones();
    tap("f5");
    EXPECT_TRUE(popUpShows(getErrorTextId(121)));
    EXPECT_GT(tones(), beforeLimit);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Location WHERE ClientIndex = 1;"), "2000");
    EXPECT_EQ(currentLocation(), 1);
}

TEST_F(ClientsTest, DeletingALocationTakesItsAssetsAndResultsAndIsLogged) {
    const int yard = putLocation(1, "Yard");
    const Stock a = putAssetWithResult(yard, "Y1");
    const Stock b = putAssetWithResult(yard, "Y2");
    // An asset at another location of the same client, to show that the deletion goes by location
    // and not by client.
    const Stock kept = putAssetWithResult(1, "D1");
    openLocationForm(yard, true);
    auto* del = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(del, nullptr);
    EXPECT_NE(focused(), del->getField(1)) << "nothing to edit";
    tap("f5");
    EXPECT_TRUE(popUpShows(454));
    tap("esc");
    EXPECT_EQ(popUp(), "");
    // The counts are asset, test results and individual results, so the cancelled question has
    // removed nothing.
    EXPECT_EQ(left(a), "1/1/2");
    tap("f5");
    tap("enter");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>()) << "not the current location";
    EXPECT_EQ(one("SELECT COUNT(*) FROM Location WHERE LocationIndex = " + std::to_string(yard) + ";"), "0");
    EXPECT_EQ(left(a), "0/0/0");
    EXPECT_EQ(left(b), "0/0/0");
    EXPECT_EQ(left(kept), "1/1/2");
    EXPECT_EQ(currentLocation(), 1);
    flushLog();
    const std::string row =
        logRow(0, "Location Deleted", "Location: Yard <--> Client: default <--> Deleted By: default");
    EXPECT_TRUE(contains(generalLog(), row));
    EXPECT_TRUE(contains(systemLog(), row));
}

// othersLeft decides which forced window must follow: the list when the client still has a
// location, the add form when it has none.
struct CurrentCase {
    const char* name;
    bool othersLeft;
};

class DeletingTheCurrentLocation : public ClientsTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(DeletingTheCurrentLocation, ForcesChoosingAnotherOrAddingOne) {
    const CurrentCase& c = GetParam();
    const int other = c.othersLeft ? putLocation(1, "Other") : 0;
    // Location 1 is the current one from the start, as the fixture leaves it.
    openLocationForm(1, true);
    tap("f5");
    tap("enter");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Location WHERE LocationIndex = 1;"), "0");
    EXPECT_TRUE(inMenus(MM::SetupMenu));
    if (c.othersLeft) {
        EXPECT_EQ(menu()->getSetupOption(), 4);
        auto* list = form<VelmorUiSelectLocationWindow>();
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isForced());
        // "Other" is the only entry left, so F5 can take it without opening the list.
        tap("f5");
        EXPECT_EQ(currentLocation(), other);
        return;
    }
    EXPECT_EQ(menu()->getSetupOption(), 2);
    auto* add = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isForced());
    EXPECT_TRUE(add->isAddMode());
    // The name is typed before the leave keys on purpose: with something to lose, a form that is
    // not forced would ask.
    typeText("New");
    for (const char* key : {"esc", "home", "quicktest"}) tap(key);
    EXPECT_EQ(form<VelmorUiEditLocationWindow>(), add);
    EXPECT_EQ(popUp(), "") << "no leave question in a forced form";
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    EXPECT_EQ(currentLocation(), number("SELECT LocationIndex FROM Location WHERE LocationId = 'New';"));
}

INSTANTIATE_TEST_SUITE_P(Locations, DeletingTheCurrentLocation,
                         ::testing::Values(CurrentCase{"OthersLeft", true}, CurrentCase{"LastOne", false}),
                         testsupport::CaseName());

TEST_F(ClientsTest, AFailedLocationDeletionIsToldAndNotLogged) {
    const int yard = putLocation(1, "Yard");
    const Stock s = putAssetWithResult(yard, "Y1");
    // The trigger stops only the deletion of Location rows. Assets and results could still go, so
    // the unchanged counts below show that the deletion is carried out as a whole or not at all.
    db("CREATE TRIGGER keep_locations BEFORE DELETE ON Location BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    openLocationForm(yard, true);
    auto* del = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(del, nullptr);
    tap("f5");
    tap("enter");
    EXPECT_TRUE(popUpShows(455));
    EXPECT_EQ(form<VelmorUiEditLocationWindow>(), del);
    EXPECT_TRUE(del->isActive());
    EXPECT_EQ(left(s), "1/1/2");
    tap("enter");
    EXPECT_EQ(popUp(), "");
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());
    flushLog();
    for (const std::string& row : generalLog()) EXPECT_EQ(row.find("Location Deleted"), std::string::npos) << row;
}

TEST_F(ClientsTest, OnlyASupervisorIsOfferedTheLocationDeletion) {
    setUserType(1);
    const int yard = putLocation(1, "Yard");
    openLocationForm(yard, true);
    auto* del = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(del, nullptr);
    EXPECT_FALSE(del->isSupervisor());
    // The client delete form differs here: it keeps the label 996 for every user and just does not
    // act.
    EXPECT_EQ(softKey(5), 304);
    EXPECT_TRUE(onScreen("Yard")) << "shown read-only";
    tap("f5");
    // Enter would confirm the question if F5 had raised one, so the row still being there proves
    // that neither key deletes.
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(one("SELECT COUNT(*) FROM Location WHERE LocationIndex = " + std::to_string(yard) + ";"), "1");
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());
}

TEST_F(ClientsTest, AListWithNothingToChooseNeverTrapsTheUser) {
    // A client without locations, free: Esc leaves, as Enter does.
    const int bare = putClient("Bare");
    // "Bare" becomes the current client, with 0 as location because it has none.
    setCurrent(bare, 0);
    openLocationList(VelmorUiSelectLocationWindow::EditMode);
    auto* list = form<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    // Without entries no drop-down list is built, and getEmpty() tells the reason, which decides
    // the keys that work.
    EXPECT_FALSE(list->isBuilt());
    EXPECT_EQ(list->getEmpty(), VelmorUiSelectLocationWindow::NoLocations);
    EXPECT_TRUE(onScreen("No location exists for selected client."));
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());

    // Forced: a location must be added, so Enter goes on to the add form.
    toMenu(new EvMoxUiSetupMenuOption(4));
    list = form<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    for (const char* key : {"esc", "home", "quicktest"}) tap(key);
    EXPECT_EQ(form<VelmorUiSelectLocationWindow>(), list);
    // Enter is the only way on here, and the add form it opens is forced as well, for the same
    // client.
    tap("enter");
    auto* add = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isForced());
    EXPECT_EQ(add->getClient().ClientIndex, bare);

    // The locations cannot be read (no current client): even forced, Esc leaves.
    db("UPDATE CurrentParameters SET Value = '' WHERE ROWID = 1;");
    toMenu(new EvMoxUiSetupMenuOption(4));
    list = form<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    // Unlike NoLocations, a failed read offers nothing to choose and no known client to add to, so
    // Esc has to work even when forced.
    EXPECT_EQ(list->getEmpty(), VelmorUiSelectLocationWindow::ReadFailed);
    EXPECT_TRUE(onScreen(uiText(450)));
    tap("esc");
    EXPECT_TRUE(homeShown(1));

    // Nor does a forced location form whose client cannot be read.
    toMenu(new EvMoxUiSetupMenuOption(2));
    // The current client is still unreadable from the step before, so the form shows its error
    // text in place of something to fill in.
    auto* failed = form<VelmorUiEditLocationWindow>();
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->isForced());
    EXPECT_EQ(failed->getErrorText(), 452);
    EXPECT_TRUE(onScreen(uiText(452)));
    tap("esc");
    EXPECT_TRUE(shown<VelmorUiLocationOptionsWindow>());
}

TEST_F(ClientsTest, AClientWithMoreLocationsThanTheListHoldsShowsTheFirst2000) {
    // Written straight into the database, past the limit the form keeps: with "default" there are
    // 2002 rows, two more than the list takes.
    putLocations(1, 2001);
    openLocationList(VelmorUiSelectLocationWindow::ChooseMode);
    auto* list = form<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isBuilt());
    EXPECT_EQ(list->getEntryCount(), 2000);
    EXPECT_EQ(list->getList()->EntryCount(), 2000);
    // ASSERT stops at the first bad entry, where EXPECT could report up to 2000 failures.
    for (int i = 0; i < 2000; ++i) ASSERT_GT(list->getEntryLocation(i), 0) << i;
}

}  // namespace
}  // namespace locationwindowstest
}  // namespace clientstest

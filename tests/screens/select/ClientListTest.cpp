// The client list (its order, the current client preselected, choosing a
// client and the refusal of one without locations, free and forced) and the
// client page (its soft keys by user type and client count).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/VelmorUiClientAddWindow.h"
#include "screens/VelmorUiClientDeleteWindow.h"
#include "screens/VelmorUiClientEditWindow.h"
#include "tests/screens/select/SelectFixture.h"
#include "tests/support/CaseName.h"

namespace selecttest {
namespace {

using Clients = VelmorUiSelectClientWindow;
using Options = VelmorUiClientOptionsWindow;

class ClientList : public SelectTest {
protected:
    // The forced list, as the main menu opens it after a client was deleted.
    void openForced() {
        if (state() == MM::WaitForMainMenu) startMenu();
        toMenu(new EvMoxUiSetupMenuOption(3));
        ASSERT_TRUE(inMenus(MM::SetupMenu));
        ASSERT_TRUE(shown<Clients>());
    }
    // The free list, as the set-up page opens it.
    void openFree() {
        if (state() == MM::WaitForMainMenu) startMenu();
        toMenu(new EvMoxUiSetupMenuOption(0));
        {
            MoxUiScreen::Lock guard(*screen);
            screen->showVelmorSelectClientWindow(menu(), false);
        }
        runFor(50);
        ASSERT_TRUE(shown<Clients>());
    }
    std::vector<std::string> names() {
        PegLockGuard lock;
        std::vector<std::string> out;
        Clients* w = page0<Clients>();
        VelmorUiComboBox* box = w != nullptr ? w->getListBox() : nullptr;
        if (box == nullptr) return out;
        for (int i = 0; i < box->EntryCount(); ++i) out.push_back(utf8(box->EntryAt(i)->GetText()));
        return out;
    }
    std::string selectedName() {
        PegLockGuard lock;
        Clients* w = page0<Clients>();
        VelmorUiComboBox* box = w != nullptr ? w->getListBox() : nullptr;
        PegThing* e = box != nullptr ? box->GetSelected() : nullptr;
        return e != nullptr ? utf8(e->GetText()) : std::string("<none>");
    }
    // Moves the list's selection by `steps` (negative: up) with the keys.
    void moveSelection(int steps) {
        tap("enter");
        for (int i = 0; i < steps; ++i) tap("down");
        for (int i = 0; i > steps; --i) tap("up");
        tap("enter");
    }
};

// ---- order and preselection ----------------------------------------------------------------

struct OrderCase {
    const char* name;
    std::vector<std::string> added;  // in table order, after "default"
    int current;                     // position in `added` of the current client; -1 none (index 0)
    std::vector<std::string> listed;
    std::string selected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientOrder : public ClientList, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ClientOrder, ListedByNameAsStoredWithTheCurrentClientSelected) {
    const OrderCase& c = GetParam();
    // Started first: the case's current client keeps location 1 of another
    // client, which the start would send to the forced location choice.
    startMenu();
    std::vector<int> indexes;
    for (const std::string& n : c.added) indexes.push_back(addClient(n));
    setCurrent(c.current >= 0 ? indexes[c.current] : 0, 1);
    openFree();
    EXPECT_EQ(tab(), uiText(425));
    EXPECT_TRUE(onScreen(uiText(426)));
    EXPECT_EQ(names(), c.listed);
    EXPECT_EQ(selectedName(), c.selected);
    EXPECT_EQ(softKey(5), 997);
    EXPECT_EQ(softKey(1), MoxUiWindow::kNoText);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ClientOrder,
    ::testing::Values(
        OrderCase{"CaseIgnoredEqualNamesInReadOrder", {"b2", "A1", "a1"}, 2, {"A1", "a1", "b2", "default"}, "a1"},
        OrderCase{"NoCurrentClientSelectsTheFirst", {"b2", "A1", "a1"}, -1, {"A1", "a1", "b2", "default"}, "A1"},
        OrderCase{"QuotesPercentAndAccents",
                  {"\xC3\x84rger & Co", "Say \"5%\" \xC3\xBC\xC3\xA7", "O'Brien's 100%"},
                  0,
                  {"default", "O'Brien's 100%", "Say \"5%\" \xC3\xBC\xC3\xA7", "\xC3\x84rger & Co"},
                  "\xC3\x84rger & Co"}),
    testsupport::CaseName());

// ---- choosing -----------------------------------------------------------------------------------

TEST_F(ClientList, ChoosingAClientMakesItCurrentAndOpensItsLocations) {
    const int acme = addClient("Acme");
    const int zeta = addLocation(acme, "Zeta");
    const int alpha = addLocation(acme, "Alpha");
    openForced();
    ASSERT_EQ(names(), (std::vector<std::string>{"Acme", "default"}));
    EXPECT_EQ(selectedName(), "default");
    moveSelection(-1);
    EXPECT_EQ(selectedName(), "Acme");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiSelectLocationWindow>());
    EXPECT_EQ(page0Controller(), menu());
    EXPECT_TRUE(inMenus(MM::SetupMenu));
    EXPECT_EQ(current(1), std::to_string(acme) + "\n");
    // The current location follows: the client's first location by name.
    EXPECT_EQ(current(2), std::to_string(alpha) + "\n");

    // Chosen again with one of its own locations current: that one stays.
    setCurrent(acme, zeta);
    openForced();
    EXPECT_EQ(selectedName(), "Acme");
    tap("f5");
    ASSERT_TRUE(shown<VelmorUiSelectLocationWindow>());
    EXPECT_EQ(current(1), std::to_string(acme) + "\n");
    EXPECT_EQ(current(2), std::to_string(zeta) + "\n");
}

TEST_F(ClientList, AClientWithoutLocationsIsRefusedAndNothingChanges) {
    addClient("Empty");
    openForced();
    moveSelection(1);
    ASSERT_EQ(selectedName(), "Empty");
    tap("f5");
    EXPECT_EQ(popUp(), uiText(662));
    EXPECT_TRUE(page0<Clients>() != nullptr && page0<Clients>()->isPopUpOpen());
    EXPECT_EQ(current(1), "1\n");
    EXPECT_EQ(current(2), "1\n");
    // The pop-up takes Enter only; the list waits.
    tap("esc");
    tap("f5");
    EXPECT_EQ(popUp(), uiText(662));
    tap("enter");
    EXPECT_EQ(popUp(), "");
    ASSERT_TRUE(shown<Clients>());
    EXPECT_FALSE(page0<Clients>()->isPopUpOpen());
    EXPECT_TRUE(page0<Clients>()->isActive());
    moveSelection(-1);
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiSelectLocationWindow>());
    EXPECT_EQ(current(1), "1\n");
}

// The current location cannot be written (the client already was): the
// client goes back to what it was, so that the current client and location
// still belong together; the list stays with the failure on show.
TEST_F(ClientList, AFailedLocationWriteLeavesTheClientAsItWas) {
    const int far = addClient("Far");
    addLocation(far, "Away");
    db("CREATE TRIGGER keep BEFORE UPDATE ON CurrentParameters WHEN OLD.ROWID = 2 BEGIN SELECT RAISE(ABORT, "
       "'kept'); END;");
    openFree();
    moveSelection(1);
    ASSERT_EQ(selectedName(), "Far");
    tap("f5");
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(current(1), "1\n");
    EXPECT_EQ(current(2), "1\n");
    tap("enter");
    ASSERT_TRUE(shown<Clients>());
    EXPECT_TRUE(page0<Clients>()->isActive());
    db("DROP TRIGGER keep;");
    tap("f5");
    EXPECT_TRUE(shown<VelmorUiSelectLocationWindow>());
    EXPECT_EQ(current(1), std::to_string(far) + "\n");
    EXPECT_EQ(current(2), db("SELECT LocationIndex FROM Location WHERE LocationId = 'Away';"));
}

// ---- leaving -----------------------------------------------------------------------------------------

struct LeaveCase {
    const char* name;
    bool forced;
    const char* key;
    bool left;
    int homePage;  // where a list that was left comes back to
};

void PrintTo(const LeaveCase& c, std::ostream* os) {
    *os << c.name;
}

class LeaveKeys : public ClientList, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeaveKeys, AForcedListIsLeftOnlyByAChoice) {
    const LeaveCase& c = GetParam();
    if (c.forced)
        openForced();
    else
        openFree();
    tap(c.key);
    runFor(100);
    if (!c.left) {
        EXPECT_TRUE(shown<Clients>());
        EXPECT_TRUE(page0<Clients>() != nullptr && page0<Clients>()->isActive());
        return;
    }
    EXPECT_TRUE(homeShown(c.homePage));
}

INSTANTIATE_TEST_SUITE_P(Keys, LeaveKeys,
                         ::testing::Values(LeaveCase{"ForcedEsc", true, "esc", false, 0},
                                           LeaveCase{"ForcedHome", true, "home", false, 0},
                                           LeaveCase{"ForcedQuickTest", true, "quicktest", false, 0},
                                           LeaveCase{"ForcedPower", true, "power", false, 0},
                                           LeaveCase{"FreeEsc", false, "esc", true, 1},
                                           LeaveCase{"FreeHome", false, "home", true, 0}),
                         testsupport::CaseName());

TEST_F(ClientList, AForcedListWithoutReadableClientsCanBeLeft) {
    // Started first: with no clients the start itself forces adding one.
    startMenu();
    db("DELETE FROM Client;");
    openForced();
    EXPECT_TRUE(onScreen(uiText(486)));
    EXPECT_EQ(page0<Clients>()->getListBox(), nullptr);
    tap("f5");
    EXPECT_TRUE(shown<Clients>());
    // Nothing to choose: Esc leaves rather than keeping the user there.
    tap("esc");
    EXPECT_TRUE(homeShown(1));
}

TEST_F(ClientList, AnEndedListSendsNothingMore) {
    uitest::Recorder recorder;
    openFree();
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, &recorder);
    screen->setController(&recorder);
    postKeys({MoxUiKeys::Esc, MoxUiKeys::Esc, MoxUiKeys::Home});
    EXPECT_EQ(recorder.take(), std::vector<int>{EvMoxUiBack::Id});
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, menu());
    screen->setController(menu());
}

// ---- the client page -------------------------------------------------------------------------------------

struct OptionsCase {
    const char* name;
    int clients;  // with "default"
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientPage : public ClientList, public ::testing::WithParamInterface<OptionsCase> {
protected:
    void openPage() {
        {
            MoxUiScreen::Lock guard(*screen);
            screen->showVelmorClientOptionsWindow(menu());
        }
        runFor(50);
        ASSERT_TRUE(shown<Options>());
    }
    bool helpShown(int box) {
        PegLockGuard lock;
        Options* w = page0<Options>();
        return w != nullptr && w->getHelpBox(box) != nullptr && w->getHelpBox(box)->Parent() == w;
    }
};

TEST_P(ClientPage, SoftKeysFollowTheUserAndTheClientCount) {
    const OptionsCase& c = GetParam();
    addManyClients(c.clients - 1);
    const bool room = c.clients < 100;
    startMenu();
    toMenu(new EvMoxUiSetupMenuOption(0));
    // The labels are decided afresh on every build: a supervisor, a user,
    // a supervisor again.
    for (int type : {2, 1, 2}) {
        SCOPED_TRACE("user type " + std::to_string(type));
        setUserType(type);
        openPage();
        EXPECT_EQ(tab(), uiText(397));
        EXPECT_EQ(softKey(1), MoxUiWindow::kNoText);
        EXPECT_EQ(softKey(2), room ? 995 : 1022);
        EXPECT_EQ(softKey(3), 994);
        EXPECT_EQ(softKey(4), type == 2 ? 996 : MoxUiWindow::kNoText);
        EXPECT_EQ(softKey(5), MoxUiWindow::kNoText);
        EXPECT_EQ(helpShown(0), room);
        EXPECT_TRUE(helpShown(1));
        EXPECT_EQ(helpShown(2), type == 2);
        EXPECT_EQ(onScreen(uiText(956)), room);
        EXPECT_EQ(onScreen(uiText(958)), type == 2);

        tap("f4");
        EXPECT_EQ(shown<VelmorUiClientDeleteWindow>(), type == 2);
        if (type == 2) openPage();
        tap("f2");
        EXPECT_EQ(shown<VelmorUiClientAddWindow>(), room);
        if (room) openPage();
        tap("f1");
        tap("f5");
        EXPECT_TRUE(shown<Options>());
        tap("f3");
        EXPECT_TRUE(shown<VelmorUiClientEditWindow>());
        EXPECT_EQ(page0Controller(), menu());
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ClientPage,
                         ::testing::Values(OptionsCase{"NinetyNineClients", 99}, OptionsCase{"HundredClients", 100}),
                         testsupport::CaseName());

TEST_F(ClientPage, EscAndHomeAreSentOnce) {
    uitest::Recorder recorder;
    startMenu();
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, &recorder);
    screen->setController(&recorder);
    openPage();
    postKeys({MoxUiKeys::Esc, MoxUiKeys::Esc, MoxUiKeys::Home, MoxUiKeys::SoftKey3});
    EXPECT_EQ(recorder.take(), std::vector<int>{EvMoxUiBack::Id});
    EXPECT_TRUE(shown<Options>()) << "soft keys do nothing once the page has ended";
    openPage();
    postKeys({MoxUiKeys::Home, MoxUiKeys::Home, MoxUiKeys::Esc});
    EXPECT_EQ(recorder.take(), std::vector<int>{EvMoxUiMainMenu::Id});
    MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, menu());
    screen->setController(menu());
}

}  // namespace
}  // namespace selecttest

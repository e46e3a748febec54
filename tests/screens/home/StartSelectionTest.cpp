// The main menu's start with a stored selection that no longer stands (the
// power was cut between deleting the current client or location and
// choosing another, or between adding a client and its first location):
// the missing choice is forced as the delete forms force it, and the home
// screen follows it; a selection that stands goes straight home.
#include <gtest/gtest.h>

#include "screens/VelmorUiClientAddWindow.h"
#include "screens/VelmorUiEditLocationWindow.h"
#include "screens/VelmorUiSelectClientWindow.h"
#include "screens/VelmorUiSelectLocationWindow.h"
#include "tests/screens/home/HomeFixture.h"

namespace hometest {
namespace {

// What a case leaves in the asset database before the start.
enum class Left {
    Stands,          // client and location as the windows leave them
    NoClientChosen,  // CurrentClient empty: nothing to check against
    LocationGoneOthersLeft,
    LocationGoneNoneLeft,
    LocationEmpty,
    LocationOfAnotherClient,  // a client added, its first location not yet
    ClientGoneOthersLeft,
    ClientGoneNoneLeft,
};

struct StartCase {
    const char* name;
    Left left;
    int option;  // the forced set-up option; 0: the home screen
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartSelection : public HomeTest, public ::testing::WithParamInterface<StartCase> {
protected:
    void leave(Left left) {
        const int acme = addClient("Acme");
        const int hall = addLocation(acme, "Hall");
        switch (left) {
            case Left::Stands:
                makeCurrent(acme, hall);
                break;
            case Left::NoClientChosen:
                makeCurrent(0, hall);
                break;
            case Left::LocationGoneOthersLeft:
                addLocation(acme, "Yard");
                makeCurrent(acme, hall);
                db("DELETE FROM Location WHERE LocationIndex = " + std::to_string(hall) + ";");
                break;
            case Left::LocationGoneNoneLeft:
                makeCurrent(acme, hall);
                db("DELETE FROM Location WHERE LocationIndex = " + std::to_string(hall) + ";");
                break;
            case Left::LocationEmpty:
                makeCurrent(acme, 0);
                break;
            case Left::LocationOfAnotherClient:
                makeCurrent(addClient("New"), hall);
                break;
            case Left::ClientGoneOthersLeft:
                makeCurrent(acme, hall);
                db("DELETE FROM Location WHERE ClientIndex = " + std::to_string(acme) +
                   "; DELETE FROM Client WHERE ClientIndex = " + std::to_string(acme) + ";");
                break;
            case Left::ClientGoneNoneLeft:
                makeCurrent(acme, hall);
                db("DELETE FROM Location; DELETE FROM Client;");
                break;
        }
    }
    void start() {
        gatherStatistics();
        toMenu(new EvMoxUiMainMenuStart());
        runFor(200);
    }
    // The forced window of set-up option `option` is shown, in force.
    bool forcedWindowOf(int option) {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getWindow(0);
        switch (option) {
            case 1:
                if (auto* add = dynamic_cast<VelmorUiClientAddWindow*>(w)) return add->isForced();
                return false;
            case 2:
                if (auto* form = dynamic_cast<VelmorUiEditLocationWindow*>(w))
                    return form->isForced() && form->isAddMode();
                return false;
            case 3:
                if (auto* list = dynamic_cast<VelmorUiSelectClientWindow*>(w)) return list->isForced();
                return false;
            case 4:
                if (auto* list = dynamic_cast<VelmorUiSelectLocationWindow*>(w))
                    return list->isForced() && list->getMode() == VelmorUiSelectLocationWindow::ChooseMode;
                return false;
            default:
                return false;
        }
    }
};

TEST_P(StartSelection, ForcesTheChoiceThatNoLongerStands) {
    const StartCase& c = GetParam();
    leave(c.left);
    start();
    if (c.option == 0) {
        EXPECT_EQ(state(), MM::MainMenu);
        EXPECT_TRUE(homeShown(0));
        return;
    }
    EXPECT_TRUE(inMenus(MM::SetupMenu));
    EXPECT_EQ(menu()->getSetupOption(), c.option);
    EXPECT_TRUE(forcedWindowOf(c.option));
    // Forced: no key leads past it.
    for (const char* key : {"esc", "home", "quicktest"}) tap(key);
    EXPECT_TRUE(forcedWindowOf(c.option));
    EXPECT_TRUE(inMenus(MM::SetupMenu));
}

INSTANTIATE_TEST_SUITE_P(Start, StartSelection,
                         ::testing::Values(StartCase{"SelectionStands", Left::Stands, 0},
                                           StartCase{"NoClientChosen", Left::NoClientChosen, 0},
                                           StartCase{"LocationGoneOthersLeft", Left::LocationGoneOthersLeft, 4},
                                           StartCase{"LocationGoneNoneLeft", Left::LocationGoneNoneLeft, 2},
                                           StartCase{"LocationEmpty", Left::LocationEmpty, 4},
                                           StartCase{"LocationOfAnotherClient", Left::LocationOfAnotherClient, 2},
                                           StartCase{"ClientGoneOthersLeft", Left::ClientGoneOthersLeft, 3},
                                           StartCase{"ClientGoneNoneLeft", Left::ClientGoneNoneLeft, 1}),
                         testsupport::CaseName());

// The whole way: the location chosen at the start is current, and the home
// screen comes on its own page with the start's database clean pending and
// the chosen location in its row.
TEST_F(HomeTest, ALocationChosenAtTheStartLeadsToTheHomeScreenShowingIt) {
    const int acme = addClient("Acme");
    const int hall = addLocation(acme, "Hall");
    const int yard = addLocation(acme, "Yard");
    makeCurrent(acme, hall);
    db("DELETE FROM Location WHERE LocationIndex = " + std::to_string(hall) + ";");
    gatherStatistics();
    toMenu(new EvMoxUiMainMenuStart());
    runFor(200);
    ASSERT_NE(page0<VelmorUiSelectLocationWindow>(), nullptr);
    tap("f5");
    EXPECT_EQ(dbInt("SELECT Value FROM CurrentParameters WHERE ROWID = 2;"), yard);
    ASSERT_TRUE(runUntil([this] { return homeShown(0); }, 2000));
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(menu()->getLastCleanPending()) << "the first home screen of the start";
    runFor(1100);
    EXPECT_EQ(value(Home::LocationRow), "Yard");
}

// A later login (the start-up's windows over a home screen) checks again.
TEST_F(HomeTest, ALaterLoginForcesTheChoiceToo) {
    const int acme = addClient("Acme");
    const int hall = addLocation(acme, "Hall");
    addLocation(acme, "Yard");
    makeCurrent(acme, hall);
    gatherStatistics();
    startMenu();
    ASSERT_TRUE(homeShown(0));
    db("DELETE FROM Location WHERE LocationIndex = " + std::to_string(hall) + ";");
    toMenu(new EvMoxUiMainMenuStart());
    runFor(200);
    EXPECT_TRUE(inMenus(MM::SetupMenu));
    auto* list = page0<VelmorUiSelectLocationWindow>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isForced());
}

}  // namespace
}  // namespace hometest

// The quick-test list by keys: the rows each model offers, every row's key
// starting its test or opening its menu on the simulated board (and Esc
// back, the board safe), the keys the list drops, and one choice per list
// however quickly the keys come.
#include <gtest/gtest.h>

#include <functional>

#include "control/MoxRcdController.h"
#include "control/MoxRpeController.h"
#include "control/MoxVAController.h"
#include "screens/VelmorUiFlashMenuWindow.h"
#include "screens/VelmorUiIpeMenuWindow.h"
#include "screens/VelmorUiRisoMenuWindow.h"
#include "tests/screens/quicktests/QuickTestsFixture.h"
#include "tests/support/CaseName.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/tesska/TesskaUiVAMenuWindow.h"

namespace quicktests {
namespace {

using List = VelmorUiQuickTestWindow;

// ---- the rows by model -------------------------------------------------------------------

struct RowsCase {
    const char* name;
    const char* model;
    int rcd;
    bool withoutOptions;  // the model's bond, continuity, insulation and flash flags cleared
    std::vector<std::string> rows;
};

void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.name;
}

class ListRows : public QuickTestsTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(ListRows, TheModelsTestsInOrderAndTheUnusedNumbersDoNothing) {
    const RowsCase& c = GetParam();
    useModel(c.model);
    MoxIdentification::getInstance().setRcd(c.rcd);
    if (c.withoutOptions) {
        auto* caps = const_cast<ModelCapabilities*>(MoxIdentification::getInstance().getModelCapabilities());
        ASSERT_NE(caps, nullptr);
        for (int f : {ModelCapabilities::EarthBond, ModelCapabilities::Continuity, ModelCapabilities::Insulation,
                      ModelCapabilities::Flash})
            caps->features[f] = 0;
    }
    openQuickTests();
    EXPECT_EQ(listRows(), c.rows);
    EXPECT_EQ(tab(), "Quick Test Options");
    // The numbers past the last row: nothing happens, the list still listens.
    for (int n = static_cast<int>(c.rows.size()) + 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        tap(std::to_string(n));
        EXPECT_TRUE(inQuickTest(MM::QuickTestMenu)) << quick();
        EXPECT_EQ(listKeys(), 1);
    }
    expectBoardSafe();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Models, ListRows,
    ::testing::Values(
        RowsCase{"AmbrelWithRcd", "Ambrel", 1, false,
                 {"1 - 25Amp Bond Test", "2 - 10Amp Bond Test", "3 - 200mA Continuity Test",
                  "4 - Insulation Test Options", "5 - Load Test", "6 - Earth Leakage Test Options", "7 - RCD Test",
                  "8 - Flash Test Options"}},
        RowsCase{"MirvetWithoutRcd", "Mirvet", 0, false,
                 {"1 - 25Amp Bond Test", "2 - 10Amp Bond Test", "3 - 200mA Continuity Test",
                  "4 - Insulation Test Options", "5 - Load Test", "6 - Earth Leakage Test Options"}},
        RowsCase{"QuorinWithRcd", "Quorin", 1, false,
                 {"1 - 200mA Continuity Test", "2 - Insulation Test Options", "3 - Load Test",
                  "4 - Earth Leakage Test Options", "5 - RCD Test"}},
        // An RCD value other than 1 is no RCD.
        RowsCase{"AmbrelRcdValue2", "Ambrel", 2, false,
                 {"1 - 25Amp Bond Test", "2 - 10Amp Bond Test", "3 - 200mA Continuity Test",
                  "4 - Insulation Test Options", "5 - Load Test", "6 - Earth Leakage Test Options",
                  "7 - Flash Test Options"}},
        RowsCase{"NoOptionalTests", "Ambrel", 0, true, {"1 - Load Test", "2 - Earth Leakage Test Options"}}),
    testsupport::CaseName());
// clang-format on

// ---- every row's key ----------------------------------------------------------------------

struct EntryCase {
    const char* key;
    int state;                                   // of the main menu afterwards
    std::function<bool(QuickTestsTest&)> shows;  // what is on screen then
    int rpe;                                     // the bond current asked for (0: none)
};

template <typename W>
std::function<bool(QuickTestsTest&)> showing() {
    return [](QuickTestsTest& t) { return t.shown<W>(); };
}

OMReactive* page0Of(QuickTestsTest& t) {
    return t.page0Controller();
}

TEST_F(QuickTestsTest, EveryRowStartsItsTestOrOpensItsMenuAndEscGoesBack) {
    MoxIdentification::getInstance().setRcd(1);
    useAppliance("kettle");
    const EntryCase cases[] = {
        {"1", MM::RpeTest, [](QuickTestsTest& t) { return page0Of(t) == MoxRpeController::getInstance(); }, 2},
        {"2", MM::RpeTest, [](QuickTestsTest& t) { return page0Of(t) == MoxRpeController::getInstance(); }, 1},
        {"3", MM::RpeTest, [](QuickTestsTest& t) { return page0Of(t) == MoxRpeController::getInstance(); }, 3},
        {"4", MM::RisoMenu, showing<VelmorUiRisoMenuWindow>(), 0},
        {"5", MM::VATest, showing<TesskaUiVAMenuWindow>(), 0},
        {"6", MM::IpeMenu, showing<VelmorUiIpeMenuWindow>(), 0},
        {"7", MM::RcdTest, [](QuickTestsTest& t) { return page0Of(t) == MoxRcdController::getInstance(); }, 0},
        {"8", MM::FlashMenu, showing<VelmorUiFlashMenuWindow>(), 0},
    };
    openQuickTests();
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key);
        tap(c.key);
        ASSERT_TRUE(runUntil([&] { return inQuickTest(c.state) && c.shows(*this); }, 5000)) << quick();
        if (c.rpe != 0) {
            EXPECT_EQ(menu()->getRpeSelection(), c.rpe);
            // The bond test is under way: it waits at its probe prompt.
            MoxRpeController* rpe = MoxRpeController::getInstance();
            ASSERT_TRUE(runUntil([rpe] { return rpe->getActiveState() == MoxRpeController::WaitForProbe; }, 2000));
        }
        if (c.state == MM::RcdTest) {
            MoxRcdController* rcd = MoxRcdController::getInstance();
            ASSERT_TRUE(runUntil([rcd] { return rcd->getCurrentState() != MoxRcdController::Idle; }, 2000));
        }
        runFor(100);
        tap("esc");
        ASSERT_TRUE(runUntil([&] { return inQuickTest(MM::QuickTestMenu) && shown<List>(); }, 5000)) << quick();
        ASSERT_TRUE(runUntil([] { return !testRunning(); }, 5000));
        runFor(100);
        expectBoardSafe();
        EXPECT_EQ(listKeys(), 1) << "a new list";
    }
    expectSystemFunctionsOn();
    tap("esc");
    EXPECT_TRUE(homeShown(0));
    EXPECT_TRUE(screen->getQuickTestKeyEnabled());
}

// ---- keys the list drops ------------------------------------------------------------------

TEST_F(QuickTestsTest, TheListDropsTabTheArrowsAndTheOtherFamilysLettersAndLeavesOnce) {
    openQuickTests();
    for (const char* key : {"tab", "up", "down", "left", "right", "period", "b", "c",     "i",  "m",
                            "p",   "r",  "w",    "y",    "z",     "9",      "0", "enter", "f1", "f5"}) {
        SCOPED_TRACE(key);
        tap(key);
        EXPECT_TRUE(inQuickTest(MM::QuickTestMenu)) << quick();
        EXPECT_EQ(listKeys(), 1);
    }
    // Two keys in one go, before the main menu could answer the first:
    // the list leaves with the first and drops the second.
    {
        PegLockGuard lock;
        postTogether({MoxUiKeys::Esc, '6'});
        ASSERT_TRUE(shown<List>());
        EXPECT_FALSE(page0<List>()->getKeysEnabled());
    }
    runFor(200);
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(homeShown(0));
}

// A row's key and Esc in one go, before the main menu could answer the
// first: the choice holds, Esc reaches the same list and sends nothing.
TEST_F(QuickTestsTest, AChoiceHoldsAgainstAQuickEsc) {
    openQuickTests();
    // The list has the keys (a dropped key to make sure).
    tap("tab");
    postTogether({'6', MoxUiKeys::Esc});
    runFor(300);
    EXPECT_TRUE(inQuickTest(MM::IpeMenu)) << quick();
    EXPECT_TRUE(shown<VelmorUiIpeMenuWindow>());
    tap("esc");
    EXPECT_TRUE(inQuickTest(MM::QuickTestMenu)) << quick();
}

// The home key leaves for the home screen.
TEST_F(QuickTestsTest, HomeLeavesTheList) {
    openQuickTests();
    tap("tab");
    postTogether({MoxUiKeys::Home});
    runFor(200);
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(homeShown(0));
}

// Both go on to the window base; the kit's line-start key (602) first ends
// the list's keys, the home key (660) leaves them as they are (the window
// manager's home event replaces the list).
struct LeaveKeyCase {
    const char* name;
    int key;
    int keysAfter;
    std::vector<int> sent;  // to the screen's controller
};

void PrintTo(const LeaveKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ListLeaveKeys : public QuickTestsTest, public ::testing::WithParamInterface<LeaveKeyCase> {};

TEST_P(ListLeaveKeys, OnlyTheLineStartKeyEndsTheListsKeys) {
    const LeaveKeyCase& c = GetParam();
    openQuickTests();
    uitest::Recorder recorder;
    {
        MoxUiScreen::Lock guard(*screen);
        screen->setController(&recorder);
    }
    postTogether({c.key});
    EXPECT_EQ(recorder.take(), c.sent);
    EXPECT_EQ(listKeys(), c.keysAfter);
    {
        MoxUiScreen::Lock guard(*screen);
        screen->setController(menu());
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ListLeaveKeys,
                         ::testing::Values(LeaveKeyCase{"LineStart", 602, 0, {}},
                                           LeaveKeyCase{"Home", MoxUiKeys::Home, 1, {EvMoxUiMainMenu::Id}}),
                         testsupport::CaseName());

}  // namespace
}  // namespace quicktests

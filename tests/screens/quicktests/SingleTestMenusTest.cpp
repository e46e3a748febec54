// The leakage, insulation and flash menus by keys: their entries for each
// identity and set of live sockets, every entry starting its test on the
// simulated board with the parameters it stands for (then aborted, the
// board safe), one run of each to its result, and one start per menu
// however quickly TEST is pressed twice.
#include <gtest/gtest.h>

#include <functional>

#include "screens/VelmorUiFlashMenuWindow.h"
#include "screens/VelmorUiIpeMenuWindow.h"
#include "screens/VelmorUiRisoMenuWindow.h"
#include "tests/screens/quicktests/QuickTestsFixture.h"
#include "ui/screen/MoxUiKeys.h"

namespace quicktests {
namespace {

using Strings = std::vector<std::string>;

// How the instrument and its supply stand for a case.
struct Rig {
    bool socket110;   // the identity's 110 V test socket
    int supplyVolts;  // the identity's working supply voltage
    int mainsVolts;   // the board's supply
    int live;         // 0: what the supply gives; 1: both sockets live; 2: none
    int keypad = 0;   // 0 "INT", 1 "UK"
    bool peCheck = false;
};

class MenusTest : public QuickTestsTest {
protected:
    void arrange(const Rig& s) {
        useModel("Ambrel", s.keypad);
        MoxIdentification::getInstance().setRcd(1);
        MoxIdentification::getInstance().setPECheckDefault(s.peCheck);
        useSockets(s.socket110, s.supplyVolts);
        if (s.mainsVolts != 230) mainsVolts(s.mainsVolts);
        if (s.live == 1) bothSocketsLive();
        if (s.live == 2) {
            for (bool& f : g_live) f = false;
            TesskaUiQTOptionsWindow::setLiveSocketQuery(&liveStandIn);
        }
    }
    // From the quick-test list (Ambrel with RCD: 4 insulation, 6 leakage, 8 flash).
    template <typename W>
    void openMenu(const char* key, int state) {
        tap(key);
        ASSERT_TRUE(runUntil([&] { return inQuickTest(state) && shown<W>(); }, 3000)) << quick();
    }
};

// ---- the entries ------------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    Rig setup;
    Strings leakage;
    std::string leakageTab;
    std::string warning;  // the leakage menu's first information line
    Strings insulation;
    std::string insulationTab;
    Strings flash;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuShapes : public MenusTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(MenuShapes, EachMenuHasTheEntriesTheIdentityAndTheLiveSocketsAllow) {
    const ShapeCase& c = GetParam();
    arrange(c.setup);
    openQuickTests();

    openMenu<VelmorUiIpeMenuWindow>("6", MM::IpeMenu);
    EXPECT_EQ(menuEntries(), c.leakage);
    EXPECT_EQ(tab(), c.leakageTab);
    EXPECT_TRUE(onScreen("Select option and press OK or TEST:"));
    EXPECT_TRUE(onScreen(c.warning)) << c.warning;
    EXPECT_TRUE(onScreen("Note that for Class II appliances, use the|remote probe."));
    EXPECT_TRUE(onScreen("Test Duration:"));
    EXPECT_TRUE(onScreen("5s"));
    tap("esc");
    ASSERT_TRUE(inQuickTest(MM::QuickTestMenu));

    openMenu<VelmorUiRisoMenuWindow>("4", MM::RisoMenu);
    EXPECT_EQ(menuEntries(), c.insulation);
    EXPECT_EQ(tab(), c.insulationTab);
    EXPECT_TRUE(onScreen("Note that for Class II appliances, use the|remote probe."));
    tap("esc");
    ASSERT_TRUE(inQuickTest(MM::QuickTestMenu));

    openMenu<VelmorUiFlashMenuWindow>("8", MM::FlashMenu);
    EXPECT_EQ(menuEntries(), c.flash);
    EXPECT_EQ(tab(), "Flash Menu");
    EXPECT_TRUE(onScreen("Select test voltage and press OK or TEST:"));
    EXPECT_FALSE(onScreen("Test Duration:")) << "the flash test shows no duration";
    tap("esc");
    ASSERT_TRUE(inQuickTest(MM::QuickTestMenu));
    expectBoardSafe();
}

const Strings kWith110VInsulation = {
    "Class II 250V", "Class II 250V/110V Appliance=10", "Class II 250V/230V Appliance=9",
    "Class I 250V",  "Class I 250V/110V Appliance=8",   "Class I 250V/230V Appliance=7",
    "Class II 500V", "Class II 500V/110V Appliance=4",  "Class II 500V/230V Appliance=3",
    "Class I 500V",  "Class I 500V/110V Appliance=2",   "Class I 500V/230V Appliance=1"};
const Strings kWith110VFlash = {"Flash 3000 Vac", "Flash 3000 Vac/110V Appliance=6", "Flash 3000 Vac/230V Appliance=4",
                                "Flash 1500 Vac", "Flash 1500 Vac/110V Appliance=3", "Flash 1500 Vac/230V Appliance=1"};
const Strings kWith110VSubstitute = {"Substitute Leakage", "Substitute Leakage/Class II 110V=15",
                                     "Substitute Leakage/Class II 230V=13", "Substitute Leakage/Class I 110V=12",
                                     "Substitute Leakage/Class I 230V=10"};
const Strings kMainsInsulation = {"Class II 250V=9", "Class I 250V=7", "Class II 500V=3", "Class I 500V=1"};
const Strings kMainsFlash = {"Flash 3000 Vac=4", "Flash 1500 Vac=1"};

Strings join(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* const kWarning = "Asset will operate.|Ensure asset is switched on and safe.";
const char* const kOneSocket = "Asset will operate.|Ensure only one socket is used,|asset is switched on and safe.";
const char* const kBothLive = "Both sockets will be live.|Ensure asset is switched on and safe.|Asset will operate.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Identities, MenuShapes,
    ::testing::Values(
        ShapeCase{"Mains230V", {false, 230, 230, 0},
                  {"Substitute Leakage", "Substitute Leakage/Class II=13", "Substitute Leakage/Class I=10",
                   "Touch Current=7", "Differential Leakage", "Differential Leakage/Class II=4",
                   "Differential Leakage/Class I=1"},
                  "Ipe Menu", kWarning, kMainsInsulation, "Riso Menu", kMainsFlash},
        ShapeCase{"Mains230VUkKeypadPeCheck", {false, 230, 230, 0, 1, true},
                  {"Substitute Leakage", "Substitute Leakage/Class II=13", "Substitute Leakage/Class I=10",
                   "Touch Current=7", "Differential Leakage", "Differential Leakage/Class II=4",
                   "Differential Leakage/Class I=1"},
                  "Leakage Menu", kBothLive, kMainsInsulation, "Insulation Menu", kMainsFlash},
        ShapeCase{"Socket110VBothLive", {true, 230, 230, 1, 1},
                  join(kWith110VSubstitute,
                       {"Touch Current", "Touch Current/Class II 110V=9", "Touch Current/Class II 230V=7",
                        "Differential Leakage", "Differential Leakage/Class II 110V=6",
                        "Differential Leakage/Class II 230V=4", "Differential Leakage/Class I 110V=3",
                        "Differential Leakage/Class I 230V=1"}),
                  "Leakage Menu", kOneSocket, kWith110VInsulation, "Insulation Menu", kWith110VFlash},
        ShapeCase{"Socket110VOn110VMains", {true, 230, 110, 0},
                  join(kWith110VSubstitute,
                       {"Touch Current (110V)=9", "Differential Leakage", "Differential Leakage/Class II 110V=6",
                        "Differential Leakage/Class I 110V=3"}),
                  "Ipe Menu", kOneSocket, kWith110VInsulation, "Riso Menu", kWith110VFlash},
        ShapeCase{"Socket110VOn230VMains", {true, 230, 230, 0},
                  join(kWith110VSubstitute,
                       {"Touch Current (230V)=7", "Differential Leakage", "Differential Leakage/Class II 230V=4",
                        "Differential Leakage/Class I 230V=1"}),
                  "Ipe Menu", kOneSocket, kWith110VInsulation, "Riso Menu", kWith110VFlash},
        ShapeCase{"LowSupply120V", {false, 120, 120, 0},
                  {"Substitute Leakage", "Substitute Leakage/Class II=14", "Substitute Leakage/Class I=11",
                   "Touch Current=8", "Differential Leakage", "Differential Leakage/Class II=5",
                   "Differential Leakage/Class I=2"},
                  "Ipe Menu", kWarning,
                  {"Class II 250V=12", "Class I 250V=11", "Class II 500V=6", "Class I 500V=5"}, "Riso Menu",
                  {"Flash 3000 Vac=5", "Flash 1500 Vac=2"}},
        // No socket can be made live: substitute leakage alone, touch
        // current and differential leakage not even as entries.
        ShapeCase{"NoLiveSocket", {false, 230, 230, 2, 0, true},
                  {"Substitute Leakage", "Substitute Leakage/Class II=13", "Substitute Leakage/Class I=10"},
                  "Ipe Menu", kBothLive, kMainsInsulation, "Riso Menu", kMainsFlash}),
    testsupport::CaseName());
// clang-format on

// ---- every entry on the board ---------------------------------------------------------------
//
// Every entry id of each menu, started by keys where the supply lets its
// test run (the plain 230 V menus use ids of the 110 V socket's menus, whose
// entries MenuShapes checks).

enum Family { Leakage, Insulation, Flash };

// One entry: its path in the menu and the parameters its controller must get.
struct Item {
    const char* path;
    int a, b, c;  // leakage: supply, class, method; insulation: voltage, class, supply; flash: voltage, supply
};

struct ItemsCase {
    const char* name;
    Rig setup;
    Family family;
    std::vector<Item> items;
};

void PrintTo(const ItemsCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuItems : public MenusTest, public ::testing::WithParamInterface<ItemsCase> {
protected:
    MoxController* controller(Family f) {
        if (f == Leakage) return MoxIpeController::getInstance();
        if (f == Insulation) return MoxRisoController::getInstance();
        return MoxFlashController::getInstance();
    }
    int idleState(Family f) {
        if (f == Leakage) return MoxIpeController::Idle;
        if (f == Insulation) return MoxRisoController::Idle;
        return MoxFlashController::Idle;
    }
    std::vector<int> params(Family f) {
        if (f == Leakage) {
            auto* c = MoxIpeController::getInstance();
            return {c->getSupplyCode(), c->getApplianceClass(), c->getMethod()};
        }
        if (f == Insulation) {
            auto* c = MoxRisoController::getInstance();
            return {c->getTestVoltage(), c->getTestClass(), c->getSupplyCode()};
        }
        auto* c = MoxFlashController::getInstance();
        return {c->getTestClass(), c->getSupplyCode(), 0};
    }
    // Something the test puts on the sockets or the probe is on.
    bool energised() { return !energisedNow().empty(); }
};

TEST_P(MenuItems, EachEntryStartsItsTestWithItsParametersAndAnAbortLeavesTheBoardSafe) {
    const ItemsCase& c = GetParam();
    arrange(c.setup);
    useAppliance("kettle");
    if (c.setup.mainsVolts != 230) mainsVolts(c.setup.mainsVolts);
    openQuickTests();
    const char* keys[] = {"6", "4", "8"};
    const int menuStates[] = {MM::IpeMenu, MM::RisoMenu, MM::FlashMenu};
    const int testStates[] = {MM::IpeTest, MM::RisoTest, MM::FlashTest};
    tap(keys[c.family]);
    ASSERT_TRUE(inQuickTest(menuStates[c.family])) << quick();
    MoxController* ctl = controller(c.family);
    for (const Item& item : c.items) {
        SCOPED_TRACE(item.path);
        highlight(item.path);
        tap("test");
        ASSERT_TRUE(inQuickTest(testStates[c.family])) << quick();
        const std::vector<int> want =
            c.family == Flash ? std::vector<int>{item.a, item.b, 0} : std::vector<int>{item.a, item.b, item.c};
        EXPECT_EQ(params(c.family), want);
        if (c.family == Flash) {
            // The high voltage is on only while TEST is held.
            ASSERT_TRUE(runUntil(
                [] {
                    return MoxFlashController::getInstance()->getCurrentState() == MoxFlashController::WaitForTestKey;
                },
                2000));
            EXPECT_FALSE(energised());
            press("test");
            ASSERT_TRUE(runUntil([this] { return testRunning() && energised(); }, 3000));
            runFor(300);
            release("test");
        } else {
            // It runs on the board; Esc stops it.
            ASSERT_TRUE(runUntil([this] { return testRunning() && energised(); }, 3000));
            runFor(200);
            tap("esc");
        }
        ASSERT_TRUE(runUntil([&] { return !testRunning() && ctl->getCurrentState() == idleState(c.family); }, 20000))
            << ctl->getCurrentState();
        runFor(50);
        expectBoardSafe();
        expectSystemFunctionsOn();
        EXPECT_EQ(resultLine(1), "User aborted");
        // Back to the menu, built afresh.
        tap("esc");
        ASSERT_TRUE(runUntil([&] { return inQuickTest(menuStates[c.family]); }, 2000)) << quick();
        ASSERT_NE(page0Controller(), nullptr);
        EXPECT_EQ(page0Controller(), ctl);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Entries, MenuItems,
    ::testing::Values(
        // Entries 15, 13, 12, 10 (substitute), 7, 4, 1.
        ItemsCase{"LeakageSocket110VOn230V", {true, 230, 230, 0}, Leakage,
                  {{"Substitute Leakage/Class II 110V", 3, 2, 3}, {"Substitute Leakage/Class II 230V", 1, 2, 3},
                   {"Substitute Leakage/Class I 110V", 3, 1, 3}, {"Substitute Leakage/Class I 230V", 1, 1, 3},
                   {"Touch Current (230V)", 1, 2, 2}, {"Differential Leakage/Class II 230V", 1, 2, 1},
                   {"Differential Leakage/Class I 230V", 1, 1, 1}}},
        // Entries 9, 6, 3.
        ItemsCase{"LeakageSocket110VOn110V", {true, 230, 110, 0}, Leakage,
                  {{"Touch Current (110V)", 3, 2, 2}, {"Differential Leakage/Class II 110V", 3, 2, 1},
                   {"Differential Leakage/Class I 110V", 3, 1, 1}}},
        // Entries 14, 11, 8, 5, 2.
        ItemsCase{"LeakageLowSupply", {false, 120, 120, 0}, Leakage,
                  {{"Substitute Leakage/Class II", 2, 2, 3}, {"Substitute Leakage/Class I", 2, 1, 3},
                   {"Touch Current", 2, 2, 2}, {"Differential Leakage/Class II", 2, 2, 1},
                   {"Differential Leakage/Class I", 2, 1, 1}}},
        // Entries 10 to 1 by their submenus.
        ItemsCase{"InsulationSocket110V", {true, 230, 230, 0}, Insulation,
                  {{"Class II 250V/110V Appliance", 1, 2, 3}, {"Class II 250V/230V Appliance", 1, 2, 1},
                   {"Class I 250V/110V Appliance", 1, 1, 3}, {"Class I 250V/230V Appliance", 1, 1, 1},
                   {"Class II 500V/110V Appliance", 2, 2, 3}, {"Class II 500V/230V Appliance", 2, 2, 1},
                   {"Class I 500V/110V Appliance", 2, 1, 3}, {"Class I 500V/230V Appliance", 2, 1, 1}}},
        // Entries 12, 11, 6, 5.
        ItemsCase{"InsulationLowSupply", {false, 120, 120, 0}, Insulation,
                  {{"Class II 250V", 1, 2, 2}, {"Class I 250V", 1, 1, 2}, {"Class II 500V", 2, 2, 2},
                   {"Class I 500V", 2, 1, 2}}},
        // Entries 6, 4, 3, 1.
        ItemsCase{"FlashSocket110V", {true, 230, 230, 0}, Flash,
                  {{"Flash 3000 Vac/110V Appliance", 2, 3, 0}, {"Flash 3000 Vac/230V Appliance", 2, 1, 0},
                   {"Flash 1500 Vac/110V Appliance", 1, 3, 0}, {"Flash 1500 Vac/230V Appliance", 1, 1, 0}}},
        // Entries 5, 2.
        ItemsCase{"FlashLowSupply", {false, 120, 120, 0}, Flash,
                  {{"Flash 3000 Vac", 2, 2, 0}, {"Flash 1500 Vac", 1, 2, 0}}}),
    testsupport::CaseName());
// clang-format on

// ---- one run of each to its result ---------------------------------------------------------

struct RunCase {
    const char* name;
    const char* appliance;
    const char* listKey;
    int menuState;
    const char* path;
    bool holdTest;  // the flash test runs while TEST is held
    MoxController* (*controller)();
    int idleState;
    const char* cell;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuRuns : public MenusTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MenuRuns, ChosenByKeysItRunsToItsResultAndEscGoesBackStepByStep) {
    const RunCase& c = GetParam();
    arrange({false, 230, 230, 0});
    useAppliance(c.appliance);
    openQuickTests();
    tap(c.listKey);
    ASSERT_TRUE(inQuickTest(c.menuState)) << quick();
    highlight(c.path);
    MoxController* ctl = c.controller();
    if (c.holdTest) {
        tap("test");
        ASSERT_TRUE(runUntil(
            [] { return MoxFlashController::getInstance()->getCurrentState() == MoxFlashController::WaitForTestKey; },
            2000));
        press("test");
        ASSERT_TRUE(runUntil([] { return testRunning(); }, 3000));
        runFor(3000);
        release("test");
    } else {
        tap("test");
    }
    ASSERT_TRUE(runUntil([&] { return !testRunning() && ctl->getCurrentState() == c.idleState; }, 120000))
        << ctl->getCurrentState();
    runFor(100);
    EXPECT_EQ(resultCell(), c.cell);
    expectBoardSafe();
    expectSystemFunctionsOn();
    tap("esc");
    EXPECT_TRUE(inQuickTest(c.menuState)) << quick();
    tap("esc");
    EXPECT_TRUE(inQuickTest(MM::QuickTestMenu)) << quick();
    tap("esc");
    EXPECT_TRUE(homeShown(0));
}

MoxController* ipe() {
    return MoxIpeController::getInstance();
}
MoxController* riso() {
    return MoxRisoController::getInstance();
}
MoxController* flash() {
    return MoxFlashController::getInstance();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Families, MenuRuns,
    ::testing::Values(
        RunCase{"DifferentialLeakageClassI", "kettle", "6", MM::IpeMenu, "Differential Leakage/Class I", false,
                &ipe, MoxIpeController::Idle, "0.27 mA"},
        RunCase{"Insulation500VClassI", "kettle", "4", MM::RisoMenu, "Class I 500V", false, &riso,
                MoxRisoController::Idle, "> 99.99 M\u03a9"},
        RunCase{"Flash1500V", "leaky-heater", "8", MM::FlashMenu, "Flash 1500 Vac", true, &flash,
                MoxFlashController::Idle, "2.00 mA"}),
    testsupport::CaseName());
// clang-format on

// ---- the supply lost while a test from a menu runs ---------------------------------------------

// The tests of the leakage and flash menus, started by keys, put the supply
// on the sockets: each ends when the supply goes, the board safe and the
// controller idle again.
TEST_F(MenusTest, MainsLostWhileALeakageOrFlashTestRunsLeavesTheBoardSafe) {
    struct Case {
        const char* name;
        const char* listKey;
        int menuState;
        const char* path;
        bool holdTest;
        MoxController* (*controller)();
        int idleState;
    };
    const Case cases[] = {
        {"leakage", "6", MM::IpeMenu, "Differential Leakage/Class I", false, &ipe, MoxIpeController::Idle},
        {"flash 3000 V", "8", MM::FlashMenu, "Flash 3000 Vac", true, &flash, MoxFlashController::Idle},
    };
    arrange({false, 230, 230, 0});
    useAppliance("kettle");
    MoxConfiguration::getInstance().setIpeTestTime(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(board->setMains(true), 0);
        runFor(200);
        openQuickTests();
        tap(c.listKey);
        ASSERT_TRUE(inQuickTest(c.menuState)) << quick();
        highlight(c.path);
        tap("test");
        if (c.holdTest) {
            ASSERT_TRUE(runUntil(
                [] {
                    return MoxFlashController::getInstance()->getCurrentState() == MoxFlashController::WaitForTestKey;
                },
                2000));
            press("test");
        }
        ASSERT_TRUE(runUntil([this] { return testRunning() && !energisedNow().empty(); }, 3000));
        runFor(200);
        ASSERT_EQ(board->setMains(false), 0);
        MoxController* ctl = c.controller();
        ASSERT_TRUE(runUntil([&] { return !testRunning() && ctl->getCurrentState() == c.idleState; }, 5000))
            << ctl->getCurrentState();
        EXPECT_TRUE(energisedNow().empty());
        expectBoardSafe();
        if (c.holdTest) release("test");
        ASSERT_EQ(board->setMains(true), 0);
        runFor(500);
        expectBoardSafe();
        // Back to the home page for the next case.
        for (int i = 0; i < 3 && !homeShown(0); ++i) tap("esc");
        ASSERT_TRUE(runUntil([this] { return homeShown(0); }, 3000));
    }
}

// ---- one start per menu ----------------------------------------------------------------------

struct OnceCase {
    const char* name;
    Family menu;
    std::vector<int> keys;  // posted in one go, before anything could answer
    std::string start;
};

void PrintTo(const OnceCase& c, std::ostream* os) {
    *os << c.name;
}

class OneStart : public MenusTest, public ::testing::WithParamInterface<OnceCase> {};

// Keys that reach the menu before its controller could replace it: the
// first start counts, everything after it is dropped.
TEST_P(OneStart, ASecondTestPressStartsNothingMore) {
    const OnceCase& c = GetParam();
    arrange({true, 230, 230, 1});
    useSpies();
    if (c.menu == Leakage) screen->showVelmorIpeMenuWindow(spy.get());
    if (c.menu == Insulation) screen->showVelmorRisoMenuWindow(spy.get());
    if (c.menu == Flash) screen->showVelmorFlashMenuWindow(spy.get());
    runFor(50);
    {
        PegLockGuard lock;
        for (int key : c.keys) PegKit::Post(PegMessage::Key(key));
        dispatch();
    }
    runFor(100);
    EXPECT_EQ(spy->take().size(), 1u) << "nothing else to the test's controller";
    EXPECT_EQ(spy->starts(), Strings{c.start});
    EXPECT_EQ(mainSpy->take(), std::vector<int>{EvTestContinue::Id});
    auto* w = dynamic_cast<VelmorUiSingleTestMenu*>(screen->getWindow(0));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->getKeysEnabled());
    // Later keys too, Esc and home among them.
    for (const char* key : {"test", "esc", "home", "enter"}) tap(key);
    EXPECT_TRUE(spy->take().empty());
    EXPECT_TRUE(mainSpy->take().empty());
    expectBoardSafe();
}

constexpr int kTest = MoxUiKeys::TestPressed;
constexpr int kTestUp = MoxUiKeys::TestReleased;
constexpr int kRight = MoxUiKeys::Right;
constexpr int kDown = MoxUiKeys::Down;
constexpr int kEnter = MoxUiKeys::Enter;
constexpr int kEsc = MoxUiKeys::Esc;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Menus, OneStart,
    ::testing::Values(
        // 3000 V on a 230 V appliance, TEST twice.
        OnceCase{"Flash3000VTwice", Flash,
                 {kRight, kDown, kTest, kTestUp, kTest, kTestUp}, "EvFlashStart(0,2,1)"},
        OnceCase{"Flash3000VEnterThenTest", Flash,
                 {kRight, kEnter, kTest}, "EvFlashStart(0,2,3)"},
        // Touch current, class II on the 110 V socket: EvIpeStart (0, 3, 2, 2).
        OnceCase{"LeakageTouch110VTwice", Leakage,
                 {kDown, kRight, kTest, kTestUp, kTest, kTestUp}, "EvIpeStart(0,3,2,2)"},
        OnceCase{"LeakageTestThenEsc", Leakage,
                 {kRight, kTest, kEsc}, "EvIpeStart(0,3,2,3)"},
        // Class II 250 V, 230 V appliance.
        OnceCase{"InsulationTwice", Insulation,
                 {kRight, kDown, kTest, kTest}, "EvRisoStart(0,1,2,1)"}),
    testsupport::CaseName());
// clang-format on

// ---- TEST where no test is -----------------------------------------------------------------

// TEST on an entry that opens a submenu starts nothing and the menu still
// listens; TEST on "230V Appliance" under "Class I 500V" starts 500 V class I.
TEST_F(MenusTest, TestOnASubmenuEntryStartsNothing) {
    arrange({true, 230, 230, 0});
    useSpies();
    screen->showVelmorRisoMenuWindow(spy.get());
    runFor(50);
    highlight("Class I 500V");
    tap("test");
    EXPECT_TRUE(spy->take().empty());
    EXPECT_TRUE(mainSpy->take().empty());
    auto* w = dynamic_cast<VelmorUiSingleTestMenu*>(screen->getWindow(0));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->getKeysEnabled());
    // Soft key 5 is the left arrow: into the submenu and out again.
    tap("right");
    tap("f5");
    EXPECT_EQ(highlighted(), "Class I 500V");
    highlight("Class I 500V/230V Appliance");
    tap("test");
    spy->take();
    EXPECT_EQ(spy->starts(), Strings{"EvRisoStart(0,2,1,1)"});
    EXPECT_EQ(mainSpy->take(), std::vector<int>{EvTestContinue::Id});
}

// A menu without a controller starts nothing; Esc still goes back.
TEST_F(MenusTest, WithoutAControllerNothingStarts) {
    arrange({false, 230, 230, 0});
    useSpies();
    screen->showVelmorFlashMenuWindow(nullptr);
    runFor(50);
    tap("test");
    tap("enter");
    EXPECT_TRUE(mainSpy->take().empty());
    tap("esc");
    EXPECT_EQ(mainSpy->take(), std::vector<int>{EvMoxUiBack::Id});
}

}  // namespace
}  // namespace quicktests

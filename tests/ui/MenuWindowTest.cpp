// The menu window: the menu it builds from a description (font, size,
// place, focus), driven by keys through the window manager (choices reach
// the deriving window, the global keys its controller, Esc at the top level
// as the pass keys say), and a reviewed reference image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/windows/MoxUiMenuWindow.h"

namespace {

using uitest::UiTest;
namespace K = MoxUiKeys;

constexpr int kEnd = -1;
constexpr uint16_t kOn = 0x8000;  // enabled
constexpr uint16_t kOff = 0;      // shown, not selectable

// A setup page: Language, Lead Null (a submenu: Set / Remove Lead Null),
// Quick Test Keys (disabled), Test Group Keys, Date/Time, About.
const PegMenuDescription kLeadNull[] = {{287, 21, kOn, nullptr}, {296, 22, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kSetup[] = {{292, 1, kOn, nullptr}, {293, 2, kOn, kLeadNull}, {295, 3, kOff, nullptr},
                                     {299, 4, kOn, nullptr}, {399, 5, kOn, nullptr},   {375, 6, kOn, nullptr},
                                     {kEnd, 0, 0, nullptr}};
// Three levels: the third keeps the kit's font.
const PegMenuDescription kThird[] = {{375, 31, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kSecond[] = {{287, 21, kOn, kThird}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kDeep[] = {{293, 2, kOn, kSecond}, {292, 1, kOn, nullptr}, {kEnd, 0, 0, nullptr}};

// A window built on the menu window, as the program's menu pages are: it
// keeps the ids of the buttons chosen.
class SetupPage : public MoxUiMenuWindow {
public:
    SetupPage(const PegMenuDescription* description, int passKeys, int x = 0, int y = 35)
        : MoxUiMenuWindow(MoxUiScreen::kRect280, FF_NONE) {
        createMenu(description, 0, passKeys, x, y);
    }
    ~SetupPage() override = default;
    int Message(const PegMessage& msg) override {
        // A click of button n is 128 + 16 n + 4.
        if (msg.wType >= 128 && (msg.wType & 15) == PSF_CLICKED) {
            chosen.push_back((msg.wType - 128) >> 4);
            return 0;
        }
        return MoxUiMenuWindow::Message(msg);
    }
    void keyHandler(const PegMessage& msg) override {
        keys.push_back(msg.iData);
        MoxUiMenuWindow::keyHandler(msg);
    }
    std::vector<int> chosen;
    std::vector<int> keys;  // that reached the window's key handler
};

// The height of one menu button in `font`, and the width a button's text needs.
int buttonHeight(int font) {
    return PegFontTable::Get(font)->uHeight + 6;
}
int buttonWidth(int textId, int font, bool submenu) {
    return PegFontTable::TextWidth(lookupUiText(textId), PegFontTable::Get(font)) + 8 + (submenu ? 14 : 0);
}

TEST_F(UiTest, AMenuWindowWithoutADescriptionHasNoMenu) {
    auto* w = new SetupPage(nullptr, 1);
    EXPECT_EQ(w->getMenu(), nullptr);
    EXPECT_EQ(w->First(), nullptr);
    screen->showPages(controller, {w});
    dispatch();
    EXPECT_EQ(w->getMenu(), nullptr);
    // Its keys are the window base's.
    pressKey(K::SoftKey2);
    EXPECT_EQ(w->getSoftKeyState(1), 1);
}

TEST_F(UiTest, TheMenuIsBuiltInTheMenuFontAtItsOffsetWithTheSizeItsButtonsNeed) {
    auto* w = new SetupPage(kSetup, 1, 0, 35);
    MoxUiMenu* menu = w->getMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->Parent(), w);
    EXPECT_EQ(menu->GetOwner(), w);
    EXPECT_NE(menu->Status() & PSF_ACCEPTS_FOCUS, 0);
    EXPECT_EQ(menu->getShortcutMode(), 0);
    EXPECT_EQ(menu->getPassKeys(), 1);
    // On a window at (0, 0): its top-left corner at (0, 35), exactly as
    // large as its six buttons in font 35 (no frame).
    int width = 40;
    for (const PegMenuDescription* d = kSetup; d->iTextId != kEnd; ++d)
        width = std::max(width, buttonWidth(d->iTextId, 35, d->pSubMenu != nullptr));
    const PegRect& r = menu->GetReal();
    EXPECT_EQ(r.wLeft, 0);
    EXPECT_EQ(r.wTop, 35);
    EXPECT_EQ(r.Width(), width);
    EXPECT_EQ(r.Height(), 6 * buttonHeight(35));
    for (int i = 0; i < 6; ++i) {
        PegMenuButton* b = menu->ButtonAt(i);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetFont(), 35) << i;
        EXPECT_EQ(b->GetReal().wTop, 35 + i * buttonHeight(35)) << i;
        EXPECT_EQ(b->GetReal().Height(), buttonHeight(35)) << i;
    }
    // The submenu's buttons too.
    PegMenu* sub = menu->ButtonAt(1)->SubMenu();
    ASSERT_NE(sub, nullptr);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sub->ButtonAt(i)->GetFont(), 35) << i;
    EXPECT_EQ(sub->MinimumRect().Height(), 2 * buttonHeight(35) + 2 * sub->FrameWidth());

    // Another offset, and a window placed elsewhere.
    auto* moved = new MoxUiMenuWindow(PegRect(10, 20, 289, 259), FF_NONE);
    moved->createMenu(kSetup, 0, 0, 5, 7);
    EXPECT_EQ(moved->getMenu()->GetReal().wLeft, 15);
    EXPECT_EQ(moved->getMenu()->GetReal().wTop, 27);
    EXPECT_EQ(moved->getMenu()->getPassKeys(), 0);
    // Pass keys 3 count as on.
    moved->createMenu(kSetup, 0, 3, 0, 0);
    EXPECT_EQ(moved->getMenu()->getPassKeys(), 1);
    EXPECT_EQ(moved->ChildCount(), 1);  // the second menu replaced the first
    delete moved;
    delete w;
}

TEST_F(UiTest, ASubmenuTwoLevelsDownKeepsTheKitsFont) {
    auto* w = new SetupPage(kDeep, 1);
    PegMenu* second = w->getMenu()->ButtonAt(0)->SubMenu();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->ButtonAt(0)->GetFont(), 35);
    PegMenu* third = second->ButtonAt(0)->SubMenu();
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third->ButtonAt(0)->GetFont(), 35);
    delete w;
}

// ---- keys ---------------------------------------------------------------------

struct MenuKeyCase {
    const char* name;
    int passKeys;
    std::vector<int> keys;
    std::vector<int> chosen;  // button ids the window got
    std::vector<int> screen;  // events to the window manager's controller
    std::vector<int> power;   // events to the power-button controller
    int highlighted;          // id of the highlighted button after the keys (0: none)
};

void PrintTo(const MenuKeyCase& c, std::ostream* os) {
    *os << c.name;
}

const MenuKeyCase kMenuKeys[] = {
    {"EnterChoosesTheFirst", 1, {K::Enter}, {1}, {}, {}, 1},
    {"DownSkipsTheDisabledItem", 1, {K::Down, K::Down, K::Enter}, {4}, {}, {}, 4},
    {"UpStopsAtTheTop", 1, {K::Up, K::Up, K::Enter}, {1}, {}, {}, 1},
    {"DownStopsAtTheBottom", 1, {K::Down, K::Down, K::Down, K::Down, K::Down, K::Down, K::Enter}, {6}, {}, {}, 6},
    {"RightEntersTheSubmenu", 1, {K::Down, K::Right, K::Down, K::Enter}, {22}, {}, {}, 22},
    {"EnterOnASubmenuItemEntersIt", 1, {K::Down, K::Enter, K::Enter}, {21}, {}, {}, 21},
    {"EscLeavesTheSubmenuOnly", 1, {K::Down, K::Right, K::Esc}, {}, {}, {}, 2},
    {"LeftLeavesTheSubmenuOnly", 0, {K::Down, K::Right, K::Left}, {}, {}, {}, 2},
    {"EscAtTheTopWithPassKeysGoesToTheController", 1, {K::Esc}, {}, {EvMoxUiBack::Id}, {}, 1},
    {"EscAtTheTopWithoutPassKeysGoesNowhere", 0, {K::Down, K::Esc}, {}, {}, {}, 2},
    {"TestGoesToTheController",
     1,
     {K::TestPressed, K::TestReleased},
     {},
     {EvMoxUiTestOn::Id, EvMoxUiTestOff::Id},
     {},
     1},
    {"HomeGoesToTheController", 0, {K::Down, K::Home}, {}, {EvMoxUiMainMenu::Id}, {}, 2},
    {"QuickTestGoesToTheController", 1, {K::QuickTest}, {}, {EvMoxQuickTest::Id}, {}, 1},
    {"PowerGoesToThePowerButton", 1, {K::Power}, {}, {}, {EvMoxPowerButtonOff::Id}, 1},
    {"HotKeyLetterGoesToTheController", 1, {int('c')}, {}, {EvMoxUiRISOMenu::Id}, {}, 1},
    {"SoftKeyChoosesNothing", 1, {K::SoftKey1}, {}, {}, {}, 1},
};

class MenuWindowKeyTest : public UiTest, public ::testing::WithParamInterface<MenuKeyCase> {};

TEST_P(MenuWindowKeyTest, ReachesTheMenuTheWindowOrTheControllers) {
    const MenuKeyCase& c = GetParam();
    useFamily(2);
    KeypadAccess::enableKeypadInterrupt(true);
    auto* w = new SetupPage(kSetup, c.passKeys);
    screen->showPages(controller, {w});
    dispatch();
    // The shown page's menu has the focus.
    EXPECT_EQ(pm->GetCurrentThing(), w->getMenu());
    for (int key : c.keys) pressKey(key);
    EXPECT_EQ(w->chosen, c.chosen);
    EXPECT_EQ(controller->take(), c.screen);
    EXPECT_EQ(powerButton->take(), c.power);
    PegMenuButton* b = w->getMenu()->getSelectedButton();
    EXPECT_EQ(b != nullptr ? b->Id() : 0, c.highlighted);
    // A soft key only flips the window's record of it.
    EXPECT_EQ(w->getSoftKeyState(0), c.keys.back() == K::SoftKey1 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuWindowKeyTest, ::testing::ValuesIn(kMenuKeys),
                         [](const ::testing::TestParamInfo<MenuKeyCase>& i) { return std::string(i.param.name); });

TEST_F(UiTest, EscAndLeftAtTheTopReachTheWindowAsTheyAreOrAsUp) {
    struct Case {
        int passKeys;
        int key;
        int atWindow;
    };
    for (const Case& c :
         {Case{1, K::Esc, K::Esc}, Case{1, K::Left, K::Left}, Case{0, K::Esc, K::Up}, Case{0, K::Left, K::Up}}) {
        SCOPED_TRACE(std::to_string(c.passKeys) + " " + std::to_string(c.key));
        auto* w = new SetupPage(kSetup, c.passKeys);
        screen->showPages(controller, {w});
        dispatch();
        pressKey(c.key);
        EXPECT_EQ(w->keys, std::vector<int>{c.atWindow});
        // Only Esc as it is means something to the window manager.
        EXPECT_EQ(controller->take(), c.atWindow == K::Esc ? std::vector<int>{EvMoxUiBack::Id} : std::vector<int>{});
    }
}

// ---- what shows -------------------------------------------------------------------

TEST_F(UiTest, ReferenceImageOfAMenuWindowWithItsSubmenuOpen) {
    auto* w = new SetupPage(kSetup, 1);
    w->setTabTextId(298);  // "Setup"
    w->setSoftKeyLabels(304, 304, 304, 304, 1004);
    screen->showPages(controller, {w});
    dispatch();
    pressKey(K::Down);
    pressKey(K::Right);
    dispatch();
    expectMatchesReference("menu_window", PegRect(0, 0, 319, 239));
    // Left open: the kit's run-down at the end destroys the open submenu (a
    // top-level thing) before the window whose button owns it, once.
    ASSERT_TRUE(w->getMenu()->ButtonAt(1)->SubMenuOpen());
}

}  // namespace

// The program's menu on the kit's memory screen, driven by keys: the
// highlight, the click signals and keys it hands to its owning window and the
// window manager, the focus, descriptions it must survive, and its picture
// (tests/ui/reference; MOX_GUI_UPDATE_REFS=1 rewrites it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MoxIdentification.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "ui/MoxLanguageTables.h"
#include "ui/widgets/MoxUiMenu.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace menuwidgettest {
namespace {

constexpr int kEnd = -1;  // end of a description, as the program writes it
constexpr uint16_t kOn = AF_ENABLED;
constexpr uint16_t kOff = 0;  // shown, not selectable

// The program's English texts of the menus below; the ids the program's table
// does not carry yet get the same English text here.
struct MenuText {
    int id;
    const PEGCHAR* text;
};
constexpr MenuText kMenuTexts[] = {
    {0, u"110V Appliance"},  {1, u"230V Appliance"},   {159, u"Differential Leakage"}, {160, u"Substitute Leakage"},
    {161, u"Touch Current"}, {216, u"Class I 110V"},   {217, u"Class I 230V"},         {219, u"Class II 110V"},
    {220, u"Class II 230V"}, {224, u"Flash 1500 Vac"}, {225, u"Flash 3000 Vac"},
};
constexpr int kLongTextId = 1023;

const PEGCHAR* english[PegTextTable::kTexts] = {};
const PegLanguageTable tables[PegTextTable::kLanguages] = {english, nullptr, nullptr, nullptr, nullptr, nullptr};
std::u16string longText;

void installTexts() {
    PegLanguageTable program = MoxLanguageTables::tables()[0];
    for (int i = 0; i < PegTextTable::kTexts; ++i) english[i] = program != nullptr ? program[i] : nullptr;
    for (const MenuText& t : kMenuTexts)
        if (english[t.id] == nullptr) english[t.id] = t.text;
    // Wider than a 16-bit coordinate can hold in any font.
    longText.assign(5000, u'W');
    if (english[kLongTextId] == nullptr) english[kLongTextId] = longText.c_str();
    PegTextTable::Install(tables, 0);
}

// The leakage menu of an instrument with both test sockets, touch current
// switched off to show a disabled item.
const PegMenuDescription kSubstitute[] = {{219, 15, kOn, nullptr},
                                          {220, 13, kOn, nullptr},
                                          {216, 12, kOn, nullptr},
                                          {217, 10, kOn, nullptr},
                                          {kEnd, 0, 0, nullptr}};
const PegMenuDescription kTouch[] = {{219, 9, kOn, nullptr}, {220, 7, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kDifferential[] = {{219, 6, kOn, nullptr},
                                            {220, 4, kOn, nullptr},
                                            {216, 3, kOn, nullptr},
                                            {217, 1, kOn, nullptr},
                                            {kEnd, 0, 0, nullptr}};
const PegMenuDescription kLeakage[] = {
    {160, 0, kOn, kSubstitute}, {161, 0, kOff, kTouch}, {159, 0, kOn, kDifferential}, {kEnd, 0, 0, nullptr}};

// A flat menu: 1, 2 (disabled), 3, 4.
const PegMenuDescription kFlat[] = {
    {1, 1, kOn, nullptr}, {0, 2, kOff, nullptr}, {225, 3, kOn, nullptr}, {224, 4, kOn, nullptr}, {kEnd, 0, 0, nullptr}};

// Items with a submenu whose first entry is disabled, one whose entries all
// are, and one without a submenu.
const PegMenuDescription kFirstOff[] = {{1, 21, kOff, nullptr}, {0, 22, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kAllOff[] = {{1, 31, kOff, nullptr}, {0, 32, kOff, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kMixed[] = {
    {225, 0, kOn, kFirstOff}, {224, 0, kOn, kAllOff}, {159, 5, kOn, nullptr}, {kEnd, 0, 0, nullptr}};

// The window manager (outer) holding a page window that owns the menu, as a
// menu window builds it: font 35 on two levels, sized to its buttons at an
// offset, taking the focus.
class MenuTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        installTexts();
        manager = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
        window = new RecordingWindow(PegRect(0, 0, 279, 239), FF_NONE);
        manager->Add(window, false);
        pm->Add(manager, false);
    }
    void TearDown() override {
        if (manager != nullptr) pm->Destroy(manager);
        GuiFixture::TearDown();
    }

    MoxUiMenu* makeMenu(const PegMenuDescription* description, int passKeys = 1, int x = 0, int y = 35) {
        auto* m = new MoxUiMenu(description, 0, 0, passKeys);
        m->SetOwner(window);
        for (PegThing* t = m->First(); t != nullptr; t = t->Next()) {
            t->SetFont(35);
            if (PegMenu* sub = static_cast<PegMenuButton*>(t)->SubMenu())
                for (PegThing* s = sub->First(); s != nullptr; s = s->Next()) s->SetFont(35);
        }
        PegRect min = m->MinimumRect();
        PegRect at(window->GetReal().wLeft + x, window->GetReal().wTop + y, 0, 0);
        at.wRight = static_cast<int16_t>(at.wLeft + min.Width() - 1);
        at.wBottom = static_cast<int16_t>(at.wTop + min.Height() - 1);
        m->Resize(at);
        m->Layout();
        m->AddStatus(PSF_ACCEPTS_FOCUS);
        window->Add(m);
        pm->SetFocus(m);
        window->records.clear();
        manager->records.clear();
        return m;
    }
    void keys(std::initializer_list<int> codes) {
        for (int k : codes) pressKey(k);
        dispatch();
    }
    static int selectedId(const MoxUiMenu* m) {
        PegMenuButton* b = m->getSelectedButton();
        return b != nullptr ? b->Id() : -1;
    }
    int clicks(const RecordingWindow* w) const {
        int n = 0;
        for (const auto& r : w->records) n += r.type >= FIRST_SIGNAL && (r.type & 0xf) == PSF_CLICKED;
        return n;
    }
    int keysSeen(const RecordingWindow* w) const { return w->count(PM_KEY); }
    // Pixels of `colour` on the displayed frame inside `r`.
    int pixels(const PegRect& r, PegColorValue colour) const {
        int n = 0;
        for (int y = r.wTop; y <= r.wBottom; ++y)
            for (int x = r.wLeft; x <= r.wRight; ++x) n += screen->DisplayedPixel(x, y) == colour;
        return n;
    }

    RecordingWindow* manager = nullptr;
    RecordingWindow* window = nullptr;
};

TEST_F(MenuTest, UpAndDownMoveOverDisabledItemsAndStopAtTheEnds) {
    MoxUiMenu* m = makeMenu(kFlat);
    ASSERT_EQ(selectedId(m), 1);
    struct Step {
        int key;
        int selected;
    };
    // The menu keeps Up and Down at its ends: it does not wrap round.
    const Step steps[] = {{PK_LNDN, 3}, {PK_LNDN, 4}, {PK_LNDN, 4}, {PK_LNUP, 3}, {PK_LNUP, 1}, {PK_LNUP, 1}};
    for (const Step& s : steps) {
        keys({s.key});
        EXPECT_EQ(selectedId(m), s.selected) << "after key " << s.key;
    }
    EXPECT_EQ(keysSeen(window), 0);  // the menu used every one
    EXPECT_EQ(clicks(window), 0);
}

TEST_F(MenuTest, EnterSendsTheHighlightedItemsClickSignalToTheOwningWindow) {
    MoxUiMenu* m = makeMenu(kFlat);
    keys({PK_LNDN, PK_CR});
    EXPECT_EQ(selectedId(m), 3);
    EXPECT_TRUE(window->saw(SignalType(3, PSF_CLICKED), 3));
    EXPECT_EQ(clicks(window), 1);
    keys({PK_LNDN, PK_CR});
    EXPECT_TRUE(window->saw(SignalType(4, PSF_CLICKED), 4));
    EXPECT_EQ(SignalType(4, PSF_CLICKED), 128 + 16 * 4 + 4);
    EXPECT_EQ(clicks(window), 2);
    EXPECT_EQ(keysSeen(window), 0);
}

TEST_F(MenuTest, RightAndEnterEnterASubmenuAndItsItemsClick) {
    MoxUiMenu* m = makeMenu(kLeakage);
    PegMenuButton* substitute = m->ButtonAt(0);
    ASSERT_EQ(substitute->TextId(), 160);
    keys({PK_RIGHT});
    ASSERT_TRUE(substitute->SubMenuOpen());
    // The open submenu is searched first.
    EXPECT_EQ(selectedId(m), 15);
    EXPECT_FALSE(substitute->IsHighlighted());
    keys({PK_LNDN, PK_LNDN, PK_CR});
    EXPECT_TRUE(window->saw(SignalType(12, PSF_CLICKED), 12));
    EXPECT_EQ(clicks(window), 1);
    keys({PK_RIGHT});  // no submenu below: nothing
    EXPECT_EQ(selectedId(m), 12);

    // Enter on an item with a submenu (id 0) opens it and sends nothing.
    keys({PK_ESC, PK_LNDN});  // over the disabled touch-current item
    PegMenuButton* differential = m->ButtonAt(2);
    ASSERT_EQ(selectedId(m), 0);
    ASSERT_TRUE(differential->IsHighlighted());
    keys({PK_CR});
    EXPECT_TRUE(differential->SubMenuOpen());
    EXPECT_EQ(selectedId(m), 6);
    EXPECT_EQ(clicks(window), 1);
    EXPECT_EQ(keysSeen(window), 0);
}

TEST_F(MenuTest, EscAndLeftCloseTheSubmenuAndLeaveTheHighlightOnItsItem) {
    for (int key : {PK_ESC, PK_LEFT}) {
        SCOPED_TRACE(key);
        MoxUiMenu* m = makeMenu(kLeakage);
        PegMenuButton* substitute = m->ButtonAt(0);
        keys({PK_RIGHT, PK_LNDN, key});
        EXPECT_FALSE(substitute->SubMenuOpen());
        EXPECT_TRUE(substitute->IsHighlighted());
        EXPECT_EQ(m->getSelectedButton(), substitute);
        EXPECT_EQ(keysSeen(window), 0);
        // The submenu's old highlight is not kept: it opens on its first item.
        keys({PK_RIGHT});
        EXPECT_EQ(selectedId(m), 15);
        pm->Destroy(m);
    }
}

TEST_F(MenuTest, ASubmenuIsEnteredOnItsFirstSelectableItemOrNotAtAll) {
    MoxUiMenu* m = makeMenu(kMixed);
    keys({PK_RIGHT});
    EXPECT_EQ(selectedId(m), 22);
    keys({PK_ESC, PK_LNDN});
    PegMenuButton* allOff = m->ButtonAt(1);
    ASSERT_TRUE(allOff->IsHighlighted());
    // Nothing to choose in it: it does not stay open.
    keys({PK_RIGHT});
    EXPECT_FALSE(allOff->SubMenuOpen());
    EXPECT_TRUE(allOff->IsHighlighted());
    keys({PK_LNDN, PK_RIGHT});  // an item without a submenu: Right goes on to the window
    EXPECT_EQ(selectedId(m), 5);
    EXPECT_EQ(pm->First(), manager);  // no submenu left on the screen
    EXPECT_EQ(clicks(window), 0);
}

struct TopLevelCase {
    int passKeys;
    int key;
    int ownerGets;
};

TEST_F(MenuTest, AtTheTopLevelEscAndLeftGoToTheOwnerAsTheyAreOrAsUp) {
    const TopLevelCase cases[] = {
        {1, PK_ESC, PK_ESC}, {1, PK_LEFT, PK_LEFT}, {3, PK_ESC, PK_ESC}, {0, PK_ESC, PK_LNUP}, {0, PK_LEFT, PK_LNUP},
    };
    for (const TopLevelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pass keys " << c.passKeys << ", key " << c.key);
        MoxUiMenu* m = makeMenu(kLeakage, c.passKeys);
        EXPECT_EQ(m->getPassKeys(), c.passKeys != 0 ? 1 : 0);
        keys({PK_LNDN, PK_LNDN, PK_RIGHT, c.key, c.key});  // out of the submenu, then the top level
        EXPECT_EQ(keysSeen(window), 1);
        EXPECT_TRUE(window->saw(PM_KEY, static_cast<int16_t>(c.ownerGets)));
        EXPECT_EQ(selectedId(m), 0);  // still on "Differential Leakage"
        EXPECT_TRUE(m->ButtonAt(2)->IsHighlighted());
        pm->Destroy(m);
    }
}

// Right goes to the owner only from a top-level item that opens nothing, and
// only from a menu that passes keys; an item with a submenu opens it (or
// keeps the highlight when nothing in it can be chosen), and inside a
// submenu Right never leaves the menu.
struct RightCase {
    const char* name;
    const PegMenuDescription* menu;
    int passKeys;
    std::vector<int> before;  // keys that put the highlight in place
    bool ownerGetsRight;
    int selected;     // the highlighted item's id afterwards
    int openSubmenu;  // the top-level item whose submenu is open, or -1
};

TEST_F(MenuTest, RightAtTheTopLevelGoesToTheOwnerOnlyFromAnItemThatOpensNothing) {
    const RightCase cases[] = {
        {"flat, passing keys", kFlat, 1, {}, true, 1, -1},
        {"flat, keeping keys", kFlat, 0, {}, false, 1, -1},
        {"item without a submenu", kMixed, 1, {PK_LNDN, PK_LNDN}, true, 5, -1},
        {"item without a submenu, keeping keys", kMixed, 0, {PK_LNDN, PK_LNDN}, false, 5, -1},
        {"item with a submenu", kMixed, 1, {}, false, 22, 0},
        {"item whose submenu has nothing to choose", kMixed, 1, {PK_LNDN}, false, 0, -1},
        {"inside a submenu", kLeakage, 1, {PK_RIGHT, PK_LNDN}, false, 13, 0},
    };
    for (const RightCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoxUiMenu* m = makeMenu(c.menu, c.passKeys);
        for (int key : c.before) keys({key});
        window->records.clear();
        keys({PK_RIGHT});
        EXPECT_EQ(window->saw(PM_KEY, static_cast<int16_t>(PK_RIGHT)), c.ownerGetsRight);
        EXPECT_EQ(keysSeen(window), c.ownerGetsRight ? 1 : 0);
        EXPECT_EQ(selectedId(m), c.selected);
        for (int i = 0; i < m->ChildCount(); ++i) {
            EXPECT_EQ(m->ButtonAt(i)->SubMenuOpen(), i == c.openSubmenu) << "item " << i;
        }
        EXPECT_EQ(clicks(window), 0);
        pm->Destroy(m);
    }
}

TEST_F(MenuTest, GlobalKeysReachTheWindowManagerAndLeaveTheMenuAsItIs) {
    MoxUiMenu* m = makeMenu(kLeakage);
    keys({PK_RIGHT, PK_LNDN});  // inside a submenu
    ASSERT_EQ(selectedId(m), 13);
    // TEST pressed and released, the five soft keys, home, quick test, power.
    const int global[] = {651, 652, 654, 655, 656, 657, 658, 660, 659, 661};
    for (int key : global) {
        SCOPED_TRACE(key);
        window->records.clear();
        manager->records.clear();
        keys({key});
        EXPECT_EQ(window->count(PM_KEY), 1);
        EXPECT_TRUE(window->saw(PM_KEY, static_cast<int16_t>(key)));
        EXPECT_TRUE(manager->saw(PM_KEY, static_cast<int16_t>(key)));
        EXPECT_EQ(selectedId(m), 13);
        EXPECT_TRUE(m->ButtonAt(0)->SubMenuOpen());
    }
    EXPECT_EQ(clicks(window), 0);
}

class MenuHotKeyTest : public MenuTest, public ::testing::WithParamInterface<int> {};

TEST_P(MenuHotKeyTest, LetterHotKeysReachTheWindowManager) {
    const int family = GetParam();
    MoxIdentification& id = MoxIdentification::getInstance();
    ASSERT_EQ(id.setModelVariant(family == 2 ? "Halvet" : "Quorin"), 0);
    ASSERT_EQ(id.createModelCapabilities(), 0);
    ASSERT_EQ(id.getFamily(), family);
    MoxUiMenu* m = makeMenu(kFlat);
    keys({PK_LNDN});
    for (int key : {'.', 'b', 'c', 'i', 'm', 'p', 'r', 'w', 'y', 'z'}) {
        SCOPED_TRACE(static_cast<char>(key));
        manager->records.clear();
        keys({key});
        EXPECT_TRUE(manager->saw(PM_KEY, static_cast<int16_t>(key)));
        EXPECT_EQ(selectedId(m), 3);
    }
    EXPECT_EQ(clicks(window), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, MenuHotKeyTest, ::testing::Values(2, 3),
                         [](const auto& info) { return info.param == 2 ? "Smaller" : "Larger"; });

TEST_F(MenuTest, AMenuWithoutTheFocusShowsNoHighlightAndGetsOneBack) {
    MoxUiMenu* m = makeMenu(kLeakage);
    auto* other = new PegPrompt(PegRect(0, 0, 100, 20), 123);
    window->Add(other);
    keys({PK_RIGHT});
    ASSERT_TRUE(m->ButtonAt(0)->SubMenuOpen());
    PegRect area = m->GetReal() | m->ButtonAt(0)->SubMenu()->GetReal();
    EXPECT_GT(pixels(area, BLUE), 0);

    pm->SetFocus(other);
    EXPECT_EQ(m->getSelectedButton(), nullptr);
    EXPECT_FALSE(m->ButtonAt(0)->SubMenuOpen());
    EXPECT_EQ(pixels(area, BLUE), 0);  // the highlight colour is gone from the screen
    keys({PK_LNDN});                   // the prompt's key, not the menu's
    EXPECT_EQ(m->getSelectedButton(), nullptr);

    pm->SetFocus(m);
    EXPECT_EQ(selectedId(m), 0);
    EXPECT_TRUE(m->ButtonAt(0)->IsHighlighted());
    keys({PK_RIGHT});
    EXPECT_EQ(selectedId(m), 15);
}

TEST_F(MenuTest, DestroyingTheWindowTakesAnOpenSubmenuOffTheScreen) {
    MoxUiMenu* m = makeMenu(kLeakage);
    keys({PK_RIGHT});
    PegMenu* sub = m->ButtonAt(0)->SubMenu();
    ASSERT_EQ(sub->Parent(), pm);
    pm->Destroy(manager);
    manager = nullptr;
    EXPECT_EQ(pm->First(), nullptr);
    keys({PK_LNDN, PK_CR, PK_ESC});  // nobody has the focus: dropped
    pm->Redraw();
}

struct BadCase {
    const char* name;
    const PegMenuDescription* description;
    int buttons;
    int selected;  // -1: none
};

const PegMenuDescription kOnlyEnd[] = {{kEnd, 0, 0, nullptr}};
const PegMenuDescription kKitEnd[] = {{1, 1, kOn, nullptr}, {PEG_MENU_END, 0, 0, nullptr}};
const PegMenuDescription kAllDisabled[] = {{1, 1, kOff, nullptr}, {0, 2, kOff, nullptr}, {kEnd, 0, 0, nullptr}};
// Ids past the table, far past it and below the kit's own texts: no text.
const PegMenuDescription kOutOfRange[] = {
    {1024, 1, kOn, nullptr}, {30000, 2, kOn, nullptr}, {-300, 3, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kEmptySub[] = {{kEnd, 0, 0, nullptr}};
const PegMenuDescription kWithEmptySub[] = {{1, 0, kOn, kEmptySub}, {0, 2, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kLong[] = {{kLongTextId, 1, kOn, nullptr}, {0, 2, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
// A submenu that leads back to its own menu.
extern const PegMenuDescription kLoop[];
const PegMenuDescription kLoop[] = {{1, 0, kOn, kLoop}, {0, 2, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
// More entries than a menu takes.
std::vector<PegMenuDescription> manyEntries() {
    std::vector<PegMenuDescription> v;
    for (int i = 0; i < 40; ++i) v.push_back({1, static_cast<uint16_t>(i + 1), kOn, nullptr});
    v.push_back({kEnd, 0, 0, nullptr});
    return v;
}
const std::vector<PegMenuDescription> kMany = manyEntries();

TEST_F(MenuTest, BadDescriptionsGiveAUsableMenuAndKeysStillReachTheOwner) {
    const BadCase cases[] = {
        {"null", nullptr, 0, -1},
        {"only the end", kOnlyEnd, 0, -1},
        {"kit's end mark", kKitEnd, 1, 1},
        {"all disabled", kAllDisabled, 2, -1},
        {"text ids out of range", kOutOfRange, 3, 1},
        {"empty submenu", kWithEmptySub, 2, 0},
        {"over-long text", kLong, 2, 1},
        {"submenu loop", kLoop, 2, 0},
        {"too many entries", kMany.data(), MoxUiMenuEntries::kMaxEntries, 1},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoxUiMenu* m = makeMenu(c.description);
        EXPECT_EQ(m->ChildCount(), c.buttons);
        EXPECT_EQ(selectedId(m), c.selected);
        EXPECT_FALSE(m->GetReal().IsEmpty());
        EXPECT_TRUE(window->GetReal().Contains(m->GetReal().wLeft, m->GetReal().wTop));
        window->Redraw();
        // Esc at its top level reaches the window whenever an item is
        // highlighted; with nothing to highlight the menu keeps it.
        keys({PK_LNDN, PK_RIGHT, PK_RIGHT, PK_RIGHT, PK_RIGHT, PK_RIGHT, PK_CR, PK_LNUP});
        for (int i = 0; i < 6; ++i) keys({PK_ESC});
        EXPECT_EQ(window->saw(PM_KEY, PK_ESC), c.selected != -1);
        EXPECT_EQ(pm->First(), manager);  // no submenu left open
        pm->Destroy(m);
    }
}

// With no item highlighted Esc, Left and Right do nothing, whether the menu
// passes keys or not; the global keys still reach the window.
TEST_F(MenuTest, WithNothingHighlightedEscLeftAndRightDoNothing) {
    struct Case {
        const char* name;
        const PegMenuDescription* menu;
        int passKeys;
    };
    const Case cases[] = {{"all disabled, passing keys", kAllDisabled, 1},
                          {"all disabled, keeping keys", kAllDisabled, 0},
                          {"no items, passing keys", kOnlyEnd, 1},
                          {"no items, keeping keys", kOnlyEnd, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoxUiMenu* m = makeMenu(c.menu, c.passKeys);
        ASSERT_EQ(selectedId(m), -1);
        window->records.clear();
        keys({PK_ESC, PK_LEFT, PK_RIGHT});
        EXPECT_EQ(keysSeen(window), 0);
        keys({660});  // home
        EXPECT_EQ(keysSeen(window), 1);
        pm->Destroy(m);
    }
}

TEST_F(MenuTest, AMenuWithNoWindowDropsTheKeysItWouldHandOn) {
    MoxUiMenu m(kLeakage, 0, 0, 0);
    EXPECT_EQ(m.GetOwner(), nullptr);
    for (int key : {27, 608, 609, 607, 13, 609, 651, 659, 661, int{'c'}})
        EXPECT_EQ(m.Message(PegMessage::Key(key, 0, &m)), 0) << key;
    // Down moved to "Differential Leakage" (touch current is off); a menu
    // that is not shown opens no submenu.
    EXPECT_EQ(selectedId(&m), 0);
    EXPECT_TRUE(m.ButtonAt(2)->IsHighlighted());
    EXPECT_FALSE(m.ButtonAt(2)->SubMenuOpen());
    EXPECT_EQ(pm->First(), manager);
}

TEST_F(MenuTest, TextIdsOutOfRangeShowNoTextAndSubmenusBelowTheLastLevelAreCutOff) {
    MoxUiMenu* m = makeMenu(kOutOfRange);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->ButtonAt(i)->TextLength(), 0) << i;
    pm->Destroy(m);

    m = makeMenu(kLoop);
    int levels = 1;
    for (PegMenuButton* b = m->ButtonAt(0); b != nullptr && b->SubMenu() != nullptr; b = b->SubMenu()->ButtonAt(0))
        ++levels;
    EXPECT_EQ(levels, MoxUiMenuEntries::kMaxDepth);
    EXPECT_EQ(m->ButtonAt(1)->Id(), 2);
    pm->Destroy(m);

    m = makeMenu(kWithEmptySub);
    EXPECT_EQ(m->ButtonAt(0)->SubMenu(), nullptr);  // nothing to open: a plain item
}

TEST_F(MenuTest, ALeakageMenuWithAnOpenSubmenuLooksAsReviewed) {
    window->SetColor(PCI_NORMAL, WHITE);
    MoxUiMenu* m = makeMenu(kLeakage, 0, 0, 35);
    keys({PK_RIGHT, PK_LNDN});
    ASSERT_EQ(selectedId(m), 13);
    pm->Redraw();
    expectMatchesReference("menu_leakage", PegRect(0, 0, 279, 239));
}

}  // namespace
}  // namespace menuwidgettest

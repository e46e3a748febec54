// The window manager: the show pattern and the notebook's ownership of the
// page windows, the soft-key panel and the page width, the key path and the
// global keys, the windows of the start-up, the pop-up, the dialogs and the
// blank window, the lock shared with the kit's message loop, and two
// reviewed reference images.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "core/MoxUiLinks.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegTextButton.h"
#include "platform/gui/PegTextTable.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "storage/MoxEventLog.h"
#include "tests/support/Command.h"
#include "tests/ui/UiFixture.h"
#include "ui/MoxLanguageTables.h"
#include "ui/screen/MoxUiBlankWindow.h"
#include "ui/screen/MoxUiDialogBox.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/windows/MoxUiMessageWindow.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace moxuiscreentest {
namespace {

using uitest::UiTest;
namespace K = MoxUiKeys;

std::u16string text(const PEGCHAR* t) {
    return t != nullptr ? std::u16string(t) : std::u16string();
}

// A page window that logs the keys its handler sees, passes them on to the
// window base, and on 'o' opens another window from inside its handler.
class LoggingWindow : public MoxUiWindow {
public:
    explicit LoggingWindow(std::vector<std::string>* log, int16_t tab = kNoText)
        : MoxUiWindow(MoxUiScreen::kRect280, FF_NONE), log_(log) {
        setTabTextId(tab);
    }
    ~LoggingWindow() override = default;
    void keyHandler(const PegMessage& msg) override {
        if (log_ != nullptr) log_->push_back("window " + std::to_string(msg.iData));
        keys.push_back(msg.iData);
        if (msg.iData == 'o') {
            getScreen()->showNullWindow(getController());
            return;
        }
        MoxUiWindow::keyHandler(msg);
    }
    std::vector<int> keys;

private:
    std::vector<std::string>* log_;
};

// A widget that takes the focus, logs the keys it sees and passes them to its parent.
class LoggingWidget : public PegThing {
public:
    LoggingWidget(const PegRect& r, std::vector<std::string>* log) : PegThing(r), log_(log) {}
    int Message(const PegMessage& msg) override {
        if (msg.wType == PM_KEY) log_->push_back("widget " + std::to_string(msg.iData));
        return PegThing::Message(msg);
    }

private:
    std::vector<std::string>* log_;
};

// ---- the show pattern ------------------------------------------------------

TEST_F(UiTest, EachShowCallLeavesExactlyItsPagesAndTheNotebookDestroysTheOldWindows) {
    useFamily(3);
    struct Step {
        const char* name;
        std::function<void()> show;
        int pages;
    };
    const Step steps[] = {
        {"smaller family's home", [&] { screen->showTesskaHomeWindows(controller, nullptr, 0, 1, 1); }, 2},
        {"larger family's home", [&] { screen->showVelmorHomeWindows(controller, 0, 0, true, 3, false); }, 4},
        {"null window", [&] { screen->showNullWindow(controller); }, 1},
        {"larger family's home again", [&] { screen->showVelmorHomeWindows(controller, 0, 0, true, 0, false); }, 4},
        {"system stop", [&] { screen->showSystemStopMessage(nullptr, 123, getErrorTextId(118)); }, 1},
    };
    for (const Step& s : steps) {
        s.show();
        dispatch();
        SCOPED_TRACE(s.name);
        EXPECT_EQ(screen->getPageCount(), s.pages);
        EXPECT_EQ(screen->getNotebook()->PageCount(), s.pages);
        // No window outlives its page.
        EXPECT_EQ(MoxUiWindow::liveCount(), s.pages);
        for (int k = 0; k < MoxUiScreen::kMaxWindows; ++k) {
            MoxUiWindow* w = screen->getWindow(k);
            EXPECT_EQ(w != nullptr, k < s.pages) << k;
            if (w != nullptr) {
                EXPECT_EQ(screen->getNotebook()->GetPageClient(k), w);
                EXPECT_EQ(w->getScreen(), screen);
            }
        }
    }
    // The home pages' first page is "Home"; the page asked for is current.
    screen->showVelmorHomeWindows(controller, 0, 0, true, 2, false);
    EXPECT_EQ(screen->getCurrentIndex(), 2);
    EXPECT_EQ(screen->getWindow(0)->getTabTextId(), 140);
    EXPECT_EQ(screen->getWindow(0)->getController(), controller);
    EXPECT_EQ(screen->getCurrentWindow(), screen->getWindow(2));
}

TEST_F(UiTest, AWindowThatOpensAnotherFromItsOwnHandlerGoesRightAfterIt) {
    auto* w = new LoggingWindow(nullptr);
    screen->showPages(controller, {w});
    dispatch();
    ASSERT_EQ(MoxUiWindow::liveCount(), 1);
    PegKit::Post(PegMessage::Key('o'));
    PegMessage key;
    ASSERT_TRUE(PegKit::Queue()->TryPop(&key));
    ASSERT_TRUE(pm->Dispatch(key));
    // The new page is shown and the old window is no page any more; it is
    // deleted by the message that follows its handler.
    EXPECT_NE(screen->getCurrentWindow(), w);
    EXPECT_EQ(screen->getNotebook()->GetPageClient(0), screen->getCurrentWindow());
    EXPECT_EQ(MoxUiWindow::liveCount(), 2);
    dispatch();
    EXPECT_EQ(MoxUiWindow::liveCount(), 1);
}

TEST_F(UiTest, TheWindowSlotsAndCountsIgnoreWhatIsOutOfRange) {
    screen->showNullWindow(controller);
    EXPECT_EQ(screen->getWindow(10), nullptr);
    EXPECT_EQ(screen->getWindow(-1), nullptr);
    auto* spare = new LoggingWindow(nullptr);
    screen->setWindow(10, spare);
    for (int k = 0; k < MoxUiScreen::kMaxWindows; ++k) EXPECT_NE(screen->getWindow(k), spare);
    screen->setWindowCount(10);
    EXPECT_EQ(screen->getWindowCount(), 1);
    screen->setCurrentIndex(1);
    EXPECT_EQ(screen->getCurrentIndex(), 0);
    screen->setController(nullptr);
    EXPECT_EQ(screen->getController(), controller);
    delete spare;
    // One window twice in a list is refused and goes once (under the
    // sanitizer a second delete would show); the pages stay.
    MoxUiWindow* shown = screen->getCurrentWindow();
    auto* twice = new LoggingWindow(nullptr);
    screen->showPages(controller, {twice, twice});
    EXPECT_EQ(screen->getCurrentWindow(), shown);
    EXPECT_EQ(screen->getWindowCount(), 1);
    EXPECT_EQ(screen->getCurrentWindow()->getSoftKeyState(7), 0);
    EXPECT_EQ(screen->getCurrentWindow()->getSoftKeyState(-1), 0);
}

// ---- soft keys and the page width ------------------------------------------------

TEST_F(UiTest, ThePageWidthFollowsTheSoftKeyLabels) {
    struct Case {
        const char* name;
        int16_t labels[5];
        bool keep;
        int width;
    };
    const Case cases[] = {
        {"no label", {304, 304, 304, 304, 304}, false, 320},
        {"one label", {304, 304, 997, 304, 304}, false, 280},
        {"every label", {987, 988, 989, 990, 991}, false, 280},
        {"no label, panel kept", {304, 304, 304, 304, 304}, true, 280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen->setKeepSoftKeyPanel(c.keep);
        auto* w = new LoggingWindow(nullptr);
        w->setSoftKeyLabels(c.labels[0], c.labels[1], c.labels[2], c.labels[3], c.labels[4]);
        screen->showPages(controller, {w});
        dispatch();
        EXPECT_EQ(screen->getNotebook()->GetReal().Width(), c.width);
        EXPECT_EQ(screen->isSoftKeyPanelShown(), c.width == 280);
        EXPECT_LE(w->GetReal().wRight, c.width - 1);
        for (int i = 0; i < 5; ++i) {
            bool shown = c.labels[i] != 304;
            EXPECT_EQ(screen->getSoftKeyButton(i)->Parent()->Parent() == screen->getSoftKeyPanel(), shown) << i;
            if (shown) {
                EXPECT_EQ(screen->getSoftKeyButton(i)->TextId(), c.labels[i]) << i;
            }
        }
    }
    screen->setKeepSoftKeyPanel(false);
}

TEST_F(UiTest, APressedSoftKeyShowsItsPressedColoursAtTheNextRefresh) {
    auto* w = new LoggingWindow(nullptr);
    w->setSoftKeyLabels(997, 1013, 1004, 1013, 1013);
    EXPECT_EQ(w->getSoftKey(0)->label, 997);
    EXPECT_EQ(w->getSoftKey(1)->label, 304);  // 1013 keeps the label
    EXPECT_EQ(w->getSoftKeyColour(0, 4), 15);
    EXPECT_EQ(w->getSoftKeyColour(5, 0), 15);
    screen->showPages(controller, {w});
    PegMLTextButton* b = screen->getSoftKeyButton(0);
    EXPECT_EQ(b->GetColor(PCI_NORMAL), WHITE);
    EXPECT_EQ(b->GetColor(PCI_NTEXT), BLUE);
    pressKey(K::SoftKey1);  // the window base toggles its state, nothing else
    EXPECT_EQ(w->getSoftKeyState(0), 1);
    EXPECT_EQ(b->GetColor(PCI_NORMAL), WHITE);
    screen->refreshSoftKeys(false);
    EXPECT_EQ(b->GetColor(PCI_NORMAL), BLUE);
    EXPECT_EQ(b->GetColor(PCI_NTEXT), WHITE);
    pressKey(K::SoftKey1);
    screen->refreshSoftKeys(false);
    EXPECT_EQ(b->GetColor(PCI_NORMAL), WHITE);
    EXPECT_TRUE(controller->take().empty());
}

// ---- the key path and the global keys -----------------------------------------------

TEST_F(UiTest, AKeyTravelsFromTheFocusedWidgetThroughItsWindowAndParentsToTheWindowManager) {
    std::vector<std::string> log;
    auto* w = new LoggingWindow(&log);
    auto* widget = new LoggingWidget(PegRect(10, 40, 100, 60), &log);
    w->Add(widget, false);
    screen->showPages(controller, {w});
    EXPECT_EQ(pm->GetCurrentThing(), widget);  // the window passes the focus to its widget
    pressKey(K::Esc);
    EXPECT_EQ(log, (std::vector<std::string>{"widget 27", "window 27"}));
    EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiBack::Id});
}

TEST_F(UiTest, TheSoftKeysReachTheCurrentPageFromTheTabRow) {
    auto* w = new LoggingWindow(nullptr);
    screen->showPages(controller, {w, new LoggingWindow(nullptr)});
    pm->SetFocus(screen->getNotebook());
    pressKey(K::SoftKey3);
    EXPECT_EQ(w->keys, std::vector<int>{K::SoftKey3});
    EXPECT_EQ(w->getSoftKeyState(2), 1);
    // Down moves the focus from the tab row into the page.
    pressKey(K::Down);
    EXPECT_EQ(pm->GetCurrentThing(), w);
}

struct GlobalKeyCase {
    const char* name;
    int key;
    int family;
    int keypad;  // 0 INT, 1 UK
    std::vector<int> toController;
    std::vector<int> toMainMenu;  // directly to the smaller family's main menu
    std::vector<int> toPowerButton;
};

void PrintTo(const GlobalKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class GlobalKeyTest : public UiTest, public ::testing::WithParamInterface<GlobalKeyCase> {};

const GlobalKeyCase kGlobalKeys[] = {
    {"Esc", K::Esc, 2, 1, {EvMoxUiBack::Id}, {}, {}},
    {"TestPressed", K::TestPressed, 2, 1, {EvMoxUiTestOn::Id}, {}, {}},
    {"TestReleased", K::TestReleased, 3, 1, {EvMoxUiTestOff::Id}, {}, {}},
    {"Home", K::Home, 3, 1, {EvMoxUiMainMenu::Id}, {}, {}},
    {"QuickTest", K::QuickTest, 3, 1, {EvMoxQuickTest::Id}, {}, {}},
    {"Power", K::Power, 2, 1, {}, {}, {EvMoxPowerButtonOff::Id}},
    {"SoftKey1", K::SoftKey1, 2, 1, {}, {}, {}},
    {"SoftKey5", K::SoftKey5, 3, 1, {}, {}, {}},
    {"HotKeyFlash", '.', 2, 1, {EvMoxUiFlashMenu::Id}, {}, {}},
    {"HotKeyIpe", 'b', 2, 1, {EvMoxUiIpeMenu::Id}, {}, {}},
    {"HotKeyRiso", 'c', 2, 1, {EvMoxUiRISOMenu::Id}, {}, {}},
    {"HotKeyRcd", 'i', 2, 1, {EvMoxUiRCDMenu::Id}, {}, {}},
    {"HotKeyVA", 'm', 2, 1, {EvMoxUiVAMenu::Id}, {}, {}},
    {"HotKeyInfo", 'p', 2, 1, {EvMoxUiInfoWindow::Id}, {}, {}},
    {"HotKeyClassII", 'r', 2, 1, {EvMoxUiClassIIMenu::Id}, {}, {}},
    {"HotKeyClassI", 'w', 2, 1, {EvMoxUiClassIMenu::Id}, {}, {}},
    {"HotKeyYOnUk", 'y', 2, 1, {EvMoxUiIECMenu::Id}, {}, {}},
    {"HotKeyZOnUk", 'z', 2, 1, {EvMoxUiRPEMenu::Id}, {EvMoxUiRPEMenu::Id}, {}},
    {"HotKeyYOnInt", 'y', 2, 0, {EvMoxUiRPEMenu::Id}, {EvMoxUiRPEMenu::Id}, {}},
    {"HotKeyZOnInt", 'z', 2, 0, {EvMoxUiIECMenu::Id}, {}, {}},
    {"UpperCaseLetter", 'Y', 2, 1, {}, {}, {}},
    {"LetterOnTheLargerFamily", 'b', 3, 1, {}, {}, {}},
    {"OtherKey", 'x', 2, 1, {}, {}, {}},
};

TEST_P(GlobalKeyTest, ReachesTheCurrentControllerAsItsEvent) {
    const GlobalKeyCase& c = GetParam();
    useFamily(c.family, c.keypad);
    KeypadAccess::enableKeypadInterrupt(true);
    // The scan the latched edge starts is over before the key: its
    // unmasking would otherwise race with the power key's switch-off.
    SleepMilliseconds(40);
    screen->showPages(controller, {new LoggingWindow(nullptr)});  // a window that uses no key itself
    pressKey(c.key);
    EXPECT_EQ(controller->take(), c.toController);
    EXPECT_EQ(tesskaMainMenu->take(), c.toMainMenu);
    EXPECT_EQ(powerButton->take(), c.toPowerButton);
    // The power key switches the keypad off on its way.
    EXPECT_EQ(KeypadAccess::keypadInterruptEnabled(), c.key != K::Power);
}

INSTANTIATE_TEST_SUITE_P(Keys, GlobalKeyTest, ::testing::ValuesIn(kGlobalKeys),
                         [](const ::testing::TestParamInfo<GlobalKeyCase>& i) { return std::string(i.param.name); });

TEST_F(UiTest, TheGlobalKeysWaitForTheEndOfStartupAndHonourTheirSwitches) {
    useFamily(2, 0);
    screen->showPages(controller, {new LoggingWindow(nullptr)});
    // During start-up nothing reaches the main menu; the power key does.
    MoxUiLinks::setStartupComplete(false);
    for (int key : {int(K::Home), int(K::Esc), int(K::TestPressed), int(K::QuickTest), int('b'), int('y')})
        pressKey(key);
    pressKey(K::Power);
    EXPECT_TRUE(controller->take().empty());
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    EXPECT_EQ(powerButton->take(), std::vector<int>{EvMoxPowerButtonOff::Id});
    MoxUiLinks::setStartupComplete(true);

    // Manual calibration on the smaller family's main menu: no letter.
    MoxUiLinks::setManualCalibrationActive(2, true);
    for (int key : {int('b'), int('y'), int('.')}) pressKey(key);
    EXPECT_TRUE(controller->take().empty());
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    MoxUiLinks::setManualCalibrationActive(2, false);

    // The quick-test key: off by its switch and during the larger family's calibration.
    screen->setQuickTestKeyEnabled(false);
    pressKey(K::QuickTest);
    screen->setQuickTestKeyEnabled(true);
    MoxUiLinks::setManualCalibrationActive(3, true);
    pressKey(K::QuickTest);
    MoxUiLinks::setManualCalibrationActive(3, false);
    EXPECT_TRUE(controller->take().empty());
    pressKey(K::QuickTest);
    EXPECT_EQ(controller->take(), std::vector<int>{EvMoxQuickTest::Id});

    // With the smaller family's main menu as the receiver the RPE menu
    // reaches it twice: as the receiver and as the main menu.
    screen->setController(tesskaMainMenu);
    pressKey('y');
    EXPECT_EQ(tesskaMainMenu->take(), (std::vector<int>{EvMoxUiRPEMenu::Id, EvMoxUiRPEMenu::Id}));
}

TEST_F(UiTest, WindowsShownDuringStartupDropTheKeysTheyDoNotUse) {
    useFamily(2, 1);
    const std::vector<int> keys = {K::Home,     K::Esc,      K::TestPressed, K::TestReleased, K::QuickTest,
                                   K::SoftKey1, K::SoftKey5, int('b'),       int('z'),        K::Power};
    struct Shown {
        const char* name;
        std::function<void()> show;
        std::vector<int> onEnter;
    };
    const Shown windows[] = {
        {"language window", [&] { screen->showLanguageWindow(controller); }, {EvMoxUiLanguageSave::Id}},
        {"start-up warning", [&] { screen->showStartupWarningWindow(controller); }, {EvMoxUiOkKey::Id}},
    };
    for (const Shown& s : windows) {
        SCOPED_TRACE(s.name);
        s.show();
        for (int key : keys) pressKey(key);
        EXPECT_TRUE(controller->take().empty());
        EXPECT_TRUE(tesskaMainMenu->take().empty());
        EXPECT_TRUE(powerButton->take().empty());
        pressKey(K::Enter);
        EXPECT_EQ(controller->take(), s.onEnter);
    }
}

// ---- the pop-up ---------------------------------------------------------------

struct PopUpCase {
    const char* name;
    uint32_t mask;
    int key;
    bool toOwner;
    bool closes;
};

void PrintTo(const PopUpCase& c, std::ostream* os) {
    *os << c.name;
}

class PopUpTest : public UiTest, public ::testing::WithParamInterface<PopUpCase> {};

const PopUpCase kPopUpKeys[] = {
    {"EnterWithMask3", 3, K::Enter, true, true},
    {"EscWithMask3", 3, K::Esc, true, true},
    {"TestWithMask3", 3, K::TestPressed, true, false},
    {"TestWithMask7", 7, K::TestPressed, true, true},
    {"EnterWithMask2", 2, K::Enter, true, false},
    {"EscWithMask0", 0, K::Esc, true, false},
    {"EnterWithMask1", 1, K::Enter, true, true},
    {"SoftKeyWithMask7", 7, K::SoftKey2, true, false},
    {"ArrowWithMask7", 7, K::Down, false, false},
    {"HomeWithMask7", 7, K::Home, false, false},
    {"TabWithMask7", 7, K::Tab, false, false},
    {"PowerWithMask7", 7, K::Power, false, false},
    {"QuickTestWithMask7", 7, K::QuickTest, false, false},
};

TEST_P(PopUpTest, PassesKeysToItsOwnerAndClosesOnTheKeysOfItsMask) {
    const PopUpCase& c = GetParam();
    auto* owner = new LoggingWindow(nullptr);
    screen->showPages(controller, {owner});
    screen->showPopUp(int16_t(692), int16_t(344), c.mask, FF_RAISED, 0);
    MoxUiPopUp* popUp = screen->getPopUp();
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUp->getPopUpOwner(), owner);
    EXPECT_EQ(pm->GetCurrentThing(), popUp);
    pressKey(c.key);
    EXPECT_EQ(owner->keys, c.toOwner ? std::vector<int>{c.key} : std::vector<int>{});
    EXPECT_EQ(screen->getPopUp() == nullptr, c.closes);
    if (c.closes) {
        EXPECT_EQ(pm->GetCurrentThing(), owner);  // the page has the keys again
    }
    // The keys the owner does not use go on to the window manager as ever.
    if (c.key == K::Esc) {
        EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiBack::Id});
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, PopUpTest, ::testing::ValuesIn(kPopUpKeys),
                         [](const ::testing::TestParamInfo<PopUpCase>& i) { return std::string(i.param.name); });

TEST_F(UiTest, OnlyOnePopUpAtATimeSizedByItsTitle) {
    screen->showNullWindow(controller);
    screen->showPopUp(int16_t(692), int16_t(344), 3, FF_RAISED, 0);
    MoxUiPopUp* first = screen->getPopUp();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetReal().Width(), MoxUiScreen::kMinPopUpWidth + 1);
    // A second request is dropped.
    screen->showPopUp(MoxString("Another"), int16_t(345), 3, FF_RAISED, 1);
    EXPECT_EQ(screen->getPopUp(), first);
    int popUps = 0;
    for (PegThing* t = screen->First(); t != nullptr; t = t->Next()) popUps += dynamic_cast<MoxUiPopUp*>(t) != nullptr;
    EXPECT_EQ(popUps, 1);
    screen->closePopUp();
    EXPECT_EQ(screen->getPopUp(), nullptr);
    // A title wider than 224 pixels widens it to the title and 16 more.
    static const PEGCHAR* english[PegTextTable::kTexts] = {};
    static const PegLanguageTable tables[PegTextTable::kLanguages] = {english};
    english[5] = u"A title wider than the pop-up's least width";
    PegTextTable::Install(tables, 0);
    screen->showPopUp(MoxString("Message"), int16_t(5), 3, FF_RAISED, 1);
    ASSERT_NE(screen->getPopUp(), nullptr);
    int title = PegFontTable::TextWidth(english[5], PegFontTable::Get(PegFontTable::kDefaultTitleFont));
    EXPECT_GT(title + 16, MoxUiScreen::kMinPopUpWidth);
    EXPECT_LT(title + 16, 319);
    EXPECT_EQ(screen->getPopUp()->GetReal().Width(), title + 16 + 1);
    EXPECT_EQ(screen->getPopUp()->GetColor(PCI_NTEXT), LIGHTRED);
    screen->closePopUp();
    // However long the title or the message, the pop-up stays on the screen
    // with its title bar.
    std::u16string longTitle(5000, u'W');
    english[6] = longTitle.c_str();
    std::string lines;
    for (int i = 0; i < 60; ++i) lines += "line|";
    screen->showPopUp(MoxString(lines.c_str()), int16_t(6), 3, FF_RAISED, 1);
    ASSERT_NE(screen->getPopUp(), nullptr);
    PegRect r = screen->getPopUp()->GetReal();
    EXPECT_GE(r.wLeft, 0);
    EXPECT_LE(r.wRight, 319);
    EXPECT_EQ(r.wTop, 0);
    screen->closePopUp();
    english[6] = nullptr;
}

TEST_F(UiTest, APopUpWhoseOwnerWasReplacedSendsItsKeysNowhere) {
    auto* owner = new LoggingWindow(nullptr);
    screen->showPages(controller, {owner});
    screen->showPopUp(int16_t(692), int16_t(344), 3, FF_RAISED, 0);
    screen->showNullWindow(controller);  // the owner's page gets another window
    MoxUiPopUp* popUp = screen->getPopUp();
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUp->getPopUpOwner(), nullptr);
    EXPECT_EQ(MoxUiWindow::liveCount(), 1);
    EXPECT_EQ(pm->GetCurrentThing(), popUp);  // the pop-up keeps the focus over the new page
    pressKey(K::Enter);
    EXPECT_EQ(screen->getPopUp(), nullptr);
    EXPECT_TRUE(controller->take().empty());
}

// ---- dialogs and the blank window ---------------------------------------------------

TEST_F(UiTest, TheScreenForgetsADialogThatEndsItself) {
    useFamily(3);
    screen->showPages(controller, {new LoggingWindow(nullptr)});
    MoxUiWindow* page = screen->getCurrentWindow();
    struct Ending {
        const char* name;
        MoxUiScreen::Dialog which;
        std::function<void(MoxUiDialogBox*)> end;
    };
    const Ending endings[] = {
        {"destroyed at once", MoxUiScreen::ResistanceCalculatorDialog, [&](MoxUiDialogBox* d) { pm->Destroy(d); }},
        {"ended from its handler", MoxUiScreen::RepairCodeDialog, [&](MoxUiDialogBox* d) { d->EndDialog(IDB_CLOSE); }},
        {"closed by message", MoxUiScreen::ResistanceCalculatorDialog,
         [&](MoxUiDialogBox* d) { PegKit::Post(PegMessage(PM_CLOSE, d)); }},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        if (e.which == MoxUiScreen::RepairCodeDialog)
            screen->showVelmorRepairCode(controller, true, nullptr, nullptr);
        else
            screen->showVelmorResistanceCalculator(controller);
        MoxUiDialogBox* d = screen->getDialog(e.which);
        ASSERT_NE(d, nullptr);
        // The dialog, or a widget of it, has the focus.
        PegThing* focus = pm->GetCurrentThing();
        EXPECT_TRUE(focus == d || d->IsAncestorOf(focus));
        EXPECT_EQ(screen->getCurrentWindow(), page);  // the pages stay
        // Centred on the screen: 251 x 201 and 300 x 220.
        PegRect r = d->GetReal();
        const int width = e.which == MoxUiScreen::RepairCodeDialog ? 300 : 251;
        EXPECT_EQ(r.Width(), width);
        EXPECT_EQ(r.wLeft, (320 - width) / 2);
        e.end(d);
        dispatch();
        EXPECT_EQ(screen->getDialog(e.which), nullptr);
        EXPECT_EQ(pm->GetCurrentThing(), page);
    }
}

TEST_F(UiTest, TheBlankWindowIsAProgramWindowWhoseSoftKeysCanBeRefreshed) {
    auto* w = new LoggingWindow(nullptr);
    w->setSoftKeyLabels(997, 304, 304, 304, 304);
    screen->showPages(controller, {w});
    screen->setBlankWindow();
    auto* blank = dynamic_cast<MoxUiBlankWindow*>(screen->getCurrentWindow());
    ASSERT_NE(blank, nullptr);
    EXPECT_FALSE(blank->hasSoftKeys());
    // The previous window is still the page until the next display.
    EXPECT_EQ(screen->getNotebook()->GetPageClient(0), w);
    screen->refreshSoftKeys(true);
    EXPECT_FALSE(screen->isSoftKeyPanelShown());
    screen->display();
    EXPECT_EQ(screen->getNotebook()->GetPageClient(0), blank);
    EXPECT_EQ(MoxUiWindow::liveCount(), 1);
    pressKey(K::Home);
    EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiMainMenu::Id});
}

TEST_F(UiTest, SelectingTheHomePageWithoutAStatisticsTaskSwitchesPagesHarmlessly) {
    useFamily(2);
    screen->showTesskaHomeWindows(controller, nullptr, 0, 1, 1);
    ASSERT_EQ(screen->getCurrentIndex(), 1);
    pm->SetFocus(screen->getNotebook());
    pressKey(K::Left);  // the notebook signals page 0
    EXPECT_EQ(screen->getCurrentIndex(), 0);
    EXPECT_EQ(screen->getCurrentWindow(), screen->getWindow(0));
    EXPECT_FALSE(VelmorUiSelfTestWindow::hasDbThread());
    pressKey(K::Right);
    EXPECT_EQ(screen->getCurrentIndex(), 1);
}

// ---- the system-stop screen ------------------------------------------------------------

TEST_F(UiTest, TheSystemStopScreenShowsItsTextAndSwitchesTheBatteryOff) {
    static int batteryOffs = 0;
    MoxUiLinks::setBatterySwitchOff([] { return ++batteryOffs, 0; });
    MoxString extra("Call service");
    struct Case {
        int16_t message;
        const MoxString* text;
        std::u16string shown;
    };
    const Case cases[] = {{getErrorTextId(118), nullptr, u"Error - Unable to initialise buzzer"},
                          {getErrorTextId(16), &extra, u"Call service"}};
    for (const Case& c : cases) {
        screen->showSystemStopMessage(nullptr, 123, c.message, c.text);
        auto* stop = dynamic_cast<MoxUiMessageWindow*>(screen->getCurrentWindow());
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(stop->getController(), nullptr);
        EXPECT_EQ(stop->getTabTextId(), 123);
        EXPECT_EQ(screen->getNotebook()->GetReal().Width(), 320);  // no soft keys: the whole width
        EXPECT_EQ(stop->getMessage()->GetFont(), 34);
        EXPECT_EQ(text(stop->getMessage()->GetText()), c.shown);
        EXPECT_EQ(screen->getPageCount(), 1);
    }
    EXPECT_EQ(batteryOffs, 2);
    // Both logs have each stop with the error of its text, also where a
    // string replaced the text on the screen.
    MoxEventLog::resetInstance();  // writes what is pending
    const std::string log = target->root() + "/data0/configuration/eventlog.db";
    for (const char* table : {"SystemLog", "GeneralLog"})
        EXPECT_EQ(testsupport::sqliteQuery(log, std::string("SELECT ErrorID FROM ") + table + " WHERE LogIdx > 1;"),
                  "118\n16\n")
            << table;
}

// Errors 113 and 114 share one text: the stop logs the error it is given,
// not the first error found for its text. A battery switch that will not
// open is logged as well.
TEST_F(UiTest, TheSystemStopLogsItsOwnErrorAndARefusedBatterySwitch) {
    ASSERT_EQ(getErrorTextId(113), getErrorTextId(114));
    MoxUiLinks::setBatterySwitchOff([] { return 0; });
    screen->showSystemStopMessage(nullptr, 123, getErrorTextId(114), nullptr, 114);
    MoxUiLinks::setBatterySwitchOff([] { return 22; });
    screen->showSystemStopMessage(nullptr, 123, getErrorTextId(16), nullptr, 16);
    MoxEventLog::resetInstance();  // writes what is pending
    const std::string log = target->root() + "/data0/configuration/eventlog.db";
    for (const char* table : {"SystemLog", "GeneralLog"})
        EXPECT_EQ(testsupport::sqliteQuery(log, std::string("SELECT ErrorID FROM ") + table + " WHERE LogIdx > 1;"),
                  "114\n16\n22\n")
            << table;
}

// ---- the lock shared with the kit's message loop ----------------------------------------

Semaphore guiLoopDone = 0;

void runGuiLoop() {
    PegKit::Presentation()->Execute();
    ReleaseSemaphore(guiLoopDone);
}

TEST_F(UiTest, ShowCallsFromAControllerTaskAndTheKitsLoopNeverBlockEachOther) {
    useFamily(2);
    Task gui = 0;
    ASSERT_EQ(CreateSemaphore(0, &guiLoopDone), Success);
    ASSERT_EQ(CreateANSICTask("PegLoop", runGuiLoop, 120, 65536, &gui), Success);
    ASSERT_EQ(RunTask(gui), Success);
    // A controller task replaces the pages again and again while keys,
    // pop-ups and timer redraws go through the kit's loop.
    meastest::Helper shows(
        [&] {
            for (int i = 0; i < 40; ++i) {
                screen->showTesskaHomeWindows(controller, nullptr, 0, 1, i % 2);
                screen->showPopUp(int16_t(692), int16_t(344), 3, FF_RAISED, 0);
                screen->showNullWindow(controller);
                screen->getCurrentWindow()->SetTimer(MoxUiScreen::kWindowTimerId, 1, 1);
                screen->closePopUp();
                SleepMilliseconds(5);
            }
        },
        110);
    for (int i = 0; i < 60; ++i) {
        PegKit::Post(PegMessage::Key(i % 2 == 0 ? int(K::Right) : int(K::Enter)));
        SleepMilliseconds(3);
    }
    shows.join();
    screen->killWindowTimers();
    PegKit::Stop();
    Time limit = TimeFromMilliseconds(5000);
    ASSERT_EQ(TimedWaitForSemaphore(guiLoopDone, &limit), Success);
    CloseTask(gui);
    CloseSemaphore(guiLoopDone);
    EXPECT_EQ(PegLock::Kit().Depth(), 0);
    EXPECT_EQ(MoxUiWindow::liveCount(), 1);
}

// The kit's loop may be waiting for the lock with a message for the current
// page when a show call on a controller task replaces that page: the message
// must go with its window, never reach it afterwards.
std::atomic<int> timerMessagesAfterDestroy{0};
std::atomic<bool> timedPageDestroyed{false};

class TimedPage : public MoxUiWindow {
public:
    TimedPage() : MoxUiWindow(MoxUiScreen::kRectTiny, FF_NONE) {}
    ~TimedPage() override { timedPageDestroyed = true; }
    int Message(const PegMessage& msg) override {
        if (msg.wType == PM_TIMER && timedPageDestroyed) ++timerMessagesAfterDestroy;
        return MoxUiWindow::Message(msg);
    }
};

TEST_F(UiTest, AMessageForAPageReplacedWhileTheLoopWaitsForTheLockIsNeverDelivered) {
    Task gui = 0;
    ASSERT_EQ(CreateSemaphore(0, &guiLoopDone), Success);
    ASSERT_EQ(CreateANSICTask("PegLoop", runGuiLoop, 120, 65536, &gui), Success);
    ASSERT_EQ(RunTask(gui), Success);
    screen->showPages(controller, {new TimedPage});
    SleepMilliseconds(20);
    meastest::Helper shows(
        [&] {
            MoxUiScreen::Lock hold(*screen);
            PegKit::Post(PegMessage(PM_TIMER, screen->getCurrentWindow(), MoxUiScreen::kWindowTimerId));
            SleepMilliseconds(20);  // the loop wakes for it and waits for the lock
            screen->showNullWindow(controller);
        },
        110);
    shows.join();
    SleepMilliseconds(20);
    PegKit::Stop();
    Time limit = TimeFromMilliseconds(5000);
    ASSERT_EQ(TimedWaitForSemaphore(guiLoopDone, &limit), Success);
    CloseTask(gui);
    CloseSemaphore(guiLoopDone);
    EXPECT_TRUE(timedPageDestroyed);
    EXPECT_EQ(timerMessagesAfterDestroy, 0);
}

// ---- reference images -----------------------------------------------------------------

// Texts of their own, so the pictures do not change with the program's table.
const PegLanguageTable* pictureTexts() {
    static const PEGCHAR* english[PegTextTable::kTexts] = {};
    static const PegLanguageTable tables[PegTextTable::kLanguages] = {english};
    english[140] = u"Home";
    english[298] = u"Setup";
    english[395] = u"Data";
    english[342] = u"Warning";
    english[343] = u"Saving, please wait.....|Do not switch the|instrument off.";
    english[987] = u"a";
    english[988] = u"b";
    english[989] = u"c";
    english[990] = u"d";
    english[991] = u"e";
    return tables;
}

class PictureWindow : public MoxUiWindow {
public:
    PictureWindow(int16_t tab, const char16_t* body, int top = 60) : MoxUiWindow(MoxUiScreen::kRectTiny, FF_NONE) {
        setTabTextId(tab);
        SetColor(PCI_NORMAL, WHITE);
        auto* t = new PegTextButton(PegRect(20, top, 250, top + 20), body, 0, TJ_LEFT | FF_NONE);
        t->RemoveStatus(PSF_ACCEPTS_FOCUS);
        t->SetColor(PCI_NORMAL, WHITE);
        t->SetFont(35);
        Add(t, false);
    }
    ~PictureWindow() override = default;
};

TEST_F(UiTest, ReferenceImageOfTheNotebookWithThreeTabsAndTheSoftKeyPanel) {
    PegTextTable::Install(pictureTexts(), 0);
    auto* home = new PictureWindow(140, u"The home page");
    home->setSoftKeyLabels(987, 988, 989, 990, 991);
    home->setSoftKeyState(1, 1);
    screen->showPages(controller, {home, new PictureWindow(298, u"Setup"), new PictureWindow(395, u"Data")});
    dispatch();
    expectMatchesReference("notebook_three_tabs_soft_keys", PegRect(0, 0, 319, 239));
}

// A language switch redraws the tabs and a page's texts from the new table;
// a table without the text falls back to English.
TEST_F(UiTest, ALanguageSwitchRedrawsWithTheNewTableAndFallsBackToEnglish) {
    static const PEGCHAR* english[PegTextTable::kTexts] = {};
    static const PEGCHAR* german[PegTextTable::kTexts] = {};
    static const PegLanguageTable tables[PegTextTable::kLanguages] = {english, german};
    english[140] = u"Home";
    english[700] = u"Press TEST";
    german[140] = u"Start";
    german[700] = u"TEST drücken";
    PegTextTable::Install(tables, 0);
    auto* home = new MoxUiMessageWindow(PegRect(0, 0, 299, 239), 0x8081, 140, 700, 38);
    screen->showPages(controller, {home});
    dispatch();
    const PegRect all(0, 0, 319, 239);
    PngImage inEnglish = grab(all);

    PegTextTable::SetLanguage(1);
    dispatch();
    EXPECT_EQ(text(home->getMessage()->GetText()), u"TEST drücken");
    PngImage inGerman = grab(all);
    EXPECT_NE(inGerman.pixels, inEnglish.pixels);

    PegTextTable::SetLanguage(2);  // an empty table
    dispatch();
    EXPECT_EQ(text(home->getMessage()->GetText()), u"Press TEST");
    EXPECT_EQ(grab(all).pixels, inEnglish.pixels);
    PegTextTable::SetLanguage(0, false);
}

TEST_F(UiTest, ReferenceImageOfAPageWithAPopUpOverIt) {
    PegTextTable::Install(pictureTexts(), 0);
    auto* page = new PictureWindow(140, u"The page under the pop-up", 190);
    page->setSoftKeyLabels(304, 304, 304, 304, 991);
    screen->showPages(controller, {page});
    screen->showPopUp(int16_t(343), int16_t(342), 0, FF_RAISED, 0);
    dispatch();
    expectMatchesReference("page_with_pop_up", PegRect(0, 0, 319, 239));
}

// ---- the language tables --------------------------------------------------------------

TEST(MoxLanguageTables, EnglishHasTheTextsOfTheStartupScreensAndOfEveryError) {
    PegTextTable::Install(MoxLanguageTables::tables(), 0);
    struct Row {
        int id;
        std::u16string text;
    };
    const Row rows[] = {{123, u"Error"},
                        {183, u"It is now safe to remove power."},
                        {943, u"You will be logged out"},
                        {984, u" "},
                        {140, u"Home"},
                        {126, u"Build Date: "},
                        {127, u"Firmware Version: "},
                        {90, u"Disconnect bond lead from zero \u2126"},
                        {25, u"25A Bond limit exceeded,|10A Bond enabled."},
                        {908, u"Username already exists, please enter a different username.\n\nPress OK to continue."},
                        {360, u" "},
                        {969, u"Error 132 - Faulty polarity relay"},
                        {69, u" "}};
    for (const Row& r : rows) EXPECT_EQ(text(lookupUiText(r.id)), r.text) << r.id;
    for (int error = 0; error < MOX_ERROR_COUNT; ++error)
        EXPECT_NE(lookupUiText(getErrorTextId(error)), nullptr) << "error " << error;
    // The other languages have their own.
    PegTextTable::SetLanguage(1, false);
    EXPECT_EQ(text(lookupUiText(123)), u"Fehler");
    PegTextTable::SetLanguage(0, false);
}

}  // namespace
}  // namespace moxuiscreentest

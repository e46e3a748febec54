// The message window in its three forms (system stop, message, TEST
// prompt): what each show function builds, where each key goes with the
// back keys off and on and with and without a controller, the text that
// replaces the message, and reviewed reference images of the system-stop
// screen, a message window and the TEST prompt.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/MoxHooks.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "core/MoxUiLinks.h"
#include "measurement/IOD.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegTextTable.h"
#include "tests/ui/UiFixture.h"
#include "ui/MoxLanguageTables.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/windows/MoxUiMessageWindow.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace messagewindowtest {
namespace {

using uitest::Recorder;
using uitest::UiTest;
namespace K = MoxUiKeys;

std::u16string text(const PEGCHAR* t) {
    return t != nullptr ? std::u16string(t) : std::u16string();
}

enum Form { SystemStop, Message, TestPrompt };

const char* formName(Form f) {
    return f == SystemStop ? "system stop" : f == Message ? "message" : "TEST prompt";
}

// The window of `form`, shown for `to` (the system stop always has none).
MoxUiMessageWindow* show(MoxUiScreen* screen, Form form, OMReactive* to, int16_t message,
                         const MoxString* replacement = nullptr) {
    switch (form) {
        case SystemStop:
            screen->showSystemStopMessage(nullptr, 123, message, replacement);
            break;
        case Message:
            screen->showMessageWindow(to, 123, message, replacement);
            break;
        case TestPrompt:
            screen->showTestMessageWindow(to, 123, message);
            break;
    }
    return dynamic_cast<MoxUiMessageWindow*>(screen->getCurrentWindow());
}

TEST_F(UiTest, EachShowFunctionBuildsItsFormOfTheMessageWindow) {
    MoxUiLinks::setBatterySwitchOff([] { return 0; });
    Recorder owner;
    struct Case {
        Form form;
        int right;  // of the window; the message reaches 25 pixels further
        uint16_t align;
        int font;
        bool hasController;
    };
    const Case cases[] = {
        {SystemStop, 319, TJ_CENTER, 34, false},
        {Message, 299, TJ_CENTER, 38, true},
        {TestPrompt, 279, TJ_LEFT, 36, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formName(c.form));
        MoxUiMessageWindow* w = show(screen, c.form, &owner, 14);
        dispatch();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(screen->getPageCount(), 1);
        EXPECT_EQ(w->getTabTextId(), 123);
        EXPECT_EQ(w->getController(), c.hasController ? &owner : nullptr);
        EXPECT_FALSE(w->getBackKeysEnabled());
        EXPECT_FALSE(w->hasSoftKeys());
        EXPECT_FALSE(screen->isSoftKeyPanelShown());
        EXPECT_EQ(screen->getNotebook()->GetReal().Width(), 320);  // no soft keys: the whole width
        PegMLTextButton* m = w->getMessage();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Parent(), w);
        // The notebook fits the page into its client area; the message
        // keeps the size it got from the window's own rectangle.
        const PegRect& win = w->GetReal();
        const PegRect& r = m->GetReal();
        EXPECT_EQ(r.wLeft, win.wLeft);
        EXPECT_EQ(r.wTop, win.wTop + 20);
        EXPECT_EQ(r.Width(), c.right + 1 + 25);
        EXPECT_EQ(r.Height(), 240 - 20 - 50);
        EXPECT_EQ(m->Style() & TJ_MASK, c.align);
        EXPECT_EQ(m->GetFont(), c.font);
        EXPECT_EQ(m->GetColor(PCI_NORMAL), WHITE);
        // Only a text: the window keeps the keys.
        EXPECT_EQ(m->Status() & (PSF_SELECTABLE | PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS), 0);
        EXPECT_EQ(m->TextId(), 14);
        EXPECT_EQ(text(m->GetText()), u"To commence testing, press and|HOLD DOWN the TEST button.");
    }
}

TEST_F(UiTest, AGivenStringReplacesTheMessageAndTheTabStays) {
    MoxUiLinks::setBatterySwitchOff([] { return 0; });
    MoxString replacement("Not on this model");
    for (Form form : {SystemStop, Message}) {
        SCOPED_TRACE(formName(form));
        MoxUiMessageWindow* w = show(screen, form, controller, 14, &replacement);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(text(w->getMessage()->GetText()), u"Not on this model");
        EXPECT_EQ(w->getTabTextId(), 123);
    }
    // The setters of a shown window, and a null string.
    MoxUiMessageWindow* w = show(screen, Message, controller, 14);
    w->setMessageText(u"A|B");
    EXPECT_EQ(text(w->getMessage()->GetText()), u"A|B");
    w->setMessageText(static_cast<const PEGCHAR*>(nullptr));
    EXPECT_EQ(text(w->getMessage()->GetText()), u"");
    w->setMessageTextId(123);
    EXPECT_EQ(text(w->getMessage()->GetText()), u"Error");
    // Without its widget the window ignores them.
    PegMLTextButton* m = w->getMessage();
    w->dropMessageWidget();
    w->setMessageTextId(14);
    w->setMessageText(u"gone");
    EXPECT_EQ(text(m->GetText()), u"Error");
}

// ---- keys --------------------------------------------------------------------

struct KeyCase {
    const char* name;
    int key;
    bool backKeys;
    bool withController;      // the window has a controller (the system stop has none)
    std::vector<int> window;  // events to the window's controller
    std::vector<int> screen;  // events to the window manager's controller
    std::vector<int> power;   // events to the power-button controller
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

const KeyCase kKeys[] = {
    {"Enter", K::Enter, false, true, {EvMoxUiOkKey::Id}, {}, {}},
    {"TestPressed", K::TestPressed, false, true, {EvMoxUiTestOn::Id}, {}, {}},
    {"TestReleased", K::TestReleased, false, true, {EvMoxUiTestOff::Id}, {}, {}},
    {"EscBackKeysOff", K::Esc, false, true, {}, {EvMoxUiBack::Id}, {}},
    {"EscBackKeysOn", K::Esc, true, true, {EvMoxUiBack::Id}, {}, {}},
    {"HomeBackKeysOff", K::Home, false, true, {}, {EvMoxUiMainMenu::Id}, {}},
    {"HomeBackKeysOn", K::Home, true, true, {EvMoxUiMainMenu::Id}, {}, {}},
    {"Tab", K::Tab, true, true, {}, {}, {}},
    {"Up", K::Up, true, true, {}, {}, {}},
    {"Down", K::Down, false, true, {}, {}, {}},
    {"Left", K::Left, true, true, {}, {}, {}},
    {"Right", K::Right, false, true, {}, {}, {}},
    {"SoftKey", K::SoftKey3, true, true, {}, {}, {}},
    {"Power", K::Power, true, true, {}, {}, {EvMoxPowerButtonOff::Id}},
    {"QuickTest", K::QuickTest, true, true, {}, {EvMoxQuickTest::Id}, {}},
    {"Letter", 'x', true, true, {}, {}, {}},
    // No controller: the window's own events are dropped, the key consumed.
    {"EnterNoController", K::Enter, false, false, {}, {}, {}},
    {"TestNoController", K::TestPressed, false, false, {}, {}, {}},
    {"TestReleasedNoController", K::TestReleased, false, false, {}, {}, {}},
    {"EscBackKeysOnNoController", K::Esc, true, false, {}, {}, {}},
    {"HomeBackKeysOnNoController", K::Home, true, false, {}, {}, {}},
    {"EscBackKeysOffNoController", K::Esc, false, false, {}, {EvMoxUiBack::Id}, {}},
    {"HomeBackKeysOffNoController", K::Home, false, false, {}, {EvMoxUiMainMenu::Id}, {}},
    {"PowerNoController", K::Power, false, false, {}, {}, {EvMoxPowerButtonOff::Id}},
};

class MessageWindowKeyTest : public UiTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MessageWindowKeyTest, GoesToTheWindowsControllerOrOnAsTheBackKeysSay) {
    const KeyCase& c = GetParam();
    useFamily(2);
    KeypadAccess::enableKeypadInterrupt(true);
    // The scan the latched edge starts is over before the first key: its
    // unmasking would otherwise race with the power key's switch-off.
    SleepMilliseconds(40);
    Recorder owner;
    // Each form treats the keys alike.
    for (Form form : {Message, TestPrompt}) {
        SCOPED_TRACE(formName(form));
        MoxUiMessageWindow* w = show(screen, form, c.withController ? &owner : nullptr, 14);
        ASSERT_NE(w, nullptr);
        w->setBackKeysEnabled(c.backKeys);
        pressKey(c.key);
        EXPECT_EQ(owner.take(), c.window);
        EXPECT_EQ(controller->take(), c.screen);
        EXPECT_EQ(powerButton->take(), c.power);
        EXPECT_TRUE(tesskaMainMenu->take().empty());
        // A soft key only flips its record.
        if (int soft = K::softKeyIndex(c.key); soft >= 0) {
            EXPECT_EQ(w->getSoftKeyState(soft), 1);
        }
        // The power key switches the keypad off on its way (checked once:
        // switching it on again right before the next key races with the
        // keypad task's own scan).
        if (form == Message) {
            EXPECT_EQ(KeypadAccess::keypadInterruptEnabled(), c.key != K::Power);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, MessageWindowKeyTest, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST_F(UiTest, TheSystemStopScreenDuringStartupLetsOnlyThePowerKeyThrough) {
    useFamily(2);
    MoxUiLinks::setBatterySwitchOff([] { return 0; });
    MoxUiLinks::setStartupComplete(false);
    MoxUiMessageWindow* w = show(screen, SystemStop, nullptr, getErrorTextId(16));
    ASSERT_NE(w, nullptr);
    for (int key : {int(K::Enter), int(K::TestPressed), int(K::TestReleased), int(K::Esc), int(K::Home),
                    int(K::QuickTest), int(K::SoftKey1), int('b'), int('y')})
        pressKey(key);
    EXPECT_TRUE(controller->take().empty());
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    EXPECT_TRUE(powerButton->take().empty());
    pressKey(K::Power);
    EXPECT_EQ(powerButton->take(), std::vector<int>{EvMoxPowerButtonOff::Id});
}

TEST_F(UiTest, TheFlashPromptSendsTestOnAndOffAndLeavesWithEscOrHome) {
    Recorder flash;
    screen->showTestMessageWindow(&flash, 123, 14);
    auto* w = dynamic_cast<MoxUiMessageWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    w->setBackKeysEnabled(true);
    for (int key : {int(K::TestPressed), int(K::TestReleased), int(K::Esc), int(K::Home)}) pressKey(key);
    EXPECT_EQ(flash.take(),
              (std::vector<int>{EvMoxUiTestOn::Id, EvMoxUiTestOff::Id, EvMoxUiBack::Id, EvMoxUiMainMenu::Id}));
    EXPECT_TRUE(controller->take().empty());
}

// The real battery switch (pin 1 of port A) through the program's hooks.
TEST_F(UiTest, TheSystemStopSwitchesTheBatterySupplyOff) {
    MoxHooks::install();
    initHardware();
    IOD* iod = IOD::getInstance();
    ASSERT_EQ(iod->setPin(IOD::BATTERY_SWITCH), 0);
    ASSERT_TRUE(board->pin(IOD::BATTERY_SWITCH));
    screen->showSystemStopMessage(nullptr, 123, getErrorTextId(16));
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH));
    auto* w = dynamic_cast<MoxUiMessageWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getMessage()->TextId(), getErrorTextId(16));
}

// ---- what shows ----------------------------------------------------------------

bool rowInked(const PngImage& img, int y) {
    for (int x = 0; x < img.width; ++x)
        if (img.pixels[y * img.width + x] != WHITE) return true;
    return false;
}

// Bands of inked rows with white rows between them: the text lines.
int textLines(const PngImage& img) {
    int bands = 0;
    for (int y = 0; y < img.height; ++y)
        if (rowInked(img, y) && (y == 0 || !rowInked(img, y - 1))) ++bands;
    return bands;
}

TEST_F(UiTest, ATextWithBarsShowsOnSeveralLines) {
    const PegRect area(10, 40, 270, 189);  // inside the page's frame
    struct Case {
        int16_t id;
        const char* replacement;
        int lines;
    };
    const Case cases[] = {{-1, nullptr, 0}, {123, nullptr, 1}, {14, nullptr, 2}, {14, "one|two|three", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        MoxString replacement(c.replacement != nullptr ? c.replacement : "");
        screen->showMessageWindow(controller, 123, c.id, c.replacement != nullptr ? &replacement : nullptr);
        dispatch();
        EXPECT_EQ(textLines(grab(area)), c.lines);
    }
}

TEST_F(UiTest, AnErrorTextTooWideForTheScreenBreaksIntoLinesThatShowWhole) {
    MoxUiLinks::setBatterySwitchOff([] { return 0; });
    const int16_t id = getErrorTextId(111);  // a start-up error wider than the display in font 34
    const PegFont* font = PegFontTable::Get(34);
    ASSERT_GT(PegFontTable::TextWidth(lookupUiText(id), font), 320);
    screen->showSystemStopMessage(nullptr, 123, id);
    dispatch();
    auto* w = dynamic_cast<MoxUiMessageWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    const PegRect page = w->GetClient();
    const PegRect text(page.wLeft, w->getMessage()->GetReal().wTop, page.wRight, w->getMessage()->GetReal().wBottom);
    PngImage shown = grab(text);
    EXPECT_EQ(textLines(shown), 2);
    // Nothing is drawn up to the page's edges: no line was cut there.
    for (int y = 0; y < shown.height; ++y) {
        EXPECT_EQ(shown.pixels[y * shown.width], WHITE) << y;
        EXPECT_EQ(shown.pixels[y * shown.width + shown.width - 1], WHITE) << y;
    }
}

TEST_F(UiTest, ReferenceImageOfTheSystemStopScreen) {
    MoxUiLinks::setBatterySwitchOff([] { return 0; });
    screen->showSystemStopMessage(nullptr, 123, getErrorTextId(16));
    dispatch();
    expectMatchesReference("system_stop_screen", PegRect(0, 0, 319, 239));
}

TEST_F(UiTest, ReferenceImageOfAMessageWindow) {
    screen->showMessageWindow(controller, 123, 311, nullptr);
    dispatch();
    expectMatchesReference("message_window", PegRect(0, 0, 319, 239));
}

TEST_F(UiTest, ReferenceImageOfTheTestPrompt) {
    screen->showTestMessageWindow(controller, 123, 14);
    dispatch();
    expectMatchesReference("test_prompt_window", PegRect(0, 0, 319, 239));
}

}  // namespace
}  // namespace messagewindowtest

// The smaller family's self-test page, power-down window and bond-test
// notice: rows and formats, colours of failed readings, the refresh timer
// (when it runs, when it stops, nothing after the window is gone), the
// power-down window's lines and keys, and where the notice's keys go.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxSystemFunctions.h"
#include "measurement/CleanUp.h"
#include "measurement/Mains.h"
#include "measurement/RelaySelfTest.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegTextTable.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/windows/TesskaUiOstrelMessage.h"
#include "ui/windows/TesskaUiPowerDownWindow.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"

namespace {

using uitest::Recorder;
using uitest::UiTest;
namespace K = MoxUiKeys;
using Row = TesskaUiSelfTestWindow::Row;

std::string ascii(const PEGCHAR* t) {
    std::string s;
    for (; t != nullptr && *t != 0; ++t) s += *t < 128 ? static_cast<char>(*t) : '?';
    return s;
}

std::string uiText(int id) {
    return ascii(lookupUiText(id));
}

// Key input and fuse monitoring held off, as the power-down controller does
// while the instrument runs on battery.
class HeldOff : public MoxSystemFunctions {
public:
    void registerController(MoxController*) override {}
    void enableKeys(bool) override {}
    int enableFuseMonitoring(bool) override { return 0; }
    bool heldOff() override { return held; }
    int holdBatterySwitchOff(bool) override { return 0; }
    bool held = true;
};

class TesskaPagesTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        useFamily(2);
        windowController = new Recorder;
    }
    void TearDown() override {
        MoxSystemFunctions::install(nullptr);
        delete windowController;
        UiTest::TearDown();
    }

    TesskaUiSelfTestWindow* selfTestPage() { return dynamic_cast<TesskaUiSelfTestWindow*>(screen->getWindow(0)); }
    std::string value(int row) { return ascii(selfTestPage()->getValue(row)->GetText()); }
    int valueColour(int row) { return selfTestPage()->getValue(row)->GetColor(PCI_NTEXT); }
    // Lets `ms` of target time pass, then the kit's messages are dispatched.
    void wait(int ms) {
        SleepMilliseconds(ms);
        dispatch();
    }
    // The supply on the board (the instrument is a 230 V, 50 Hz one).
    void supply(double volts) { useSupply(volts, 50.0, 230, 50); }

    Recorder* windowController = nullptr;  // the windows' own controller
};

// ---- the self-test page -----------------------------------------------------------------

TEST_F(TesskaPagesTest, TheSelfTestPageHasItsFiveRowsOfLabelAndValue) {
    const PegRect rect(10, 20, 289, 239);
    TesskaUiSelfTestWindow w(rect, FF_NONE, nullptr, 0, 0);
    EXPECT_EQ(w.getTabTextId(), 284);
    const int labels[] = {283, 281, 282, 285, 280};
    for (int row = 0; row < TesskaUiSelfTestWindow::kRows; ++row) {
        SCOPED_TRACE(row);
        MoxUiPrompt* label = w.getLabel(row);
        MoxUiPrompt* value = w.getValue(row);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(label->TextId(), labels[row]);
        // Labels sized to their text from (left + 5, top + 28 + 22 row).
        EXPECT_EQ(label->GetReal().wLeft, 15);
        EXPECT_EQ(label->GetReal().wTop, 20 + 28 + 22 * row);
        EXPECT_EQ(label->GetReal().Width(), PegFontTable::TextWidth(lookupUiText(labels[row]), label->Font()) + 3);
        // Tall enough for the font's line and the prompt's pixel above and
        // below: descenders keep their lowest row.
        EXPECT_EQ(value->GetReal(), PegRect(150, 20 + 30 + 22 * row, 300, 20 + 30 + 22 * row + 16));
        EXPECT_GE(value->GetClient().Height(), PegFontTable::TextHeight(value->Font()) + 2);
        for (PegThing* p : {static_cast<PegThing*>(label), static_cast<PegThing*>(value)}) {
            EXPECT_EQ(p->Style(), 0x2041);
            EXPECT_EQ(p->GetFont(), 35);
            EXPECT_EQ(p->GetColor(PCI_NORMAL), WHITE);
            EXPECT_EQ(p->GetColor(PCI_SELECTED), BLUE);
            EXPECT_EQ(p->GetColor(PCI_NTEXT), BLACK);
            EXPECT_EQ(p->GetColor(PCI_STEXT), WHITE);
            EXPECT_EQ(p->Status() & PSF_SHOW_FOCUS, 0);
        }
    }
    EXPECT_EQ(w.getValue(5), nullptr);
    EXPECT_EQ(w.getLabel(-1), nullptr);
    // Without the refresh flag nothing was read and no timer runs.
    EXPECT_EQ(ascii(w.getValue(0)->GetText()), "");
    EXPECT_FALSE(PegKit::Queue()->HasTimers());
}

TEST_F(TesskaPagesTest, EachRowShowsItsValueInItsFormat) {
    screen->showTesskaSelfTestWindow(windowController);
    TesskaUiSelfTestWindow* w = selfTestPage();
    ASSERT_NE(w, nullptr);
    struct Number {
        double value;
        const char* volts;
        const char* hertz;
    } numbers[] = {
        {230.04, "230.0 VAC", "230.0 Hz"}, {49.96, "50.0 VAC", "50.0 Hz"}, {0.0, "0.0 VAC", "0.0 Hz"},
        {-1.0, "-1.0 VAC", "-1.0 Hz"},     {5.0, "5.0 VAC", "5.0 Hz"},
    };
    for (const Number& n : numbers) {
        w->showSupplyVoltage(n.value, 0);
        w->showSupplyFrequency(n.value, 0);
        EXPECT_EQ(value(Row::VoltageRow), n.volts);
        EXPECT_EQ(value(Row::FrequencyRow), n.hertz);
    }
    struct State {
        int state;
        int text;
    } polarities[] = {{1, 171}, {2, 247}, {0, 305}, {3, 305}, {-1, 305}},
      selfTests[] = {{1, 180}, {2, 125}, {3, 182}, {0, 305}, {4, 305}};
    for (const State& s : polarities) {
        w->showSupplyPolarity(s.state);
        EXPECT_EQ(w->getValue(Row::PolarityRow)->TextId(), s.text) << s.state;
    }
    for (const State& s : selfTests) {
        w->showSelfTestStatus(s.state);
        EXPECT_EQ(w->getValue(Row::SelfTestRow)->TextId(), s.text) << s.state;
    }
    EXPECT_EQ(uiText(182), "Please Wait...");
    w->showSerialNumber("MX-000123");
    EXPECT_EQ(value(Row::SerialNumberRow), "MX-000123");
    w->showSerialNumber(nullptr);
    EXPECT_EQ(value(Row::SerialNumberRow), "");
    // A reading that failed is light red; the next good one black again.
    auto ink = [&](int row, PegColorValue colour) {
        const PegRect r = w->getValue(row)->GetReal() & w->GetClient();
        int n = 0;
        for (int y = r.wTop; y <= r.wBottom; ++y)
            for (int x = r.wLeft; x <= r.wRight; ++x) n += display->DisplayedPixel(x, y) == colour;
        return n;
    };
    w->showSupplyVoltage(199.0, 77);
    EXPECT_EQ(valueColour(Row::VoltageRow), LIGHTRED);
    EXPECT_GT(ink(Row::VoltageRow, LIGHTRED), 0) << "drawn at once";
    w->showSupplyVoltage(230.0, 0);
    EXPECT_EQ(valueColour(Row::VoltageRow), BLACK);
    EXPECT_EQ(ink(Row::VoltageRow, LIGHTRED), 0);
    EXPECT_GT(ink(Row::VoltageRow, BLACK), 0);
    w->showSupplyFrequency(45.0, 75);
    EXPECT_EQ(valueColour(Row::FrequencyRow), LIGHTRED);
    w->showSupplyFrequency(50.0, 0);
    EXPECT_EQ(valueColour(Row::FrequencyRow), BLACK);
    // The polarity keeps its colour whatever came before.
    w->showSupplyPolarity(2);
    EXPECT_EQ(valueColour(Row::PolarityRow), BLACK);
}

TEST_F(TesskaPagesTest, TheHomePageReadsTheHardwareAndShowsAFailedVoltageInLightRedUntilAGoodRefresh) {
    supply(200.0);  // below 90 % of 230 V: read, but out of range
    initHardware();
    ASSERT_EQ(RelaySelfTest::getInstance()->getStatus(), RelaySelfTest::NotPassed);
    screen->showTesskaHomeWindows(windowController, nullptr, 0, 1, 0);
    TesskaUiSelfTestWindow* w = selfTestPage();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getTabTextId(), 140);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "20");
    EXPECT_EQ(valueColour(Row::VoltageRow), LIGHTRED);
    EXPECT_EQ(value(Row::FrequencyRow), "50.0 Hz");
    EXPECT_EQ(valueColour(Row::FrequencyRow), BLACK);
    EXPECT_EQ(w->getValue(Row::PolarityRow)->TextId(), 171);
    EXPECT_EQ(value(Row::SerialNumberRow), MoxIdentification::getInstance().getSerialNumber());
    EXPECT_EQ(w->getValue(Row::SelfTestRow)->TextId(), 182);  // Please Wait...: the self-test has not run
    EXPECT_TRUE(TesskaUiSelfTestWindow::refreshTimerEverStarted());
    dispatch();

    // The supply comes right: the next refresh shows it in black.
    supply(230.0);
    wait(1100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "23");
    EXPECT_EQ(valueColour(Row::VoltageRow), BLACK);
    // And it keeps refreshing while the page shows.
    supply(240.0);
    useSupply(240.0, 50.0, 230, 50, false, "reversed");
    wait(1100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "24");
    EXPECT_EQ(w->getValue(Row::PolarityRow)->TextId(), 247);
}

// The home page's refresh also draws the notebook's frame again, and with it
// the lead-null indicator: a null stored while the page shows appears on it,
// one removed goes.
TEST_F(TesskaPagesTest, TheHomePageShowsALeadNullStoredWhileItShows) {
    supply(230.0);
    initHardware();
    MoxConfiguration& settings = MoxConfiguration::getInstance();
    settings.setLeadNull(0.0);
    settings.setExtLeadNull(0.0);
    screen->showTesskaHomeWindows(windowController, nullptr, 0, 1, 0);
    dispatch();
    // The indicator's 25 x 20 pixels at (253, 1) in the tab row.
    auto indicator = [&] {
        std::vector<PegColorValue> pixels;
        for (int y = 1; y < 21; ++y)
            for (int x = 253; x < 278; ++x) pixels.push_back(display->DisplayedPixel(x, y));
        return pixels;
    };
    const auto none = indicator();
    settings.setLeadNull(0.25);
    wait(1100);
    const auto lead = indicator();
    EXPECT_NE(lead, none) << "no lead-null indicator after the refresh";
    settings.setLeadNull(0.0);
    wait(1100);
    EXPECT_EQ(indicator(), none) << "the indicator stays after the null was removed";
}

TEST_F(TesskaPagesTest, TheRefreshRunsOnlyWithAControllerAndTheSystemFunctionsOn) {
    supply(230.0);
    initHardware();
    // No controller: the page is read once and then left alone.
    screen->showTesskaHomeWindows(nullptr, nullptr, 0, 1, 0);
    dispatch();
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "23");
    supply(240.0);
    wait(2100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "23");

    // With a controller but the system functions held off (on battery): nothing either.
    HeldOff held;
    MoxSystemFunctions::install(&held);
    screen->showTesskaHomeWindows(windowController, nullptr, 0, 1, 0);
    dispatch();
    supply(210.0);
    wait(2100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "24");
    // Given back: the timer reads again.
    held.held = false;
    wait(1100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "21");
    MoxSystemFunctions::install(nullptr);
}

TEST_F(TesskaPagesTest, TheRefreshStopsWhileThePageIsHiddenOrNotCurrentAndResumesAfter) {
    supply(230.0);
    initHardware();
    screen->showTesskaHomeWindows(windowController, nullptr, 0, 1, 0);
    dispatch();
    ASSERT_EQ(value(Row::VoltageRow).substr(0, 2), "23");

    // Page 1 shown: the home page is hidden and its timer stopped.
    screen->selectPage(1);
    dispatch();
    EXPECT_FALSE(PegKit::Queue()->HasTimers());
    supply(240.0);
    wait(2100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "23");
    // Back on the home page the refresh goes on.
    screen->selectPage(0);
    dispatch();
    wait(1100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "24");

    // A pop-up takes the focus: the page is no longer current.
    screen->showPopUp(int16_t(692), int16_t(344), MoxUiPopUp::kCloseOnEnter, FF_RAISED, 0);
    dispatch();
    EXPECT_FALSE(PegKit::Queue()->HasTimers());
    supply(210.0);
    wait(2100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "24");
    screen->closePopUp();
    dispatch();
    wait(1100);
    EXPECT_EQ(value(Row::VoltageRow).substr(0, 2), "21");
}

TEST_F(TesskaPagesTest, APageThatNeverStartedTheTimerDoesNotRefreshItselfWhenItBecomesCurrent) {
    // The start-up controller's page (no refresh flag) in a program where no
    // home page has started the timer yet: it shows only what it is given.
    supply(230.0);
    initHardware();
    screen->showTesskaSelfTestWindow(windowController);
    dispatch();
    EXPECT_FALSE(TesskaUiSelfTestWindow::refreshTimerEverStarted());
    screen->showPopUp(int16_t(692), int16_t(344), MoxUiPopUp::kCloseOnEnter, FF_RAISED, 0);
    screen->closePopUp();
    dispatch();
    wait(2100);
    EXPECT_EQ(value(Row::VoltageRow), "");
    EXPECT_FALSE(PegKit::Queue()->HasTimers());
}

// A home page that counts the timer messages it gets after it was destroyed.
std::atomic<bool> countedPageDestroyed{false};
std::atomic<int> timerMessagesAfterDestroy{0};
std::atomic<int> refreshTimerMessages{0};

class CountedPage : public TesskaUiSelfTestWindow {
public:
    CountedPage() : TesskaUiSelfTestWindow(MoxUiScreen::kRectTiny, FF_NONE, nullptr, 0, 1) {}
    ~CountedPage() override { countedPageDestroyed = true; }
    int Message(const PegMessage& msg) override {
        if (msg.wType == PM_TIMER) {
            ++refreshTimerMessages;
            if (countedPageDestroyed) ++timerMessagesAfterDestroy;
        }
        return TesskaUiSelfTestWindow::Message(msg);
    }
};

TEST_F(TesskaPagesTest, NoTimerMessageReachesAPageThatWasReplaced) {
    supply(230.0);
    initHardware();
    auto* page = new CountedPage;
    const PegThing* pageAddress = page;
    screen->showPages(windowController, {page});
    dispatch();
    wait(1100);
    EXPECT_GT(refreshTimerMessages, 0);
    // A timer message waits in the queue when the page is replaced.
    SleepMilliseconds(1100);
    screen->showTesskaPowerDownWindow(windowController, false);
    EXPECT_TRUE(countedPageDestroyed);
    // (The power-down window has a timer of its own.)
    EXPECT_FALSE(PegKit::Queue()->HasTimers(pageAddress));
    wait(2100);
    EXPECT_EQ(timerMessagesAfterDestroy, 0);
    EXPECT_NE(dynamic_cast<TesskaUiPowerDownWindow*>(screen->getCurrentWindow()), nullptr);
}

TEST_F(TesskaPagesTest, TheSelfTestPageKeepsTheSoftKeysAndPassesOtherKeysToTheGlobalKeys) {
    screen->showTesskaSelfTestWindow(windowController);
    dispatch();
    TesskaUiSelfTestWindow* w = selfTestPage();
    for (int key = K::SoftKey1; key <= K::SoftKey5; ++key) pressKey(key);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w->getSoftKeyState(i), 0) << "never reaches the window base";
    pressKey(K::Home);
    pressKey(K::Esc);
    pressKey(K::Enter);
    EXPECT_EQ(windowController->take(), std::vector<int>{});
    EXPECT_EQ(controller->take(), (std::vector<int>{EvMoxUiMainMenu::Id, EvMoxUiBack::Id}));
    pressKey(K::Power);
    EXPECT_EQ(powerButton->take(), std::vector<int>{EvMoxPowerButtonOff::Id});
}

// ---- the power-down window ----------------------------------------------------------------

TEST_F(TesskaPagesTest, ThePowerDownWindowShowsItsExtraLinesOnlyWhenAskedFor) {
    initHardware();  // the board at rest: its lines, not the warning
    for (bool extra : {false, true}) {
        SCOPED_TRACE(extra);
        screen->showTesskaPowerDownWindow(windowController, extra);
        dispatch();
        auto* w = dynamic_cast<TesskaUiPowerDownWindow*>(screen->getCurrentWindow());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->getTabTextId(), 184);
        const int texts[] = {183, 943, 984, 985, 986};
        const int tops[] = {80, 105, 130, 155, 180};
        for (int i = 0; i < TesskaUiPowerDownWindow::kLines; ++i) {
            PegPrompt* line = w->getLine(i);
            if (i > 0 && !extra) {
                EXPECT_EQ(line, nullptr) << i;
                continue;
            }
            ASSERT_NE(line, nullptr) << i;
            EXPECT_EQ(line->Parent(), w);
            EXPECT_EQ(line->TextId(), texts[i]);
            const PegRect& r = line->GetReal();
            const PegRect& o = w->GetReal();
            EXPECT_EQ(PegRect(r.wLeft - o.wLeft, r.wTop - o.wTop, r.wRight - o.wLeft, r.wBottom - o.wTop),
                      PegRect(1, tops[i], 311, tops[i] + 20));
            EXPECT_EQ(line->Style(), TJ_CENTER | FF_NONE);
            EXPECT_EQ(line->GetColor(PCI_NORMAL), WHITE);
        }
        EXPECT_EQ(w->ChildCount(), extra ? 5 : 1);
    }
    EXPECT_EQ(uiText(183), "It is now safe to remove power.");
    EXPECT_EQ(uiText(943), "You will be logged out");
}

TEST_F(TesskaPagesTest, ThePowerDownWindowsFirstLineCanBeReplacedAndTheKeepPanelFlagIsCleared) {
    initHardware();
    screen->setKeepSoftKeyPanel(true);
    screen->showTesskaPowerDownWindow(windowController, true);
    dispatch();
    EXPECT_FALSE(screen->getKeepSoftKeyPanel());
    EXPECT_FALSE(screen->isSoftKeyPanelShown());
    auto* w = dynamic_cast<TesskaUiPowerDownWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    PegPrompt* first = w->getLine(0);
    const PegRect r = first->GetReal();
    auto inked = [&] {
        int n = 0;
        for (int y = r.wTop; y <= r.wBottom; ++y)
            for (int x = r.wLeft; x <= r.wRight; ++x) n += display->DisplayedPixel(x, y) != WHITE;
        return n;
    };
    EXPECT_GT(inked(), 0);
    w->setFirstLineText(984);  // a blank
    EXPECT_EQ(first->TextId(), 984);
    EXPECT_EQ(inked(), 0) << "redrawn at once";
    w->setFirstLineText(183);
    EXPECT_GT(inked(), 0);
    EXPECT_EQ(w->getLine(1)->TextId(), 943);
}

// Outputs that may be live are never reported safe: while the safe state
// cannot be confirmed (port A refusing the power switch and the relays) the
// window says the error and that the outputs may still be live, in place of
// its own lines; once the safe state is confirmed its own lines come back.
TEST_F(TesskaPagesTest, ThePowerDownWindowSaysTheOutputsMayBeLiveWhileTheSafeStateIsUnconfirmed) {
    initHardware();
    screen->showTesskaPowerDownWindow(windowController, true);
    dispatch();
    auto* w = dynamic_cast<TesskaUiPowerDownWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    // As the remote test server sets it.
    w->setFirstLineText(183);
    EXPECT_FALSE(w->warningShown());
    auto inked = [&](PegPrompt* line) {
        const PegRect r = line->GetReal();
        int n = 0;
        for (int y = r.wTop; y <= r.wBottom; ++y)
            for (int x = r.wLeft; x <= r.wRight; ++x) n += display->DisplayedPixel(x, y) != WHITE;
        return n;
    };

    ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, 1), 0);
    // Mended and confirmed however the case ends: the keeper is not left retrying.
    struct Mend {
        sim::Board& b;
        ~Mend() {
            b.failDevice("PortAIODevice", 0, 1);
            for (int i = 0; i < 100 && !CleanUp::safeStateConfirmed(); ++i) SleepMilliseconds(50);
        }
    } mend{*board};
    ASSERT_NE(CleanUp::getInstance()->makeSafe(false), 0);
    wait(300);
    ASSERT_TRUE(w->warningShown());
    PegPrompt* first = w->getLine(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->TextId(), 54);
    EXPECT_EQ(uiText(54), "ERROR 43 - Hazardous relay failure");
    EXPECT_GT(inked(first), 0);
    EXPECT_EQ(w->getLine(1), nullptr) << "the logout notice gives way to the warning";
    const char* said[] = {"The outputs may still be live.", "Do not touch the test sockets."};
    for (int i = 0; i < TesskaUiPowerDownWindow::kWarningLines; ++i) {
        PegPrompt* line = w->getWarningLine(i);
        ASSERT_NE(line, nullptr) << i;
        EXPECT_EQ(line->Parent(), w);
        EXPECT_EQ(ascii(line->GetText()), said[i]);
        // Below the error, where the window's second and third lines stand.
        const PegRect& r = line->GetReal();
        const PegRect& o = w->GetReal();
        EXPECT_EQ(PegRect(r.wLeft - o.wLeft, r.wTop - o.wTop, r.wRight - o.wLeft, r.wBottom - o.wTop),
                  PegRect(1, 105 + 25 * i, 311, 125 + 25 * i));
        EXPECT_GT(inked(line), 0) << i;
    }
    // The remote test server's first line waits for the warning to go.
    w->setFirstLineText(183);
    EXPECT_EQ(first->TextId(), 54);
    EXPECT_GT(inked(first), 0);

    // The fault gone: the keeper confirms the safe state, the window's own lines come back.
    ASSERT_EQ(board->failDevice("PortAIODevice", 0, 1), 0);
    wait(600);
    ASSERT_TRUE(CleanUp::safeStateConfirmed());
    wait(300);
    EXPECT_FALSE(w->warningShown());
    EXPECT_EQ(first->TextId(), 183);
    EXPECT_EQ(w->getWarningLine(0), nullptr);
    ASSERT_NE(w->getLine(1), nullptr);
    EXPECT_EQ(w->getLine(1)->TextId(), 943);
    EXPECT_EQ(w->getLine(1)->Parent(), w);
    EXPECT_EQ(w->ChildCount(), 5);
    for (int i = 0; i < TesskaUiPowerDownWindow::kLines; ++i) {
        const PegRect& r = w->getLine(i)->GetReal();
        const PegRect& o = w->GetReal();
        EXPECT_EQ(r.wTop - o.wTop, 80 + 25 * i) << i;
    }
    EXPECT_GT(inked(first), 0);
}

TEST_F(TesskaPagesTest, OnlyEscActsOnThePowerDownWindow) {
    screen->showTesskaPowerDownWindow(windowController, false);
    dispatch();
    for (int key : {int(K::Enter), int(K::Home), int(K::Power), int(K::SoftKey1), int(K::SoftKey5), int(K::TestPressed),
                    int(K::TestReleased), int(K::QuickTest), int(K::Up), int(K::Tab), int('a')})
        pressKey(key);
    EXPECT_EQ(windowController->take(), std::vector<int>{});
    EXPECT_EQ(controller->take(), std::vector<int>{});
    EXPECT_EQ(powerButton->take(), std::vector<int>{});
    EXPECT_EQ(tesskaMainMenu->take(), std::vector<int>{});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(screen->getCurrentWindow()->getSoftKeyState(i), 0);
    pressKey(K::Esc);
    EXPECT_EQ(windowController->take(), std::vector<int>{EvMoxPowerButtonOn::Id});
    EXPECT_EQ(controller->take(), std::vector<int>{});
    // Without a controller Esc goes nowhere either.
    screen->showTesskaPowerDownWindow(nullptr, false);
    dispatch();
    pressKey(K::Esc);
    EXPECT_EQ(controller->take(), std::vector<int>{});
    EXPECT_EQ(powerButton->take(), std::vector<int>{});
}

// ---- the bond-test notice ---------------------------------------------------------------

TEST_F(TesskaPagesTest, TheNoticeAsksWhetherPECanBeMeasured) {
    screen->showTesskaOstrelMessage(windowController);
    dispatch();
    auto* w = dynamic_cast<TesskaUiOstrelMessage*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getTabTextId(), 10);
    PegTextBox* box = w->getTextBox();
    ASSERT_NE(box, nullptr);
    const PegRect& r = box->GetReal();
    const PegRect& o = w->GetReal();
    EXPECT_EQ(PegRect(r.wLeft - o.wLeft, r.wTop - o.wTop, r.wRight - o.wLeft, r.wBottom - o.wTop),
              PegRect(0, 70, 299, 239));
    EXPECT_EQ(box->Id(), 1);
    EXPECT_EQ(box->Style(), 0x2441);
    EXPECT_EQ(box->MaxChars(), 1000);
    EXPECT_EQ(box->ScrollMode(), 2);
    EXPECT_EQ(box->GetFont(), 35);
    EXPECT_EQ(box->GetColor(PCI_NTEXT), BLACK);
    EXPECT_EQ(box->Status() & PSF_SHOW_FOCUS, 0);
    EXPECT_EQ(box->TextId(), 16);
    EXPECT_EQ(uiText(16), "Is PE measurable?\n\n\nOK to continue with Bond test, Esc to skip Bond test");
}

TEST_F(TesskaPagesTest, TheNoticesEnterRunsTheBondTestAndEscSkipsIt) {
    screen->showTesskaOstrelMessage(windowController);
    dispatch();
    pressKey(K::Enter);
    pressKey(K::Esc);
    EXPECT_EQ(windowController->take(), (std::vector<int>{EvMoxUiOkKey::Id, EvMoxUiEscKey::Id}));
    EXPECT_EQ(controller->take(), std::vector<int>{});
    // Home goes on to the window manager's global keys; the soft keys and the
    // power key to the window base.
    pressKey(K::Home);
    EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiMainMenu::Id});
    pressKey(K::SoftKey2);
    EXPECT_EQ(screen->getCurrentWindow()->getSoftKeyState(1), 1);
    pressKey(K::Power);
    EXPECT_EQ(powerButton->take(), std::vector<int>{EvMoxPowerButtonOff::Id});
    EXPECT_EQ(windowController->take(), std::vector<int>{});
}

TEST_F(TesskaPagesTest, WithoutAControllerTheNoticeDoesNothing) {
    screen->showTesskaOstrelMessage(nullptr);
    dispatch();
    for (int key : {int(K::Enter), int(K::Esc), int(K::Home), int(K::Power), int(K::SoftKey1)}) pressKey(key);
    EXPECT_EQ(controller->take(), std::vector<int>{});
    EXPECT_EQ(powerButton->take(), std::vector<int>{});
    EXPECT_EQ(screen->getCurrentWindow()->getSoftKeyState(0), 0);
}

}  // namespace

// The results window of a real test-group run: its rows and headings, the
// soft-key sets of a passed, an aborted and a viewed run, the reviewed image
// of a finished run, and every key of the run as the event it sends (the
// modifier rules of soft keys 4 and 5 as a table), also with the results
// windows' keys byte clear and without a controller.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/PegMLTextButton.h"
#include "tests/screens/results/ResultsFixture.h"

namespace resultstest {
namespace {

using grouptest::fourTests;
using grouptest::storedTest;
using Labels = std::vector<int16_t>;
using Ids = std::vector<int>;

class ResultsWindow : public ResultsTest {
protected:
    void SetUp() override {
        ResultsTest::SetUp();
        if (HasFatalFailure()) return;
        useAppliance("kettle");
        setAppliance(grouptest::kGoodKettle);
        group = addGroup("PAT-A", fourTests());
        asset = addAsset("KETTLE-7", group);
        startMenu();
    }
    Labels labels() {
        PegLockGuard lock;
        Labels out;
        VelmorTestGroupResultsWindow* w = window();
        if (w == nullptr) return out;
        for (int k = 0; k < 5; ++k) out.push_back(w->getSoftKey(k)->label);
        return out;
    }
    std::vector<std::string> headings() {
        PegLockGuard lock;
        std::vector<std::string> out;
        if (window() == nullptr || window()->getResultsTable() == nullptr) return out;
        for (int c = 0; c < window()->getColumnCount(); ++c)
            out.push_back(utf8(window()->getResultsTable()->GetColumnHeading(c)));
        return out;
    }
    std::vector<std::string> rowHeadings() {
        std::vector<std::string> out;
        for (int r = 0; r < tgc()->getRowCount(); ++r) out.push_back(rowHeading(r));
        return out;
    }

    int group = 0;
    int asset = 0;
};

TEST_F(ResultsWindow, APassedRunShowsItsRowsAndSaveKeysAndIsViewedWithTheLabelKey) {
    startByAsset(asset);
    ASSERT_TRUE(shown<VelmorTestGroupResultsWindow>());
    EXPECT_EQ(tab(), "Asset ID: KETTLE-7");
    EXPECT_EQ(headings(), (std::vector<std::string>{"Test", "Result", "Limits"}));
    EXPECT_EQ(rowHeadings(), (std::vector<std::string>{"IEC Polarity", "Bond (25A)", "Ins. 500V", "Diff. Leak"}));
    ASSERT_TRUE(runToEnd());
    ASSERT_TRUE(tgc()->isPassed());
    EXPECT_EQ(line(1), "Asset PASSED");
    // Repeat, repair code, save with label, save.
    EXPECT_EQ(labels(), (Labels{304, 999, 1017, 998, 997}));
    for (int k = 1; k < 5; ++k) EXPECT_TRUE(onScreen(uiText(labels()[k]))) << k;
    runFor(200);
    expectMatchesReference("screens_results", PegRect(0, 0, 319, 239));

    tap("f5");
    ASSERT_TRUE(runUntil([&] { return tgc()->isResultsHandled(); }, 5000));
    EXPECT_EQ(db("SELECT AssetIndex, OverallResult FROM TestResult;"), std::to_string(asset) + "|1\n");
    ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu; }, 5000));

    // The stored result viewed from the main menu: the label key alone, and
    // the tester on the window's fourth line.
    toMenu(new EvMoxUiSelectAsset());
    MoxString id("KETTLE-7");
    toMenu(new EvMoxUiViewTestResults(asset, &id, 0));
    ASSERT_TRUE(inMenus(MM::ResultsView));
    EXPECT_EQ(labels(), (Labels{304, 304, 304, 304, 1010}));
    EXPECT_EQ(line(3).rfind(uiText(916), 0), 0u) << line(3);
    EXPECT_TRUE(onScreen(line(3)));
    // Drawn where nothing covers it: black text between the table and the asset line.
    runFor(50);
    const PngImage shown = grab(PegRect(6, 179, 120, 192));
    int dark = 0;
    for (uint8_t p : shown.pixels) dark += p == BLACK;
    EXPECT_GT(dark, 50);
}

TEST_F(ResultsWindow, AnAbortedRunOffersOnlyTheRepeatKey) {
    startByAsset(asset);
    ASSERT_TRUE(runToPromptOf(1));
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return tgc()->isRunEnded() && tgc()->getRunState() == TGC::Idle; }, 10000));
    EXPECT_EQ(labels(), (Labels{304, 999, 304, 304, 304}));
    EXPECT_FALSE(tgc()->isPassed());
}

// ---- keys ------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::vector<std::string> held;  // modifiers held around the key
    std::string key;
    bool capsLock;
    Ids sent;
};

const std::vector<KeyCase>& keyCases() {
    static const std::vector<KeyCase> cases = {
        {"Enter", {}, "enter", false, {EvMoxUiOkKey::Id}},
        {"Esc", {}, "esc", false, {EvMoxUiEscKey::Id}},
        {"f", {}, "f", false, {RCDManualFail::Id}},
        {"F", {"shift"}, "f", false, {RCDManualFail::Id}},
        {"r", {}, "r", false, {retry::Id}},
        {"R", {}, "r", true, {retry::Id}},
        {"Test", {}, "test", false, {EvMoxUiTestOn::Id, EvMoxUiTestOff::Id}},
        {"SoftKey2", {}, "f2", false, {EvMoxUiKeyHK2::Id}},
        {"SoftKey3", {}, "f3", false, {EvMoxUiKeyHK3::Id}},
        {"Home", {}, "home", false, {EvMoxUiMainMenu::Id}},
        // Soft key 4: Caps Lock alone is no modifier; any other gives the shifted event.
        {"SoftKey4", {}, "f4", false, {EvMoxUiKeyHK4::Id}},
        {"SoftKey4CapsLock", {}, "f4", true, {EvMoxUiKeyHK4::Id}},
        {"SoftKey4Shift", {"shift"}, "f4", false, {EvMoxUiKeyHK4_Shift::Id}},
        {"SoftKey4ShiftCapsLock", {"shift"}, "f4", true, {EvMoxUiKeyHK4_Shift::Id}},
        {"SoftKey4Alt", {"alt"}, "f4", false, {EvMoxUiKeyHK4_Shift::Id}},
        // Soft key 5: Shift (with or without Caps Lock) only; Alt saves nothing.
        {"SoftKey5", {}, "f5", false, {EvMoxUiKeyHK5::Id}},
        {"SoftKey5CapsLock", {}, "f5", true, {EvMoxUiKeyHK5::Id}},
        {"SoftKey5Shift", {"shift"}, "f5", false, {EvMoxUiKeyHK5_Shift::Id}},
        {"SoftKey5ShiftCapsLock", {"shift"}, "f5", true, {EvMoxUiKeyHK5_Shift::Id}},
        {"SoftKey5Alt", {"alt"}, "f5", false, {}},
        {"SoftKey5AltShift", {"alt", "shift"}, "f5", false, {}},
        // Swallowed, or the base's (soft key 1 only toggles its record).
        {"Tab", {}, "tab", false, {}},
        {"Arrows", {}, "up", false, {}},
        {"SoftKey1", {}, "f1", false, {}},
    };
    return cases;
}

TEST_F(ResultsWindow, EveryKeyOfTheRunIsTheEventItSends) {
    startByAsset(asset);
    ASSERT_TRUE(runToEnd());
    auto recorder = std::make_unique<uitest::Recorder>();
    VelmorTestGroupResultsWindow* w = window();
    ASSERT_NE(w, nullptr);
    w->setController(recorder.get());
    // The keys byte clear (as through a locked run) changes none of them.
    for (bool keysByte : {true, false}) {
        MoxUiTestResultsWindow::setKeysEnabled(keysByte);
        for (const KeyCase& c : keyCases()) {
            SCOPED_TRACE(std::string(c.name) + (keysByte ? "" : " with the keys byte clear"));
            if (c.capsLock) tap("capslock");
            for (const std::string& m : c.held) press(m);
            tap(c.key);
            for (auto m = c.held.rbegin(); m != c.held.rend(); ++m) release(*m);
            if (c.capsLock) tap("capslock");
            runFor(20);
            EXPECT_EQ(recorder->take(), c.sent);
        }
    }
    MoxUiTestResultsWindow::setKeysEnabled(true);

    // Back in front after a pop-up: the controller repaints.
    screen->showPopUp(333, 345, 3, 4, 1);
    runFor(20);
    {
        MoxUiScreen::Lock guard(*screen);
        screen->closePopUp();
    }
    runFor(20);
    EXPECT_EQ(recorder->take(), Ids{EvRefreshScreen::Id});

    // Without a controller nothing is sent, and nothing breaks.
    w->setController(nullptr);
    for (const char* k : {"enter", "esc", "f", "r", "test", "f2", "f3", "f4", "f5", "home"}) tap(k);
    runFor(20);
    EXPECT_EQ(recorder->take(), Ids{});
    EXPECT_EQ(window(), w);
    w->setController(tgc());
}

}  // namespace
}  // namespace resultstest

// The results windows: the common base (table, message lines, warning box,
// corner label, trap lines, the class-wide keys byte, the kit's lock around
// the setters) and the seven results windows (titles, tables, key tables by
// controller state and family, the window's own keys flag), with reviewed
// reference images of a passed insulation and a failed bond result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextTable.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/tesska/TesskaUiFlashResultsWindow.h"
#include "ui/tesska/TesskaUiIpeResultsWindow.h"
#include "ui/tesska/TesskaUiRcdResultsWindow.h"
#include "ui/tesska/TesskaUiRisoResultsWindow.h"
#include "ui/tesska/TesskaUiRpeResultsWindow.h"
#include "ui/tesska/TesskaUiVAResultsWindow.h"
#include "ui/windows/MoxUiTestGroupResultsWindow.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace resultswindowstest {
namespace {

using meastest::Helper;
namespace K = MoxUiKeys;

// Ids of the events the key tests expect. The tables compare them in order with what each
// recorder's take() returns, so a missing, extra or misordered event fails the case.
constexpr int kBack = EvMoxUiBack::Id;
constexpr int kAbort = EvTestAborted::Id;
constexpr int kTestOn = EvMoxUiTestOn::Id;
constexpr int kTestOff = EvMoxUiTestOff::Id;
constexpr int kMainMenu = EvMoxUiMainMenu::Id;
constexpr int kOk = EvMoxUiOkKey::Id;
constexpr int kPowerOff = EvMoxPowerButtonOff::Id;
using Ids = std::vector<int>;

// A null text becomes an empty string, so a cell or heading without text shows up as a plain
// mismatch instead of a read through null. Null and empty therefore look alike to the tests that
// use it.
std::u16string text(const PEGCHAR* t) {
    return t != nullptr ? std::u16string(t) : std::u16string();
}

// Expected texts are looked up by id at the moment of the check, so they follow the language set
// at that time and no wording is fixed in the tests.
std::u16string uiText(int id) {
    return text(lookupUiText(id));
}

// Counts the pixels whose stored value equals the colour number exactly. The tests compare the
// count with zero or a low threshold, so they do not depend on the exact shape of the glyphs.
int countColour(const PngImage& image, uint8_t colour) {
    return static_cast<int>(std::count(image.pixels.begin(), image.pixels.end(), colour));
}

// A recorder whose state numbers the test sets, as a controller's statechart
// would; it keeps the error of the last EvTestAborted.
class StateController : public uitest::Recorder {
public:
    // Mind the crossing of names: the first number goes to rootState_subState and the second to
    // rootState_active. A KeyCase with state 3 and subState 10 therefore leaves rootState_subState
    // at 3 and rootState_active at 10. No event is sent; the numbers simply stand there for the
    // window to find at the next key.
    void setStates(int current, int active) {
        rootState_subState = current;
        rootState_active = active;
    }
    // The error is copied out before the event goes on to Recorder, which then handles it like any
    // other event. The type test must come first, because the static_cast to EvTestAborted checks
    // nothing itself.
    int rootState_processEvent() override {
        if (getCurrentEvent()->isTypeOf(EvTestAborted::Id))
            lastAbortError = static_cast<EvTestAborted*>(getCurrentEvent())->error;
        return Recorder::rootState_processEvent();
    }
    // Stays at -1 until an abort has been seen. take() does not reset it, but each test gets a new
    // controller in SetUp, so no value carries over from an earlier test. Being atomic, it may be
    // read from a thread other than the one that processes the events.
    std::atomic<int> lastAbortError{-1};
};

// The order matters: ClassWideKeys uses the enumerator's value as an index into its table of
// result states. A new kind also needs a case in kindName, in ResultsTest::show and in the title
// test's switch.
enum class Kind { Flash, Ipe, Riso, Rpe, VA, Rcd, Group };

// The names end up as suffixes of the ClassWideKeys tests, so they must be unique and made of
// letters, digits or underscores, as googletest requires. The "?" is reached only by a value
// outside the enumeration.
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Flash:
            return "Flash";
        case Kind::Ipe:
            return "Ipe";
        case Kind::Riso:
            return "Riso";
        case Kind::Rpe:
            return "Rpe";
        case Kind::VA:
            return "VA";
        case Kind::Rcd:
            return "Rcd";
        case Kind::Group:
            return "Group";
    }
    return "?";
}

// The window's own keys flag: 0/1, or -1 for the windows without one.
int windowFlag(MoxUiTestResultsWindow* w) {
    // The flag is asked for through each concrete class, so the window has to be cast to each in
    // turn. A null window fails every cast and gives -1 as well; show() has then already recorded
    // a failure.
    if (auto* x = dynamic_cast<TesskaUiFlashResultsWindow*>(w)) return x->windowKeysEnabled();
    if (auto* x = dynamic_cast<TesskaUiIpeResultsWindow*>(w)) return x->windowKeysEnabled();
    if (auto* x = dynamic_cast<TesskaUiRisoResultsWindow*>(w)) return x->windowKeysEnabled();
    if (auto* x = dynamic_cast<TesskaUiRpeResultsWindow*>(w)) return x->windowKeysEnabled();
    if (auto* x = dynamic_cast<TesskaUiVAResultsWindow*>(w)) return x->windowKeysEnabled();
    return -1;
}

// Does nothing for the RCD and test group windows, which match none of the casts. Their rows in
// the key table can therefore carry any value in the flag column.
void setWindowFlag(MoxUiTestResultsWindow* w, bool on) {
    if (auto* x = dynamic_cast<TesskaUiFlashResultsWindow*>(w)) x->setKeysEnabled(on);
    if (auto* x = dynamic_cast<TesskaUiIpeResultsWindow*>(w)) x->setKeysEnabled(on);
    if (auto* x = dynamic_cast<TesskaUiRisoResultsWindow*>(w)) x->setKeysEnabled(on);
    if (auto* x = dynamic_cast<TesskaUiRpeResultsWindow*>(w)) x->setKeysEnabled(on);
    if (auto* x = dynamic_cast<TesskaUiVAResultsWindow*>(w)) x->setKeysEnabled(on);
}

class ResultsTest : public uitest::UiTest {
protected:
    // The base fixture is set up first. The recorder registered as VelmorMainMenu catches what the
    // windows send to the larger family's main menu. The class-wide byte is static and outlives a
    // window, and ClassWideKeys clears it, so it is set again here to keep the tests independent
    // of their order.
    void SetUp() override {
        UiTest::SetUp();
        owner = new StateController;
        velmorMainMenu = new uitest::Recorder;
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, velmorMainMenu);
        MoxUiTestResultsWindow::setKeysEnabled(true);
    }
    // The base fixture is torn down first, while both recorders still exist, because the windows
    // were given the owner as their controller. Deleting the recorders earlier would leave those
    // windows with a dangling pointer during the teardown.
    void TearDown() override {
        UiTest::TearDown();
        delete owner;
        delete velmorMainMenu;
    }

    // Shows a window of the kind as its controller would and hands it back
    // with everything sent so far taken.
    MoxUiTestResultsWindow* show(Kind kind) {
        // Static, so the ids remain valid after show() has returned while the window is still on
        // the screen.
        static const int16_t groupColumns[] = {210, 209, 208};
        static const int16_t groupRows[] = {213, 236, 232};
        // Where the title and layout tests pin the arguments down, they are the heading of column
        // 0, the tab text and the row heading, with -1 asking for the window's default. Riso, for
        // example, gets heading 211, its default title and row heading 238. The last argument of
        // Rpe is its continuity flag.
        switch (kind) {
            case Kind::Flash:
                screen->showTesskaFlashResultsWindow(owner, -1, -1, 213);
                break;
            case Kind::Ipe:
                screen->showTesskaIpeResultsWindow(owner, -1, -1, 213);
                break;
            case Kind::Riso:
                screen->showTesskaRisoResultsWindow(owner, 211, -1, 238);
                break;
            case Kind::Rpe:
                screen->showTesskaRpeResultsWindow(owner, 214, 0);
                break;
            case Kind::VA:
                screen->showTesskaVAResultsWindow(owner, -1, 213);
                break;
            case Kind::Rcd:
                screen->showTesskaRcdResultsWindow(owner);
                break;
            case Kind::Group:
                screen->showTestGroupResultsWindow(owner, 140, groupColumns, 3, groupRows, 3);
                break;
        }
        // The message queue is worked off before the current window is read, so that the window
        // just shown is the one found.
        dispatch();
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(screen->getCurrentWindow());
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
        // function that returns one. Callers must test the result for null themselves before using
        // it.
        EXPECT_NE(w, nullptr) << kindName(kind);
        // Showing a window can itself send events; the test group window, for one, asks its
        // controller for a refresh. Taking them here lets the key tests begin with empty
        // recorders.
        takeAll();
        return w;
    }

    // Empties the four recorders the key tests compare. One left out here would hand its leftovers
    // from showing the window to the next comparison.
    void takeAll() {
        owner->take();
        velmorMainMenu->take();
        controller->take();
        powerButton->take();
    }

    // The pixel tests grab this clipped rectangle and not the full one. A message line can be
    // wider than its window: in the layout test it runs to x 329 in a window that ends at 279, and
    // the pixels beyond belong to something else.
    PegRect visible(PegThing* thing) const { return thing->VisibleRect(); }

    // Both recorders belong to the fixture, made in SetUp and deleted in TearDown. The windows
    // only get pointers to them.
    StateController* owner = nullptr;
    uitest::Recorder* velmorMainMenu = nullptr;
};

// ---- key tables --------------------------------------------------------------------

// One key on a results window in a controller state: what reaches the
// window's controller, the larger family's main menu, the screen's controller
// (the base's global keys: Esc, home, TEST) and the power-button controller,
// the window's keys flag afterwards (-1: not checked) and soft key 1's state
// (-1: not checked; 1 when a soft key reached the window base).
struct KeyCase {
    const char* name;
    Kind kind;
    // 2 is the smaller family and 3 the larger. On a result the smaller one sends Esc and home to
    // the screen's controller, the larger one to its main menu.
    int family;
    // Passed as the first argument of setStates, so it lands in rootState_subState; the subState
    // below lands in rootState_active.
    int state;
    int subState;
    // The window's own keys flag before the key is pressed. It has no effect for the Rcd and Group
    // rows, whose windows have no such flag.
    bool flag;
    int key;
    Ids toController;
    Ids toMainMenu;
    Ids toScreen;
    Ids toPower;
    int flagAfter;
    // Left out in most rows, which then skip the check. A 1 means the key came through to the
    // window base, a 0 that it was stopped before.
    int softKeyAfter = -1;
};

// Runs one googletest case per row of kKeyCases, named after the row, so a failure points straight
// at its line in the table.
class ResultsKeys : public ResultsTest, public ::testing::WithParamInterface<KeyCase> {};

// Example: FlashEscPausePromptSmaller shows the flash window in family 2, sets the states 3 and 10
// and presses Esc. The owner must then hold exactly one EvTestAborted, the other three recorders
// nothing, and the window's flag must have gone from 1 to 0.
TEST_P(ResultsKeys, KeyGoesWhereTheTableSays) {
    const KeyCase& c = GetParam();
    useFamily(c.family);
    MoxUiTestResultsWindow* w = show(c.kind);
    ASSERT_NE(w, nullptr);
    // States and flag are set after the window is shown, because a new window starts with its own
    // flag value: on for Flash, off for the other four that have one. Set earlier, the flag would
    // have no window to go to.
    owner->setStates(c.state, c.subState);
    setWindowFlag(w, c.flag);
    pressKey(c.key);
    // One press, then all four recorders are compared, the empty ones too. An event that reaches
    // the right receiver and also a wrong one therefore fails. RpeEscAfterRunLarger is a row where
    // two receivers are meant: the owner and the main menu each get EvMoxUiBack.
    EXPECT_EQ(owner->take(), c.toController);
    EXPECT_EQ(velmorMainMenu->take(), c.toMainMenu);
    EXPECT_EQ(controller->take(), c.toScreen);
    EXPECT_EQ(powerButton->take(), c.toPower);
    // Negative means not checked. The RCD and group rows use -1, as their windows have no flag to
    // read.
    if (c.flagAfter >= 0) {
        EXPECT_EQ(windowFlag(w), c.flagAfter);
    }
    if (c.softKeyAfter >= 0) {
        EXPECT_EQ(w->getSoftKeyState(0), c.softKeyAfter);
    }
    // Whenever the row ends in an abort for the controller, the event must also carry error 36.
    // The test for empty comes first because back() on an empty vector is undefined.
    if (!c.toController.empty() && c.toController.back() == kAbort) {
        EXPECT_EQ(owner->lastAbortError, 36);
    }
}

// clang-format off
const KeyCase kKeyCases[] = {
    // Flash: result 7, TEST prompt 5, pause prompt sub-state 10; everything dropped with the flag off.
    {"FlashEscResultLarger", Kind::Flash, 3, 7, 7, true, K::Esc, {}, {kBack}, {}, {}, 0},
    {"FlashEscResultSmaller", Kind::Flash, 2, 7, 7, true, K::Esc, {}, {}, {kBack}, {}, 0},
    {"FlashEscPausePromptSmaller", Kind::Flash, 2, 3, 10, true, K::Esc, {kAbort}, {}, {}, {}, 0},
    {"FlashEscPausePromptLarger", Kind::Flash, 3, 3, 10, true, K::Esc, {kAbort}, {}, {}, {}, 0},
    {"FlashEscRunningIgnored", Kind::Flash, 2, 3, 4, true, K::Esc, {}, {}, {}, {}, 1},
    {"FlashEscTestPromptIgnored", Kind::Flash, 3, 5, 5, true, K::Esc, {}, {}, {}, {}, 1},
    {"FlashEscFlagOff", Kind::Flash, 3, 7, 7, false, K::Esc, {}, {}, {}, {}, 0},
    {"FlashTestPressed", Kind::Flash, 2, 5, 5, true, K::TestPressed, {kTestOn}, {}, {}, {}, 1},
    {"FlashTestPressedFlagOff", Kind::Flash, 2, 5, 5, false, K::TestPressed, {}, {}, {}, {}, 0},
    {"FlashTestReleased", Kind::Flash, 2, 3, 4, true, K::TestReleased, {kTestOff}, {}, {}, {}, 1},
    {"FlashHomeResultSmaller", Kind::Flash, 2, 7, 7, true, K::Home, {}, {}, {kMainMenu}, {}, 0},
    {"FlashHomeResultLarger", Kind::Flash, 3, 7, 7, true, K::Home, {}, {kMainMenu}, {}, {}, 0},
    {"FlashHomeRunningDropped", Kind::Flash, 2, 3, 4, true, K::Home, {}, {}, {}, {}, 1},
    {"FlashPowerResult", Kind::Flash, 2, 7, 7, true, K::Power, {}, {}, {}, {kPowerOff}, 0},
    {"FlashPowerTestPrompt", Kind::Flash, 3, 5, 5, true, K::Power, {kAbort}, {}, {}, {kPowerOff}, 0},
    {"FlashPowerRunningDropped", Kind::Flash, 2, 3, 10, true, K::Power, {}, {}, {}, {}, 1},
    {"FlashSoftKeyToBase", Kind::Flash, 2, 3, 4, true, K::SoftKey1, {}, {}, {}, {}, 1, 1},
    {"FlashSoftKeyFlagOff", Kind::Flash, 2, 7, 7, false, K::SoftKey1, {}, {}, {}, {}, 0, 0},
    // Ipe: result 6.
    {"IpeEnter", Kind::Ipe, 2, 2, 2, true, K::Enter, {kOk}, {}, {}, {}, 1},
    {"IpeEnterFlagOff", Kind::Ipe, 2, 6, 6, false, K::Enter, {}, {}, {}, {}, 0},
    {"IpeEscResultLarger", Kind::Ipe, 3, 6, 6, true, K::Esc, {}, {kBack}, {}, {}, 0},
    {"IpeEscResultSmallerKeepsFlag", Kind::Ipe, 2, 6, 6, true, K::Esc, {}, {}, {kBack}, {}, 1},
    {"IpeEscRunning", Kind::Ipe, 3, 2, 9, true, K::Esc, {kAbort}, {}, {}, {}, 1},
    {"IpeTestPressed", Kind::Ipe, 2, 6, 6, true, K::TestPressed, {kTestOn}, {}, {}, {}, 0},
    {"IpeTestReleasedDropped", Kind::Ipe, 2, 2, 2, true, K::TestReleased, {}, {}, {}, {}, 1},
    {"IpeHomeResult", Kind::Ipe, 2, 6, 6, true, K::Home, {}, {}, {kMainMenu}, {}, 0},
    {"IpeHomeRunningDropped", Kind::Ipe, 2, 2, 2, true, K::Home, {}, {}, {}, {}, 1},
    {"IpePowerResult", Kind::Ipe, 3, 6, 6, true, K::Power, {}, {}, {}, {kPowerOff}, 0},
    {"IpePowerRunningDropped", Kind::Ipe, 2, 2, 2, true, K::Power, {}, {}, {}, {}, 1},
    {"IpeSoftKeyToBase", Kind::Ipe, 2, 2, 2, true, K::SoftKey1, {}, {}, {}, {}, 1, 1},
    // Riso: result 5.
    {"RisoEnter", Kind::Riso, 2, 5, 5, true, K::Enter, {kOk}, {}, {}, {}, 1},
    {"RisoEscResultSmaller", Kind::Riso, 2, 5, 5, true, K::Esc, {}, {}, {kBack}, {}, 0},
    {"RisoEscResultLarger", Kind::Riso, 3, 5, 5, true, K::Esc, {}, {kBack}, {}, {}, 0},
    {"RisoEscRunning", Kind::Riso, 2, 6, 8, true, K::Esc, {kAbort}, {}, {}, {}, 1},
    {"RisoEscFlagOff", Kind::Riso, 2, 6, 8, false, K::Esc, {}, {}, {}, {}, 0},
    {"RisoTestPressed", Kind::Riso, 2, 5, 5, true, K::TestPressed, {kTestOn}, {}, {}, {}, 0},
    {"RisoTestReleasedDropped", Kind::Riso, 2, 6, 8, true, K::TestReleased, {}, {}, {}, {}, 1},
    {"RisoPowerResult", Kind::Riso, 2, 5, 5, true, K::Power, {}, {}, {}, {kPowerOff}, 0},
    {"RisoPowerRunningDropped", Kind::Riso, 2, 6, 8, true, K::Power, {}, {}, {}, {}, 1},
    // VA: result 5; the up arrow is dropped.
    {"VAEscResultSmaller", Kind::VA, 2, 5, 5, true, K::Esc, {}, {}, {kBack}, {}, 0},
    {"VAEscResultLarger", Kind::VA, 3, 5, 5, true, K::Esc, {}, {kBack}, {}, {}, 0},
    {"VAEscRunning", Kind::VA, 3, 6, 8, true, K::Esc, {kAbort}, {}, {}, {}, 1},
    {"VAEnter", Kind::VA, 2, 5, 5, true, K::Enter, {kOk}, {}, {}, {}, 1},
    {"VATestPressed", Kind::VA, 2, 5, 5, true, K::TestPressed, {kTestOn}, {}, {}, {}, 0},
    {"VAHomeResult", Kind::VA, 2, 5, 5, true, K::Home, {}, {}, {kMainMenu}, {}, 0},
    {"VAHomeFlagOff", Kind::VA, 2, 5, 5, false, K::Home, {}, {}, {}, {}, 0},
    // Rpe: result 5, after-run sub-state 8; the flag is not tested.
    {"RpeEscResultLarger", Kind::Rpe, 3, 5, 5, true, K::Esc, {}, {kBack}, {}, {}, 0},
    {"RpeEscResultSmaller", Kind::Rpe, 2, 5, 5, true, K::Esc, {}, {}, {kBack}, {}, 0},
    {"RpeEscRunning", Kind::Rpe, 2, 6, 4, true, K::Esc, {kAbort}, {}, {}, {}, 1},
    {"RpeEscAfterRunLarger", Kind::Rpe, 3, 6, 8, true, K::Esc, {kBack}, {kBack}, {}, {}, 0},
    {"RpeEscAfterRunSmaller", Kind::Rpe, 2, 6, 8, true, K::Esc, {}, {}, {kBack}, {}, 0},
    {"RpeEscFlagOffStillActs", Kind::Rpe, 2, 6, 4, false, K::Esc, {kAbort}, {}, {}, {}, 0},
    {"RpeEnterFlagOff", Kind::Rpe, 2, 5, 5, false, K::Enter, {kOk}, {}, {}, {}, 0},
    {"RpeTestPressed", Kind::Rpe, 2, 5, 5, true, K::TestPressed, {kTestOn}, {}, {}, {}, 0},
    {"RpeTestReleasedToBase", Kind::Rpe, 2, 6, 4, true, K::TestReleased, {}, {}, {kTestOff}, {}, 1},
    {"RpeHomeResult", Kind::Rpe, 2, 5, 5, true, K::Home, {}, {}, {kMainMenu}, {}, 0},
    {"RpeHomeRunningDropped", Kind::Rpe, 2, 6, 4, true, K::Home, {}, {}, {}, {}, 1},
    {"RpePowerResult", Kind::Rpe, 3, 5, 5, true, K::Power, {}, {}, {}, {kPowerOff}, 0},
    // RCD: result 4, waiting for TEST sub-state 10; no flag.
    {"RcdEscResultLarger", Kind::Rcd, 3, 4, 4, true, K::Esc, {}, {kBack}, {}, {}, -1},
    {"RcdEscResultSmaller", Kind::Rcd, 2, 4, 4, true, K::Esc, {}, {}, {kBack}, {}, -1},
    {"RcdEscWaitingLarger", Kind::Rcd, 3, 3, 10, true, K::Esc, {kBack}, {kBack}, {}, {}, -1},
    {"RcdEscWaitingSmaller", Kind::Rcd, 2, 3, 10, true, K::Esc, {}, {}, {kBack}, {}, -1},
    {"RcdEscRunning", Kind::Rcd, 3, 3, 12, true, K::Esc, {kAbort}, {}, {}, {}, -1},
    {"RcdTestPressed", Kind::Rcd, 2, 3, 10, true, K::TestPressed, {kTestOn}, {}, {}, {}, -1},
    {"RcdTestReleasedDropped", Kind::Rcd, 2, 3, 12, true, K::TestReleased, {}, {}, {}, {}, -1},
    {"RcdHomeResult", Kind::Rcd, 2, 4, 4, true, K::Home, {}, {}, {kMainMenu}, {}, -1},
    {"RcdHomeRunningDropped", Kind::Rcd, 2, 3, 12, true, K::Home, {}, {}, {}, {}, -1},
    {"RcdPowerRunningDropped", Kind::Rcd, 2, 3, 12, true, K::Power, {}, {}, {}, {}, -1},
    {"RcdSoftKeyToBase", Kind::Rcd, 2, 3, 12, true, K::SoftKey1, {}, {}, {}, {}, -1, 1},
    // Test group: ended in state 5 or sub-state 8 or 43.
    {"GroupEscEndedState", Kind::Group, 2, 5, 5, true, K::Esc, {}, {}, {kBack}, {}, -1},
    {"GroupEscEndedSub8", Kind::Group, 2, 6, 8, true, K::Esc, {}, {}, {kBack}, {}, -1},
    {"GroupEscEndedSub43", Kind::Group, 2, 6, 43, true, K::Esc, {}, {}, {kBack}, {}, -1},
    {"GroupEscRunning", Kind::Group, 2, 6, 9, true, K::Esc, {kAbort}, {}, {}, {}, -1},
    {"GroupEnter", Kind::Group, 2, 6, 9, true, K::Enter, {kOk}, {}, {}, {}, -1},
    {"GroupTestPressed", Kind::Group, 2, 6, 9, true, K::TestPressed, {kTestOn}, {}, {}, {}, -1},
    {"GroupTestReleasedDropped", Kind::Group, 2, 6, 9, true, K::TestReleased, {}, {}, {}, {}, -1},
    {"GroupHomeEnded", Kind::Group, 2, 5, 5, true, K::Home, {}, {}, {kMainMenu}, {}, -1},
    {"GroupHomeRunningDropped", Kind::Group, 2, 6, 9, true, K::Home, {}, {}, {}, {}, -1},
    {"GroupPowerRunningDropped", Kind::Group, 2, 6, 9, true, K::Power, {}, {}, {}, {}, -1},
    {"GroupPowerEnded", Kind::Group, 2, 6, 43, true, K::Power, {}, {}, {}, {kPowerOff}, -1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Windows, ResultsKeys, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// With the class-wide byte clear every key that reaches the base is dropped,
// on every results window; set again, the keys act.
class ClassWideKeys : public ResultsTest, public ::testing::WithParamInterface<Kind> {};

// The window's own flag is held on throughout, so that whatever is dropped in the first half can
// only have been stopped by the class-wide byte. The second half presses keys on the same window
// to show that the byte was the one obstacle.
TEST_P(ClassWideKeys, ClearByteDropsTheBaseKeys) {
    useFamily(2);
    MoxUiTestResultsWindow* w = show(GetParam());
    ASSERT_NE(w, nullptr);
    // Each window's result (or ended) state.
    const int resultState[] = {7, 6, 5, 5, 5, 4, 5};
    // The enumerator is the index, so the array must keep the order of Kind: Ipe is 1 and takes
    // state 6, Rcd is 5 and takes state 4. In these states home and power would be acted on, while
    // in a running state they are dropped anyway and the test would prove nothing.
    const int state = resultState[static_cast<int>(GetParam())];
    owner->setStates(state, state);
    // Cleared only now, with the window already shown. It is a static of the common base and so
    // holds for every results window at once.
    MoxUiTestResultsWindow::setKeysEnabled(false);
    EXPECT_FALSE(MoxUiTestResultsWindow::getKeysEnabled());
    // The casts give the braced list a single element type, which the range-for needs to deduce
    // it.
    for (int key : {static_cast<int>(K::SoftKey1), static_cast<int>(K::Power), static_cast<int>(K::Home)}) {
        // Set anew before each key, since home and power on a result can clear it. Without this a
        // later key could be dropped by the window's own flag and the test would pass for the
        // wrong reason.
        setWindowFlag(w, true);
        pressKey(key);
    }
    EXPECT_EQ(w->getSoftKeyState(0), 0);
    EXPECT_TRUE(controller->take().empty());
    EXPECT_TRUE(powerButton->take().empty());
    EXPECT_TRUE(owner->take().empty());

    // The soft key comes before power on purpose. Power on a result clears the window's flag in
    // the windows that have one, and with it off the Flash window, for one, no longer lets a soft
    // key through to the base.
    MoxUiTestResultsWindow::setKeysEnabled(true);
    setWindowFlag(w, true);
    pressKey(K::SoftKey1);
    EXPECT_EQ(w->getSoftKeyState(0), 1);
    pressKey(K::Power);
    EXPECT_EQ(powerButton->take(), Ids{kPowerOff});
}

INSTANTIATE_TEST_SUITE_P(Windows, ClassWideKeys,
                         ::testing::Values(Kind::Flash, Kind::Ipe, Kind::Riso, Kind::Rpe, Kind::VA, Kind::Rcd,
                                           Kind::Group),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(kindName(info.param)); });

// On a result the first TEST press sends EvMoxUiTestOn and clears the window's flag, so a double
// press cannot start two tests. The second TEST and the Esc are then dropped, and only
// setKeysEnabled(true) opens the window again.
TEST_F(ResultsTest, TestPressOnAResultLocksTheWindowUntilTheControllerEnablesIt) {
    useFamily(2);
    auto* w = dynamic_cast<TesskaUiIpeResultsWindow*>(show(Kind::Ipe));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->windowKeysEnabled());  // starts locked; the controller enables it
    w->setKeysEnabled(true);
    // State 6 is the leakage window's result; the lock taken by TEST depends on it.
    owner->setStates(6, 6);
    pressKey(K::TestPressed);
    pressKey(K::TestPressed);  // a second press sends nothing
    pressKey(K::Esc);
    EXPECT_EQ(owner->take(), Ids{kTestOn});
    // In family 2 an Esc on a result goes to the screen's controller, so it is this recorder that
    // shows the Esc was dropped.
    EXPECT_TRUE(controller->take().empty());
    w->setKeysEnabled(true);
    pressKey(K::Esc);
    EXPECT_EQ(controller->take(), Ids{kBack});
}

// A controller may rely on the flash window taking keys at once, but has to call
// setKeysEnabled(true) on the other four before their flag lets keys in. The RCD and group windows
// give -1, having no flag.
TEST_F(ResultsTest, FlashStartsWithItsKeysOnTheOthersOff) {
    EXPECT_EQ(windowFlag(show(Kind::Flash)), 1);
    for (Kind kind : {Kind::Ipe, Kind::Riso, Kind::Rpe, Kind::VA}) EXPECT_EQ(windowFlag(show(kind)), 0);
    for (Kind kind : {Kind::Rcd, Kind::Group}) EXPECT_EQ(windowFlag(show(kind)), -1);
}

// With a controller, TEST on an Rpe result clears the flag, as RpeTestPressed shows. With none
// there is nobody who could set it again, so the flag has to stay on. Enter is pressed as well
// because it too is meant for the controller and must cope with a null one.
TEST_F(ResultsTest, TestPressWithoutAControllerKeepsTheRpeFlag) {
    screen->showTesskaRpeResultsWindow(nullptr, 214, 0);
    dispatch();
    auto* w = dynamic_cast<TesskaUiRpeResultsWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    w->setKeysEnabled(true);
    pressKey(K::TestPressed);
    pressKey(K::Enter);
    EXPECT_TRUE(w->windowKeysEnabled());
}

// ---- titles and tables -----------------------------------------------------------

struct TitleCase {
    const char* name;
    Kind kind;
    // The keypad setting, which together with tabArgument decides the title. Ipe with the default
    // argument gives tab 151 for keypad 0 and 152 for keypad 2.
    int keypad;
    int16_t tabArgument;  // -1 for the default; the Rpe window's continuity flag
    int16_t tab;
    // Text id expected as the heading of column 0. For Ipe and Riso it is the id passed in, 211 or
    // 212; for Flash, Rpe, VA and RCD it is 210.
    int16_t firstColumn;
};

class ResultsTitles : public ResultsTest, public ::testing::WithParamInterface<TitleCase> {};

// Builds the windows itself and not through show(), which passes fixed arguments. Example: Rpe
// with keypad 1 has tab 274 for a bond test and 695 with the continuity flag set, while keypad 0
// gives 273 either way. An explicit tab id, such as 400, wins over the keypad.
TEST_P(ResultsTitles, TabTextAndHeadings) {
    const TitleCase& c = GetParam();
    // The keypad is set before the window is made, so that the title is chosen with it in force.
    useFamily(2, c.keypad);
    switch (c.kind) {
        case Kind::Flash:
            screen->showTesskaFlashResultsWindow(owner, -1, c.tabArgument, 213);
            break;
        case Kind::Ipe:
            screen->showTesskaIpeResultsWindow(owner, 211, c.tabArgument, 213);
            break;
        case Kind::Riso:
            screen->showTesskaRisoResultsWindow(owner, 212, c.tabArgument, 238);
            break;
        case Kind::Rpe:
            screen->showTesskaRpeResultsWindow(owner, 214, static_cast<uint8_t>(c.tabArgument));
            break;
        case Kind::VA:
            screen->showTesskaVAResultsWindow(owner, c.tabArgument, 213);
            break;
        case Kind::Rcd:
            screen->showTesskaRcdResultsWindow(owner);
            break;
        case Kind::Group:
            // No row uses this kind: the group window gets its tab text directly from the caller,
            // which the test of its limits covers. FAIL also returns at once, so a row added by
            // mistake cannot go on to check some other window.
            FAIL();
    }
    dispatch();
    auto* w = dynamic_cast<MoxUiTestResultsWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getTabTextId(), c.tab);
    PegSpreadSheet* table = w->getResultsTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(text(table->GetColumnHeading(0)), uiText(c.firstColumn));
    // The second column has heading 209 in each of these windows, whatever the keypad and the
    // arguments.
    EXPECT_EQ(text(table->GetColumnHeading(1)), uiText(209));
}

// clang-format off
const TitleCase kTitleCases[] = {
    {"FlashDefault", Kind::Flash, 1, -1, 132, 210},
    {"FlashKeypad0", Kind::Flash, 0, -1, 132, 210},
    {"FlashGiven", Kind::Flash, 1, 400, 400, 210},
    {"IpeKeypad0", Kind::Ipe, 0, -1, 151, 211},
    {"IpeOther", Kind::Ipe, 2, -1, 152, 211},
    {"IpeGiven", Kind::Ipe, 0, 400, 400, 211},
    {"RisoKeypad0", Kind::Riso, 0, -1, 262, 212},
    {"RisoOther", Kind::Riso, 1, -1, 263, 212},
    {"RisoGiven", Kind::Riso, 1, 259, 259, 212},
    {"RpeKeypad0Bond", Kind::Rpe, 0, 0, 273, 210},
    {"RpeKeypad0ContinuityStillRpe", Kind::Rpe, 0, 1, 273, 210},
    {"RpeBond", Kind::Rpe, 1, 0, 274, 210},
    {"RpeContinuity", Kind::Rpe, 1, 1, 695, 210},
    {"VAKeypad0", Kind::VA, 0, -1, 316, 210},
    {"VAOther", Kind::VA, 1, -1, 317, 210},
    {"VAGiven", Kind::VA, 0, 400, 400, 210},
    {"RcdKeypad0", Kind::Rcd, 0, -1, 203, 210},
    {"RcdOther", Kind::Rcd, 1, -1, 203, 210},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Windows, ResultsTitles, ::testing::ValuesIn(kTitleCases),
                         [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

// The numbers hang together: the table starts 2 pixels inside the page, and two columns of 154
// bring its right edge to 2 + 308 = 310. A changed column width needs the edge changed with it.
TEST_F(ResultsTest, OneRowTableLayout) {
    useFamily(2);
    MoxUiTestResultsWindow* w = show(Kind::Riso);
    ASSERT_NE(w, nullptr);
    PegSpreadSheet* table = w->getResultsTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Rows(), 1);
    EXPECT_EQ(table->Columns(), 2);
    EXPECT_EQ(text(table->GetCellText(0, 0)), uiText(238));
    EXPECT_EQ(table->GetColumnWidth(0), 154);
    EXPECT_EQ(table->GetColumnWidth(1), 154);
    const PegRect& r = table->GetReal();
    const PegRect& page = w->GetReal();
    // Measured from the page's own corner, so the check does not depend on where the window stands
    // on the screen.
    EXPECT_EQ(r.wLeft - page.wLeft, 2);
    EXPECT_EQ(r.wTop - page.wTop, 2);
    EXPECT_EQ(r.wRight - page.wLeft, 310);
    // Exactly one heading and one row high, so no empty strip is left under the single result.
    EXPECT_EQ(r.Height(), table->HeadingHeight() + table->RowHeight());
    EXPECT_EQ(table->GetColor(PCI_NTEXT), BLACK);
    EXPECT_EQ(table->GetColor(PCI_STEXT), BLACK);
    EXPECT_EQ(table->GetColor(PCI_SS_HEADBACK), LIGHTBLUE);
    EXPECT_EQ(table->GetColor(PCI_SS_HEADTEXT), WHITE);
    // A display: it never takes the focus.
    EXPECT_FALSE(table->Status() & PSF_ACCEPTS_FOCUS);
}

// The two columns are equal, 152 each, until the language is Dutch. Then the first takes 210 and
// the value column shrinks to 84, which makes 294 in place of 304 pixels. A text that only just
// fits the value column in another language may not fit in Dutch.
TEST_F(ResultsTest, LeakageColumnsAreWiderForTheTestInDutch) {
    MoxUiTestResultsWindow* w = show(Kind::Ipe);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getResultsTable()->GetColumnWidth(0), 152);
    EXPECT_EQ(w->getResultsTable()->GetColumnWidth(1), 152);
    int dutch = 3;
    ASSERT_EQ(MoxConfiguration::getInstance().setLanguageSetting(dutch), 0);
    // A new window is shown after the change of language; the test says nothing about a window
    // that is already open.
    w = show(Kind::Ipe);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getResultsTable()->GetColumnWidth(0), 210);
    EXPECT_EQ(w->getResultsTable()->GetColumnWidth(1), 84);
}

struct RcdCase {
    const char* name;
    // The value given to setRcdTestSequence. 2 gives the full table of four rows, while 1 and 0
    // both give the short one.
    int sequence;
    // Text ids of the expected row headings from top to bottom; their number is also the expected
    // number of rows.
    std::vector<int16_t> rows;
};

class RcdRows : public ResultsTest, public ::testing::WithParamInterface<RcdCase> {};

// Sequence 2 must give the rows 229, 231, 232, 230 in just that order, sequences 1 and 0 only 229
// and 232. Whoever fills in results by row number has to allow for this: the row with text 232 is
// number 2 in the full table and number 1 in the short one.
TEST_P(RcdRows, RowsFollowTheSequence) {
    // Set before the window is shown, so that the table is built from this sequence.
    MoxConfiguration::getInstance().setRcdTestSequence(GetParam().sequence);
    MoxUiTestResultsWindow* w = show(Kind::Rcd);
    ASSERT_NE(w, nullptr);
    PegSpreadSheet* table = w->getResultsTable();
    ASSERT_NE(table, nullptr);
    const std::vector<int16_t>& rows = GetParam().rows;
    // An ASSERT, so that the loop below does not go on to read cells of rows the table does not
    // have.
    ASSERT_EQ(table->Rows(), static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(text(table->GetCellText(static_cast<int>(r), 0)), uiText(rows[r]));
    ASSERT_EQ(table->Columns(), 3);
    const int16_t headings[] = {210, 209, 208};
    const int widths[] = {90, 120, 90};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(text(table->GetColumnHeading(c)), uiText(headings[c]));
        EXPECT_EQ(table->GetColumnWidth(c), widths[c]);
    }
    // The height follows the number of rows, so the full sequence needs a table two rows taller
    // than the short one.
    EXPECT_EQ(table->GetReal().Height(), table->HeadingHeight() + table->RowHeight() * table->Rows());
}

INSTANTIATE_TEST_SUITE_P(Sequences, RcdRows,
                         ::testing::Values(RcdCase{"Full", 2, {229, 231, 232, 230}}, RcdCase{"Short", 1, {229, 232}},
                                           RcdCase{"Other", 0, {229, 232}}),
                         [](const ::testing::TestParamInfo<RcdCase>& info) { return std::string(info.param.name); });

// Asks for 7 columns and 12 rows and must get 5 and 10. The surplus is cut from the end: the
// headings of the first five columns and the first ten rows stay in their places, and nothing is
// reported to the caller.
TEST_F(ResultsTest, TestGroupTableIsCutToItsLimits) {
    const int16_t columns[] = {210, 209, 208, 210, 209, 208, 210};
    const int16_t rows[] = {229, 230, 231, 232, 229, 230, 231, 232, 229, 230, 231, 232};
    screen->showTestGroupResultsWindow(owner, 140, columns, 7, rows, 12);
    dispatch();
    auto* w = dynamic_cast<MoxUiTestGroupResultsWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    PegSpreadSheet* table = w->getResultsTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Columns(), 5);
    EXPECT_EQ(table->Rows(), 10);
    EXPECT_EQ(w->getTabTextId(), 140);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(text(table->GetColumnHeading(c)), uiText(columns[c]));
        // Integer division: 308 / 5 is 61, so five columns fill 305 pixels and 3 remain unused.
        EXPECT_EQ(table->GetColumnWidth(c), 308 / 5);
    }
    for (int r = 0; r < 10; ++r) EXPECT_EQ(text(table->GetCellText(r, 0)), uiText(rows[r]));
    EXPECT_EQ(w->getWarningBox()->GetColor(PCI_NTEXT), LIGHTRED);
}

// The same sharing as in the test above with three columns: 308 / 3 is 102, with 2 pixels left
// over.
TEST_F(ResultsTest, ThreeColumnsShareTheWidth) {
    MoxUiTestResultsWindow* w = show(Kind::Group);
    ASSERT_NE(w, nullptr);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(w->getResultsTable()->GetColumnWidth(c), 102);
}

// Shows the window by hand, because show() would take the first refresh request away. Exactly one
// request must arrive when the window appears and one more when the pop-up that covered it has
// closed, so that the controller can fill in its results again.
TEST_F(ResultsTest, TestGroupRedrawsAndAsksForARefreshWhenItComesBack) {
    const int16_t columns[] = {210, 209};
    const int16_t rows[] = {229};
    screen->showTestGroupResultsWindow(owner, 140, columns, 2, rows, 1);
    dispatch();
    EXPECT_EQ(owner->take(), Ids{EvRefreshScreen::Id});
    screen->showPopUp(311, 123, 0, 4, 0);
    dispatch();
    // Throws away whatever came while the window was covered, so the last check sees only what
    // closing the pop-up causes.
    owner->take();
    screen->closePopUp();
    dispatch();
    EXPECT_EQ(owner->take(), Ids{EvRefreshScreen::Id});
}

// ---- layout of the base -------------------------------------------------------------

TEST_F(ResultsTest, OrdinaryAndTwoColumnBottomLayouts) {
    // The windows below are built directly and never shown, so the rectangles checked are those
    // the constructor itself sets.
    const PegRect rect(0, 0, 279, 239);
    MoxUiTestResultsWindow ordinary(rect, FF_NONE, false);
    EXPECT_EQ(ordinary.getMessageLine(2)->GetReal(), PegRect(2, 149, 329, 170));
    EXPECT_EQ(ordinary.getMessageLine(0)->GetReal(), PegRect(0, 170, 329, 190));
    EXPECT_EQ(ordinary.getMessageLine(1)->GetReal(), PegRect(0, 191, 329, 210));
    EXPECT_EQ(ordinary.getWarningBox()->GetReal(), PegRect(2, 100, 329, 120));
    EXPECT_EQ(ordinary.getMessageLine(3), nullptr);
    EXPECT_EQ(ordinary.getCornerLabel(), nullptr);
    EXPECT_EQ(ordinary.getResultsTable(), nullptr);

    MoxUiTestResultsWindow twoColumns(rect, FF_NONE, true);
    const PegRect line0 = twoColumns.getMessageLine(0)->GetReal();
    const PegRect line1 = twoColumns.getMessageLine(1)->GetReal();
    EXPECT_EQ(twoColumns.getMessageLine(2)->GetReal(), PegRect(2, 170, 329, 190));
    EXPECT_EQ(line0, PegRect(2, 191, 82, 210));
    EXPECT_EQ(line1, PegRect(84, 191, 274, 210));
    EXPECT_EQ(line0.wRight - line0.wLeft, 80);
    EXPECT_EQ(line1.wRight - line1.wLeft, 190);

    for (int line = 0; line < 3; ++line) {
        PegMLTextButton* t = ordinary.getMessageLine(line);
        EXPECT_EQ(t->Style(), 0x8041);
        EXPECT_EQ(t->GetFont(), 38);
        EXPECT_EQ(t->GetColor(PCI_NORMAL), WHITE);
        EXPECT_EQ(t->Separator(), u'|');
        EXPECT_EQ(t->Status() & 0x5c, 0);
    }
    EXPECT_EQ(ordinary.getWarningBox()->Style(), 0x8081);
    EXPECT_EQ(ordinary.getWarningBox()->GetFont(), 35);
}

// ---- setters ------------------------------------------------------------------------

TEST_F(ResultsTest, ResultSettersKeepToTheTable) {
    auto* w = dynamic_cast<TesskaUiRisoResultsWindow*>(show(Kind::Riso));
    ASSERT_NE(w, nullptr);
    // This table has one row and two columns, so the only cell a result may go to is row 0, column
    // 1.
    PegSpreadSheet* table = w->getResultsTable();
    w->setResultValue(u"45.20 MΩ");
    EXPECT_EQ(text(table->GetCellText(0, 1)), u"45.20 MΩ");
    w->setResultValue(MoxString("> 99.99 M"));
    EXPECT_EQ(text(table->GetCellText(0, 1)), u"> 99.99 M");
    // An empty MoxString clears the cell, unlike the null pointer further down, which leaves the
    // old text standing.
    w->setResultValue(MoxString(""));
    EXPECT_EQ(text(table->GetCellText(0, 1)), u"");
    // Column 0 holds the row heading: never written as a result.
    w->setResultData(0, 0, u"X");
    w->setResultData(0, 0, 180);
    EXPECT_EQ(text(table->GetCellText(0, 0)), uiText(238));
    // Past the last row or column, or no text: nothing.
    w->setResultData(0, 1, u"kept");
    w->setResultData(1, 1, u"row 1");
    w->setResultData(0, 2, u"column 2");
    // The cast picks the overload that takes a text pointer; it is this one whose handling of null
    // is tested.
    w->setResultData(0, 1, static_cast<const PEGCHAR*>(nullptr));
    w->setResultData(1, 1, 180);
    w->setResultData(0, 2, 180);
    // Checked once after all the refused calls: had any of them written to this cell, the text
    // would no longer be the one set before them.
    EXPECT_EQ(text(table->GetCellText(0, 1)), u"kept");
    w->setResultData(0, 1, 180);
    EXPECT_EQ(text(table->GetCellText(0, 1)), uiText(180));
    // There is only row 0, so this is ignored. The same call with row 0 then goes through and
    // replaces the heading, which setResultData refuses to do.
    w->setRowHeading(1, 237);
    EXPECT_EQ(text(table->GetCellText(0, 0)), uiText(238));
    w->setRowHeading(0, 237);
    EXPECT_EQ(text(table->GetCellText(0, 0)), uiText(237));
}

TEST_F(ResultsTest, MessageLineSetters) {
    auto* w = dynamic_cast<TesskaUiRpeResultsWindow*>(show(Kind::Rpe));
    ASSERT_NE(w, nullptr);
    w->setTextMessage0(u"line 0");
    w->setTextMessage1(179);
    w->setTextMessage2(u"line 2");
    EXPECT_EQ(text(w->getMessageLine(0)->GetText()), u"line 0");
    EXPECT_EQ(text(w->getMessageLine(1)->GetText()), uiText(179));
    EXPECT_EQ(text(w->getMessageLine(2)->GetText()), u"line 2");
    // The id -1 empties a line, while a null text pointer leaves it as it was. A caller that wants
    // to clear a line must therefore use the id.
    w->setTextMessage0(-1);
    EXPECT_EQ(w->getMessageLine(0)->TextLength(), 0);
    w->setTextMessage2(static_cast<const PEGCHAR*>(nullptr));
    EXPECT_EQ(text(w->getMessageLine(2)->GetText()), u"line 2");
    w->setTextMessage3(u"no line 3");  // silently nothing
    w->setTextMessage1Font(36);
    EXPECT_EQ(w->getMessageLine(1)->GetFont(), 36);
    const PegRect moved(10, 30, 200, 50);
    // The rectangle is taken over exactly as given, with no shift by the window's position.
    w->moveTextMessage2(moved);
    EXPECT_EQ(w->getMessageLine(2)->GetReal(), moved);
    w->setWarningText(133);
    w->setWarningTextColour(LIGHTRED);
    EXPECT_EQ(w->getWarningBox()->TextId(), 133);
    EXPECT_EQ(w->getWarningBox()->GetColor(PCI_NTEXT), LIGHTRED);
    w->setWarningText(-1);
    EXPECT_EQ(w->getWarningBox()->TextLength(), 0);
    const PegRect box(10, 60, 300, 90);
    // Besides moving the box this brings it to the front: First() is the foremost child of the
    // window. Otherwise a message line or the table could cover the warning.
    w->showWarningBox(box);
    EXPECT_EQ(w->getWarningBox()->GetReal(), box);
    EXPECT_EQ(w->First(), w->getWarningBox());
    EXPECT_EQ(static_cast<std::string>(target->server().consoleLog()).find("Trap fatal error!"), std::string::npos);
}

TEST_F(ResultsTest, WindowWithoutATableTrapsAndStaysUsable) {
    MoxUiTestResultsWindow w(PegRect(0, 0, 279, 239), FF_NONE, false);
    w.setResultData(0, 1, u"x");
    w.setResultData(0, 1, 180);
    w.setRowHeading(0, 180);
    // The silent ones.
    w.highlightRowRed(0);
    w.highlightRowGreen(0);
    w.setTextMessage3(u"x");
    const std::string log = target->server().consoleLog();
    // Counts how often a text occurs in the log. The search goes on one character after each hit,
    // so it always moves forward and ends at npos.
    auto count = [&](const std::string& line) {
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Trap fatal error! setResultData\n"), 2);
    EXPECT_EQ(count("Trap fatal error! setRowHeading\n"), 1);
    // The general text is counted as well: 2 + 1 makes 3, which shows that the silent calls added
    // no line under another name.
    EXPECT_EQ(count("Trap fatal error!"), 3);
    w.setTextMessage0(u"still usable");
    EXPECT_EQ(text(w.getMessageLine(0)->GetText()), u"still usable");
}

// The red is a matter of one drawing. The setter leaves the line's colour setting as it was, so
// the pixels are red at first and any later redraw brings the normal colour back. A controller
// that wants the line to stay red must call the setter again.
TEST_F(ResultsTest, RedLineZeroIsRedOnceAndNormalAfterARedraw) {
    auto* w = dynamic_cast<TesskaUiVAResultsWindow*>(show(Kind::VA));
    ASSERT_NE(w, nullptr);
    PegMLTextButton* line = w->getMessageLine(0);
    const PegColorValue normal = line->GetColor(PCI_NTEXT);
    w->setTextMessage0Red(696);
    EXPECT_EQ(line->TextId(), 696);
    EXPECT_EQ(line->GetColor(PCI_NTEXT), normal);
    // Grabbed before anything draws the line again, as the red would be gone afterwards. That no
    // pixel has the normal colour shows that the red text replaced the old one and was not drawn
    // over it.
    PngImage red = grab(visible(line));
    EXPECT_GT(countColour(red, LIGHTRED), 20);
    EXPECT_EQ(countColour(red, normal), 0);
    // Covered and drawn again: the normal colour.
    screen->showPopUp(311, 123, 0, 4, 0);
    dispatch();
    screen->closePopUp();
    dispatch();
    w->Redraw();
    PngImage again = grab(visible(line));
    EXPECT_EQ(countColour(again, LIGHTRED), 0);
    EXPECT_GT(countColour(again, normal), 20);
}

// A controller sets this label again and again to show its progress. If each call made a new
// label, the window would gain a child every time, so the child count may rise by one at the first
// call and never after that.
TEST_F(ResultsTest, CornerLabelIsOneLabelWhoseTextIsReplaced) {
    struct Place {
        Kind kind;
        PegRect rect;
    };
    // The place depends on the kind of window, so each expected rectangle belongs to its kind and
    // cannot be swapped with another.
    for (const Place& p :
         {Place{Kind::Riso, PegRect(284, 218, 349, 237)}, Place{Kind::Ipe, PegRect(275, 180, 340, 200)},
          Place{Kind::Group, PegRect(275, 140, 340, 237)}}) {
        SCOPED_TRACE(kindName(p.kind));
        MoxUiTestResultsWindow* w = show(p.kind);
        ASSERT_NE(w, nullptr);
        // Counted before the first call, because the label does not exist yet and its creation is
        // part of the check.
        const int children = w->ChildCount();
        w->setCornerLabel(MoxString("3/12"));
        PegMLTextButton* label = w->getCornerLabel();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(w->ChildCount(), children + 1);
        w->showWarningBox(PegRect(10, 145, 313, 237));  // now in front of the label
        // Twenty calls with the warning box in front. Each must reuse the label and lift it back
        // to the front. The last i is 19, so the text ends as "19/12".
        for (int i = 0; i < 20; ++i) w->setCornerLabel(MoxString(i, "%d/12"));
        EXPECT_EQ(w->ChildCount(), children + 1);
        EXPECT_EQ(w->getCornerLabel(), label);
        EXPECT_EQ(w->First(), label);  // in front, as a new label would stand
        EXPECT_EQ(text(label->GetText()), u"19/12");
        EXPECT_EQ(label->GetReal(), p.rect);
        EXPECT_EQ(label->GetFont(), 38);
        EXPECT_EQ(label->GetColor(PCI_NTEXT), BLUE);
        EXPECT_EQ(label->GetColor(PCI_NORMAL), WHITE);
        EXPECT_EQ(label->Style(), 0x8041);
    }
}

// Highlighting works through the table's selection: the row is selected and the table's colour for
// selected cells is changed. Only one row can be highlighted at a time, and the colour belongs to
// the table, not to the row.
TEST_F(ResultsTest, HighlightSelectsTheRowInItsColourAndArrowsDoNotMoveIt) {
    MoxUiTestResultsWindow* w = show(Kind::Group);
    ASSERT_NE(w, nullptr);
    PegSpreadSheet* table = w->getResultsTable();
    struct Colour {
        // A pointer to the setter, so that the four colours go through the same checks.
        void (MoxUiTestResultsWindow::*set)(unsigned);
        PegColorValue colour;
    };
    for (const Colour& c : {Colour{&MoxUiTestResultsWindow::highlightRowYellow, YELLOW},
                            Colour{&MoxUiTestResultsWindow::highlightRowRed, LIGHTRED},
                            Colour{&MoxUiTestResultsWindow::highlightRowGrey, LIGHTGRAY},
                            Colour{&MoxUiTestResultsWindow::highlightRowGreen, GREEN}}) {
        (w->*c.set)(1);
        EXPECT_EQ(table->GetSelectedRow(), 1);
        EXPECT_EQ(table->GetColor(PCI_SELECTED), c.colour);
    }
    w->highlightRowRed(2);
    // The cell is cut to the visible part of the table, so no pixel from outside it is counted.
    // Row 2 is the last of the three.
    PngImage row = grab(table->CellRect(2, 1) & visible(table));
    EXPECT_GT(countColour(row, LIGHTRED), 0);
    // Out of range: nothing, not even the colour of the selected row.
    w->highlightRowYellow(3);
    EXPECT_EQ(table->GetSelectedRow(), 2);
    EXPECT_EQ(table->GetColor(PCI_SELECTED), LIGHTRED);
    // The arrow keys must not reach the table, or they would carry the highlight to a row the
    // controller did not choose. With row 2 selected, Up is the direction that could move it.
    pressKey(K::Down);
    pressKey(K::Up);
    pressKey(K::Up);
    EXPECT_EQ(table->GetSelectedRow(), 2);
}

// Switching on paints the background of the box red with black text, hence the higher threshold of
// 100 pixels: a filled area is expected and not just glyphs. Switching off has to undo both the
// colour and the text, as the box itself stays in the window.
TEST_F(ResultsTest, FlashWarningOnAndOff) {
    auto* w = dynamic_cast<TesskaUiFlashResultsWindow*>(show(Kind::Flash));
    ASSERT_NE(w, nullptr);
    PegMLTextButton* box = w->getWarningBox();
    w->displayWarning(true);
    EXPECT_EQ(box->GetColor(PCI_NORMAL), LIGHTRED);
    EXPECT_EQ(box->GetColor(PCI_NTEXT), BLACK);
    EXPECT_EQ(box->TextId(), 133);
    EXPECT_GT(countColour(grab(visible(box)), LIGHTRED), 100);
    w->displayWarning(false);
    EXPECT_EQ(box->GetColor(PCI_NORMAL), WHITE);
    EXPECT_EQ(box->TextLength(), 0);
    EXPECT_EQ(countColour(grab(visible(box)), LIGHTRED), 0);
}

TEST_F(ResultsTest, ShortCircuitWarningIsRedOnceInFront) {
    auto* w = dynamic_cast<TesskaUiIpeResultsWindow*>(show(Kind::Ipe));
    ASSERT_NE(w, nullptr);
    w->showShortCircuitWarning();
    PegMLTextButton* box = w->getWarningBox();
    EXPECT_EQ(box->GetReal(), PegRect(10, 145, 313, 196));
    EXPECT_EQ(w->First(), box);
    EXPECT_EQ(box->TextId(), 697);
    EXPECT_GT(countColour(grab(visible(box)), LIGHTRED), 20);
    EXPECT_EQ(box->GetColor(PCI_NTEXT), BLACK);
    EXPECT_EQ(w->getMessageLine(0)->TextId(), 696);
    EXPECT_EQ(w->getMessageLine(0)->GetColor(PCI_NTEXT), BLACK);

    // Here the red is a lasting setting of the box, unlike above, so it survives a redraw. The
    // same box is moved and used again for the new text.
    w->showWarningAt(PegRect(10, 60, 300, 90), 133);
    EXPECT_EQ(box->GetReal(), PegRect(10, 60, 300, 90));
    EXPECT_EQ(box->GetColor(PCI_NTEXT), LIGHTRED);
    EXPECT_EQ(box->TextId(), 133);
}

// Controllers call the setters from their own threads while the kit draws:
// two callers of the red line at once never leave it red for good, and the
// cell ends with one caller's whole text.
TEST_F(ResultsTest, SettersFromTwoThreadsAtOnce) {
    auto* w = dynamic_cast<TesskaUiRisoResultsWindow*>(show(Kind::Riso));
    ASSERT_NE(w, nullptr);
    // Read before the threads start; it is the value the line has to return to once both are done.
    const PegColorValue normal = w->getMessageLine(0)->GetColor(PCI_NTEXT);
    // Each round goes through three setters that share the window's state. If remembering the
    // normal colour, drawing in red and restoring were not done as one step, one caller could
    // remember the other's red as normal and put it back for good.
    auto work = [w](const PEGCHAR* value) {
        for (int i = 0; i < 300; ++i) {
            w->setTextMessage0Red(696);
            w->setResultValue(value);
            w->setCornerLabel(MoxString(i, "%d"));
        }
    };
    {
        // The two helpers live only in this block, so both have been destroyed before the checks
        // below run. Meanwhile the test's own thread redraws the window as a third party.
        Helper a([&] { work(u"11.11 MΩ"); });
        Helper b([&] { work(u"22.22 MΩ"); });
        for (int i = 0; i < 100; ++i) w->Redraw();
    }
    EXPECT_EQ(w->getMessageLine(0)->GetColor(PCI_NTEXT), normal);
    const std::u16string cell = text(w->getResultsTable()->GetCellText(0, 1));
    // Either text may win, as the order of the threads is open, but a mixture of the two would
    // show that one write had cut into the other.
    EXPECT_TRUE(cell == u"11.11 MΩ" || cell == u"22.22 MΩ");
    // Both loops end with i at 299, so the last text is "299" whichever thread finishes later.
    EXPECT_EQ(text(w->getCornerLabel()->GetText()), u"299");
    // The last drawing on the screen may have been a red one, so the line is drawn afresh before
    // its pixels are counted.
    w->Redraw();
    EXPECT_EQ(countColour(grab(visible(w->getMessageLine(0))), LIGHTRED), 0);
}

// ---- reference images ------------------------------------------------------------

TEST_F(ResultsTest, ReferenceImageOfAPassedInsulationResult) {
    // Family and keypad are fixed because the title depends on the keypad; another value would
    // give another picture.
    useFamily(2, 1);
    screen->showTesskaRisoResultsWindow(owner, 211, -1, 238);
    dispatch();
    auto* w = dynamic_cast<TesskaUiRisoResultsWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    w->setResultValue(u"> 99.99 MΩ");
    w->setTextMessage0(u"Timer: 0s");
    w->setTextMessage1(180);
    // The setters' drawing is worked off before the screen is compared, so the picture holds the
    // finished window.
    dispatch();
    expectMatchesReference("results_insulation_passed", PegRect(0, 0, 319, 239));
}

TEST_F(ResultsTest, ReferenceImageOfAFailedBondResult) {
    useFamily(2, 1);
    screen->showTesskaRpeResultsWindow(owner, 214, 0);
    dispatch();
    auto* w = dynamic_cast<TesskaUiRpeResultsWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    w->setResultValue(u"1.27 Ω");
    // Marks the single row as failed. The highlight colours the selected row, so the picture also
    // covers how the value is drawn on red.
    w->highlightRowRed(0);
    w->setTextMessage0(125);
    w->setTextMessage1(u"Limit: 0.10 Ω");
    dispatch();
    expectMatchesReference("results_bond_failed", PegRect(0, 0, 319, 239));
}

// A results window and a group's setup window in each of the other languages: the
// pictures are reviewed by eye for cut texts and for every accented letter drawn.
struct LanguageImage {
    // Serves twice: as the suffix of the test and as the end of both reference image names, so
    // renaming a language means renaming its two images.
    const char* name;
    int language;  // 2 German .. 6 Polish
};

class LanguageImages : public ResultsTest, public ::testing::WithParamInterface<LanguageImage> {};

TEST_P(LanguageImages, AFailedBondResultAndTheClassIGroupSetup) {
    const LanguageImage& c = GetParam();
    useFamily(2, 1);
    int language = c.language;
    // The language is set before either window is made, so titles, headings and rows come out
    // translated. The ASSERT stops the test if the setting is refused, as the pictures would then
    // be in the wrong language.
    ASSERT_EQ(MoxConfiguration::getInstance().setLanguageSetting(language), 0);
    screen->showTesskaRpeResultsWindow(owner, 214, 0);
    dispatch();
    auto* w = dynamic_cast<TesskaUiRpeResultsWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    w->setResultValue(u"1.27 Ω");
    w->highlightRowRed(0);
    w->setTextMessage0(125);
    // A text id here, where the image test above passes a literal limit, so that this line is
    // translated too and its length is part of the picture.
    w->setTextMessage1(177);
    dispatch();
    expectMatchesReference(std::string("results_bond_failed_") + c.name, PegRect(0, 0, 319, 239));

    // The class I group's setup: the most and the longest terms of the trade.
    screen->showTesskaTestGroupIConfigWindow(nullptr);
    dispatch();
    expectMatchesReference(std::string("setup_class1_group_") + c.name, PegRect(0, 0, 319, 239));
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageImages,
                         ::testing::Values(LanguageImage{"german", 2}, LanguageImage{"dutch", 3},
                                           LanguageImage{"spanish", 4}, LanguageImage{"french", 5},
                                           LanguageImage{"polish", 6}),
                         [](const ::testing::TestParamInfo<LanguageImage>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace resultswindowstest

// The windows of the larger family's test-group run: the results window (its
// table, setters, soft-key sets and every key to its controller, also while
// the results windows' keys byte is clear and through a pop-up over it), the
// repair-code and resistance-calculator dialogs' answers, the add-asset
// form's save-results keys and the label-printing window's keys, with a
// reviewed reference image of a run of three tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "control/results/MoxRisoResultUtil.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextTable.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "screens/VelmorUiAddAssetWindow.h"
#include "screens/VelmorUiLabelPrintingWindow.h"
#include "screens/VelmorUiRepairCode.h"
#include "screens/VelmorUiResistanceCalculator.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiDialogBox.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace velmortestgroupwindowstest {
namespace {

namespace K = MoxUiKeys;
using Ids = std::vector<int>;

constexpr int kOk = EvMoxUiOkKey::Id;
constexpr int kEsc = EvMoxUiEscKey::Id;
constexpr int kBack = EvMoxUiBack::Id;
constexpr int kTestOn = EvMoxUiTestOn::Id;
constexpr int kTestOff = EvMoxUiTestOff::Id;
constexpr int kMainMenu = EvMoxUiMainMenu::Id;
constexpr int kManualFail = RCDManualFail::Id;
constexpr int kRetry = retry::Id;
constexpr int kHK2 = EvMoxUiKeyHK2::Id;
constexpr int kHK3 = EvMoxUiKeyHK3::Id;
constexpr int kHK4 = EvMoxUiKeyHK4::Id;
constexpr int kHK5 = EvMoxUiKeyHK5::Id;
constexpr int kHK4Shift = EvMoxUiKeyHK4_Shift::Id;
constexpr int kHK5Shift = EvMoxUiKeyHK5_Shift::Id;
constexpr int kRefresh = EvRefreshScreen::Id;
constexpr int kQuickTest = EvMoxQuickTest::Id;
constexpr int kPowerOff = EvMoxPowerButtonOff::Id;

// Text ids, not numbers to show: the first list gives the column headings, the second the test
// names in the table's first column.
constexpr int16_t kColumns[] = {210, 209, 208};
constexpr int16_t kRows[] = {213, 236, 232};

// Null counts as empty here, so a cell or a line that was never set can be compared with an empty
// string.
std::u16string text(const PEGCHAR* t) {
    return t != nullptr ? std::u16string(t) : std::u16string();
}

std::u16string text(const MoxString& s) {
    const unsigned short* b = s.getBuffer();
    return b != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(b), static_cast<size_t>(s.length()))
                        : std::u16string();
}

// Expected wordings are taken from the table by id, so these tests check which text is shown and
// need no change when its wording does.
std::u16string uiText(int id) {
    return text(lookupUiText(id));
}

// Closing a pop-up or a dialog brings the results window back in front, and that makes it ask for
// a refresh. Cases about a key's answer drop this event so that only the answer is compared.
Ids withoutRefresh(Ids ids) {
    ids.erase(std::remove(ids.begin(), ids.end(), kRefresh), ids.end());
    return ids;
}

// A recorder that also keeps the parameters of the dialogs' answers.
class AnswerRecorder : public uitest::Recorder {
public:
    struct VisualFail {
        int mask;
        std::u16string notes;
        std::u16string code;
    };
    struct Resistance {
        double ohms;
        bool cancelled;
    };

    // Runs on the framework's thread. The parameters are stored before the base class records the
    // id, so when take() returns, the matching entry is already in the list. The cast is made only
    // after the id has shown which event it is.
    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        {
            std::lock_guard<std::mutex> g(lock_);
            if (e->getId() == EvMoxUiVisualFail::Id) {
                // The texts are copied into strings, so the lists do not depend on the event
                // living on after this call.
                auto* v = static_cast<EvMoxUiVisualFail*>(e);
                visualFails.push_back({v->selection, text(v->firstText), text(v->secondText)});
            } else if (e->getId() == EvMoxUiResistanceCalc::Id) {
                auto* r = static_cast<EvMoxUiResistanceCalc*>(e);
                resistances.push_back({r->resistance, r->cancelled});
            }
        }
        return Recorder::rootState_processEvent();
    }

    // Read after take(), which waits until everything sent is in.
    std::vector<VisualFail> visualFails;
    std::vector<Resistance> resistances;

private:
    // Guards the two lists above. The base class has a private lock of the same name for its ids;
    // this one is released before the base is called, so the two are not held together.
    std::mutex lock_;
};

class VelmorWindowsTest : public uitest::UiTest {
protected:
    // The family is chosen before a window is opened, since the windows tested here belong to the
    // larger one. The keys byte is set so that each case begins from the same state, and cases
    // that need it clear do that themselves.
    void SetUp() override {
        UiTest::SetUp();
        useFamily(3);
        owner = new AnswerRecorder;
        MoxUiTestResultsWindow::setKeysEnabled(true);
    }
    void TearDown() override {
        // The byte is class-wide: no test leaves it clear for the next.
        MoxUiTestResultsWindow::setKeysEnabled(true);
        // The base teardown stops the kit and the framework. Only afterwards may the owner go,
        // because windows still open until then point to it.
        UiTest::TearDown();
        delete owner;
    }

    // Opens the window and lets the kit build it, then drops the events that opening caused, so a
    // case sees only what it triggers itself. The result is null when another kind of window is in
    // front, which the callers check before they go on.
    VelmorTestGroupResultsWindow* showResults(OMReactive* to, const int16_t* rows = kRows, int rowCount = 3) {
        screen->showVelmorTestGroupResultsWindow(to, 507, kColumns, 3, rows, rowCount);
        dispatch();
        auto* w = dynamic_cast<VelmorTestGroupResultsWindow*>(screen->getWindow(0));
        EXPECT_NE(w, nullptr);
        takeAll();
        return w;
    }

    // Hides the fixture's version to add the modifier flags, which decide between the plain and
    // the shifted event of soft keys 4 and 5.
    void pressKey(int key, int32_t flags = 0) {
        PegKit::Post(PegMessage::Key(key, flags));
        dispatch();
    }

    // Each take() also waits for its recorder to catch up, so an event still on its way cannot
    // turn up in the next expectation.
    void takeAll() {
        owner->take();
        controller->take();
        powerButton->take();
    }

    // Listed by index, which is one less than the number on the key: soft key 5 is entry 4.
    std::vector<int16_t> labels(const MoxUiWindow* w) const {
        std::vector<int16_t> out;
        for (int k = 0; k < MoxUiWindow::kSoftKeys; ++k) out.push_back(w->getSoftKey(k)->label);
        return out;
    }

    // A button sits in a holder, and only the holder is a child of the panel, so the test looks
    // two levels up. A button that has been taken off has no parent, which is why null is checked
    // first.
    bool shownOnPanel(int key) const {
        PegThing* holder = screen->getSoftKeyButton(key)->Parent();
        return holder != nullptr && holder->Parent() == screen->getSoftKeyPanel();
    }

    AnswerRecorder* owner = nullptr;
};

// ---- the results window ------------------------------------------------------------

TEST_F(VelmorWindowsTest, ResultsWindowShowsTheGroupsTableWithoutSoftKeys) {
    // Opens with three columns and three rows, and checks the state before the run has put in any
    // result.
    VelmorTestGroupResultsWindow* w = showResults(owner);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getController(), owner);
    EXPECT_EQ(w->getTabTextId(), 507);
    EXPECT_EQ(screen->getWindowCount(), 1);
    PegSpreadSheet* table = w->getResultsTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Rows(), 3);
    EXPECT_EQ(table->Columns(), 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(text(table->GetColumnHeading(c)), uiText(kColumns[c])) << c;
        // The columns share the page's width, so the last heading stands
        // clear of the soft-key column.
        EXPECT_EQ(table->GetColumnWidth(c), VelmorTestGroupResultsWindow::kTableWidth / 3) << c;
    }
    EXPECT_LE(table->GetReal().wRight, w->GetReal().wRight);
    // Column 0 carries the names of the tests; the results go into the columns to its right.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(text(table->GetCellText(r, 0)), uiText(kRows[r])) << r;
    EXPECT_FALSE(w->hasSoftKeys());
    // Lines 0 and 1 share the bottom row (timer left, value or verdict right).
    EXPECT_EQ(w->getMessageLine(0)->GetReal().wTop, w->getMessageLine(1)->GetReal().wTop);
}

TEST_F(VelmorWindowsTest, ResultsWindowCutsTheTableToTenRowsAndFiveColumns) {
    // Both lists are longer than the window takes, 12 rows against 10 and 7 columns against 5. The
    // spreadsheet and the window's own counts must agree on the cut, or later writes by row and
    // column would go by different limits.
    const int16_t rows[12] = {213, 236, 232, 213, 236, 232, 213, 236, 232, 213, 236, 232};
    const int16_t columns[7] = {210, 209, 208, 210, 209, 208, 210};
    screen->showVelmorTestGroupResultsWindow(owner, 507, columns, 7, rows, 12);
    dispatch();
    auto* w = dynamic_cast<VelmorTestGroupResultsWindow*>(screen->getWindow(0));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getResultsTable()->Rows(), 10);
    EXPECT_EQ(w->getResultsTable()->Columns(), 5);
    EXPECT_EQ(w->getRowCount(), 10);
    EXPECT_EQ(w->getColumnCount(), 5);
    // No ids at all: an empty table, not a crash.
    screen->showVelmorTestGroupResultsWindow(owner, 507, nullptr, 3, nullptr, 3);
    dispatch();
    // Fetched again because the second call opened a window of its own; the earlier pointer
    // belongs to the first one.
    w = dynamic_cast<VelmorTestGroupResultsWindow*>(screen->getWindow(0));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getResultsTable()->Rows(), 0);
    // The counts passed were 3, but with null lists there are no rows, while the first heading
    // still reads as text 210.
    EXPECT_EQ(text(w->getResultsTable()->GetColumnHeading(0)), uiText(210));
}

TEST_F(VelmorWindowsTest, ResultsWindowSettersReachTheLinesAndTheTable) {
    VelmorTestGroupResultsWindow* w = showResults(owner);
    ASSERT_NE(w, nullptr);
    w->setMessage0Text(u"Timer: 3s");
    EXPECT_EQ(text(w->getMessageLine(0)->GetText()), u"Timer: 3s");
    w->setMessage0Text(MoxString("Timer: 4s"));
    EXPECT_EQ(text(w->getMessageLine(0)->GetText()), u"Timer: 4s");
    w->setMessage1Text(u"R = 0.05 Ω");
    EXPECT_EQ(text(w->getMessageLine(1)->GetText()), u"R = 0.05 Ω");
    w->setMessage1Text(MoxString("Value"));
    EXPECT_EQ(text(w->getMessageLine(1)->GetText()), u"Value");
    w->setMessage1TextId(4);
    EXPECT_EQ(text(w->getMessageLine(1)->GetText()), uiText(4));
    w->setTextMessage2(u"Test Group: G1");
    EXPECT_EQ(text(w->getMessageLine(2)->GetText()), u"Test Group: G1");
    // The width is shared out evenly: 270 over 3 columns gives 90 each.
    w->setColumnWidths(270, 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(w->getResultsTable()->GetColumnWidth(c), 90) << c;
    w->setResultData(1, 1, u"0.05 Ω");
    // Column 0 belongs to the test names. The write to it on the next line must be ignored, so the
    // cell still reads as the second row's name.
    w->setResultData(1, 0, u"overwritten");
    EXPECT_EQ(text(w->getResultsTable()->GetCellText(1, 1)), u"0.05 Ω");
    EXPECT_EQ(text(w->getResultsTable()->GetCellText(1, 0)), uiText(kRows[1]));
    w->highlightRowGreen(2);
    EXPECT_EQ(w->getResultsTable()->GetSelectedRow(), 2);
}

// One key (with its modifier flags) on the results window: what reaches its
// controller. The screen's controller (the global keys) gets nothing from
// these.
struct ResultsKey {
    // The last field lists the events expected at the window's controller, in order. An empty list
    // means that the key ends in the window without an event.
    const char* name;
    int key;
    int32_t flags;
    Ids toController;
};

// The fixture already derives from GoogleTest's Test class, so only the parameter interface is
// added; TestWithParam would bring in a second copy of that base.
class VelmorResultsKeys : public VelmorWindowsTest, public ::testing::WithParamInterface<ResultsKey> {};

TEST_P(VelmorResultsKeys, GoToTheControllerWhateverTheKeysByteSays) {
    const ResultsKey& c = GetParam();
    VelmorTestGroupResultsWindow* w = showResults(owner);
    ASSERT_NE(w, nullptr);
    // The same window gets the key twice, once with the byte set and once with it clear, and must
    // answer alike. The run can thus lock the other results keys without losing its own.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "keys byte set" : "keys byte clear");
        MoxUiTestResultsWindow::setKeysEnabled(enabled);
        pressKey(c.key, c.flags);
        EXPECT_EQ(owner->take(), c.toController);
        EXPECT_EQ(controller->take(), Ids{});
        EXPECT_EQ(powerButton->take(), Ids{});
        // None of these keys may close the window or open another over it; that is left to the
        // controller.
        EXPECT_EQ(screen->getCurrentWindow(), w);
    }
}

// clang-format off
const ResultsKey kResultsKeys[] = {
    {"Enter", K::Enter, 0, {kOk}},
    {"Esc", K::Esc, 0, {kEsc}},
    {"UpperF", 'F', KF_SHIFT, {kManualFail}},
    {"LowerF", 'f', 0, {kManualFail}},
    {"UpperR", 'R', KF_CAPS, {kRetry}},
    {"LowerR", 'r', 0, {kRetry}},
    {"TestPressed", K::TestPressed, 0, {kTestOn}},
    {"TestReleased", K::TestReleased, 0, {kTestOff}},
    {"SoftKey2", K::SoftKey2, 0, {kHK2}},
    {"SoftKey3", K::SoftKey3, 0, {kHK3}},
    {"SoftKey4", K::SoftKey4, 0, {kHK4}},
    {"SoftKey4CapsLock", K::SoftKey4, KF_CAPS, {kHK4}},
    {"SoftKey4Shift", K::SoftKey4, KF_SHIFT, {kHK4Shift}},
    {"SoftKey4ShiftCapsLock", K::SoftKey4, KF_SHIFT | KF_CAPS, {kHK4Shift}},
    {"SoftKey4Alt", K::SoftKey4, KF_ALT, {kHK4Shift}},
    {"SoftKey5", K::SoftKey5, 0, {kHK5}},
    {"SoftKey5CapsLock", K::SoftKey5, KF_CAPS, {kHK5}},
    {"SoftKey5Shift", K::SoftKey5, KF_SHIFT, {kHK5Shift}},
    {"SoftKey5ShiftCapsLock", K::SoftKey5, KF_SHIFT | KF_CAPS, {kHK5Shift}},
    {"SoftKey5AltNothing", K::SoftKey5, KF_ALT, {}},
    {"Home", K::Home, 0, {kMainMenu}},
    {"UpSwallowed", K::Up, 0, {}},
    {"DownSwallowed", K::Down, 0, {}},
    {"LeftSwallowed", K::Left, 0, {}},
    {"RightSwallowed", K::Right, 0, {}},
    {"TabSwallowed", K::Tab, 0, {}},
    {"OtherLetterNothing", 'x', 0, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, VelmorResultsKeys, ::testing::ValuesIn(kResultsKeys),
                         [](const ::testing::TestParamInfo<ResultsKey>& i) { return std::string(i.param.name); });

// Soft key 1, quick test and power are not handled by this window but by its base class, which
// looks at the keys byte. The same three keys are pressed with the byte clear and then set, so the
// second half proves that the silence of the first came from the byte.
TEST_F(VelmorWindowsTest, ResultsWindowsOtherKeysGoToTheBaseOnlyWhileKeysAreOn) {
    VelmorTestGroupResultsWindow* w = showResults(owner);
    ASSERT_NE(w, nullptr);
    MoxUiTestResultsWindow::setKeysEnabled(false);
    pressKey(K::SoftKey1);
    pressKey(K::QuickTest);
    pressKey(K::Power);
    EXPECT_EQ(w->getSoftKeyState(0), 0);
    EXPECT_EQ(owner->take(), Ids{});
    EXPECT_EQ(controller->take(), Ids{});
    EXPECT_EQ(powerButton->take(), Ids{});
    MoxUiTestResultsWindow::setKeysEnabled(true);
    pressKey(K::SoftKey1);
    // With the byte set the key works again and its state goes from 0 to 1, which is handled
    // inside the window: the owner gets no event for it, as the last check shows.
    EXPECT_EQ(w->getSoftKeyState(0), 1);
    pressKey(K::QuickTest);
    // Quick test goes to the screen's controller and power to the power button's, not to the
    // controller of the window.
    EXPECT_EQ(controller->take(), Ids{kQuickTest});
    pressKey(K::Power);
    EXPECT_EQ(powerButton->take(), Ids{kPowerOff});
    EXPECT_EQ(owner->take(), Ids{});
}

TEST_F(VelmorWindowsTest, ResultsWindowWithoutControllerSendsNothing) {
    ASSERT_NE(showResults(nullptr), nullptr);
    // The casts give the elements of the list one type, which the deduction of the list needs.
    for (int key : {int(K::Enter), int(K::Esc), int(K::TestPressed), int(K::SoftKey5), int(K::Home), int('r')})
        pressKey(key);
    EXPECT_EQ(controller->take(), Ids{});
    EXPECT_EQ(owner->take(), Ids{});
}

TEST_F(VelmorWindowsTest, ResultsWindowAsksForARefreshWhenItComesBackInFront) {
    ASSERT_NE(showResults(owner), nullptr);
    // A close mask of 0 keeps keys from closing the pop-up, so it goes only when the case closes
    // it.
    screen->showPopUp(674, 343, 0, 4, 0);
    dispatch();
    // Covering the window sends nothing. The refresh comes when it is uncovered, since results may
    // have changed while it was behind the pop-up.
    EXPECT_EQ(owner->take(), Ids{});
    screen->closePopUp();
    dispatch();
    EXPECT_EQ(owner->take(), Ids{kRefresh});
}

// A prompt the controller shows over its results window: the keys reach the
// controller through the window, and the close mask decides whether the
// pop-up goes.
struct PopUpKey {
    const char* name;
    // Chooses which keys close the pop-up. In the cases below, OK, Esc and TEST all do with 7,
    // TEST no longer does with 3, and OK does not with 0. The key's event is sent either way.
    uint32_t mask;
    int key;
    Ids toController;
    bool closes;
};

class VelmorResultsPopUpKeys : public VelmorWindowsTest, public ::testing::WithParamInterface<PopUpKey> {};

TEST_P(VelmorResultsPopUpKeys, ReachTheControllerThroughTheWindow) {
    const PopUpKey& c = GetParam();
    ASSERT_NE(showResults(owner), nullptr);
    // As during a locked run: the byte is clear and the answers still count.
    MoxUiTestResultsWindow::setKeysEnabled(false);
    screen->showPopUp(510, 342, c.mask, 4, 0);
    dispatch();
    ASSERT_NE(screen->getPopUp(), nullptr);
    // The pop-up has the input, so a key goes to it first and reaches the controller only if it is
    // passed on to the window below.
    EXPECT_EQ(pm->GetCurrentThing(), screen->getPopUp());
    pressKey(c.key);
    // In the cases where the pop-up closes, the window also asks for a refresh, which is not part
    // of the key's answer.
    EXPECT_EQ(withoutRefresh(owner->take()), c.toController);
    EXPECT_EQ(controller->take(), Ids{});
    EXPECT_EQ(screen->getPopUp() == nullptr, c.closes);
    // Takes away the pop-up in the cases where the key left it open.
    screen->closePopUp();
}

// clang-format off
const PopUpKey kPopUpKeys[] = {
    {"OkClosesMask7", 7, K::Enter, {kOk}, true},
    {"EscClosesMask7", 7, K::Esc, {kEsc}, true},
    {"TestClosesMask7", 7, K::TestPressed, {kTestOn}, true},
    {"TestStaysMask3", 3, K::TestPressed, {kTestOn}, false},
    {"OkStaysMask0", 0, K::Enter, {kOk}, false},
    {"RetryStaysMask7", 7, 'R', {kRetry}, false},
    {"SoftKeyStaysMask7", 7, K::SoftKey2, {kHK2}, false},
    {"HomeIgnoredByThePopUp", 7, K::Home, {}, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(PopUp, VelmorResultsPopUpKeys, ::testing::ValuesIn(kPopUpKeys),
                         [](const ::testing::TestParamInfo<PopUpKey>& i) { return std::string(i.param.name); });

TEST_F(VelmorWindowsTest, SoftKeySetsLabelTheKeysOfTheRun) {
    VelmorTestGroupResultsWindow* w = showResults(owner);
    ASSERT_NE(w, nullptr);
    using L = std::vector<int16_t>;
    // Label 304 marks a key that is not in use. The argument decides about the third key alone: it
    // carries 1017 with true and 304 with false, while keys 2, 4 and 5 keep their labels.
    w->setSoftKeysKeys245(true);
    EXPECT_EQ(labels(w), (L{304, 999, 1017, 998, 997}));
    w->setSoftKeysKeys245(false);
    EXPECT_EQ(labels(w), (L{304, 999, 304, 998, 997}));
    w->setSoftKeysKey2();
    EXPECT_EQ(labels(w), (L{304, 999, 304, 304, 304}));
    // The caller refreshes the panel; it then comes in with the labels' glyphs.
    EXPECT_FALSE(screen->isSoftKeyPanelShown());
    w->setSoftKeysKeys245(true);
    // Setting the labels changes only the window's own data; the panel takes them over on this
    // call, so it has to come after them.
    screen->refreshSoftKeys(true);
    dispatch();
    EXPECT_TRUE(screen->isSoftKeyPanelShown());
    // Starts at 1 because the first key has label 304 in this set and is not in use.
    for (int k = 1; k < 5; ++k) {
        EXPECT_TRUE(shownOnPanel(k)) << k;
        EXPECT_FALSE(uiText(labels(w)[k]).empty()) << k;
        EXPECT_EQ(text(screen->getSoftKeyButton(k)->GetText()), uiText(labels(w)[k])) << k;
    }
}

TEST_F(VelmorWindowsTest, LabelKeyClosesThePopUpAndShowsItself) {
    VelmorTestGroupResultsWindow* w = showResults(owner);
    ASSERT_NE(w, nullptr);
    screen->showPopUp(674, 343, 0, 4, 0);
    dispatch();
    // Unlike the other sets, this one updates the panel itself and closes the pop-up, so the case
    // makes no call to refreshSoftKeys().
    w->setSoftKeysKey5();
    dispatch();
    EXPECT_TRUE(screen->isSoftKeyPanelShown());
    EXPECT_EQ(screen->getPopUp(), nullptr);
    EXPECT_EQ(labels(w), (std::vector<int16_t>{304, 304, 304, 304, 1010}));
    EXPECT_EQ(text(screen->getSoftKeyButton(4)->GetText()), uiText(1010));
    // Keys 2 to 4 have left the panel.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(shownOnPanel(k), k == 4) << k;
}

// ---- the dialogs -------------------------------------------------------------------

TEST_F(VelmorWindowsTest, RepairCodeAnswersTestWithWhatItWasOpenedWith) {
    ASSERT_NE(showResults(owner), nullptr);
    // Opened without the check boxes but with notes and a code, which TEST has to hand back
    // unchanged.
    screen->showVelmorRepairCode(owner, false, u"Cable cut", u"42");
    dispatch();
    ASSERT_NE(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    owner->take();
    // Keys the run must not act on while the dialog is up stay in it.
    for (int key : {int(K::Home), int(K::QuickTest), int(K::Up), int(K::Power)}) pressKey(key);
    EXPECT_NE(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    EXPECT_EQ(controller->take(), Ids{});
    EXPECT_EQ(powerButton->take(), Ids{});
    EXPECT_EQ(owner->take(), Ids{});
    // TEST and an Esc handed to it before the kit destroys it: one answer.
    MoxUiDialogBox* d = screen->getDialog(MoxUiScreen::RepairCodeDialog);
    // Both keys are given straight to the dialog and not posted. Through the queue the dialog
    // could be gone before the second key, which would then go to the page, and a double answer
    // would not be noticed.
    d->Message(PegMessage::Key(K::TestPressed, 0, d));
    d->Message(PegMessage::Key(K::Esc, 0, d));
    dispatch();
    // One answer for two keys: the first one decides, so the Esc after TEST must not send an empty
    // answer on top of the notes.
    EXPECT_EQ(withoutRefresh(owner->take()), Ids{EvMoxUiVisualFail::Id});
    ASSERT_EQ(owner->visualFails.size(), 1u);
    EXPECT_EQ(owner->visualFails[0].mask, 0);
    EXPECT_EQ(owner->visualFails[0].notes, u"Cable cut");
    EXPECT_EQ(owner->visualFails[0].code, u"42");
    EXPECT_EQ(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    EXPECT_EQ(controller->take(), Ids{});
}

TEST_F(VelmorWindowsTest, RepairCodeAnswersEscWithNothing) {
    ASSERT_NE(showResults(owner), nullptr);
    for (bool checkBoxes : {true, false}) {
        SCOPED_TRACE(checkBoxes ? "visual failure" : "notes");
        // The recorder gathers answers for as long as it lives, so the first round's would be
        // counted again in the second.
        owner->visualFails.clear();
        screen->showVelmorRepairCode(owner, checkBoxes, u"Notes", u"7");
        dispatch();
        owner->take();
        MoxUiDialogBox* d = screen->getDialog(MoxUiScreen::RepairCodeDialog);
        ASSERT_NE(d, nullptr);
        d->Message(PegMessage::Key(K::Esc, 0, d));
        d->Message(PegMessage::Key(K::Esc, 0, d));
        dispatch();
        EXPECT_EQ(withoutRefresh(owner->take()), Ids{EvMoxUiVisualFail::Id});
        ASSERT_EQ(owner->visualFails.size(), 1u);
        EXPECT_EQ(owner->visualFails[0].mask, 0);
        // Esc drops the texts the dialog was opened with. Its code is empty, which keeps it apart
        // from TEST without a code, where the answer carries "0".
        EXPECT_EQ(owner->visualFails[0].notes, u"");
        EXPECT_EQ(owner->visualFails[0].code, u"");
        EXPECT_EQ(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
        EXPECT_EQ(controller->take(), Ids{});
    }
}

TEST_F(VelmorWindowsTest, RepairCodeOpenedWithoutTextsAnswersNoNotesAndCodeZero) {
    ASSERT_NE(showResults(owner), nullptr);
    screen->showVelmorRepairCode(owner, true, nullptr, nullptr);
    dispatch();
    owner->take();
    pressKey(K::TestPressed);
    // Called for its wait alone: the answer is added on the framework's thread and could otherwise
    // still be on its way when the list is read.
    owner->take();
    ASSERT_EQ(owner->visualFails.size(), 1u);
    EXPECT_EQ(owner->visualFails[0].notes, u"");
    // No code given is code 0.
    EXPECT_EQ(owner->visualFails[0].code, u"0");
}

// Both forms have the blank title bar.
TEST_F(VelmorWindowsTest, RepairCodeTitleIsTheBlank) {
    ASSERT_NE(showResults(owner), nullptr);
    for (bool checkBoxes : {true, false}) {
        SCOPED_TRACE(checkBoxes ? "visual failure" : "notes");
        screen->showVelmorRepairCode(owner, checkBoxes, u"", u"");
        dispatch();
        MoxUiDialogBox* d = screen->getDialog(MoxUiScreen::RepairCodeDialog);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->GetTitle(), nullptr);
        EXPECT_EQ(std::u16string(d->GetTitle()), u" ");
        // Text 360 is the blank kept for this title, so the title comes from the table like other
        // texts.
        EXPECT_EQ(std::u16string(d->GetTitle()), std::u16string(lookupUiText(360)));
        // The dialog has to be gone before the next round opens the other form, and the check
        // after this line makes sure of it.
        pressKey(K::Esc);
        ASSERT_EQ(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    }
}

// The stored code as the field shows it: the run hands over no text for 0.
TEST_F(VelmorWindowsTest, RepairCodeFieldShowsTheStoredCodeZeroAsZero) {
    ASSERT_NE(showResults(owner), nullptr);
    struct Case {
        const char16_t* given;  // null: none
        const char16_t* shown;
    };
    // An empty text and a null both mean code 0 and show as "0". 65536 is one more than 16 bits
    // can hold and would come out as 0 if the code went through such a type on its way to the
    // field.
    const Case cases[] = {{u"", u"0"}, {nullptr, u"0"}, {u"0", u"0"}, {u"42", u"42"}, {u"65536", u"65536"}};
    for (const Case& c : cases) {
        // The codes are plain digits, so narrowing them character by character for the trace loses
        // nothing.
        SCOPED_TRACE(c.given != nullptr ? std::string(c.given, c.given + std::char_traits<char16_t>::length(c.given))
                                        : std::string("null"));
        screen->showVelmorRepairCode(owner, false, u"", c.given);
        dispatch();
        auto* d = dynamic_cast<VelmorUiRepairCode*>(screen->getDialog(MoxUiScreen::RepairCodeDialog));
        ASSERT_NE(d, nullptr);
        const PEGCHAR* shown = d->getCodeField()->GetText();
        EXPECT_EQ(std::u16string(shown != nullptr ? shown : u""), c.shown);
        pressKey(K::Esc);
        ASSERT_EQ(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    }
}

// A window that keeps the keys that reach it, as the parent of a dialog.
class KeySpyWindow : public PegWindow {
public:
    KeySpyWindow() : PegWindow(PegRect(0, 0, 319, 239), FF_NONE) {}
    // Keys are kept and go no further, so one that arrives here is not also handled by the
    // manager. Other messages go to the base class, without which the window would not be set up
    // and drawn as usual.
    int Message(const PegMessage& msg) override {
        if (msg.wType == PM_KEY) {
            keys.push_back(msg.iData);
            return 0;
        }
        return PegWindow::Message(msg);
    }
    std::vector<int> keys;
};

// The calculator keeps the quick-test, home and power keys from the run;
// every other key it does not use itself goes on to the kit dialog, which
// hands what it does not use to the dialog's parent.
TEST_F(VelmorWindowsTest, CalculatorPassesAllButTheRunsKeysToTheKitDialog) {
    struct Case {
        int key;
        bool reachesParent;
    };
    const Case cases[] = {{K::Up, true},         {K::Down, true},  {K::Left, true},  {K::Right, true},
                          {K::QuickTest, false}, {K::Home, false}, {K::Power, false}};
    // The dialog is made a child of the spy, so a key that the kit dialog hands to its parent is
    // written down there. The results window is not involved in this case.
    auto* spy = new KeySpyWindow;
    auto* d = new VelmorUiResistanceCalculator(PegRect(0, 0, 250, 200), owner);
    {
        // The window tree is changed under the kit's lock, here and when the spy is taken out
        // again at the end.
        PegLockGuard lock;
        pm->Add(spy, false);
        spy->Add(d, false);
    }
    dispatch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        spy->keys.clear();
        // Handed straight to the dialog, so it does not matter which window has the input and the
        // spy can only get the key through the dialog.
        d->Message(PegMessage::Key(c.key, 0, d));
        EXPECT_EQ(spy->keys, c.reachesParent ? std::vector<int>{c.key} : std::vector<int>{});
    }
    dispatch();
    EXPECT_EQ(owner->take(), Ids{});
    {
        PegLockGuard lock;
        // Taken out of the manager before the delete, which would otherwise leave the manager with
        // a pointer to a window that is gone.
        pm->Remove(spy, false);
    }
    delete spy;
}

struct CalculatorKey {
    const char* name;
    int key;
    bool cancelled;
    double ohms;  // TEST: the first cable's (1 m of 0.5 mm²); Esc: 0
};

class VelmorCalculatorKeys : public VelmorWindowsTest, public ::testing::WithParamInterface<CalculatorKey> {};

TEST_P(VelmorCalculatorKeys, AnswerOnceAndClose) {
    const CalculatorKey& c = GetParam();
    ASSERT_NE(showResults(owner), nullptr);
    screen->showVelmorResistanceCalculator(owner);
    dispatch();
    auto* d = dynamic_cast<VelmorUiResistanceCalculator*>(screen->getDialog(MoxUiScreen::ResistanceCalculatorDialog));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getController(), owner);
    owner->take();
    // Home must not leave the calculator while the run waits for its answer; the dialog is still
    // there afterwards.
    pressKey(K::Home);
    EXPECT_NE(screen->getDialog(MoxUiScreen::ResistanceCalculatorDialog), nullptr);
    // Twice before the kit destroys it: one answer.
    d->Message(PegMessage::Key(c.key, 0, d));
    // The second key arrives while the dialog is closing but still exists, and must not send
    // another answer.
    d->Message(PegMessage::Key(c.key, 0, d));
    dispatch();
    EXPECT_EQ(withoutRefresh(owner->take()), Ids{EvMoxUiResistanceCalc::Id});
    ASSERT_EQ(owner->resistances.size(), 1u);
    // An exact comparison: the value has to arrive as the same double, not rounded for display on
    // the way.
    EXPECT_EQ(owner->resistances[0].ohms, c.ohms);
    EXPECT_EQ(owner->resistances[0].cancelled, c.cancelled);
    EXPECT_EQ(screen->getDialog(MoxUiScreen::ResistanceCalculatorDialog), nullptr);
    EXPECT_EQ(controller->take(), Ids{});
    // The next key is the page's again.
    pressKey(K::Esc);
    EXPECT_EQ(withoutRefresh(owner->take()), Ids{kEsc});
}

const CalculatorKey kCalculatorKeys[] = {
    {"TestFinishes", K::TestPressed, false, 0.039},
    {"EscCancels", K::Esc, true, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Calculator, VelmorCalculatorKeys, ::testing::ValuesIn(kCalculatorKeys),
                         [](const ::testing::TestParamInfo<CalculatorKey>& i) { return std::string(i.param.name); });

// ---- the add-asset form and the label-printing window ---------------------------

struct AddAssetKey {
    // Two recorders are watched: the form's own controller and the screen's, which handles the
    // global keys. The same key can go to either, depending on whether the form was opened to save
    // results.
    const char* name;
    bool saveResults;
    bool testKey;
    int key;
    Ids toController;
    Ids toScreen;
};

class VelmorAddAssetKeys : public VelmorWindowsTest, public ::testing::WithParamInterface<AddAssetKey> {};

TEST_P(VelmorAddAssetKeys, GoWhereTheModeSays) {
    const AddAssetKey& c = GetParam();
    // The group name chooses the mode: a name opens the form to save that group's results, an
    // empty one just to add an asset.
    screen->showVelmorAddAssetWindow(owner, nullptr, MoxString(c.saveResults ? "GROUP-1" : ""));
    dispatch();
    auto* w = dynamic_cast<VelmorUiAddAssetWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->isSaveResultsMode(), c.saveResults);
    // TEST starts out disabled in both modes, so the form ignores it until the controller lets it
    // through.
    EXPECT_FALSE(w->getTestKeyEnabled());
    takeAll();
    w->setTestKeyEnabled(c.testKey);
    pressKey(c.key);
    // Esc shows the difference: when saving results, the back event goes to the form's controller,
    // which still holds unsaved results; when only adding an asset, it goes to the screen's
    // controller.
    EXPECT_EQ(owner->take(), c.toController);
    EXPECT_EQ(controller->take(), c.toScreen);
    EXPECT_EQ(powerButton->take(), Ids{});
}

// clang-format off
const AddAssetKey kAddAssetKeys[] = {
    {"SaveTestDisabled", true, false, K::TestPressed, {}, {}},
    {"SaveTestEnabled", true, true, K::TestPressed, {kTestOn}, {}},
    {"SaveEsc", true, false, K::Esc, {kBack}, {}},
    {"SaveHome", true, false, K::Home, {kMainMenu}, {}},
    {"SaveEnterEditsTheId", true, false, K::Enter, {}, {}},  // the focused ID field takes it
    {"SaveQuickTestIgnored", true, false, K::QuickTest, {}, {}},
    {"SavePowerIgnored", true, false, K::Power, {}, {}},
    {"SaveSoftKey5NoAsset", true, true, K::SoftKey5, {}, {}},
    {"AddTestDisabled", false, false, K::TestPressed, {}, {}},
    {"AddTestEnabled", false, true, K::TestPressed, {kTestOn}, {}},
    {"AddEscGlobal", false, false, K::Esc, {}, {kBack}},
    {"AddHomeGlobal", false, false, K::Home, {}, {kMainMenu}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(AddAsset, VelmorAddAssetKeys, ::testing::ValuesIn(kAddAssetKeys),
                         [](const ::testing::TestParamInfo<AddAssetKey>& i) { return std::string(i.param.name); });

TEST_F(VelmorWindowsTest, DiscardQuestionOverTheAddAssetFormAnswersTheController) {
    // The run's "results will not be saved" question (mask 3) over the form
    // in save-results mode, with TEST let through as the controller does.
    struct Answer {
        const char* name;
        int key;
        Ids toController;
        bool closes;
    };
    // Esc arrives as the back event here, not as the Esc event that the results window sends: the
    // form below turns the key into its own event. TEST is reported but leaves the question open,
    // since mask 3 covers only OK and Esc.
    const Answer answers[] = {
        {"OK gives the results up", K::Enter, {kOk}, true},
        {"Esc goes back to the form", K::Esc, {kBack}, true},
        {"TEST is the controller's to close", K::TestPressed, {kTestOn}, false},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        // Each answer starts from a new form, so nothing the previous key changed can carry over.
        screen->showVelmorAddAssetWindow(owner, nullptr, MoxString("GROUP-1"));
        dispatch();
        auto* w = dynamic_cast<VelmorUiAddAssetWindow*>(screen->getCurrentWindow());
        ASSERT_NE(w, nullptr);
        w->setTestKeyEnabled(true);
        screen->showPopUp(524, 342, 3, 4, 0);
        dispatch();
        takeAll();
        pressKey(a.key);
        EXPECT_EQ(owner->take(), a.toController);
        EXPECT_EQ(controller->take(), Ids{});
        EXPECT_EQ(screen->getPopUp() == nullptr, a.closes);
        // Needed after TEST, which left the question standing; the next round would otherwise open
        // its form beneath it.
        screen->closePopUp();
        dispatch();
    }
}

TEST_F(VelmorWindowsTest, LabelPrintingWindowHandsItsKeysToItsController) {
    screen->showVelmorLabelPrintingWindow(owner, 12, 1);
    dispatch();
    auto* w = dynamic_cast<VelmorUiLabelPrintingWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getController(), owner);
    EXPECT_EQ(w->getAssetIndex(), 12);
    EXPECT_EQ(w->getLabelOption(), 1);
    EXPECT_EQ(w->getTabTextId(), 665);
    takeAll();
    // The first key that ends the window wins. Of Esc, Home and Esc only the first may reach the
    // controller, as a second ending would make it leave a window it has already left.
    pressKey(K::Esc);
    // Once it has sent its ending it sends nothing more.
    pressKey(K::Home);
    pressKey(K::Esc);
    EXPECT_EQ(owner->take(), Ids{kBack});
    EXPECT_EQ(controller->take(), Ids{});
    // Power is not one of the window's endings and still gets through after Esc has been sent.
    pressKey(K::Power);
    EXPECT_EQ(powerButton->take(), Ids{kPowerOff});
    // Home ends a new one with the main menu.
    screen->showVelmorLabelPrintingWindow(owner, 12, 0);
    dispatch();
    pressKey(K::Home);
    pressKey(K::Esc);
    EXPECT_EQ(owner->take(), Ids{kMainMenu});
    EXPECT_EQ(controller->take(), Ids{});
}

// ---- the limits on the screen -------------------------------------------------------

// The limit column as drawn: a minimum's sign is inked before its number,
// the two blanks after the sign stay, and a minimum does not look like a
// maximum. Read from the pixels of the cell, not from its text.
TEST_F(VelmorWindowsTest, ResultsWindowDrawsTheLimitsSignInInkBeforeItsNumber) {
    VelmorTestGroupResultsWindow* w = showResults(owner);
    ASSERT_NE(w, nullptr);
    w->setColumnWidths(270, 3);
    dispatch();
    // Row 0, column 2, which is the limit column. The widths are set before this, since the
    // rectangle depends on them.
    const PegRect cell = w->getResultsTable()->CellRect(0, 2);
    // Inside the cell's grid lines (right and bottom edge).
    const PegRect area(cell.wLeft, cell.wTop, cell.wRight - 1, cell.wBottom - 1);
    // The cell's pixel columns, each as its palette indexes top to bottom.
    auto columns = [&](const std::u16string& text) {
        w->setResultData(0, 2, text.c_str());
        dispatch();
        const PngImage image = grab(area);
        std::vector<std::vector<uint8_t>> out(image.width, std::vector<uint8_t>(image.height));
        // The image is stored row by row, so a pixel is found at y * width + x. Turning it into
        // columns lets whole columns be compared when looking for a shift to the right.
        for (int x = 0; x < image.width; ++x)
            for (int y = 0; y < image.height; ++y) out[x][y] = image.pixels[y * image.width + x];
        return out;
    };
    const MoxRisoResultUtil riso;
    const std::u16string minimum = riso.limitText(1000000.0);
    // The sign and two blanks are the first three characters. The cuts below rely on that: from
    // position 3 on there is only the number, and from position 1 on the blanks and the number
    // without a sign.
    ASSERT_EQ(minimum.substr(0, 3), u"\u2265  ");
    const auto withSign = columns(minimum);
    const auto number = columns(minimum.substr(3));
    // The same limit written as a maximum: only the first character is exchanged, so a difference
    // in the picture can only come from the sign.
    const auto maximum = columns(u"\u2264" + minimum.substr(1));
    ASSERT_FALSE(number.empty());
    const std::vector<uint8_t> blank = number.front();  // the cell's left edge holds no ink
    auto inked = [&](const std::vector<uint8_t>& column) { return column != blank; };
    int first = -1, last = -1;
    // Finds the span of columns the bare number covers. The background is taken from the cell's
    // left edge and not from a fixed colour, so the search does not depend on the cell's palette.
    for (int x = 0; x < static_cast<int>(number.size()); ++x)
        if (inked(number[x])) {
            if (first < 0) first = x;
            last = x;
        }
    ASSERT_GE(first, 0) << "the number is drawn";
    // Where the number stands behind the sign and its blanks.
    int shift = -1;
    // Looks for the smallest shift at which each column of the number reappears in the picture
    // with the sign. If the number covers columns 4 to 40 alone and begins at 16 behind the sign,
    // the shift is 12. The bound on last + s keeps the comparison inside the picture.
    for (int s = 1; last + s < static_cast<int>(withSign.size()) && shift < 0; ++s) {
        bool same = true;
        for (int x = first; x <= last && same; ++x) same = withSign[x + s] == number[x];
        if (same) shift = s;
    }
    ASSERT_GT(shift, 0) << "the number is drawn further right behind the sign";
    int signInk = -1;
    // The number now begins at first + shift, so ink to the left of that belongs to the sign. The
    // loop keeps the rightmost such column.
    for (int x = 0; x < first + shift; ++x)
        if (inked(withSign[x])) signInk = x;
    ASSERT_GE(signInk, 0) << "no ink before the number: the sign is missing";
    // Counts the empty columns between sign and number. With the sign's last ink in column 9 and
    // the number starting at 16 there are 16 - 1 - 9 = 6, and at least 4 are asked for, so that
    // blanks dropped in drawing are noticed.
    EXPECT_GE(first + shift - 1 - signInk, 4) << "the two blanks after the sign";
    bool differs = false;
    // Only the part to the left of the number is compared, as the number itself is the same in
    // both.
    for (int x = 0; x < first + shift; ++x) differs = differs || withSign[x] != maximum[x];
    EXPECT_TRUE(differs) << "a minimum's sign looks like a maximum's";
}

// ---- reference image ---------------------------------------------------------------

TEST_F(VelmorWindowsTest, ReferenceImageOfAFinishedRunOfThreeTests) {
    // Fills the window as a finished run leaves it, with texts fixed in the test and no real
    // measurement, so that the picture comes out the same each time.
    VelmorTestGroupResultsWindow* w = showResults(owner);
    ASSERT_NE(w, nullptr);
    w->setTextMessage2(u"Test Group: CLASS-1");
    w->setResultData(0, 1, u"0.05 Ω");
    w->setResultData(0, 2, u"< 0.10 Ω");
    w->setResultData(1, 1, u"> 99.99 MΩ");
    w->setResultData(1, 2, u"> 1.00 MΩ");
    w->setResultData(2, 1, u"0.21 mA");
    w->setResultData(2, 2, u"< 0.75 mA");
    w->highlightRowGreen(1);
    w->setMessage0Text(u"0 s");
    w->setMessage1TextId(4);
    w->setColumnWidths(270, 3);
    w->setSoftKeysKeys245(true);
    // Brings in the labels set just before; the dispatch after it draws everything that is
    // pending, which must be done before the picture is taken.
    screen->refreshSoftKeys(true);
    dispatch();
    // The edges of a rectangle are inclusive, so 0 to 319 and 0 to 239 cover the whole 320 by 240
    // display, soft-key panel included.
    expectMatchesReference("velmor_group_results_three_rows", PegRect(0, 0, 319, 239));
}

}  // namespace
}  // namespace velmortestgroupwindowstest

// The two windows of the manual calibration on the window manager: the
// options with their entries per model and supply, their check marks, keys
// and Exit; the calibration window's steps, its digit entry, the range check
// by the supply and the keys it passes on. Reference images of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "control/mancal/ManCalStepData.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegTextTable.h"
#include "tests/control/SingleTestFixture.h"
#include "tests/support/CaseName.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"
#include "ui/windows/MoxUiManCalWindow.h"

namespace controltest {
namespace {

// Stands in for the calibration controller: answers the check marks from a
// set and records what the windows send, with the values they carry.
class FakeCalibration : public OMReactive, public MoxUiManCalProgress {
public:
    // The behavior starts in the constructor, so the fake can take events as soon as a test has
    // registered it.
    FakeCalibration() : OMReactive(nullptr) { startBehavior(); }
    // Each event is consumed and stored as a pair of id and value. Two events carry a number: the
    // start event its step, the measurement event its reference. The others are stored with 0.0,
    // which is why the tests expect pairs such as {EvMoxUiOkKey::Id, 0.0}.
    int rootState_processEvent() override {
        std::lock_guard<std::mutex> g(lock_);
        OMEvent* e = getCurrentEvent();
        double value = 0.0;
        if (e->getId() == EvMoxUiStartManCal::Id) value = static_cast<EvMoxUiStartManCal*>(e)->step;
        if (e->getId() == EvMoxUiManCalMeasurement::Id) value = static_cast<EvMoxUiManCalMeasurement*>(e)->reference;
        events_.emplace_back(e->getId(), value);
        return eventConsumed;
    }
    // Reads the set without taking the lock, so a test fills it before it opens the window.
    int isOptionCalibrated(int option) const override { return calibrated.count(option) != 0 ? 1 : 0; }
    // Hands out the recorded events and empties the record in one step under the lock. A second
    // call returns just what has arrived since the first, so a test that needs the list twice has
    // to keep its own copy.
    std::vector<std::pair<int, double>> events() {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::pair<int, double>> out;
        out.swap(events_);
        return out;
    }
    std::set<int> calibrated;

private:
    std::mutex lock_;
    std::vector<std::pair<int, double>> events_;
};

using Events = std::vector<std::pair<int, double>>;

class ManCalWindowsTest : public SingleTestTest {
protected:
    // A failed ASSERT in the base SetUp only leaves that function, so it is checked here before
    // going on. The fake then stays null, which the delete in TearDown accepts.
    void SetUp() override {
        SingleTestTest::SetUp();
        if (HasFatalFailure()) return;
        fake = new FakeCalibration;
        // The options window gets no pointer to the fake from show(); the registry entry is what
        // ties the two together.
        MoxControllerRegistry::set(MoxControllerId::ManualCalibration, fake);
    }
    // The order matters: the registry lets go of the fake first, the base class then takes down
    // its part, and the fake is deleted last so that it outlives anything there that still points
    // to it.
    void TearDown() override {
        MoxControllerRegistry::set(MoxControllerId::ManualCalibration, nullptr);
        SingleTestTest::TearDown();
        delete fake;
    }
    // Gives the window time to handle each key before the next one, since the tests read focus and
    // text right after the call.
    void key(int code) {
        pressKey(code);
        runFor(20);
    }

    FakeCalibration* fake = nullptr;
};

// ------------------------------------------------------------------ the options window

class ManCalOptionsWindowTest : public ManCalWindowsTest {
protected:
    // The argument is the controller that Exit reports to, not the one that receives the started
    // options. The result is null when window 0 is of another type, so callers assert on it.
    MoxUiManCalOptionsWindow* show(OMReactive* to) {
        screen->showManCalOptionsWindow(to);
        runFor(20);
        return options();
    }
    // Looked up anew on each call instead of being kept, because another show() may put a
    // different object in this place.
    MoxUiManCalOptionsWindow* options() { return dynamic_cast<MoxUiManCalOptionsWindow*>(screen->getWindow(0)); }
    // Entry numbers of one column from top to bottom; 1 is the left column, 2 the right.
    std::vector<int> column(int c) {
        std::vector<int> out;
        for (int r = 0; r < options()->rowsIn(c); ++r) out.push_back(options()->entryAt(c, r));
        return out;
    }
    // The entry whose label has the kit's focus (-1: none).
    int focusedEntry() {
        // Held over the whole search, so the focus cannot move between two labels. Entries that
        // the model does not offer have no label and are skipped.
        PegLockGuard lock;
        for (int e = 0; e < MoxUiManCalOptionsWindow::kEntryCount; ++e)
            if (MoxUiPrompt* l = options()->getLabel(e); l != nullptr && l->HasFocus()) return e;
        return -1;
    }
};

// One model at one supply. The two lists hold the expected entry numbers from top to bottom, so a
// number's index is its row; vaOption is the option that entry 10 starts on that model.
struct ModelCase {
    const char* name;
    const char* model;
    int supply;
    std::vector<int> left;
    std::vector<int> right;
    int vaOption;
};

class ManCalOptionsPerModel : public ManCalOptionsWindowTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ManCalOptionsPerModel, ShowsItsEntriesAndStartsItsOptions) {
    const ModelCase& c = GetParam();
    useModel(c.model);
    // For 230 V the fixture's own supply stays in place; the other cases set theirs before the
    // window is built, since the entries depend on it.
    if (c.supply != 230) useSupply(c.supply, 60.0, c.supply, 60);
    ASSERT_NE(show(tesskaMainMenu), nullptr);
    EXPECT_EQ(column(1), c.left);
    EXPECT_EQ(column(2), c.right);
    {
        PegLockGuard lock;
        for (int e = 0; e < MoxUiManCalOptionsWindow::kEntryCount; ++e) {
            // An entry counts as shown if it stands in either column; the sum of both counts, 0 or
            // 1, becomes the flag. Hidden entries must have neither label nor mark.
            const bool shown =
                std::count(c.left.begin(), c.left.end(), e) + std::count(c.right.begin(), c.right.end(), e);
            EXPECT_EQ(options()->getLabel(e) != nullptr, shown) << e;
            // Exit is no calibration option, so its mark is left out of the check.
            if (e != MoxUiManCalOptionsWindow::kExitEntry) {
                EXPECT_EQ(options()->getMark(e) != nullptr, shown) << e;
            }
        }
    }
    // The function is static, yet its answer for entry 10 follows the model in use: option 12 for
    // Halvet and Quorin, 11 for the other four.
    EXPECT_EQ(MoxUiManCalOptionsWindow::optionOf(10), c.vaOption);
    // Enter on every option entry, down the left column and then the right.
    std::vector<int> started;
    std::vector<int> expected;
    for (int col = 1; col <= 2; ++col) {
        const std::vector<int>& entries = col == 1 ? c.left : c.right;
        for (size_t r = 0; r < entries.size(); ++r) {
            // The window is shown again for each entry so that the focus starts at the top left.
            // Entry 9, at index 2 on the right, is then reached with Right, Down, Down; the
            // assertion on the focus stops the test if the path led elsewhere.
            ASSERT_NE(show(tesskaMainMenu), nullptr);
            if (col == 2) key(MoxUiKeys::Right);
            for (size_t i = 0; i < r; ++i) key(MoxUiKeys::Down);
            ASSERT_EQ(focusedEntry(), entries[r]);
            key(MoxUiKeys::Enter);
            // Exit starts no calibration, so it adds nothing to the expected list and is counted
            // at the main menu below.
            if (entries[r] != MoxUiManCalOptionsWindow::kExitEntry)
                expected.push_back(MoxUiManCalOptionsWindow::optionOf(entries[r]));
        }
    }
    runFor(50);
    // The events are drained once after both columns, so the comparison covers the order of the
    // starts as well as their numbers.
    for (const auto& [id, value] : fake->events()) {
        EXPECT_EQ(id, EvMoxUiStartManCal::Id);
        started.push_back(static_cast<int>(value));
    }
    EXPECT_EQ(started, expected);
    // Exit goes to the window's controller, the family's main menu.
    const std::vector<int> toMenu = tesskaMainMenu->take();
    // The loop presses Exit once, as the last row of the right column. Counting this one id leaves
    // room for other events in the menu's list.
    EXPECT_EQ(std::count(toMenu.begin(), toMenu.end(), EvMoxUiMainMenu::Id), 1);
}

// The cases differ in three entries and in the option behind entry 10. Entry 5 is missing where
// entry 10 starts option 12; entry 11 is there at 110 V and 230 V but not at 120 V; entry 12 shows
// for Dorvan and Ambrel.
INSTANTIATE_TEST_SUITE_P(
    Models, ManCalOptionsPerModel,
    ::testing::Values(
        ModelCase{"ModelThreeAt230V", "Dorvan", 230, {0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12, 13}, 11},
        ModelCase{"ModelOneAt230V", "Halvet", 230, {0, 1, 2, 3, 4, 6}, {7, 8, 9, 10, 11, 13}, 12},
        ModelCase{"ModelTwoAt230V", "Brisol", 230, {0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 13}, 11},
        ModelCase{"ModelFourAt120V", "Quorin", 120, {0, 1, 2, 3, 4, 6}, {7, 8, 9, 10, 13}, 12},
        ModelCase{"ModelSixAt120V", "Ambrel", 120, {0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 12, 13}, 11},
        ModelCase{"ModelFiveAt110V", "Mirvet", 110, {0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 13}, 11}),
    testsupport::CaseName());

TEST_F(ManCalOptionsWindowTest, CheckMarksShowTheCalibratedOptions) {
    // Options 1, 7, 12 and 14 map to entries 0, 6, 10 and 12. Option 13 is left out, so entry 11
    // has to stay unchecked between two checked neighbours.
    fake->calibrated = {1, 7, 12, 14};
    ASSERT_NE(show(tesskaMainMenu), nullptr);
    PegLockGuard lock;
    for (int e = 0; e < MoxUiManCalOptionsWindow::kExitEntry; ++e) {
        // The load entry shows either load option; RCD 13 and flash 14 sit on entries 11 and 12.
        const bool checked = e == 0 || e == 6 || e == 10 || e == 12;
        // The mark is used without a null check, so this test needs a default model and supply
        // that show each of the entries 0 to 12.
        EXPECT_EQ(options()->getMark(e)->IsChecked(), checked) << e;
    }
}

TEST_F(ManCalOptionsWindowTest, ArrowsWrapInTheColumnAndKeepTheRowAcross) {
    useModel("Halvet");  // six entries a side, the load entry starts option 12
    ASSERT_NE(show(tesskaMainMenu), nullptr);
    EXPECT_EQ(focusedEntry(), 0);
    {
        PegLockGuard lock;
        EXPECT_TRUE(options()->getLabel(0)->IsCurrent()) << "highlighted";
    }
    key(MoxUiKeys::Up);
    EXPECT_EQ(focusedEntry(), 6) << "up on the first row wraps to the last";
    // Row and entry number differ here: the left column is 0, 1, 2, 3, 4, 6, so entry 6 stands in
    // row 5.
    EXPECT_EQ(options()->getCurrentRow(), 5);
    key(MoxUiKeys::Down);
    EXPECT_EQ(focusedEntry(), 0) << "down on the last row wraps to the first";
    key(MoxUiKeys::Down);
    key(MoxUiKeys::Down);
    // Two Downs from entry 0 lead to row 2, which holds entry 2 on the left and entry 9 on the
    // right.
    key(MoxUiKeys::Right);
    EXPECT_EQ(focusedEntry(), 9) << "the same row across";
    EXPECT_EQ(options()->getCurrentColumn(), 2);
    key(MoxUiKeys::Right);
    EXPECT_EQ(focusedEntry(), 2) << "right from the right column goes back";
    {
        PegLockGuard lock;
        // The highlight has to follow the focus: the entry it started on loses it and the one now
        // focused has it.
        EXPECT_FALSE(options()->getLabel(0)->IsCurrent());
        EXPECT_TRUE(options()->getLabel(2)->IsCurrent());
    }
    // From the left column, Left wraps to the right one and lands on entry 9 again, whose option
    // is 10.
    key(MoxUiKeys::Left);
    key(MoxUiKeys::Enter);
    runFor(50);
    EXPECT_EQ(fake->events(), (Events{{EvMoxUiStartManCal::Id, 10.0}}));
}

TEST_F(ManCalOptionsWindowTest, AcrossIntoAShorterColumnLandsOnItsLastRow) {
    useModel("Quorin");
    useSupply(120.0, 60.0, 120, 60);  // left six entries, right five
    ASSERT_NE(show(tesskaMainMenu), nullptr);
    // Up wraps to row 5 of the left column. The right column is 7, 8, 9, 10, 13 and ends at row 4,
    // so crossing over has to cut the row from 5 to 4.
    key(MoxUiKeys::Up);
    ASSERT_EQ(focusedEntry(), 6);
    key(MoxUiKeys::Left);
    EXPECT_EQ(focusedEntry(), 13) << "Exit, the right column's last row";
    EXPECT_EQ(options()->getCurrentRow(), 4);
    key(MoxUiKeys::Enter);
    runFor(50);
    EXPECT_TRUE(fake->events().empty());
    const std::vector<int> toMenu = tesskaMainMenu->take();
    EXPECT_EQ(std::count(toMenu.begin(), toMenu.end(), EvMoxUiMainMenu::Id), 1);
}

TEST_F(ManCalOptionsWindowTest, ExitWithoutControllerDoesNothingAndOtherKeysGoOn) {
    ASSERT_NE(show(nullptr), nullptr);
    // Right leads to entry 7 in the top row, and Up wraps from there to Exit at the bottom.
    key(MoxUiKeys::Right);
    key(MoxUiKeys::Up);
    ASSERT_EQ(focusedEntry(), 13);
    key(MoxUiKeys::Enter);
    runFor(50);
    EXPECT_TRUE(fake->events().empty());
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    // Esc and home reach the window manager's global keys.
    key(MoxUiKeys::Esc);
    key(MoxUiKeys::Home);
    // Esc arrives as the back event and home as the main menu event, in the order of the keys.
    EXPECT_EQ(tesskaMainMenu->take(), (std::vector<int>{EvMoxUiBack::Id, EvMoxUiMainMenu::Id}));
}

TEST_F(ManCalOptionsWindowTest, ReferenceImage) {
    fake->calibrated = {1, 3};
    ASSERT_NE(show(tesskaMainMenu), nullptr);
    key(MoxUiKeys::Down);
    // The corners are inclusive, so the compared area is 320 by 240 pixels. It shows two check
    // marks and the highlight on the second row.
    expectMatchesReference("mancal_options_window", PegRect(0, 0, 319, 239));
}

// ------------------------------------------------------------------ the calibration window

class ManCalWindowTest : public ManCalWindowsTest {
protected:
    // Here the controller is passed in directly, unlike in the options window, so the keys of this
    // window report to the fake without a registry lookup.
    MoxUiManCalWindow* show(int16_t title = 731) {
        screen->showManCalWindow(fake, title);
        runFor(20);
        return window();
    }
    MoxUiManCalWindow* window() { return dynamic_cast<MoxUiManCalWindow*>(screen->getWindow(0)); }
    // Plays the controller's part: takes a record from the step table and has the window show it.
    // The ASSERT ends this helper alone, not the calling test.
    void step(int option, int s, bool uses230V) {
        const ManCalStepRecord* r = ManCalStepData::step(option, s);
        ASSERT_NE(r, nullptr);
        {
            // The inner block frees the screen before runFor, so the window can work through the
            // change.
            MoxUiScreen::Lock lock(*screen);
            window()->showStep(r->promptTextId, r->keyPromptTextId, r->entry, uses230V);
        }
        runFor(20);
    }
    std::string entry() {
        PegLockGuard lock;
        // Seven characters such as "000.000" and the terminating zero fill the buffer exactly.
        PEGCHAR text[8] = {};
        window()->entryText(text, 8);
        return utf8(text);
    }
    // The object id of the focused widget (0: none of the window's).
    int focusedId() {
        PegLockGuard lock;
        PegThing* f = pm->GetCurrentThing();
        // The parent check keeps a focused widget of another window, whose id could be the same,
        // from being taken for a digit cell.
        return f != nullptr && f->Parent() == window() ? f->Id() : 0;
    }
    std::string text(int box) {
        PegLockGuard lock;
        return utf8(window()->getTextBox(box)->GetText());
    }
    // Enters a number by keys and confirms it with Enter. It counts up from 0, so the cells must
    // be at zero with the focus on the first. For "229.000" that is Up twice, Right, Up twice,
    // Right, Up nine times, Right, then three more Rights. The point needs no key because Right
    // skips it.
    void type(const std::string& digits) {
        for (char c : digits) {
            if (c == '.') continue;
            for (int i = 0; i < c - '0'; ++i) key(MoxUiKeys::Up);
            key(MoxUiKeys::Right);
        }
        key(MoxUiKeys::Enter);
        runFor(30);
    }
};

TEST_F(ManCalWindowTest, BuildsItsWidgetsWhereTheyBelong) {
    ASSERT_NE(show(), nullptr);
    PegLockGuard lock;
    const PegRect page = window()->GetReal();
    // Places relative to the page, as GetReal gives screen coordinates. The cells from position 4
    // to 10 are nine pixels apart: position 7, the point, starts at 171 + 3 * 9 = 198 and position
    // 10 at 171 + 6 * 9 = 225. They lie inside the box of position 3, which spans 170 to 233.
    struct Expected {
        int position;
        int left, top, right, bottom;
        uint16_t style;
    };
    const Expected widgets[] = {{2, 4, 111, 170, 127, 0x2081},    {3, 170, 111, 233, 127, 0x2081},
                                {4, 171, 112, 178, 126, 0xa081},  {7, 198, 112, 205, 126, 0x2081},
                                {10, 225, 112, 232, 126, 0xa081}, {11, 233, 111, 263, 127, 0x2081}};
    for (const Expected& e : widgets) {
        MoxUiPrompt* p = window()->getEntryWidget(e.position);
        ASSERT_NE(p, nullptr) << e.position;
        // Object ids run one ahead of the positions: the first digit cell has position 4 and id 5.
        EXPECT_EQ(p->Id(), e.position + 1);
        const PegRect& r = p->GetReal();
        EXPECT_EQ(r.wLeft - page.wLeft, e.left) << e.position;
        EXPECT_EQ(r.wTop - page.wTop, e.top) << e.position;
        EXPECT_EQ(r.wRight - page.wLeft, e.right) << e.position;
        EXPECT_EQ(r.wBottom - page.wTop, e.bottom) << e.position;
        EXPECT_EQ(p->Style(), e.style) << e.position;
        EXPECT_EQ(p->GetFont(), 35);
        EXPECT_FALSE(p->getAutoSize());
    }
    EXPECT_TRUE(window()->isEntryShown()) << "from construction until a step without entry";
    PegTextBox* upper = window()->getTextBox(0);
    EXPECT_EQ(upper->Id(), 1);
    EXPECT_EQ(upper->Style(), 0x2481);
    EXPECT_EQ(upper->GetReal().wTop - page.wTop, 15);
    // The lower box ends on the page, which is 213 pixels high below the tabs.
    EXPECT_EQ(window()->getTextBox(1)->GetReal().wTop - page.wTop, 131);
    EXPECT_LE(window()->getTextBox(1)->GetReal().wBottom, page.wBottom);
}

TEST_F(ManCalWindowTest, UpAndDownChangeTheFocusedDigitWithWrap) {
    ASSERT_NE(show(), nullptr);
    step(1, 1, true);
    EXPECT_EQ(entry(), "000.000");
    EXPECT_EQ(focusedId(), MoxUiManCalWindow::FirstCellId);
    // The wrap stays within the cell: there is no borrow or carry into the neighbouring digits.
    key(MoxUiKeys::Down);
    EXPECT_EQ(entry(), "900.000") << "down on 0 gives 9";
    key(MoxUiKeys::Up);
    EXPECT_EQ(entry(), "000.000") << "up on 9 gives 0";
    key(MoxUiKeys::Up);
    key(MoxUiKeys::Up);
    EXPECT_EQ(entry(), "200.000");
}

TEST_F(ManCalWindowTest, LeftAndRightMoveOverTheDigitsWithWrapSkippingThePoint) {
    ASSERT_NE(show(), nullptr);
    step(1, 1, true);
    std::vector<int> visited;
    for (int i = 0; i < 6; ++i) {
        key(MoxUiKeys::Right);
        visited.push_back(focusedId());
    }
    // The digit cells have the ids 5 to 7 before the point and 9 to 11 after it. Id 8 is the point
    // and is passed over, and the sixth Right wraps back to 5.
    EXPECT_EQ(visited, (std::vector<int>{6, 7, 9, 10, 11, 5}));
    visited.clear();
    for (int i = 0; i < 6; ++i) {
        key(MoxUiKeys::Left);
        visited.push_back(focusedId());
    }
    EXPECT_EQ(visited, (std::vector<int>{11, 10, 9, 7, 6, 5}));
    // Each cell keeps its own digit.
    key(MoxUiKeys::Left);
    key(MoxUiKeys::Up);
    EXPECT_EQ(entry(), "000.001");
}

// The typed text serves three times: as the keys to press, as the number expected in the event and
// as the text expected in the cells. It therefore needs the full form with three digits, a point
// and three decimals.
struct RangeCase {
    const char* name;
    bool uses230V;
    const char* typed;
    bool accepted;
};

class ManCalWindowRange : public ManCalWindowTest, public ::testing::WithParamInterface<RangeCase> {};

// Option 1's supply voltage: 119..121 V, 229..231 V on 230 V instruments.
TEST_P(ManCalWindowRange, EnterSendsOnlyAValueInsideTheLimitsOfTheSupply) {
    const RangeCase& c = GetParam();
    ASSERT_NE(show(), nullptr);
    step(1, 1, c.uses230V);
    type(c.typed);
    runFor(50);
    const Events sent = fake->events();
    if (c.accepted) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, EvMoxUiManCalMeasurement::Id);
        // Compares with a tolerance of a few units in the last place, so the window need not
        // convert the digits exactly as strtod does.
        EXPECT_DOUBLE_EQ(sent[0].second, std::strtod(c.typed, nullptr));
        EXPECT_EQ(entry(), c.typed) << "the window stays as it is";
    } else {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(entry(), "000.000");
        EXPECT_EQ(focusedId(), MoxUiManCalWindow::FirstCellId);
    }
}

// The limits themselves are accepted, and 231.001 is the smallest step above that the cells can
// express. The values 119 and 230 are tried under both supplies or their opposite, to show that
// the supply picks the pair of limits; zero lies below both pairs.
INSTANTIATE_TEST_SUITE_P(Values, ManCalWindowRange,
                         ::testing::Values(RangeCase{"At230VTheSecondPairAccepts230", true, "230.000", true},
                                           RangeCase{"At230VTheLowerLimit", true, "229.000", true},
                                           RangeCase{"At230VTheUpperLimit", true, "231.000", true},
                                           RangeCase{"At230VJustAbove", true, "231.001", false},
                                           RangeCase{"At230V119IsRefused", true, "119.000", false},
                                           RangeCase{"At120V119IsAccepted", false, "119.000", true},
                                           RangeCase{"At120V230IsRefused", false, "230.000", false},
                                           RangeCase{"Zero", false, "000.000", false}),
                         testsupport::CaseName());

TEST_F(ManCalWindowTest, AStepWithoutEntryTakesOkAndDropsTheDigitKeys) {
    ASSERT_NE(show(), nullptr);
    step(1, 0, true);
    EXPECT_FALSE(window()->isEntryShown());
    {
        PegLockGuard lock;
        // Without an entry the widgets still exist but are detached from the window, hence the
        // null parent.
        for (int p = MoxUiManCalWindow::kFirstEntryWidget; p <= MoxUiManCalWindow::kLastEntryWidget; ++p)
            EXPECT_EQ(window()->getEntryWidget(p)->Parent(), nullptr) << p;
    }
    EXPECT_EQ(text(0), utf8(lookupUiText(749)));
    EXPECT_EQ(text(1), utf8(lookupUiText(747)));
    // Test is in this list too: it is dropped while no entry shows, whereas the next test expects
    // it to be passed on during an entry step.
    for (int k : std::initializer_list<int>{MoxUiKeys::Up, MoxUiKeys::Down, MoxUiKeys::Left, MoxUiKeys::Right,
                                            MoxUiKeys::TestPressed, MoxUiKeys::SoftKey1, static_cast<int>('a')})
        key(k);
    key(MoxUiKeys::Enter);
    runFor(50);
    EXPECT_EQ(fake->events(), (Events{{EvMoxUiOkKey::Id, 0.0}}));
    EXPECT_TRUE(tesskaMainMenu->take().empty()) << "nothing passed on";
}

TEST_F(ManCalWindowTest, TestIsPassedOnWhileAnEntryShows) {
    ASSERT_NE(show(742), nullptr);
    // Step 1 of option 13 shows an entry, which is the condition for passing Test on.
    step(13, 1, true);
    key(MoxUiKeys::TestPressed);
    key(MoxUiKeys::TestReleased);
    runFor(50);
    // The exact comparison also covers the release of the key, which must send nothing.
    EXPECT_EQ(fake->events(), (Events{{EvMoxUiTestOn::Id, 0.0}}));
}

TEST_F(ManCalWindowTest, ConsecutiveEntryStepsKeepTheLineAndResetIt) {
    ASSERT_NE(show(732), nullptr);
    step(2, 0, true);
    step(2, 1, true);
    key(MoxUiKeys::Up);
    key(MoxUiKeys::Right);
    key(MoxUiKeys::Up);
    EXPECT_EQ(entry(), "110.000");
    // Both steps have an entry, so the line stays up while the digits return from 110.000 to zero
    // and the focus moves from the second cell back to the first.
    step(2, 2, true);
    EXPECT_TRUE(window()->isEntryShown());
    EXPECT_EQ(entry(), "000.000");
    EXPECT_EQ(focusedId(), MoxUiManCalWindow::FirstCellId);
    PegLockGuard lock;
    EXPECT_EQ(utf8(window()->getEntryWidget(2)->GetText()), "Voltmeter Reading");
    EXPECT_EQ(utf8(window()->getEntryWidget(11)->GetText()), "V");
    // The mask picks the frame bits out of the style, so the other flags do not affect the
    // comparison.
    EXPECT_EQ(window()->getEntryWidget(2)->Style() & FF_MASK, FF_THIN) << "added back with a thin frame";
    EXPECT_EQ(window()->getEntryWidget(4)->GetColor(PCI_SELECTED), BLUE);
}

TEST_F(ManCalWindowTest, EscHomeAndPowerGoToTheController) {
    ASSERT_NE(show(), nullptr);
    step(1, 1, true);
    key(MoxUiKeys::Esc);
    key(MoxUiKeys::Home);
    key(MoxUiKeys::Power);
    runFor(50);
    // The list is exact and in key order, so each key reaches the controller once.
    EXPECT_EQ(fake->events(),
              (Events{{EvMoxUiEscKey::Id, 0.0}, {EvMoxUiMainMenu::Id, 0.0}, {EvMoxPowerButtonOff::Id, 0.0}}));
    // Home and power go on to the window manager: the main menu and the power button.
    EXPECT_EQ(tesskaMainMenu->take(), std::vector<int>{EvMoxUiMainMenu::Id});
    EXPECT_EQ(powerButton->take(), std::vector<int>{EvMoxPowerButtonOff::Id});
}

TEST_F(ManCalWindowTest, ReferenceImageOfAStepWithItsEntry) {
    ASSERT_NE(show(), nullptr);
    // Step 0 takes the entry line away and step 1 brings it back, so the image shows the line as
    // it looks after being added again.
    step(1, 0, true);
    step(1, 1, true);
    key(MoxUiKeys::Up);
    key(MoxUiKeys::Up);
    key(MoxUiKeys::Right);
    key(MoxUiKeys::Up);
    key(MoxUiKeys::Up);
    // At this point the cells read 220.000 and the focus is on the second digit.
    expectMatchesReference("mancal_step_window", PegRect(0, 0, 319, 239));
}

}  // namespace
}  // namespace controltest

// The results view of the main menu: the latest stored result of an asset
// read back from the asset database, one row per run of one test kind (the
// highest passed bond reading, a failure before any pass), the headings by
// keypad, the limit texts, the test date and the due date by retest code
// (months, or a retest-interval entry), the label keys and the way back.
#include <string>
#include <vector>

#include "screens/VelmorUiLabelPrintingWindow.h"
#include "screens/VelmorUiSelectAssetWindow.h"
#include "tests/flows/velmormenu/MenuFixture.h"

namespace menutest {
namespace {

// Tests store their results first, then call view(), which walks the menu to the results window.
// They read the table back through rows() and lastRowColour(), and the text lines through line().
// The asset from SetUp() has no stored result, so a test that stores none sees the empty view.
class ResultsView : public MenuTest {
protected:
    // A fatal assertion in the base SetUp() returns only from that function, so HasFatalFailure()
    // has to be asked before anything is added to a fixture that may not be ready.
    void SetUp() override {
        MenuTest::SetUp();
        if (HasFatalFailure()) return;
        // The group has to exist first, because addAsset() takes its index.
        group = addGroup("KETTLES", grouptest::fourTests());
        asset = addAsset("KETTLE-1", group);
    }
    // The asset selection in view mode, then the asset's results.
    void view(int assetIndex, const char* assetId, int retestCode) {
        // view() continues from where the test stands. The menu is started only if it still waits,
        // so a test may start it beforehand, and the selection event is skipped when Esc has
        // already led back to the asset selection.
        if (state() == MM::WaitForMainMenu) startMenu();
        if (!inMenus(MM::SelectAsset)) toMenu(new EvMoxUiSelectAsset());
        ASSERT_TRUE(inMenus(MM::SelectAsset));
        // The event gets the address of this local, which is valid only until view() returns, so
        // the event is sent and the new state checked before leaving.
        MoxString id(assetId);
        toMenu(new EvMoxUiViewTestResults(assetIndex, &id, retestCode));
        // A failed assertion here ends view() but not the calling test, whose own checks still run
        // afterwards.
        ASSERT_TRUE(inMenus(MM::ResultsView));
        ASSERT_NE(window(), nullptr);
        ASSERT_EQ(window()->getController(), menu());
    }
    // The equality operator lets EXPECT_EQ compare whole vectors of rows, as the test with asset
    // index 0 does.
    struct Row {
        std::string heading, value, limit;
        bool operator==(const Row& o) const { return heading == o.heading && value == o.value && limit == o.limit; }
    };
    // Every call reads the table afresh. The heading comes from rowHeading(), the value from
    // column 1 and the limit from column 2.
    std::vector<Row> rows() {
        std::vector<Row> out;
        // Without a window the result is an empty vector, the same as for an empty table; view()
        // asserts the window first, so the two are not confused.
        const int n = window() != nullptr ? window()->getRowCount() : 0;
        for (int r = 0; r < n; ++r) out.push_back({rowHeading(r), cell(r, 1), cell(r, 2)});
        return out;
    }
    // The colour of the last row as the table shows it (one row is highlighted at a time).
    int lastRowColour() {
        // The table object is read directly here, so the lock is held until the function returns.
        PegLockGuard lock;
        PegSpreadSheet* t = window() != nullptr ? window()->getResultsTable() : nullptr;
        // The selected colour belongs to the highlighted row, so it speaks for the last row only
        // while that row is the selected one. In other cases -1 makes the colour comparison fail.
        if (t == nullptr || t->GetSelectedRow() != t->Rows() - 1) return -1;
        return t->GetColor(PCI_SELECTED);
    }

    int group = 0;
    int asset = 0;
};

// ---- rows --------------------------------------------------------------------------

struct RowsCase {
    const char* name;
    // Set through useModel() before the view opens. The same kind 2 reads "Bond (25A)" with type 1
    // and "Rpe (10A)" with type 0, the number in brackets following the stored setting.
    int keypadType;
    // One entry per reading, in stored order: test kind, value text, 1 for passed or 2 for failed,
    // the setting that picks the heading variant, and the limit. {4, "50.0 MΩ", 1, 1, 1.0} is a
    // passed insulation reading at 250V with a limit of 1.0 MΩ.
    std::vector<Stored> stored;
    // Plain strings are used because Row is a protected member of ResultsView and can't be named
    // here.
    std::vector<std::vector<std::string>> shown;  // heading, value, limit per row
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// RowsCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter is added in a derived class so that ResultsView itself stays usable with TEST_F.
class ResultRows : public ResultsView, public ::testing::WithParamInterface<RowsCase> {};

// Neighbouring readings of one kind form a run and share a row: passed readings 0.05, 0.12 and
// 0.08 show 0.12. A failure takes the row and keeps it, so 2.50 failed followed by 3.50 passed
// still shows 2.50. In the RCD case the visual tests keep the RCD readings in separate runs; ten
// runs are stored and nine rows come out.
TEST_P(ResultRows, OneRowPerRunOfATestKindWithItsValueAndLimit) {
    const RowsCase& c = GetParam();
    useModel("Ambrel", c.keypadType);
    storeResult(asset, utcSeconds(2025, 3, 10), c.stored);
    view(asset, "KETTLE-1", 0);
    // The menu's own count and the rows read from the table are checked separately, so both have
    // to agree with the case.
    EXPECT_EQ(menu()->getResultRowCount(), static_cast<int>(c.shown.size()));
    std::vector<std::vector<std::string>> got;
    for (const Row& r : rows()) got.push_back({r.heading, r.value, r.limit});
    EXPECT_EQ(got, c.shown);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ResultRows,
    ::testing::Values(
        RowsCase{"ThreePassedBondReadingsShowTheHighest", 1,
                 {{2, "0.05 \u03a9", 1, 2, 0.5}, {2, "0.12 \u03a9", 1, 2, 0.5}, {2, "0.08 \u03a9", 1, 2, 0.5}},
                 {{"Bond (25A)", "0.12 \u03a9", "\u2264  0.5 \u03a9"}}},
        RowsCase{"AFailedReadingReplacesThePassedOnes", 1,
                 {{2, "0.05 \u03a9", 1, 2, 0.5}, {2, "0.12 \u03a9", 1, 2, 0.5}, {2, "> 1.99 \u03a9", 2, 2, 0.5}},
                 {{"Bond (25A)", "> 1.99 \u03a9", "\u2264  0.5 \u03a9"}}},
        RowsCase{"APassedReadingAfterAFailureDoesNotHideIt", 1,
                 {{3, "0.05 \u03a9", 1, 1, 1.0}, {3, "2.50 \u03a9", 2, 1, 1.0}, {3, "3.50 \u03a9", 1, 1, 1.0}},
                 {{"Continuity", "2.50 \u03a9", "\u2264  1.0 \u03a9"}}},
        RowsCase{"EachKindItsRowHeadingAndLimit", 1,
                 {{8, "Normal", 1, 0, 0.0}, {2, "0.10 \u03a9", 1, 2, 0.5}, {4, "> 99.99 M\u03a9", 1, 2, 2.0},
                  {5, "0.27 mA", 1, 1, 0.75}, {6, "2300VA", 1, 1, 3000}, {7, "2.00 mA", 2, 1, 5.0},
                  {1, "", 2, 0, 0.0}},
                 {{"IEC Polarity", "Normal", " - "},
                  {"Bond (25A)", "0.10 \u03a9", "\u2264  0.5 \u03a9"},
                  {"Insulation (500V)", "> 99.99 M\u03a9", "\u2265  2.0 M\u03a9"},
                  {"Leakage (Diff.)", "0.27 mA", "\u2264  0.75 mA"},
                  {"Load", "2300VA", "\u2264  3000 VA"},
                  {"Flash (1500V)", "2.00 mA", "\u2264  5.00 mA"},
                  {"Visual", "Failed", " - "}}},
        RowsCase{"InternationalKeypadNamesTheSymbols", 0,
                 {{2, "0.10 \u03a9", 1, 1, 0.1}, {4, "50.0 M\u03a9", 1, 1, 1.0}, {5, "0.27 mA", 1, 2, 0.5},
                  {6, "2300VA", 1, 0, 3000}},
                 {{"Rpe (10A)", "0.10 \u03a9", "\u2264  0.1 \u03a9"},
                  {"Riso (250V)", "50.0 M\u03a9", "\u2265  1.0 M\u03a9"},
                  {"Ipe (Touch)", "0.27 mA", "\u2264  0.50 mA"},
                  {"VA", "2300VA", "\u2264  3000 VA"}}},
        RowsCase{"SubstituteAndTouchLeakageKinds", 1,
                 {{5, "0.30 mA", 1, 3, 0.75}, {10, "0.05 mA", 1, 1, 0.25}, {11, "0.40 mA", 1, 1, 0.75}},
                 {{"Leakage (Subs.)", "0.30 mA", "\u2264  0.75 mA"},
                  {"Leakage (Touch)", "0.05 mA", "\u2264  0.25 mA"},
                  {"Leakage (Subs.)", "0.40 mA", "\u2264  0.75 mA"}}},
        // RCD limits by their whole value; a tenth run is not shown.
        RowsCase{"RcdLimitsAndOnlyTheFirstNineRuns", 1,
                 {{9, "Pass", 1, 1, -1}, {1, "", 1, 0, 0}, {9, "> 2000ms", 1, 1, 2000}, {1, "", 1, 0, 0},
                  {9, "25.0ms", 1, 1, 300}, {1, "", 1, 0, 0}, {9, "12.0ms", 1, 2, 40}, {1, "", 1, 0, 0},
                  {9, "13.0ms", 1, 2, 55}, {6, "2300VA", 1, 1, 3000}},
                 {{"RCD (30mA)", "Pass", "Test Button"}, {"Visual", "Passed", " - "},
                  {"RCD (30mA)", "> 2000ms", "> 2000ms"}, {"Visual", "Passed", " - "},
                  {"RCD (30mA)", "25.0ms", "< 300ms"}, {"Visual", "Passed", " - "},
                  {"RCD (Full)", "12.0ms", "< 40ms"}, {"Visual", "Passed", " - "},
                  {"RCD (Full)", "13.0ms", " "}}},
        RowsCase{"AKindOutsideTheTableHasNoNameNorLimit", 1,
                 {{12, "7", 1, 1, 1.0}, {2, "0.10 \u03a9", 1, 4, 0.5}},
                 {{" ", "7", ""}, {" ", "0.10 \u03a9", ""}}}),
    testsupport::CaseName());
// clang-format on

TEST_F(ResultsView, OnlyTheLatestResultOfTheAssetIsShown) {
    const int other = addAsset("DRILL-1", group);
    // Two results for this asset with another asset's result between them: only the one of 5 March
    // may appear, neither merged with the January reading nor mixed with the drill's.
    storeResult(asset, utcSeconds(2025, 1, 5), {{2, "0.30 \u03a9", 1, 1, 0.5}});
    storeResult(other, utcSeconds(2025, 2, 5), {{4, "9.00 M\u03a9", 1, 1, 1.0}});
    storeResult(asset, utcSeconds(2025, 3, 5), {{2, "0.20 \u03a9", 2, 1, 0.1}}, "Jo Smith");
    view(asset, "KETTLE-1", 0);
    // The size is asserted first, since indexing an empty vector below would be undefined.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].value, "0.20 \u03a9");
    // The reading was stored with status 2, failed, and as the only row it is also the last one.
    EXPECT_EQ(lastRowColour(), LIGHTRED);
    EXPECT_EQ(line(2), "Asset ID: KETTLE-1");
    // The 10:30 is the time of day utcSeconds() uses when none is given.
    EXPECT_EQ(line(1), "Test Date : 05/03/2025, Time: 10:30");
    EXPECT_EQ(line(0), "") << "no retest code, no due date";
    // Soft key 5 is the label key.
    EXPECT_TRUE(onScreen(utf8(lookupUiText(VelmorTestGroupResultsWindow::kLabelKeyLabel))));
}

TEST_F(ResultsView, APassedLastRowIsGreen) {
    // The counterpart of the failed reading above: status 1 turns the highlighted last row green.
    storeResult(asset, utcSeconds(2025, 3, 5), {{2, "0.20 \u03a9", 1, 1, 0.5}});
    view(asset, "KETTLE-1", 0);
    EXPECT_EQ(lastRowColour(), GREEN);
}

TEST_F(ResultsView, WithoutAStoredResultTheTableIsEmptyAndOnlyTheAssetLineIsFilled) {
    // The menu is started here rather than by view(), so that the pop-up can be raised before the
    // results open; view() then skips its own start.
    startMenu();
    screen->showPopUp(int16_t(18), int16_t(342), 7, 4, 0);
    // Retest code 12 would give a due date, but with no stored result there is no test date to
    // count from, so both date lines stay empty.
    view(asset, "KETTLE-1", 12);
    EXPECT_EQ(menu()->getResultRowCount(), 0);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(screen->getPopUp(), nullptr) << "the pop-up is closed";
    EXPECT_EQ(line(2), "Asset ID: KETTLE-1");
    EXPECT_EQ(line(1), "");
    EXPECT_EQ(line(0), "");
    // The label keys have nothing to print.
    tap("f5");
    EXPECT_TRUE(inMenus(MM::ResultsView));
    // The shifted key is sent as its event instead of being pressed. With a stored result the same
    // key leads to the label window, as the LabelKeys test shows.
    toMenu(new EvMoxUiKeyHK5_Shift());
    EXPECT_TRUE(inMenus(MM::ResultsView));
}

TEST_F(ResultsView, AssetIndexZeroShowsThePreviousRowsAgain) {
    // Two kinds give two rows, and the count is asserted below so that two empty tables can't pass
    // as equal.
    storeResult(asset, utcSeconds(2025, 3, 5), {{2, "0.20 \u03a9", 1, 1, 0.5}, {4, "> 99.99 M\u03a9", 1, 2, 2.0}});
    view(asset, "KETTLE-1", 0);
    const std::vector<Row> first = rows();
    ASSERT_EQ(first.size(), 2u);
    tap("esc");
    ASSERT_TRUE(inMenus(MM::SelectAsset));
    // Index 0 names no asset: the rows of the previous view have to come back unchanged, while the
    // menu's asset index becomes 0.
    view(0, "", 0);
    EXPECT_EQ(rows(), first);
    EXPECT_EQ(menu()->getAssetIndex(), 0);
}

// ---- the label keys and the way back ------------------------------------------------------

struct LabelCase {
    const char* name;
    // True holds Shift down around the F5 tap, which the menu then reports as label shift key 1
    // instead of 0.
    bool shift;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class LabelKeys : public ResultsView, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelKeys, SoftKeyFiveOpensTheLabelWindowWhichGoesBackToTheAssets) {
    storeResult(asset, utcSeconds(2025, 3, 5), {{2, "0.20 \u03a9", 1, 1, 0.5}});
    view(asset, "KETTLE-1", 0);
    // Shift must be down before F5 and is released before the assertions, so a failing check
    // doesn't leave the key held.
    if (GetParam().shift) press("shift");
    tap("f5");
    if (GetParam().shift) release("shift");
    ASSERT_TRUE(inMenus(MM::LabelPrinting));
    ASSERT_TRUE(shown<VelmorUiLabelPrintingWindow>());
    EXPECT_EQ(menu()->getLabelShiftKey(), GetParam().shift ? 1 : 0);
    // Esc skips the results window and lands in the asset selection, where the scanner is on
    // again.
    tap("esc");
    EXPECT_TRUE(inMenus(MM::SelectAsset));
    EXPECT_TRUE(shown<VelmorUiSelectAssetWindow>());
    EXPECT_TRUE(menu()->isScannerOn());
}

INSTANTIATE_TEST_SUITE_P(Keys, LabelKeys, ::testing::Values(LabelCase{"Plain", false}, LabelCase{"Shifted", true}),
                         testsupport::CaseName());

TEST_F(ResultsView, EscGoesBackToTheAssetSelection) {
    storeResult(asset, utcSeconds(2025, 3, 5), {{2, "0.20 \u03a9", 1, 1, 0.5}});
    view(asset, "KETTLE-1", 0);
    // The scanner is off while results are shown; the check after Esc proves that the selection
    // turns it back on.
    EXPECT_FALSE(menu()->isScannerOn());
    tap("esc");
    EXPECT_TRUE(inMenus(MM::SelectAsset));
    EXPECT_TRUE(shown<VelmorUiSelectAssetWindow>());
    EXPECT_TRUE(menu()->isScannerOn());
    // The view-results selection came from the data-transfer page, and goes back to it.
    tap("esc");
    EXPECT_TRUE(homeShown(2));
}

// ---- dates --------------------------------------------------------------------------------------

struct DueCase {
    const char* name;
    // A POSIX TZ string, with the daylight-saving rules written out where the zone has them.
    const char* timeZone;
    long tested;  // seconds since 1970
    // 0 gives no due date and 1 to 200 are months. Above that the code picks a table entry: 201 is
    // entry 0 with 1 month, 212 entry 11 with 24 months and 228 entry 27 with 48 months. 229 lies
    // past the end and adds nothing, so the due date equals the test date.
    int retestCode;
    const char* dateLine;
    const char* dueLine;  // "" when none
};

void PrintTo(const DueCase& c, std::ostream* os) {
    *os << c.name;
}

class DueDates : public ResultsView, public ::testing::WithParamInterface<DueCase> {};

// Months are added to the local calendar date and an impossible day rolls over: 31 January plus 1
// month is 31 February, which becomes 3 March in 2025 and 2 March in 2024. The local date counts,
// so 23:30 UTC on 14 July is 00:30 on 15 July in British summer time and falls due on 15 January.
TEST_P(DueDates, TheTestDateAndTheDueDateByTheRetestCode) {
    const DueCase& c = GetParam();
    // The zone has to be pinned before the view opens, because the date lines are written in local
    // time.
    pinTimeZone(c.timeZone);
    storeResult(asset, c.tested, {{2, "0.20 \u03a9", 1, 1, 0.5}});
    view(asset, "KETTLE-1", c.retestCode);
    EXPECT_EQ(line(1), c.dateLine);
    EXPECT_EQ(line(0), c.dueLine);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Codes, DueDates,
    ::testing::Values(
        DueCase{"NoRetestCode", "UTC0", utcSeconds(2025, 1, 31), 0,
                "Test Date : 31/01/2025, Time: 10:30", ""},
        DueCase{"TwelveMonthsIntoTheNextYear", "UTC0", utcSeconds(2025, 1, 31), 12,
                "Test Date : 31/01/2025, Time: 10:30", "Test Due Date : 31/01/2026"},
        DueCase{"OneMonthFromThe31stOfJanuaryIsNormalised", "UTC0", utcSeconds(2025, 1, 31), 1,
                "Test Date : 31/01/2025, Time: 10:30", "Test Due Date : 03/03/2025"},
        DueCase{"OneMonthFromThe31stOfJanuaryInALeapYear", "UTC0", utcSeconds(2024, 1, 31), 1,
                "Test Date : 31/01/2024, Time: 10:30", "Test Due Date : 02/03/2024"},
        DueCase{"ThirteenMonthsAcrossTheYear", "UTC0", utcSeconds(2025, 12, 15), 13,
                "Test Date : 15/12/2025, Time: 10:30", "Test Due Date : 15/01/2027"},
        DueCase{"TwoHundredMonths", "UTC0", utcSeconds(2025, 6, 1), 200,
                "Test Date : 01/06/2025, Time: 10:30", "Test Due Date : 01/02/2042"},
        // Above 200: the months of retest-interval entry code - 201.
        DueCase{"IntervalEntryOfOneMonth", "UTC0", utcSeconds(2025, 3, 10), 201,
                "Test Date : 10/03/2025, Time: 10:30", "Test Due Date : 10/04/2025"},
        DueCase{"IntervalEntryOfTwentyFourMonths", "UTC0", utcSeconds(2025, 3, 10), 212,
                "Test Date : 10/03/2025, Time: 10:30", "Test Due Date : 10/03/2027"},
        DueCase{"IntervalEntryOfFortyEightMonths", "UTC0", utcSeconds(2025, 3, 10), 228,
                "Test Date : 10/03/2025, Time: 10:30", "Test Due Date : 10/03/2029"},
        DueCase{"IntervalCodeBeyondTheTableAddsNothing", "UTC0", utcSeconds(2025, 3, 10), 229,
                "Test Date : 10/03/2025, Time: 10:30", "Test Due Date : 10/03/2025"},
        // Local time: just after midnight in summer, due in winter on the same day.
        DueCase{"SummerTestDueInWinterKeepsItsDay", "GMT0BST,M3.5.0/1,M10.5.0", utcSeconds(2025, 7, 14, 23, 30), 6,
                "Test Date : 15/07/2025, Time: 00:30", "Test Due Date : 15/01/2026"},
        DueCase{"WinterTestDueInSummerKeepsItsDay", "GMT0BST,M3.5.0/1,M10.5.0", utcSeconds(2025, 1, 15, 23, 30), 6,
                "Test Date : 15/01/2025, Time: 23:30", "Test Due Date : 15/07/2025"},
        DueCase{"AnotherZoneShowsItsOwnLocalDate", "EST5EDT,M3.2.0,M11.1.0", utcSeconds(2025, 3, 1, 2, 0), 1,
                "Test Date : 28/02/2025, Time: 21:00", "Test Due Date : 28/03/2025"}),
    testsupport::CaseName());
// clang-format on

TEST(DueDate, TheStaticRuleMatchesTheView) {
    // Pinned here too: the rule reads local time.
    const char* before = std::getenv("TZ");
    // The value is copied because setenv() may invalidate the text getenv() returned. Afterwards
    // the old pointer is only compared with null, to tell an unset variable from an empty one when
    // restoring.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    int d = 0, m = 0, y = 0;
    // Zero and negative codes both report that there is no due date.
    EXPECT_FALSE(MM::dueDate(static_cast<int32_t>(utcSeconds(2025, 1, 31)), 0, &d, &m, &y));
    EXPECT_FALSE(MM::dueDate(static_cast<int32_t>(utcSeconds(2025, 1, 31)), -3, &d, &m, &y));
    ASSERT_TRUE(MM::dueDate(static_cast<int32_t>(utcSeconds(2025, 1, 31)), 12, &d, &m, &y));
    EXPECT_EQ(std::vector<int>({d, m, y}), std::vector<int>({31, 1, 2026}));
    // October plus 4 months crosses the year to 31 February 2026, three days past the month's 28,
    // hence 3 March.
    ASSERT_TRUE(MM::dueDate(static_cast<int32_t>(utcSeconds(2025, 10, 31)), 4, &d, &m, &y));
    EXPECT_EQ(std::vector<int>({d, m, y}), std::vector<int>({3, 3, 2026})) << "31 February normalised";
    if (before != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace menutest

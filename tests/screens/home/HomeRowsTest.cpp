// The home page's rows: what the supply, the user, the current client and
// location, the clock and the statistics read; how they follow changes once
// a second while the page shows, and what holds the refresh back (the
// system functions held off, a test object measuring).
#include <gtest/gtest.h>

#include "app/MoxPowerDownController.h"
#include "clock/SystemClock.h"
#include "core/MoxIdentification.h"
#include "measurement/MoxTestBase.h"
#include "measurement/OperationTest.h"
#include "tests/screens/home/HomeFixture.h"

namespace hometest {
namespace {

constexpr const char* kClient =
    "O'Neil \"5%\" Gr\xC3\xBC\xC3\x9F"
    "e";

TEST_F(HomeTest, TheRowsShowTheSupplyTheUserTheClientTheClockAndTheStatistics) {
    const int client = addClient(kClient);
    const int location = addLocation(client, "Workshop 2");
    addResults(addAssetAt(location, "A1"), 137);
    // Results of another client count for the memory, not for this client.
    const int other = addClient("Other");
    addResults(addAssetAt(addLocation(other, "Yard"), "B1"), 63);
    makeCurrent(client, location);
    gatherStatistics();
    startMenu(false);
    ASSERT_TRUE(homeShown(0));
    // The supply is there at once, with the other rows.
    EXPECT_EQ(value(Home::SupplyRow), "230.0 VAC");
    EXPECT_EQ(value(Home::kFrequencyValue), "50.0 Hz");
    EXPECT_EQ(value(Home::PolarityRow), "Normal");
    EXPECT_EQ(value(Home::UsernameRow), "default");
    runFor(1100);

    const std::pair<int, const char*> rows[] = {
        {Home::SupplyRow, "230.0 VAC"},
        {Home::kFrequencyValue, "50.0 Hz"},
        {Home::PolarityRow, "Normal"},
        {Home::UsernameRow, "default"},
        {Home::UserStatusRow, "Supervisor"},
        {Home::ClientRow, kClient},
        {Home::LocationRow, "Workshop 2"},
        {Home::DateTimeRow, "01/01/2026, 00:00"},
        {Home::MemoryRow, "2%"},
        {Home::ClientResultsRow, "137"},
        {Home::RtcBatteryRow, ""},
    };
    for (const auto& [index, text] : rows) {
        EXPECT_EQ(value(index), text) << "value " << index;
        EXPECT_EQ(valueColour(index), index == Home::RtcBatteryRow ? LIGHTRED : BLACK) << "value " << index;
    }
    EXPECT_EQ(label(Home::SupplyRow), "Supply:");
    EXPECT_EQ(label(Home::ClientResultsRow), "Client Test Results:");
    // A battery that is fine leaves its row blank.
    EXPECT_EQ(label(Home::RtcBatteryRow), " ");
    EXPECT_EQ(tab(), "Home");
    expectMatchesReference("screens_home", PegRect(0, 0, 319, 239));
}

// The memory row counts every result (10000 are 100 %), the results row
// those of the current client; without a current client both the client
// text and its count stay empty.
struct StatisticsCase {
    const char* name;
    int clientResults;
    int otherResults;
    bool clientSet;
    const char* memory;
    int memoryColour;
    const char* count;
    const char* clientText;
};

void PrintTo(const StatisticsCase& c, std::ostream* os) {
    *os << c.name;
}

class Statistics : public HomeTest, public ::testing::WithParamInterface<StatisticsCase> {};

TEST_P(Statistics, MemoryAndClientResults) {
    const StatisticsCase& c = GetParam();
    const int client = addClient("Acme");
    const int location = addLocation(client, "Hall");
    if (c.clientResults > 0) addResults(addAssetAt(location, "A1"), c.clientResults);
    if (c.otherResults > 0) addResults(addAssetAt(addLocation(addClient("Other"), "Yard"), "B1"), c.otherResults);
    makeCurrent(c.clientSet ? client : 0, location);
    gatherStatistics();
    startMenu(false);
    runFor(1100);
    EXPECT_EQ(value(Home::MemoryRow), c.memory);
    EXPECT_EQ(valueColour(Home::MemoryRow), c.memoryColour);
    EXPECT_EQ(value(Home::ClientResultsRow), c.count);
    EXPECT_EQ(value(Home::ClientRow), c.clientText);
    EXPECT_EQ(value(Home::LocationRow), "Hall");
}

INSTANTIATE_TEST_SUITE_P(Rows, Statistics,
                         ::testing::Values(StatisticsCase{"Empty", 0, 0, true, "0%", BLACK, "0", "Acme"},
                                           StatisticsCase{"NinetyNine", 9899, 1, true, "99%", BLACK, "9899", "Acme"},
                                           StatisticsCase{"OverFull", 13000, 700, true, "100%", LIGHTRED, "13000",
                                                          "Acme"},
                                           StatisticsCase{"NoCurrentClient", 40, 0, false, "0%", BLACK, "0", ""}),
                         testsupport::CaseName());

TEST_F(HomeTest, TheRowsFollowTheSupplyTheUserTheClockAndTheStatisticsOnceASecond) {
    const int client = addClient("Acme");
    const int location = addLocation(client, "Hall");
    const int asset = addAssetAt(location, "A1");
    makeCurrent(client, location);
    gatherStatistics();
    startMenu(false);
    runFor(1100);
    ASSERT_TRUE(reads(230)) << value(Home::SupplyRow);
    ASSERT_EQ(value(Home::ClientResultsRow), "0");

    setAppliance("mains_voltage = 110\nmains_frequency = 60\n");
    setUserType(1);
    DateTimeRecord when(2, 24, 5, 2027, 17, 45, 0, 0);  // 24 June 2027, 17:45
    ASSERT_EQ(SystemClock::getInstance().setDateTime(when, false), 0);
    EXPECT_TRUE(reads(230)) << "not before the next tick: " << value(Home::SupplyRow);
    runFor(1000);
    EXPECT_TRUE(reads(110)) << value(Home::SupplyRow);
    EXPECT_EQ(value(Home::kFrequencyValue), "60.0 Hz");
    EXPECT_EQ(value(Home::UserStatusRow), "User");
    EXPECT_EQ(value(Home::DateTimeRow), "24/06/2027, 17:45");

    // Results stored meanwhile show once the page has been left and is back:
    // selecting it wakes the statistics task.
    addResults(asset, 25);
    runFor(1000);
    EXPECT_EQ(value(Home::ClientResultsRow), "0");
    tap("right");
    ASSERT_EQ(screen->getCurrentIndex(), 1);
    tap("left");
    ASSERT_EQ(screen->getCurrentIndex(), 0);
    runFor(1000);
    EXPECT_EQ(value(Home::ClientResultsRow), "25");
}

TEST_F(HomeTest, LeavingThePageStopsTheRefreshAndComingBackStartsIt) {
    gatherStatistics();
    startMenu(false);
    runFor(1100);
    tap("right");
    ASSERT_EQ(screen->getCurrentIndex(), 1);
    setAppliance("mains_voltage = 110\nmains_frequency = 60\n");
    runFor(3000);
    EXPECT_TRUE(reads(230)) << "no refresh while another page shows: " << value(Home::SupplyRow);
    tap("left");
    ASSERT_EQ(screen->getCurrentIndex(), 0);
    runFor(1100);
    EXPECT_TRUE(reads(110)) << value(Home::SupplyRow);
}

TEST_F(HomeTest, NoRefreshWhileThePowerDownControllerHoldsTheSystemFunctionsOff) {
    gatherStatistics();
    startMenu(false);
    runFor(1100);
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(true);
    setAppliance("mains_voltage = 110\nmains_frequency = 60\n");
    setUserType(1);
    runFor(3000);
    EXPECT_TRUE(reads(230)) << value(Home::SupplyRow);
    EXPECT_EQ(value(Home::UserStatusRow), "Supervisor");
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(false);
    runFor(1000);
    EXPECT_TRUE(reads(110)) << value(Home::SupplyRow);
    EXPECT_EQ(value(Home::UserStatusRow), "User");
}

// While a test object measures, the page takes no supply readings (they
// would move the front end under the test); the other rows still refresh.
TEST_F(HomeTest, TheSupplyIsNotMeasuredWhileATestRuns) {
    gatherStatistics();
    startMenu(false);
    runFor(1100);
    ASSERT_EQ(value(Home::kFrequencyValue), "50.0 Hz");
    // A kettle on a 60 Hz supply, just before the load test starts: a
    // reading of the page would show the frequency.
    setAppliance(
        "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = 200e6\nln_resistance = 23\n"
        "load_va = 2300\nmains_frequency = 60\n");
    uitest::Recorder client;
    OperationTest::getInstance()->send(new EvTestOperationStart(&client, 1, 1, 1, 10, false));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() != nullptr; }, 2000));
    setUserType(1);
    runFor(2500);
    ASSERT_NE(MoxTestBase::running(), nullptr) << "the test still measures";
    EXPECT_EQ(value(Home::kFrequencyValue), "50.0 Hz");
    EXPECT_EQ(value(Home::UserStatusRow), "User") << "the other rows refresh";
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 30000));
    EXPECT_EQ(client.take().back(), EvTestFinished::Id) << "the test ran to its end";
    runFor(1100);
    EXPECT_EQ(value(Home::kFrequencyValue), "60.0 Hz");
    expectBoardSafe();
}

TEST_F(HomeTest, ALowRtcBatteryShowsInRed) {
    std::string answer;
    ASSERT_EQ(board->fault({"rtc-battery", "low"}, &answer), 0) << answer;
    gatherStatistics();
    startMenu(false);
    runFor(100);
    EXPECT_EQ(label(Home::RtcBatteryRow), "RTC Battery:");
    EXPECT_EQ(value(Home::RtcBatteryRow), "Low");
    EXPECT_EQ(valueColour(Home::RtcBatteryRow), LIGHTRED);
}

// A clock that has stopped at the last second it can hold says so: the date
// in red and "Date and time not set !" below the rows, until a date is set.
TEST_F(HomeTest, AClockThatHasStoppedSaysTheDateNeedsSetting) {
    gatherStatistics();
    startMenu(false);
    runFor(1100);
    EXPECT_EQ(label(Home::BlankRow), " ");
    ASSERT_EQ(SystemClock::getInstance().setDateTime(DateTimeRecord(0, 31, 11, 2099, 23, 59, 50, 0), false), 0);
    runFor(5000);
    EXPECT_EQ(value(Home::DateTimeRow), "31/12/2099, 23:59");
    EXPECT_EQ(valueColour(Home::DateTimeRow), BLACK) << "still running";
    EXPECT_EQ(label(Home::BlankRow), " ");
    runFor(10000);
    EXPECT_EQ(value(Home::DateTimeRow), "31/12/2099, 23:59");
    EXPECT_EQ(valueColour(Home::DateTimeRow), LIGHTRED);
    EXPECT_EQ(label(Home::BlankRow), "Date and time not set !");
    ASSERT_EQ(SystemClock::getInstance().setDateTime(DateTimeRecord(2, 24, 5, 2027, 17, 45, 0, 0), false), 0);
    runFor(1100);
    EXPECT_EQ(value(Home::DateTimeRow), "24/06/2027, 17:45");
    EXPECT_EQ(valueColour(Home::DateTimeRow), BLACK);
    EXPECT_EQ(label(Home::BlankRow), " ");
}

// Leakage results and specifications of the old form (test 5, subtypes 2
// and 3) that come after the start, as a restore from a key brings them, are
// converted at the next pass of the statistics on a multi-leak model; other
// models keep them as they are.
TEST_F(HomeTest, OldLeakageIndexesAreConvertedAtEveryPassOnAMultiLeakModel) {
    const struct {
        bool multiLeak;
        const char* left;  // the (index, subtype) pairs then, in row order
    } cases[] = {{true, "10|1\n11|1\n"}, {false, "5|2\n5|3\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.multiLeak ? "multi-leak" : "single leakage");
        MoxIdentification::getInstance().setMultiLeak(c.multiLeak);
        db("DELETE FROM IndividualTestResult; DELETE FROM IndividualTestSpecification;");
        gatherStatistics();
        // After the first pass: restored in the old form.
        db("INSERT INTO IndividualTestResult (IndividualTestIndex, Measurement, Number, Result, Subtype, TestLimit, "
           "TestResultIndex, VisualFailureCode) VALUES (5, '0.1', 1, 1, 2, 0.5, 1, 0), (5, '0.2', 2, 1, 3, 0.5, 1, "
           "0);");
        db("INSERT INTO IndividualTestSpecification (Duration, IndividualTestIndex, Repetition, Subtype, "
           "TestGroupIndex, TestLimit) VALUES (5, 5, 1, 2, 1, 0.5), (5, 5, 1, 3, 1, 0.5);");
        Home::wakeDbThread();
        runFor(50);
        EXPECT_EQ(db("SELECT IndividualTestIndex, Subtype FROM IndividualTestResult ORDER BY ROWID;"), c.left);
        EXPECT_EQ(db("SELECT IndividualTestIndex, Subtype FROM IndividualTestSpecification ORDER BY ROWID;"), c.left);
    }
}

}  // namespace
}  // namespace hometest

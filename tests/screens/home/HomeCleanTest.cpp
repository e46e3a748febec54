// The database clean of the first home page after the start: a file that
// has grown far beyond what its results and locations need is vacuumed (and
// the vacuum logged), one that has not is left alone.
#include <gtest/gtest.h>

#include "tests/screens/home/HomeFixture.h"
#include "tests/support/CaseName.h"

namespace hometest {
namespace {

struct CleanCase {
    const char* name;
    int junkRows;  // of about 2 kB each, written and deleted again
    int results;   // 100 are 1 % of the memory
    int locations;
    bool keyFirst;  // a key before the page's first tick
    bool compacted;
};

void PrintTo(const CleanCase& c, std::ostream* os) {
    *os << c.name;
}

class Clean : public HomeTest, public ::testing::WithParamInterface<CleanCase> {
protected:
    long fileBytes() { return std::stol(db("PRAGMA page_count;")) * std::stol(db("PRAGMA page_size;")); }
    long freePages() { return std::stol(db("PRAGMA freelist_count;")); }
};

TEST_P(Clean, TheFirstHomePageCompactsAFileGrownTooBig) {
    const CleanCase& c = GetParam();
    const int client = addClient("Acme");
    const int location = addLocation(client, "Hall");
    if (c.locations > 1)
        db("WITH RECURSIVE c(x) AS (SELECT 2 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(c.locations) +
           ") INSERT INTO Location (ClientIndex, LocationId) SELECT " + std::to_string(client) +
           ", 'Room ' || x FROM c;");
    if (c.results > 0) addResults(addAssetAt(location, "A1"), c.results);
    if (c.junkRows > 0) {
        db("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(c.junkRows) +
           ") INSERT INTO Asset (AssetId, Description, LocationIndex) SELECT 'junk' || x, hex(randomblob(1000)), " +
           std::to_string(location) + " FROM c;");
        db("DELETE FROM Asset WHERE AssetId LIKE 'junk%';");
    }
    makeCurrent(client, location);
    const long before = fileBytes();
    const long freeBefore = freePages();
    gatherStatistics();
    startMenu(false);
    ASSERT_TRUE(home()->isCleanPending());
    if (c.keyFirst) {
        tap("f1");
        EXPECT_FALSE(inMenus(MM::TestGroupManager)) << "the key is dropped";
        ASSERT_NE(home(), nullptr);
        EXPECT_TRUE(home()->isCleanPending());
        EXPECT_TRUE(home()->getKeysEnabled());
    }
    runFor(1100);
    EXPECT_FALSE(home()->isCleanPending());
    EXPECT_TRUE(Home::isCleanDone());
    if (c.keyFirst) {
        tap("f1");
        EXPECT_TRUE(inMenus(MM::TestGroupManager)) << "the keys work after the clean";
    }
    flushLog();
    const std::string row = "|Database Vacuum Performed|";
    EXPECT_EQ(controltest::contains(generalLog(), row), c.compacted) << before << " bytes";
    EXPECT_EQ(controltest::contains(systemLog(), row), c.compacted);
    if (c.compacted) {
        EXPECT_EQ(freePages(), 0);
        EXPECT_LT(fileBytes(), before);
    } else {
        EXPECT_EQ(freePages(), freeBefore);
        EXPECT_EQ(fileBytes(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Clean,
                         ::testing::Values(CleanCase{"SmallFile", 0, 0, 1, false, false},
                                           CleanCase{"BloatedAndEmpty", 700, 0, 1, false, true},
                                           CleanCase{"ThreeMegabytesAtFortyPercent", 1400, 4000, 100, false, true},
                                           CleanCase{"ThreeMegabytesAtSixtyPercent", 1400, 6000, 100, false, false},
                                           CleanCase{"AKeyBeforeTheFirstTick", 700, 0, 1, true, true}),
                         testsupport::CaseName());

// Only the home page built first after the log-in cleans: the next ones do not.
TEST_F(HomeTest, LaterHomePagesDoNotClean) {
    gatherStatistics();
    startMenu(false);
    runFor(1100);
    ASSERT_TRUE(Home::isCleanDone());
    toMenu(new EvTestGroupTest(1));
    toMenu(new EvMoxUiBack());
    ASSERT_TRUE(homeShown(0));
    EXPECT_FALSE(home()->isCleanPending());
}

}  // namespace
}  // namespace hometest

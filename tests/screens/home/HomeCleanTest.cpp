// The database clean of the first home page after the start: a file that
// has grown far beyond what its results and locations need is vacuumed (and
// the vacuum logged), one that has not is left alone; a clean that fails
// says so and leaves the page taking keys.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/kernel/Settings.h"
#include "storage/MoxFileSystemMounter.h"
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

// ---- a clean that fails ------------------------------------------------------------------

enum class CleanFault {
    EveryMount,  // the partition cannot be mounted, however often it is tried
    FileSize,    // the file's size cannot be read
    Vacuum,      // the engine refuses the vacuum: another program reads the file
};

struct CleanFailure {
    const char* name;
    CleanFault fault;
    const char* console;  // what the console says of it ("" nothing)
    const char* logged;   // the event-log row of both logs ("" none)
    bool cleanDone;
};

void PrintTo(const CleanFailure& c, std::ostream* os) {
    *os << c.name;
}

class CleanFails : public HomeTest, public ::testing::WithParamInterface<CleanFailure> {
protected:
    void TearDown() override {
        putBack();
        HomeTest::TearDown();
    }
    std::string assetFile() { return target->root() + "/data0/mox_asset.db"; }
    long freePages() { return std::stol(db("PRAGMA freelist_count;")); }

    void inject(CleanFault fault) {
        switch (fault) {
            case CleanFault::EveryMount:
                // The file-system log-in the mounts need is refused from now
                // on. Not through the environment: the target's tasks read
                // settings meanwhile, and setenv beside getenv is unsafe.
                noPassword_.emplace("fs_root_password", "");
                MoxFileSystemMounter::getInstance().reset();
                break;
            case CleanFault::FileSize:
                ASSERT_EQ(std::rename(assetFile().c_str(), (assetFile() + ".aside").c_str()), 0);
                fileAside_ = true;
                break;
            case CleanFault::Vacuum:
                // A read transaction held open: the vacuum cannot take the file.
                ASSERT_EQ(sqlite3_open_v2(assetFile().c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(reader_, "BEGIN; SELECT COUNT(*) FROM Asset;", nullptr, nullptr, nullptr),
                          SQLITE_OK);
                break;
        }
    }
    void putBack() {
        noPassword_.reset();
        if (fileAside_) {
            EXPECT_EQ(std::rename((assetFile() + ".aside").c_str(), assetFile().c_str()), 0);
            fileAside_ = false;
        }
        if (reader_ != nullptr) {
            sqlite3_exec(reader_, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(reader_);
            reader_ = nullptr;
        }
    }

private:
    std::optional<settings::Override> noPassword_;
    bool fileAside_ = false;
    sqlite3* reader_ = nullptr;
};

// Each failure is said where the clean says it, never as a vacuum done; the
// page takes keys afterwards and the file is as it was.
TEST_P(CleanFails, SaysItsFailureAndLeavesTheInstrumentUsable) {
    const CleanFailure& c = GetParam();
    const int client = addClient("Acme");
    const int location = addLocation(client, "Hall");
    db("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 700) INSERT INTO Asset (AssetId, "
       "Description, LocationIndex) SELECT 'junk' || x, hex(randomblob(1000)), " +
       std::to_string(location) + " FROM c;");
    db("DELETE FROM Asset WHERE AssetId LIKE 'junk%';");
    makeCurrent(client, location);
    const long freeBefore = freePages();
    ASSERT_GT(freeBefore, 0) << "a file the clean would compact";
    gatherStatistics();
    startMenu(false);
    ASSERT_TRUE(home()->isCleanPending());
    inject(c.fault);
    if (HasFatalFailure()) return;
    testing::internal::CaptureStdout();
    // Every mount tried: 50 attempts, 100 ms apart.
    const bool ended = runUntil([this] { return !home()->isCleanPending(); }, 8000);
    const std::string out = testing::internal::GetCapturedStdout();
    putBack();
    ASSERT_TRUE(ended) << "the clean has not ended";
    EXPECT_EQ(Home::isCleanDone(), c.cleanDone);
    if (c.console[0] != 0) {
        EXPECT_NE(out.find(c.console), std::string::npos) << out;
    }
    flushLog();
    const std::string done = "|Database Vacuum Performed|";
    EXPECT_FALSE(controltest::contains(generalLog(), done)) << "a failure logged as a vacuum done";
    EXPECT_FALSE(controltest::contains(systemLog(), done));
    EXPECT_EQ(controltest::contains(generalLog(), c.logged), c.logged[0] != 0);
    EXPECT_EQ(controltest::contains(systemLog(), c.logged), c.logged[0] != 0);
    EXPECT_EQ(freePages(), freeBefore) << "nothing compacted";
    {
        PegLockGuard lock;
        EXPECT_EQ(screen->getPopUp(), nullptr) << "the cleaning notice stays up";
    }
    ASSERT_NE(home(), nullptr);
    EXPECT_TRUE(home()->getKeysEnabled());
    tap("f1");
    EXPECT_TRUE(inMenus(MM::TestGroupManager)) << "the keys work after the failed clean";
}

INSTANTIATE_TEST_SUITE_P(Failures, CleanFails,
                         ::testing::Values(CleanFailure{"EveryMountFails", CleanFault::EveryMount,
                                                        "VelmorUiSelfTestWindow::dbClean ERROR ", "", false},
                                           CleanFailure{"TheSizeCannotBeRead", CleanFault::FileSize,
                                                        "DBCLEAN::error      = 0\nDBCLEAN::statResult = -1\n", "",
                                                        false},
                                           CleanFailure{"TheVacuumFails", CleanFault::Vacuum, "",
                                                        "|Database Vacuum Performed|Error: 108", true}),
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

// The instrument's clock kept while the target is off (sim/board/ClockFile.h):
// what a start takes from the file in real and in virtual time, the files
// that hold no clock, and the round trip of what a stop writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/board/ClockFile.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

class ClockFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::makeScratchDir("moxclock"); }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& text) { std::ofstream(dir + "/clock", std::ios::trunc) << text; }
    std::string dir;
};

TEST_F(ClockFileTest, AStartTakesTheKeptTimeRunOnInRealTimeAndWhereItStoodInVirtualTime) {
    const sim::ClockFile clock(dir + "/clock");
    int64_t at = 0;
    EXPECT_EQ(clock.load(false, 2000000000, &at), 0) << "no file: no clock kept";

    int64_t set = 0;
    ASSERT_TRUE(sim::ClockFile::parse("2031-05-06 07:08:09", &set));
    ASSERT_TRUE(clock.save(set, 1800000000));
    struct Start {
        const char* name;
        bool virtualTime;
        int64_t hostNow;
        const char* calendar;
    };
    const Start starts[] = {
        {"real time, an hour later", false, 1800003600, "2031-05-06 08:08:09"},
        {"real time, at once", false, 1800000000, "2031-05-06 07:08:09"},
        {"real time, a day and a second later", false, 1800086401, "2031-05-07 07:08:10"},
        {"real time, the host's clock put back", false, 1700000000, "2031-05-06 07:08:09"},
        {"virtual time, an hour later", true, 1800003600, "2031-05-06 07:08:09"},
    };
    for (const Start& s : starts) {
        ASSERT_EQ(clock.load(s.virtualTime, s.hostNow, &at), 1) << s.name;
        EXPECT_EQ(sim::ClockFile::format(at), s.calendar) << s.name;
    }
    // What is written is what is read back, whole seconds.
    ASSERT_TRUE(clock.save(set + 3661, 1800000000));
    ASSERT_EQ(clock.load(true, 0, &at), 1);
    EXPECT_EQ(at, set + 3661);
    EXPECT_FALSE(fs::exists(dir + "/clock.new"));
}

TEST_F(ClockFileTest, AFileThatHoldsNoClockIsSaidAndKeepsNone) {
    const sim::ClockFile clock(dir + "/clock");
    const char* const files[] = {
        "",
        "calendar = 2031-05-06 07:08:09\n",                          // no host time
        "host_time = 1800000000\n",                                  // no calendar
        "calendar = 2031-02-30 07:08:09\nhost_time = 1800000000\n",  // no such day
        "calendar = 2031-05-06 24:00:00\nhost_time = 1800000000\n",
        "calendar = 2031-05-06\nhost_time = 1800000000\n",
        "calendar = 2031-05-06 07:08:09 tomorrow\nhost_time = 1800000000\n",
        "calendar = 2031-05-06 07:08:09\nhost_time = soon\n",
    };
    for (const char* text : files) {
        write(text);
        int64_t at = 42;
        std::string why;
        EXPECT_EQ(clock.load(false, 1800000000, &at, &why), -1) << text;
        EXPECT_NE(why.find("holds no clock"), std::string::npos) << text;
        EXPECT_EQ(at, 42) << text;
    }
    // Comments and spaces are as in instrument.conf.
    write("# kept\n  calendar   =  2031-05-06 07:08:09  \nhost_time=1800000000\n");
    int64_t at = 0;
    ASSERT_EQ(clock.load(true, 0, &at), 1);
    EXPECT_EQ(sim::ClockFile::format(at), "2031-05-06 07:08:09");
    // A folder that cannot take the file.
    EXPECT_FALSE(sim::ClockFile(dir + "/no/such/folder/clock").save(at, 0));
}

}  // namespace

// moxsim boot when the target is reset, as the instrument restarts through
// its clock's watchdog (or the service shell's reboot): the programs boot
// again in the same run, unless asked to stop there or the resets come in a
// loop. And the clock: once set, it keeps its time in the root from one boot
// to the next and across a restart. Everything in strict virtual time, with
// rtc_peer (RtcPeer.cpp) as the firmware.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readAll;

struct TempRoot {
    TempRoot() { path = testsupport::makeScratchDir("moxrestart"); }
    ~TempRoot() {
        std::error_code ec;
        if (!::testing::Test::HasFailure()) fs::remove_all(path, ec);
    }
    std::string path;
};

// moxsim boot in strict virtual time with rtc_peer (and its words) as the
// programs; the exit status and the boot's output.
int bootWith(const std::string& root, const std::vector<std::string>& peers, const std::string& options,
             std::string* out) {
    std::string cmd = testsupport::binDir() + "/moxsim boot --root " + root + " --virtual-time --strict " + options;
    int n = 0;
    for (const std::string& words : peers)
        cmd += " --program \"peer" + std::to_string(++n) + "=" + testsupport::binDir() + "/rtc_peer " + words + "\"";
    return testsupport::runCommand(cmd, out);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct RestartCase {
    const char* name;
    const char* peer;     // rtc_peer's words
    const char* options;  // boot's, besides the virtual time
    int status;
    int starts;      // the program's starts in the run
    int bootsAgain;  // "booting the programs again" lines
    const char* said;
};

const RestartCase kRestarts[] = {
    // Each start runs 20 s before its reset: the instrument came up, no loop.
    {"WatchdogBootsTheProgramsAgain", "watchdog 4 20000", "", 0, 5, 4, "moxsim: target reset (watchdog);"},
    {"ShellRebootBootsThemAgain", "reboot 1 20000", "", 0, 2, 1, "moxsim: target reset (rtc_peer reboot);"},
    // The old way, asked for: the first reset ends the boot.
    {"ExitOnResetEndsTheBoot", "watchdog 4 20000", "--exit-on-reset", 4, 1, 0,
     "moxsim: target reset (watchdog)\nmoxsim: target stopped (4)"},
    // Reset within moments of every start: three in a row are a loop.
    {"QuickResetsInARowAreALoop", "watchdog 100", "", 4, 3, 2,
     "moxsim: target reset (watchdog) 3 times in a row, each within 10 s of its start: a reset loop"},
    // Two quick resets, a slow one, two quick ones: never three quick in a row.
    {"QuickResetsNotInARowAreNoLoop", "watchdog 5 0,0,20000", "", 0, 6, 5, "moxsim: target stopped (0)"},
};

class BootRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(BootRestart, ResetsBootTheProgramsAgainUnlessLoopingOrAskedToStop) {
    const RestartCase& c = GetParam();
    TempRoot root;
    std::string out;
    EXPECT_EQ(bootWith(root.path, {c.peer}, c.options, &out), c.status) << out;
    EXPECT_EQ(readAll(root.path + "/rtc_peer.starts"), std::to_string(c.starts) + "\n") << out;
    for (int n = 1; n <= c.starts; ++n)
        EXPECT_NE(out.find("[peer1] rtc_peer: start " + std::to_string(n) + "\n"), std::string::npos) << n << out;
    EXPECT_EQ(count(out, "; booting the programs again\n"), static_cast<size_t>(c.bootsAgain)) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    // The target is up again after each reset, one start after another.
    EXPECT_EQ(count(out, "moxsim: target running at "), static_cast<size_t>(c.starts)) << out;
}

INSTANTIATE_TEST_SUITE_P(Restart, BootRestart, ::testing::ValuesIn(kRestarts), testsupport::CaseName());

// The clock of a new root starts where virtual time starts and is kept
// nowhere until it is set; once set it keeps its time in ROOT/clock: the next
// boot goes on from it (virtual time has no time between two boots), and so
// does a restart in the middle of a run, and the kernel's calendar starts
// from it too.
TEST(BootClock, OnceSetItKeepsItsTimeFromOneBootToTheNextAndAcrossARestart) {
    TempRoot root;
    const std::string file = root.path + "/clock";
    std::string out;
    ASSERT_EQ(bootWith(root.path, {"show"}, "", &out), 0) << out;
    EXPECT_NE(out.find("rtc_peer: clock 2026-01-01 00:00:00, kernel 2026-01-01 00:00:00"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(file)) << "a clock never set is kept nowhere";

    ASSERT_EQ(bootWith(root.path, {"set 2031-05-06 07:08:09"}, "", &out), 0) << out;
    EXPECT_NE(readAll(file).find("\ncalendar = 2031-05-06 07:08:09\n"), std::string::npos) << readAll(file);
    EXPECT_NE(readAll(file).find("\nhost_time = "), std::string::npos) << readAll(file);

    ASSERT_EQ(bootWith(root.path, {"show"}, "", &out), 0) << out;
    EXPECT_NE(out.find("rtc_peer: clock 2031-05-06 07:08:09, kernel 2031-05-06 07:08:09"), std::string::npos) << out;

    // 30 s into the run the watchdog restarts the target: the clock has run on.
    ASSERT_EQ(bootWith(root.path, {"watchdog 1 30000", "show"}, "", &out), 0) << out;
    EXPECT_EQ(count(out, "; booting the programs again\n"), 1u) << out;
    EXPECT_NE(out.find("rtc_peer: clock 2031-05-06 07:08:09, kernel 2031-05-06 07:08:09"), std::string::npos) << out;
    EXPECT_NE(out.find("rtc_peer: clock 2031-05-06 07:08:39, kernel 2031-05-06 07:08:39"), std::string::npos) << out;
    EXPECT_NE(readAll(file).find("\ncalendar = 2031-05-06 07:08:39\n"), std::string::npos) << readAll(file);

    // A file that holds no clock: said, and the clock starts afresh.
    std::ofstream(file, std::ios::trunc) << "calendar = someday\n";
    ASSERT_EQ(bootWith(root.path, {"show"}, "", &out), 0) << out;
    EXPECT_NE(out.find("moxsim: " + file + " holds no clock"), std::string::npos) << out;
    EXPECT_NE(out.find("rtc_peer: clock 2026-01-01 00:00:00, kernel 2026-01-01 00:00:00"), std::string::npos) << out;
}

}  // namespace

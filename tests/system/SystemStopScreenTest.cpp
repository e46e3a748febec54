// moxsim boot of the boot image on an instrument whose identity is missing:
// moxmain's start-up asks for the language and, once Enter confirms it,
// stops on the system-stop screen, which moxsim screenshot shows with the
// error's text, exactly as the window manager's reviewed picture of it
// (tests/ui/reference/system_stop_screen.png); the stop is in both event
// logs with its error number and the battery supply is off.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"
#include "tests/support/TreePaths.h"

#ifndef MOX_UI_REFERENCE_DIR
#error "MOX_UI_REFERENCE_DIR must name tests/ui/reference"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kIdentityUnreadable = 16;  // "Unable to read from identification file."

using testsupport::readAll;

// A PNG file of the display as RGB triplets, row by row (empty when it is
// not one).
std::vector<uint8_t> readRgb(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (image.width != kWidth || image.height != kHeight ||
        png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    return rgb;
}

struct StoppedInstrument {
    StoppedInstrument() {
        root = testsupport::makeScratchDir("moxsysstop");
        log = root + "/boot.log";
    }
    ~StoppedInstrument() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    int run(const std::string& args, std::string* out) const {
        out->clear();
        return testsupport::runCommand(moxsim + " " + args + " --root " + root, out);
    }
    // Provisions the instrument without its identity, boots it in virtual
    // time and confirms the language window's offer with Enter: start-up
    // stops. The boot's pid.
    pid_t bootToTheStop() const {
        std::string out;
        EXPECT_EQ(run("provision", &out), 0) << out;
        // The identity the factory writes is gone (its factory copy stays where
        // the programs never look for it at start-up).
        EXPECT_TRUE(fs::remove(root + "/config/mox_identification.db"));
        pid_t pid = ::fork();
        if (pid == 0) {
            FILE* f = std::freopen(log.c_str(), "w", stdout);
            if (f == nullptr) ::_exit(126);
            ::dup2(::fileno(stdout), 2);
            ::execl(moxsim.c_str(), "moxsim", "boot", "--root", root.c_str(), "--virtual-time",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The target runs in virtual time; this only waits for the host to get
        // there: start-up stopped and every task waiting.
        // Before the stop the language window waits for the user: Enter keeps
        // the language it offers.
        const std::string stopped = "[moxmain] MoxUiStartup_SystemStop";
        std::string status;
        bool confirmed = false;
        for (int i = 0; i < 1000; ++i) {
            run("status", &status);
            const bool idle = status.find("idle: waiting for keys") != std::string::npos;
            if (readAll(log).find(stopped) != std::string::npos && idle) break;
            if (idle && !confirmed) {
                EXPECT_EQ(run("key enter", &out), 0) << out;
                confirmed = true;
            }
            ::usleep(10000);
        }
        EXPECT_TRUE(confirmed);
        EXPECT_NE(readAll(log).find(stopped), std::string::npos) << readAll(log);
        return pid;
    }
    std::string moxsim = testsupport::binDir() + "/moxsim";
    std::string root, log;
};

TEST(SystemStopScreen, AMissingIdentityStopsStartupOnTheSystemStopScreenWithItsText) {
    StoppedInstrument inst;
    const pid_t pid = inst.bootToTheStop();
    ASSERT_GT(pid, 0);
    std::string out;
    std::string boot;

    const std::string shot = inst.root + "/shot.png";
    EXPECT_EQ(inst.run("screenshot " + shot, &out), 0) << out;
    std::string board;
    EXPECT_EQ(inst.run("board", &board), 0) << board;
    EXPECT_EQ(inst.run("stop", &out), 0) << out;
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    boot = readAll(inst.log);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << boot;
    EXPECT_EQ(boot.find("deadlock"), std::string::npos) << boot;

    // The battery switch (pin 1) is off and nothing is energised.
    EXPECT_NE(board.find("pins: 1=0 "), std::string::npos) << board;
    EXPECT_NE(board.find("relays on:\n"), std::string::npos) << board;
    EXPECT_NE(board.find("power switch: off"), std::string::npos) << board;

    // The message region shows text, and the whole display is the reviewed picture.
    std::vector<uint8_t> now = readRgb(shot);
    ASSERT_EQ(now.size(), size_t{kWidth * kHeight * 3}) << shot;
    int inked = 0;
    for (int y = 40; y < 190; ++y)
        for (int x = 10; x < 300; ++x) {
            const uint8_t* p = &now[(y * kWidth + x) * 3];
            if (p[0] != 0xff || p[1] != 0xff || p[2] != 0xff) ++inked;
        }
    EXPECT_GT(inked, 200) << "the message region is blank";
    // The display's palette has its own greys; the picture is the same
    // when each colour of the reference is always one and the same colour
    // here, and no two of them are the same here.
    std::vector<uint8_t> ref = readRgb(testsupport::sourcePath(MOX_UI_REFERENCE_DIR) + "/system_stop_screen.png");
    ASSERT_EQ(ref.size(), now.size());
    auto colour = [](const std::vector<uint8_t>& img, size_t i) {
        return (uint32_t{img[i]} << 16) | (uint32_t{img[i + 1]} << 8) | img[i + 2];
    };
    std::map<uint32_t, uint32_t> shownAs;
    std::map<uint32_t, uint32_t> shownFor;
    int diff = 0, first = -1;
    for (size_t i = 0; i < now.size(); i += 3) {
        const uint32_t r = colour(ref, i), n = colour(now, i);
        const uint32_t as = shownAs.emplace(r, n).first->second;
        const uint32_t forColour = shownFor.emplace(n, r).first->second;
        if ((as != n || forColour != r) && diff++ == 0) first = static_cast<int>(i / 3);
    }
    EXPECT_EQ(diff, 0) << "first difference at (" << first % kWidth << ", " << first / kWidth << ")";
    EXPECT_EQ(shownAs[0x000000], 0x000000u);  // black text
    EXPECT_EQ(shownAs[0xffffff], 0xffffffu);  // on white

    // The stop is in both logs with its error number.
    const std::string eventLog = inst.root + "/data0/configuration/eventlog.db";
    for (const char* table : {"SystemLog", "GeneralLog"})
        EXPECT_EQ(
            testsupport::sqliteQuery(eventLog, std::string("SELECT ErrorID FROM ") + table + " WHERE LogIdx > 1;"),
            std::to_string(kIdentityUnreadable) + "\n")
            << table;
}

// An instrument that stopped on its start-up checks found itself unfit:
// nothing starts a test on it, from the remote server or the keys, and
// nothing is energised; unplugged, it goes dark. Here the kettle is plugged in
// while the language window waits: the relay checks after it find relay 10
// "faulty" and start-up stops.
TEST(SystemStopScreen, AStoppedInstrumentStartsNoTest) {
    constexpr int kFaultyRelay10 = 46;
    StoppedInstrument inst;
    std::string out;
    ASSERT_EQ(inst.run("provision", &out), 0) << out;
    // The date is set; the language window waits for the user.
    fs::create_directories(inst.root + "/data0/configuration");
    const std::string settings = inst.root + "/data0/configuration/mox_configuration.db";
    fs::copy_file(inst.root + "/data1/configuration/mox_configuration.db", settings);
    ASSERT_EQ(testsupport::sqliteQuery(settings, "UPDATE Configuration SET Value = '1' WHERE Name = 'DateTimeSet';"),
              "");
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen(inst.log.c_str(), "w", stdout);
        if (f == nullptr) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        ::execl(inst.moxsim.c_str(), "moxsim", "boot", "--root", inst.root.c_str(), "--virtual-time",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string stopped = "[moxmain] VelmorUiStartup_SystemStop";
    std::string status;
    bool confirmed = false;
    for (int i = 0; i < 1000; ++i) {
        inst.run("status", &status);
        const bool idle = status.find("idle: waiting for keys") != std::string::npos;
        if (readAll(inst.log).find(stopped) != std::string::npos && idle) break;
        if (idle && !confirmed) {
            ASSERT_EQ(inst.run("appliance kettle", &out), 0) << out;
            EXPECT_EQ(inst.run("key enter", &out), 0) << out;
            confirmed = true;
        }
        ::usleep(10000);
    }
    ASSERT_NE(readAll(inst.log).find(stopped), std::string::npos) << readAll(inst.log);
    // On the mains every start is refused with the stop's error. The stop
    // has switched the battery supply off, so the mains taken away takes the
    // instrument dark: its programs stopped, nothing answers a request.
    for (const char* mains : {"on", "off"}) {
        SCOPED_TRACE(std::string("mains ") + mains);
        const bool dark = std::string(mains) == "off";
        ASSERT_EQ(inst.run(std::string("mains ") + mains, &out), 0) << out;
        for (const char* request : {"test -SELECT INS_R -SKT 230 -CLASS 1 -VINS 550 -TIME 2",
                                    "test -SELECT BOND -CURRENT 25", "test -SELECT VA -SKT 230 -CLASS 1"}) {
            SCOPED_TRACE(request);
            const int rc = inst.run(std::string("remote ") + request, &out);
            if (dark) {
                EXPECT_NE(rc, 0) << out;
                EXPECT_EQ(out.find("FAIL"), std::string::npos) << "an answer from a dark instrument: " << out;
            } else {
                EXPECT_EQ(out.rfind("FAIL - " + std::to_string(kFaultyRelay10) + " - ", 0), 0u) << out;
            }
        }
        for (const char* key : {"test", "f1", "enter"}) EXPECT_EQ(inst.run(std::string("key ") + key, &out), 0);
        std::string board;
        EXPECT_EQ(inst.run("board", &board), 0) << board;
        EXPECT_EQ(board.rfind("target: off", 0) == 0, dark) << board;
        EXPECT_NE(board.find("relays on:\n"), std::string::npos) << board;
        EXPECT_NE(board.find("power switch: off"), std::string::npos) << board;
        EXPECT_NE(board.find("energised (safety observer): nothing"), std::string::npos) << board;
    }
    EXPECT_EQ(inst.run("stop", &out), 0) << out;
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << readAll(inst.log);
}

}  // namespace

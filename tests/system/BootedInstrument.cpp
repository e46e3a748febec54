/*
 * Runs a simulated instrument as a child process for a test, steers it with separate moxsim runs,
 * and compares its screenshots with reference PNGs. A test constructs the object, boots it, sends
 * keys and checks pictures, then stops it. Everything passes through the scratch folder root_,
 * which holds the boot log, the output of each command and the screenshots. pid_ is positive only
 * while a booted child has not been reaped, and stopping and waiting depend on that.
 */
#include "tests/system/BootedInstrument.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"
#include "tests/support/TreePaths.h"

#ifndef MOX_SYSTEM_REFERENCE_DIR
#error "MOX_SYSTEM_REFERENCE_DIR must name tests/system/reference"
#endif

namespace systemtest {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Wait loops add this per round and leave out the time the round's own work takes, so a wallMs
// limit really counts rounds and the true wait is longer.
constexpr int kPollMs = 20;

bool updating() {
    const char* v = std::getenv("MOX_UPDATE_REFERENCE");
    return v != nullptr && std::string(v) == "1";
}

}  // namespace

Picture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    Picture rgb(PNG_IMAGE_SIZE(image));
    // Other sizes are refused because the comparisons turn a byte index into coordinates using
    // kWidth. The early exit must free what the begin call allocated.
    if (image.width != kWidth || image.height != kHeight ||
        png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    return rgb;
}

bool writePng(const std::string& path, const Picture& rgb) {
    // libpng takes only a pointer, so the length is checked here: 320 * 240 * 3 = 230400 bytes. An
    // empty picture is refused too.
    if (rgb.size() != size_t{kWidth * kHeight * 3}) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool samePicture(const Picture& ref, const Picture& now, std::string* where, const Region& skip) {
    if (ref.empty() || ref.size() != now.size()) {
        if (where != nullptr) *where = "no picture to compare";
        return false;
    }
    auto colour = [](const Picture& img, size_t i) {
        return (uint32_t{img[i]} << 16) | (uint32_t{img[i + 1]} << 8) | img[i + 2];
    };
    // Two maps keep the colours one to one. emplace leaves an existing entry alone and returns it,
    // so a second, different partner shows up as unequal. If ref has red then blue where now has
    // green twice, shownAs accepts both, but shownFor already holds green to red and rejects blue.
    std::map<uint32_t, uint32_t> shownAs;
    std::map<uint32_t, uint32_t> shownFor;
    for (size_t i = 0; i < now.size(); i += 3) {
        // Byte 963 is pixel 321, which is column 1 of row 1.
        const int pixel = static_cast<int>(i / 3);
        if (skip.holds(pixel % kWidth, pixel / kWidth)) continue;
        const uint32_t r = colour(ref, i), n = colour(now, i);
        if (shownAs.emplace(r, n).first->second != n || shownFor.emplace(n, r).first->second != r) {
            if (where != nullptr) {
                const size_t pixel = i / 3;
                *where = "first difference at (" + std::to_string(pixel % kWidth) + ", " +
                         std::to_string(pixel / kWidth) + ")";
            }
            return false;
        }
    }
    return true;
}

BootedInstrument::BootedInstrument(const std::string& model) {
    root_ = testsupport::makeScratchDir("moxday");
    // As moxsim provision --model MODEL makes it (the build's factory root).
    std::string error;
    EXPECT_TRUE(testsupport::provisionRoot(root_, model, &error)) << error;
}

BootedInstrument::~BootedInstrument() {
    // The target is stopped before its folder goes. After a failed test the folder stays, so that
    // the log and pictures can be read.
    if (pid_ > 0) stop();
    std::error_code ec;
    if (!root_.empty() && !::testing::Test::HasFailure()) fs::remove_all(root_, ec);
}

void BootedInstrument::fixSerialNumber() const {
    const std::string db = root_ + "/config/mox_identification.db";
    // changes() counts the updated rows, so "1" proves that exactly one serial number row existed.
    EXPECT_EQ(testsupport::sqliteQuery(db,
                                       "UPDATE Identification SET Value = 'SIM0000042' WHERE Name = "
                                       "'SerialNumber'; SELECT changes();"),
              "1\n");
}

void BootedInstrument::boot() {
    const std::string logPath = root_ + "/boot.log";
    // The parent returns without waiting for the target to come up; command() and the polling
    // waits absorb the start-up. The child leaves by _exit, so it never runs the test program's
    // exit handlers.
    pid_ = ::fork();
    if (pid_ == 0) {
        FILE* f = std::freopen(logPath.c_str(), "w", stdout);
        if (f == nullptr) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        const std::string path = testsupport::binDir() + "/moxsim";
        ::execl(path.c_str(), "moxsim", "boot", "--root", root_.c_str(), "--virtual-time", static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

int BootedInstrument::stop() {
    if (pid_ <= 0) return -1;
    moxsim("stop");
    return waitForEnd(60000);
}

int BootedInstrument::waitForEnd(int wallMs) {
    if (pid_ <= 0) return -1;
    // With wallMs 0 there is still one look. A timeout leaves pid_ set, so stop() can still be
    // tried.
    for (int waited = 0; waited <= wallMs; waited += kPollMs) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // The child is reaped and its pid may be reused, so it is forgotten; a later stop()
            // then returns -1 at once.
            pid_ = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        ::usleep(kPollMs * 1000);
    }
    return -1;
}

MoxsimOutcome BootedInstrument::moxsim(const std::string& args) const {
    const std::string scratch = root_ + "/moxsim";
    // args goes to the shell unquoted, so one string can carry several words. Each call overwrites
    // the same two output files.
    const std::string cmd =
        testsupport::binDir() + "/moxsim " + args + " --root " + root_ + " >" + scratch + ".out 2>" + scratch + ".err";
    MoxsimOutcome r;
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = testsupport::readAll(scratch + ".out");
    r.err = testsupport::readAll(scratch + ".err");
    return r;
}

void BootedInstrument::command(const std::string& args) const {
    MoxsimOutcome r;
    // The target may still be coming up (no control socket yet).
    for (int waited = 0; waited < 20000; waited += kPollMs) {
        r = moxsim(args);
        // Only this one error is retried; any other failure ends the loop at once and is reported
        // below.
        if (r.status == 0 || r.err.find("no target is running") == std::string::npos) break;
        ::usleep(kPollMs * 1000);
    }
    EXPECT_EQ(r.status, 0) << "moxsim " << args << ": " << r.err;
}

std::string BootedInstrument::log() const {
    return testsupport::readAll(root_ + "/boot.log");
}

bool BootedInstrument::waitForLog(const std::string& text, int wallMs) const {
    for (int waited = 0; waited <= wallMs; waited += kPollMs) {
        // The whole log is searched each time, so text written before the call counts as well.
        if (log().find(text) != std::string::npos) return true;
        ::usleep(kPollMs * 1000);
    }
    return false;
}

Picture BootedInstrument::screenshot() const {
    const std::string shot = root_ + "/shot.png";
    // A failed command may leave an earlier shot.png in place, so the status decides whether the
    // file is read.
    if (moxsim("screenshot " + shot).status != 0) return {};
    return readPng(shot);
}

// Whether two pictures agree outside `skip` (the measured values and the
// clock change while a picture is taken for review).
static bool sameOutside(const Picture& a, const Picture& b, const Region& skip) {
    // Unlike samePicture, this compares exact bytes and allows no change of palette.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i + 2 < a.size(); i += 3) {
        const int pixel = static_cast<int>(i / 3);
        if (skip.holds(pixel % 320, pixel / 320)) continue;
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
    }
    return true;
}

::testing::AssertionResult BootedInstrument::showsPicture(const std::string& name, int wallMs,
                                                          const Region& skip) const {
    const std::string refPath = testsupport::sourcePath(MOX_SYSTEM_REFERENCE_DIR) + "/" + name + ".png";
    if (updating()) {
        // Still for a while: the same picture over 25 looks.
        Picture last;
        int same = 0;
        for (int waited = 0; waited <= std::max(wallMs, 10000) && same < 25; waited += kPollMs) {
            Picture now = screenshot();
            // A failed or changed screenshot starts the count again. The first one is compared
            // with an empty picture and gives 0, so 25 matches take at least 26 screenshots.
            same = (!now.empty() && sameOutside(now, last, skip)) ? same + 1 : 0;
            last = std::move(now);
            ::usleep(kPollMs * 1000);
        }
        if (same < 25 || !writePng(refPath, last))
            return ::testing::AssertionFailure() << "the display did not hold still for " << name;
        return ::testing::AssertionSuccess();
    }
    const Picture ref = readPng(refPath);
    // A missing reference fails at once, since no amount of polling would help.
    if (ref.empty()) return ::testing::AssertionFailure() << "no reference picture " << refPath;
    Picture now;
    std::string where;
    for (int waited = 0; waited <= wallMs; waited += kPollMs) {
        now = screenshot();
        // Screens passed on the way to the expected one only cost another round; where ends up
        // describing the last mismatch.
        if (samePicture(ref, now, &where, skip)) return ::testing::AssertionSuccess();
        ::usleep(kPollMs * 1000);
    }
    const std::string kept = root_ + "/" + name + ".actual.png";
    writePng(kept, now);
    return ::testing::AssertionFailure() << "the display is not " << name << " (" << where << "); it is in " << kept;
}

}  // namespace systemtest

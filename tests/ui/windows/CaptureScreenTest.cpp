// The screen capture: numbered Windows bitmaps in /data0/screens that an
// outside reader (Python's Pillow) takes for 320 x 240 8-bit images with the
// display's palette and pixels; the console lines of a capture; an earlier
// start's file of the same number written over; a full partition or a folder that cannot be
// made reported on the screen with no partial file left. On the LCD of the
// simulated board the capture shows what `moxsim screenshot` shows.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ErrorNumbers.h"
#include "measurement/ATM8Screen.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMemoryScreen.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelClient.h"
#include "platform/vfs/Vfs.h"
#include "sim/board/Board.h"
#include "sim/target/TargetServer.h"
#include "storage/MoxFileSystemMounter.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"
#include "tests/ui/UiFixture.h"
#include "ui/MoxLanguageTables.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 320;
constexpr int kH = 240;
constexpr size_t kFileSize = 77878;
constexpr size_t kPixelOffset = 1078;

// ---- reading a capture ------------------------------------------------------------------

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                                 static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint8_t>(b[at + 3]) << 24);
}
uint32_t le16(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The palette the display is set up with, as the service documentation gives
// it: 16 standard colours, a 6 x 6 x 6 cube (red fastest), 16 greys, black.
std::vector<uint8_t> documentedPalette() {
    static const uint8_t standard[16][3] = {
        {0, 0, 0},     {191, 0, 0},     {0, 191, 0},     {191, 191, 0},   {0, 0, 191}, {191, 0, 191},
        {0, 191, 191}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    std::vector<uint8_t> p(256 * 3, 0);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) p[3 * i + c] = standard[i][c];
    for (int i = 16; i < 232; ++i) {
        int k = i - 16;
        p[3 * i] = static_cast<uint8_t>(51 * (k % 6));
        p[3 * i + 1] = static_cast<uint8_t>(51 * (k / 6 % 6));
        p[3 * i + 2] = static_cast<uint8_t>(51 * (k / 36));
    }
    for (int i = 232; i < 248; ++i) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = static_cast<uint8_t>(17 * (i - 232));
    return p;
}

// A Python 3 that has Pillow (Debian's python3-pil; scripts/install-deps brings it).
std::string pillowPython() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        std::string out;
        if (testsupport::runCommand(std::string(python) + " -c 'import PIL.Image' 2>&1", &out) == 0) return python;
    }
    return "";
}

// What Pillow makes of a file: its format, mode and size, the palette as RGB
// triplets and the pixels row by row from the top, as Pillow hands them out.
struct PillowImage {
    std::string format, mode;
    int width = 0, height = 0;
    std::vector<uint8_t> palette, pixels;
    std::string failure;  // Pillow's complaint when it could not read the file
};

PillowImage readWithPillow(const std::string& path, const std::string& scratch) {
    PillowImage image;
    const std::string python = pillowPython();
    if (python.empty()) {
        image.failure = "no python3 with Pillow (python3-pil): run scripts/install-deps";
        return image;
    }
    const std::string script = scratch + "/read_bmp.py", out = scratch + "/pillow.out";
    std::ofstream(script) << "import sys\n"
                             "from PIL import Image\n"
                             "im = Image.open(sys.argv[1])\n"
                             "im.load()\n"
                             "pal = list(im.getpalette() or [])\n"
                             "pal = (pal + [0] * 768)[:768]\n"
                             "with open(sys.argv[2], 'wb') as f:\n"
                             "    f.write(('%s %s %d %d\\n' % (im.format, im.mode, im.size[0], im.size[1])).encode())\n"
                             "    f.write(bytes(pal))\n"
                             "    f.write(im.tobytes())\n";
    std::string said;
    if (testsupport::runCommand(python + " '" + script + "' '" + path + "' '" + out + "' 2>&1", &said) != 0) {
        image.failure = said;
        return image;
    }
    std::string data = testsupport::readAll(out);
    std::istringstream head(data.substr(0, data.find('\n')));
    head >> image.format >> image.mode >> image.width >> image.height;
    size_t at = data.find('\n') + 1;
    if (data.size() < at + 768) {
        image.failure = "short answer from Pillow";
        return image;
    }
    image.palette.assign(data.begin() + at, data.begin() + at + 768);
    image.pixels.assign(data.begin() + at + 768, data.end());
    return image;
}

// Checks the bitmap's header, field by field, and its colour table.
void expectCaptureLayout(const std::string& file) {
    ASSERT_EQ(file.size(), kFileSize);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(le32(file, 2), kFileSize);
    EXPECT_EQ(le32(file, 6), 0u);
    EXPECT_EQ(le32(file, 10), kPixelOffset);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), 320u);
    EXPECT_EQ(le32(file, 22), 240u);
    EXPECT_EQ(le16(file, 26), 1u);
    EXPECT_EQ(le16(file, 28), 8u);
    EXPECT_EQ(le32(file, 30), 0u);
    EXPECT_EQ(le32(file, 34), 76800u);
    EXPECT_EQ(le32(file, 38), 0u);
    EXPECT_EQ(le32(file, 42), 0u);
    EXPECT_EQ(le32(file, 46), 256u);
    EXPECT_EQ(le32(file, 50), 256u);
    const std::vector<uint8_t> palette = documentedPalette();
    int wrong = 0;
    for (int i = 0; i < 256; ++i) {
        const size_t e = 54 + 4 * static_cast<size_t>(i);
        wrong += static_cast<uint8_t>(file[e]) != palette[3 * i + 2] ||
                 static_cast<uint8_t>(file[e + 1]) != palette[3 * i + 1] ||
                 static_cast<uint8_t>(file[e + 2]) != palette[3 * i] || file[e + 3] != 0;
    }
    EXPECT_EQ(wrong, 0) << "colour table entries (blue, green, red, 0) differ from the display's palette";
}

// The console lines of a capture of `name`.
std::string captureLines(const std::string& name) {
    std::string s;
    for (const char* step : {"Opening", "Writing", "Flushing", "Closing"})
        s += std::string("MoxUiScreen::keyHandler: ") + step + " file " + name + "\n";
    return s;
}

// ---- captures on the window manager's memory screen ---------------------------------------

class CaptureTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        useFamily(2);
    }
    void TearDown() override {
        vfs::setPartitionSize("/data0", -1);
        UiTest::TearDown();
    }
    std::string host(const std::string& targetPath) const { return target->root() + targetPath; }
    // A capture with its console output.
    int capture(std::string* console) {
        testing::internal::CaptureStdout();
        int r = screen->screenDump();
        *console = testing::internal::GetCapturedStdout();
        dispatch();
        return r;
    }
    long long bytesOnData0() const {
        long long n = 0;
        for (const auto& e : fs::recursive_directory_iterator(host("/data0")))
            if (e.is_regular_file()) n += static_cast<long long>(e.file_size());
        return n;
    }
};

TEST_F(CaptureTest, TheFirstCapturesAreScreen1001And1002AndPillowReadsWhatTheDisplayShows) {
    screen->showTesskaOstrelMessage(controller);
    dispatch();
    std::string console;
    ASSERT_EQ(capture(&console), 0) << console;
    EXPECT_EQ(console, captureLines("/data0/screens/screen1001.bmp"));
    EXPECT_EQ(screen->getPopUp(), nullptr);
    const std::string first = testsupport::readAll(host("/data0/screens/screen1001.bmp"));
    expectCaptureLayout(first);
    // The bottom row of the display comes first in the file.
    ASSERT_EQ(first.size(), kFileSize);
    for (int y : {0, 69, 120, 239}) {
        SCOPED_TRACE(y);
        const size_t stored = kPixelOffset + static_cast<size_t>(kH - 1 - y) * kW;
        EXPECT_EQ(std::memcmp(first.data() + stored, display->Displayed() + y * kW, kW), 0);
    }

    PillowImage image = readWithPillow(host("/data0/screens/screen1001.bmp"), target->root());
    ASSERT_EQ(image.failure, "");
    EXPECT_EQ(image.format, "BMP");
    EXPECT_EQ(image.mode, "P");
    EXPECT_EQ(image.width, kW);
    EXPECT_EQ(image.height, kH);
    EXPECT_EQ(image.palette, documentedPalette());
    ASSERT_EQ(image.pixels.size(), size_t{kW * kH});
    EXPECT_EQ(std::memcmp(image.pixels.data(), display->Displayed(), kW * kH), 0)
        << "Pillow's pixels are not the display's";
    std::vector<uint8_t> colours(image.pixels.begin(), image.pixels.end());
    std::sort(colours.begin(), colours.end());
    EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 3) << "a real picture, not a blank";

    // The folder is there now: the second capture has no folder line either.
    screen->showTesskaPowerDownWindow(controller, true);
    dispatch();
    ASSERT_EQ(capture(&console), 0) << console;
    EXPECT_EQ(console, captureLines("/data0/screens/screen1002.bmp"));
    const std::string second = testsupport::readAll(host("/data0/screens/screen1002.bmp"));
    expectCaptureLayout(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(testsupport::readAll(host("/data0/screens/screen1001.bmp")), first);
}

TEST_F(CaptureTest, AWhiteScreenIsAllColourFifteen) {
    auto* white = new PegWindow(PegRect(0, 0, kW - 1, kH - 1), FF_NONE);
    white->SetColor(PCI_NORMAL, WHITE);
    pm->Add(white);
    dispatch();
    std::string console;
    ASSERT_EQ(capture(&console), 0) << console;
    const std::string file = testsupport::readAll(host("/data0/screens/screen1001.bmp"));
    expectCaptureLayout(file);
    ASSERT_EQ(file.size(), kFileSize);
    EXPECT_EQ(file.find_first_not_of('\x0f', kPixelOffset), std::string::npos);
    EXPECT_EQ(file.substr(54 + 4 * 15, 4), std::string("\xff\xff\xff\x00", 4));
}

TEST_F(CaptureTest, AfterARestartTheFirstCaptureWritesOverTheEarlierStartsFile) {
    // The files the first two captures of an earlier start left (a longer
    // one too, which must not keep its tail): this start's counter begins at
    // 1001 again.
    fs::create_directories(host("/data0/screens"));
    std::ofstream(host("/data0/screens/screen1001.bmp"), std::ios::binary) << std::string(kFileSize, 'E');
    std::ofstream(host("/data0/screens/screen1002.bmp"), std::ios::binary) << std::string(kFileSize + 500, 'F');
    screen->showTesskaPowerDownWindow(controller, false);
    dispatch();

    for (const char* name : {"/data0/screens/screen1001.bmp", "/data0/screens/screen1002.bmp"}) {
        SCOPED_TRACE(name);
        std::string console;
        EXPECT_EQ(capture(&console), 0) << console;
        EXPECT_EQ(console, captureLines(name));
        const std::string file = testsupport::readAll(host(name));
        ASSERT_EQ(file.size(), kFileSize);
        expectCaptureLayout(file);
        EXPECT_EQ(screen->getPopUp(), nullptr);
    }
}

TEST_F(CaptureTest, AFullPartitionLeavesNoPartialFileAndSaysSo) {
    screen->showTesskaOstrelMessage(controller);
    dispatch();
    struct Case {
        const char* name;
        long long room;  // bytes the partition can still take
    } cases[] = {{"room for part of the image", 20000}, {"no room at all", 0}};
    int number = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vfs::setPartitionSize("/data0", bytesOnData0() + c.room);
        const std::string name = "/data0/screens/screen" + std::to_string(number++) + ".bmp";
        std::string console;
        EXPECT_EQ(capture(&console), 9);
        EXPECT_EQ(console, captureLines(name) + "MoxUiScreen::captureScreen: Error - Unable to write file " + name +
                               ", errno 28\n");
        EXPECT_FALSE(fs::exists(host(name))) << "a partial file was left";
        MoxUiPopUp* popUp = screen->getPopUp();
        ASSERT_NE(popUp, nullptr);
        EXPECT_EQ(popUp->TextId(), getErrorTextId(9));
        screen->closePopUp();
    }
    // With room again the next number is written.
    vfs::setPartitionSize("/data0", -1);
    std::string console;
    ASSERT_EQ(capture(&console), 0) << console;
    expectCaptureLayout(testsupport::readAll(host("/data0/screens/screen1003.bmp")));
    EXPECT_EQ(screen->getPopUp(), nullptr);
}

// ---- the capture against the simulated board's LCD ------------------------------------------

void initialiseLcdGui(PegPresentationManager* pm) {
    PegTextTable::Install(MoxLanguageTables::tables(), MoxLanguageTables::kEnglish);
    new MoxUiScreen(pm);
}

// A target with the board and a control socket (for moxsim), the kit on the
// board's LCD and the window manager on it, and an instrument root with an
// empty /data0.
class CaptureOnLcdTest : public ::testing::Test {
protected:
    void SetUp() override {
        MoxUiScreen::resetCaptureCounter();  // numbering as after a start
        root = testsupport::makeScratchDir("moxcapture");
        const std::string password = "pw-of-this-capture-test";
        ::setenv("MOX_ROOT", root.c_str(), 1);
        ::setenv("MOX_RM_PASSWORD", password.c_str(), 1);
        ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
        sim::TargetConfig cfg;
        cfg.socketPath = root + "/target.sock";
        cfg.controlPath = root + "/target.ctl";
        cfg.resourcePassword = password;
        cfg.echoConsole = false;
        cfg.virtualTime = true;
        server = std::make_unique<sim::TargetServer>(cfg);
        ASSERT_TRUE(server->open());
        board = sim::Board::install(*server);
        server->start();
        kernel_client::setTargetSocket(cfg.socketPath);
        CurrentTask();
        PegKit::SetScreenFactory(&ATM8Screen::Create);
        PegKit::SetInitializeHook(&initialiseLcdGui);
        ASSERT_EQ(PegKit::Start(), 0);
        pm = PegKit::Presentation();
        screen = MoxUiScreen::getInstance();
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(static_cast<ATM8Screen*>(PegKit::Screen())->hasFrameBuffer());
        pm->DispatchPending();
    }
    void TearDown() override {
        PegKit::RunDown();
        PegKit::SetScreenFactory(nullptr);
        PegKit::SetInitializeHook(nullptr);
        vfs::reset();
        MoxFileSystemMounter::getInstance().reset();
        board.reset();
        kernel_client::disconnect();
        if (server) {
            server->stop();
            server->join();
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // `moxsim screenshot` of the LCD as RGB triplets, row by row.
    std::vector<uint8_t> screenshot() {
        const std::string png = root + "/shot.png";
        std::string out;
        EXPECT_EQ(testsupport::runCommand(
                      testsupport::binDir() + "/moxsim screenshot '" + png + "' --root '" + root + "'", &out),
                  0)
            << out;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, png.c_str()) == 0) return {};
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        bool ok = image.width == kW && image.height == kH &&
                  png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
        png_image_free(&image);
        return ok ? rgb : std::vector<uint8_t>{};
    }

    std::string root;
    std::unique_ptr<sim::TargetServer> server;
    std::shared_ptr<sim::Board> board;
    PegPresentationManager* pm = nullptr;
    MoxUiScreen* screen = nullptr;
};

// A colour component as the LCD shows it: 5 bits, expanded as the board does.
uint8_t onLcd(uint8_t v) {
    uint8_t five = v >> 3;
    return static_cast<uint8_t>(five << 3 | five >> 2);
}

TEST_F(CaptureOnLcdTest, TheCaptureShowsWhatTheScreenshotOfTheSameMomentShows) {
    fs::create_directories(root + "/data0");
    screen->showTesskaOstrelMessage(nullptr);
    screen->showPopUp(int16_t(692), int16_t(345), MoxUiPopUp::kCloseOnEnter, FF_RAISED, 1);
    pm->DispatchPending();
    testing::internal::CaptureStdout();
    ASSERT_EQ(screen->screenDump(), 0);
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> shot = screenshot();
    ASSERT_EQ(shot.size(), size_t{kW * kH * 3});

    PillowImage image = readWithPillow(root + "/data0/screens/screen1001.bmp", root);
    ASSERT_EQ(image.failure, "");
    ASSERT_EQ(image.pixels.size(), size_t{kW * kH});
    EXPECT_EQ(image.palette, documentedPalette());
    int wrong = 0, firstWrong = -1;
    for (int i = 0; i < kW * kH; ++i) {
        const uint8_t index = image.pixels[i];
        for (int c = 0; c < 3; ++c)
            if (onLcd(image.palette[3 * index + c]) != shot[3 * static_cast<size_t>(i) + c] && wrong++ == 0)
                firstWrong = i;
    }
    EXPECT_EQ(wrong, 0) << "first at (" << firstWrong % kW << ", " << firstWrong / kW << ")";
    // And index for index what the board's LCD shows.
    const auto frame = board->displayedFrame();
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), frame.begin()));
    std::vector<uint8_t> colours(image.pixels.begin(), image.pixels.end());
    std::sort(colours.begin(), colours.end());
    EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 4) << "a real picture, not a blank";
}

TEST_F(CaptureOnLcdTest, AFolderThatCannotBeMadeIsReportedAndTakesNoNumber) {
    // No /data0 folder on the flash yet: the screens folder cannot be made.
    screen->showTesskaPowerDownWindow(nullptr, false);
    pm->DispatchPending();
    testing::internal::CaptureStdout();
    EXPECT_EQ(screen->screenDump(), 6);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "MoxUiScreen::keyHandler: mkdir /data0/screens failed, errno 2!\n");
    ASSERT_NE(screen->getPopUp(), nullptr);
    EXPECT_EQ(screen->getPopUp()->TextId(), getErrorTextId(6));
    screen->closePopUp();
    pm->DispatchPending();

    fs::create_directories(root + "/data0");
    testing::internal::CaptureStdout();
    EXPECT_EQ(screen->screenDump(), 0);
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, captureLines("/data0/screens/screen1001.bmp"));
    expectCaptureLayout(testsupport::readAll(root + "/data0/screens/screen1001.bmp"));
}

}  // namespace

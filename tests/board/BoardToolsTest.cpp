// Scenario files and the factory calibration table.
#include <gtest/gtest.h>

#include "sim/board/FactoryCalibration.h"
#include "sim/board/Scenario.h"

namespace {

// Status 0 means the text was taken. A value that is no number, an unknown key, an unknown word, a
// line without an equals sign and an unknown preset name are each refused with 22.
TEST(BoardScenario, TextPresetsAndErrors) {
    sim::Scenario s;
    std::string err;
    ASSERT_EQ(s.apply("# a lamp\nconnected = yes\nload_va = 60\nearth_resistance = open\nmains_voltage = 120\n", &err),
              0);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.loadVA, 60.0);
    // The word "open" is taken in place of a number and stored as the kOpen constant.
    EXPECT_EQ(s.earthOhms, sim::Scenario::kOpen);
    // The message has to name the offending key, so that a user can find the line in a longer
    // file.
    EXPECT_EQ(s.apply("load_va = lots", &err), 22);
    EXPECT_NE(err.find("load_va"), std::string::npos);
    EXPECT_EQ(s.apply("colour = red", &err), 22);
    EXPECT_EQ(s.apply("mains_wiring = sideways", &err), 22);
    EXPECT_EQ(s.apply("no equals sign", &err), 22);
    for (const auto& name : sim::Scenario::presetNames()) {
        sim::Scenario p;
        EXPECT_EQ(sim::Scenario::preset(name, &p), 0) << name;
        sim::Scenario back;
        // Round trip: the text written for a preset must read back into a scenario that writes the
        // same text. Comparing texts covers only what toText writes; a field it left out would not
        // be noticed here.
        ASSERT_EQ(back.apply(p.toText()), 0) << name;
        EXPECT_EQ(back.toText(), p.toText());
    }
    EXPECT_EQ(sim::Scenario::preset("toaster", &s), 22);
}

// The table is indexed from 0 but ids run from 1, so entry i carries id i + 1, and idOf must lead
// from the name back to that same id.
TEST(BoardCalibration, FiftyTwoNamedConstantsWithGainsSet) {
    const auto& t = sim::FactoryCalibration::table();
    for (int i = 0; i < 52; ++i) {
        EXPECT_EQ(t[i].id, i + 1);
        std::string name = t[i].name;
        // The suffix has seven characters. The size test comes first because size() - 7 is
        // unsigned and would wrap round for a shorter name, making substr throw. Offsets are
        // exempt from the check below, which wants every other constant above zero.
        bool offset = name.size() > 7 && name.substr(name.size() - 7) == "_OFFSET";
        if (!offset) {
            EXPECT_GT(t[i].value, 0.0) << name;
        }
        int id = 0;
        EXPECT_EQ(sim::FactoryCalibration::idOf(name, &id), 0);
        EXPECT_EQ(id, i + 1);
    }
    double v = 0;
    // 0 and 53 lie just outside the valid ids 1 to 52, and both are refused with 23.
    EXPECT_EQ(sim::FactoryCalibration::value(0, &v), 23);
    EXPECT_EQ(sim::FactoryCalibration::value(53, &v), 23);
    ASSERT_EQ(sim::FactoryCalibration::value(46, &v), 0);
    EXPECT_EQ(v, 100.0);
}

}  // namespace

// ---- moxsim against a running target ---------------------------------------
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelClient.h"
#include "sim/board/Board.h"
#include "sim/board/ControlClient.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

// Returns packed RGB rows, three bytes per pixel, or an empty vector on failure. On failure w and
// h are left alone, so a caller that starts them at 0 fails its size check before it indexes the
// pixels.
std::vector<uint8_t> readPng(const std::string& path, int* w, int* h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which computes the buffer size from this field.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) return {};
    *w = static_cast<int>(image.width);
    *h = static_cast<int>(image.height);
    return out;
}

// The target runs inside this process while moxsim runs as a child process. They meet through the
// scratch directory: the sockets are created under root, and the same root is passed to moxsim and
// to ControlClient.
TEST(BoardMoxsim, ScreenshotShowsTheDisplayedFrameThroughThePalette) {
    std::string root = testsupport::makeScratchDir("moxboard");
    std::string password = "pw-for-this-test-only";
    ::setenv("MOX_RM_PASSWORD", password.c_str(), 1);
    sim::TargetConfig cfg;
    cfg.socketPath = root + "/target.sock";
    cfg.controlPath = root + "/target.ctl";
    cfg.resourcePassword = password;
    cfg.echoConsole = false;
    cfg.allowIdle = true;
    sim::TargetServer server(cfg);
    ASSERT_TRUE(server.open());
    auto board = sim::Board::install(server);
    server.start();
    // Points this process's kernel calls at the server just started; the drawing block below
    // depends on it.
    kernel_client::setTargetSocket(cfg.socketPath);
    {
        // A program draws: palette through the configuration record, pixels into the shown frame.
        IODevice config;
        ASSERT_EQ(RequestResource(&config, "ConfigIODevice", password.c_str()), Success);
        Value base = 0;
        ASSERT_EQ(ReadIODeviceRegister(config, 42, &base), Success);
        // Register 42 gave the index of the first palette entry. 977 is odd, so the 256 products
        // stay distinct after masking to 15 bits, and a pixel looked up in the wrong entry shows
        // as a wrong colour.
        for (Value i = 0; i < 256; ++i) WriteIODeviceRegister(config, base + i, (i * 977) & 0x7FFF);
        MemoryRegion phys;
        ASSERT_EQ(RequestResource(&phys, "_videobuffer", password.c_str()), Success);
        MemoryRegion vr;
        // Room for two frames of 320 x 240 at one byte per pixel, 153600 bytes; the second frame
        // starts at offset 76800.
        ASSERT_EQ(AllocateAlignedMemoryRegion(VideoVirtualRegion, 2 * 76800, 1024, &vr), Success);
        ASSERT_EQ(MapMemoryRegion(VideoVirtualRegion, phys), Success);
        Address first, last;
        ASSERT_EQ(GetMemoryRegionAddresses(VideoVirtualRegion, &first, &last), Success);
        auto* px = reinterpret_cast<uint8_t*>(first);
        // The i / 320 term adds one per row. Without it the first pixel would step by 2240 & 255 =
        // 192 per row and rows would repeat every four; with it the step is 193, so no two of the
        // 240 rows are alike and a shifted row is caught.
        for (int i = 0; i < 76800; ++i) px[i] = static_cast<uint8_t>((i * 7 + i / 320) & 0xFF);
        px[76800] = 99;  // the drawing frame is not shown
    }
    std::string png = root + "/shot.png";
    std::string cmd = testsupport::binDir() + "/moxsim screenshot " + png + " --root " + root;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int w = 0, h = 0;
    auto rgb = readPng(png, &w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    auto pal = board->palette();
    auto frame = board->displayedFrame();
    int mismatches = 0;
    for (int i = 0; i < 76800; ++i) {
        // Counts instead of asserting per byte, so a bad picture gives one failure and not up to
        // 230400. The palette holds three bytes per entry, hence the pixel value times 3.
        for (int c = 0; c < 3; ++c) mismatches += rgb[static_cast<size_t>(i) * 3 + c] != pal[frame[i] * 3u + c];
    }
    EXPECT_EQ(mismatches, 0);
    // 15-bit colour words expand to 8 bits per component.
    EXPECT_EQ(pal[3 * 1], ((977 & 31) << 3) | ((977 & 31) >> 2));
    // Other board commands through the same socket.
    std::string answer;
    EXPECT_EQ(sim::ControlClient(root).command({"appliance", "kettle"}, &answer), 0);
    EXPECT_EQ(board->scenario().name, "class I kettle");
    std::ofstream(root + "/lamp.txt") << "name = lamp\nconnected = yes\nload_va = 60\n";
    ASSERT_EQ(
        std::system(
            (testsupport::binDir() + "/moxsim appliance " + root + "/lamp.txt --root " + root + " >/dev/null").c_str()),
        0);
    // The appliance command takes a scenario file as well as a preset name.
    EXPECT_EQ(board->scenario().loadVA, 60.0);
    EXPECT_EQ(sim::ControlClient(root).command({"mains", "off"}, &answer), 0);
    EXPECT_FALSE(board->scenario().mainsPresent);
    EXPECT_EQ(sim::ControlClient(root).command({"fault", "relay", "10", "closed"}, &answer), 0);
    // Bit n of relays() stands for relay n. The fault closes the contact although no program
    // switched the relay on.
    EXPECT_TRUE(board->relays() & (1u << 10));
    EXPECT_EQ(sim::ControlClient(root).command({"key", "f1", "press"}, &answer), 0);
    EXPECT_EQ(sim::ControlClient(root).command({"board"}, &answer), 0);
    EXPECT_NE(answer.find("relays on: 10"), std::string::npos) << answer;
    EXPECT_NE(answer.find("keys down: f1\n"), std::string::npos) << answer;
    // What the safety observer sees on: relay 10 is not one it watches, 13 is.
    EXPECT_NE(answer.find("energised (safety observer): nothing\n"), std::string::npos) << answer;
    EXPECT_EQ(sim::ControlClient(root).command({"fault", "relay", "13", "closed"}, &answer), 0);
    EXPECT_EQ(sim::ControlClient(root).command({"board"}, &answer), 0);
    EXPECT_NE(answer.find("energised (safety observer): relay 13\n"), std::string::npos) << answer;
    // The client lets go before the server stops, and join waits for the server to finish before
    // the directory with its sockets is deleted.
    kernel_client::disconnect();
    server.stop();
    server.join();
    std::filesystem::remove_all(root);
}

}  // namespace

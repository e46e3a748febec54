// The plug factory: every kind with its words, the refusals, and descriptors
// that agree with what each device announces.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/usb/Printers.h"
#include "sim/usb/UsbFunction.h"
#include "tests/support/CaseName.h"
#include "tests/usbdev/UsbDevSupport.h"

namespace {

using sim::usb::makeFunction;
using usbdev::ScratchFolder;

// A 1 KiB-block image for the USB key cases.
std::string makeImage(const ScratchFolder& folder, const std::string& name, size_t bytes) {
    // The file is filled with zero bytes because these cases depend only on its size and name. The
    // full path is returned, so a caller can pass either the bare name or the absolute path to the
    // factory.
    const std::string path = folder.path() + "/" + name;
    usbdev::writeBytes(path, std::vector<uint8_t>(bytes, 0));
    return path;
}

// One plug command and the single interface it must produce. The same expected values are held
// against the raw descriptor bytes and against what interfaces() returns, so the two cannot drift
// apart unnoticed.
struct KindCase {
    std::string name;
    std::vector<std::string> words;  // "IMAGE" stands for a scratch image
    std::string kind;
    uint8_t interfaceClass, subClass, protocol;
    std::vector<uint8_t> endpoints;  // addresses, in order
    uint8_t endpointType;            // 2 bulk, 3 interrupt
};

class DeviceKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(DeviceKinds, DescriptorsWalkAndAgreeWithTheAnnouncedInterfaces) {
    const KindCase& c = GetParam();
    ScratchFolder folder;
    std::vector<std::string> words = c.words;
    // The placeholder is replaced in a copy, since the parameter is const and the scratch folder
    // exists only while the test runs. The image is 64 * 512 = 32768 bytes, a whole number of
    // blocks.
    for (auto& w : words)
        if (w == "IMAGE") w = makeImage(folder, "key.img", 64 * 512);
    std::string error;
    auto device = makeFunction(words, folder.path(), folder.path(), error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->kind(), c.kind);
    EXPECT_EQ(usbdev::checkDeviceDescriptor(device->deviceDescriptor()), "");
    const auto dd = device->deviceDescriptor();
    EXPECT_EQ(dd[4], device->deviceClass());
    // 16-bit descriptor fields are little-endian, low byte first: bytes 0x34 0x12 read as 0x1234.
    // The shift binds tighter than the OR, so no parentheses are needed.
    EXPECT_EQ(dd[8] | dd[9] << 8, device->vendorId());
    EXPECT_EQ(dd[10] | dd[11] << 8, device->productId());

    std::vector<usbdev::WalkedInterface> walked;
    // The walker returns an empty string on success and a message otherwise, so comparing with ""
    // prints the reason when it fails.
    ASSERT_EQ(usbdev::walkConfiguration(device->configurationDescriptor(), walked), "");
    const auto announced = device->interfaces();
    // These counts must be fatal assertions: the lines below index element 0 of both lists.
    ASSERT_EQ(walked.size(), 1u);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(walked[0].interfaceClass, c.interfaceClass);
    EXPECT_EQ(walked[0].subClass, c.subClass);
    EXPECT_EQ(walked[0].protocol, c.protocol);
    EXPECT_EQ(announced[0].interfaceClass, c.interfaceClass);
    EXPECT_EQ(announced[0].subClass, c.subClass);
    EXPECT_EQ(announced[0].protocol, c.protocol);
    // Both endpoint counts are settled before the loop, which indexes the two lists with the
    // table's index.
    ASSERT_EQ(walked[0].endpoints.size(), c.endpoints.size());
    ASSERT_EQ(announced[0].endpoints.size(), c.endpoints.size());
    for (size_t i = 0; i < c.endpoints.size(); ++i) {
        EXPECT_EQ(walked[0].endpoints[i].address, c.endpoints[i]);
        EXPECT_EQ(walked[0].endpoints[i].attributes, c.endpointType);
        EXPECT_EQ(announced[0].endpoints[i].address, c.endpoints[i]);
        // The enumerator's number is the transfer type code used in the descriptor, so one table
        // value serves both this check and the attributes check.
        EXPECT_EQ(static_cast<int>(announced[0].endpoints[i].type), c.endpointType);
        // The table holds no packet size. The two sources are only required to agree with each
        // other.
        EXPECT_EQ(walked[0].endpoints[i].maxPacket, announced[0].endpoints[i].maxPacket);
    }
    EXPECT_FALSE(device->describe().empty());
}

// Bit 7 of an endpoint address marks the direction towards the host: 0x82 is IN endpoint 2, 0x01
// is OUT endpoint 1. The printer with protocol 1 therefore has no IN endpoint. Order counts too,
// as the usbkey row lists its IN endpoint first.
INSTANTIATE_TEST_SUITE_P(
    Usb, DeviceKinds,
    ::testing::Values(KindCase{"zpl printer", {"printer-zpl"}, "printer-zpl", 7, 1, 2, {0x01, 0x82}, 2},
                      KindCase{"raster printer", {"printer-ptouch"}, "printer-ptouch", 7, 1, 2, {0x01, 0x82}, 2},
                      KindCase{
                          "unidirectional printer", {"printer-zpl", "protocol=1"}, "printer-zpl", 7, 1, 1, {0x01}, 2},
                      KindCase{"keyboard", {"keyboard"}, "keyboard", 3, 1, 1, {0x81}, 3},
                      KindCase{"scanner", {"scanner"}, "scanner", 3, 1, 1, {0x81}, 3},
                      KindCase{"usbkey", {"usbkey", "IMAGE"}, "usbkey", 8, 6, 0x50, {0x81, 0x02}, 2}),
    testsupport::CaseName());

struct RefusedCase {
    std::string name;
    std::vector<std::string> words;
    std::string message;  // a part of the message
};

class PlugRefusals : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PlugRefusals, GiveNoDeviceAndSayWhy) {
    const RefusedCase& c = GetParam();
    ScratchFolder folder;
    // All fixtures are made for every row, though only the usbkey rows use them. 511 bytes is one
    // short of a 512-byte block, the largest size that still holds no whole block.
    makeImage(folder, "empty.img", 0);
    makeImage(folder, "tiny.img", 511);
    std::filesystem::create_directories(folder.path() + "/adir");
    std::string error;
    EXPECT_EQ(makeFunction(c.words, folder.path(), folder.path(), error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

// Neither a.img nor b.img is created, so the two-image row passes only if the number of words is
// refused before a file is reported missing. In the last row the two bytes after "caf" are one
// UTF-8 letter outside the US layout.
INSTANTIATE_TEST_SUITE_P(
    Usb, PlugRefusals,
    ::testing::Values(RefusedCase{"no words", {}, "which device"},
                      RefusedCase{"unknown kind", {"toaster"}, "unknown device kind 'toaster'"},
                      RefusedCase{"keyboard with words", {"keyboard", "x"}, "takes no words"},
                      RefusedCase{"printer unknown word", {"printer-zpl", "colour=red"}, "unknown word 'colour=red'"},
                      RefusedCase{"printer bad paper", {"printer-ptouch", "paper=maybe"}, "unknown word"},
                      RefusedCase{"printer bad protocol", {"printer-ptouch", "protocol=3"}, "unknown word"},
                      RefusedCase{"usbkey without image", {"usbkey"}, "which image"},
                      RefusedCase{"usbkey missing image", {"usbkey", "nosuch.img"}, "nosuch.img"},
                      RefusedCase{"usbkey two images", {"usbkey", "a.img", "b.img"}, "one image"},
                      RefusedCase{"usbkey empty image", {"usbkey", "empty.img"}, "no whole block"},
                      RefusedCase{"usbkey short image", {"usbkey", "tiny.img"}, "no whole block"},
                      RefusedCase{"usbkey folder", {"usbkey", "adir"}, "not an image file"},
                      RefusedCase{"scanner untypable code", {"scanner", "caf\xc3\xa9"}, "cannot type"}),
    testsupport::CaseName());

TEST(UsbDevices, UsbKeyImageIsTakenFromTheCallersFolderOrAnAbsolutePath) {
    ScratchFolder folder;
    // 8 * 512 + 100 = 4196 bytes: the last 100 do not fill a block, so the device must report 8
    // blocks and not 9.
    const std::string path = makeImage(folder, "key.img", 8 * 512 + 100);
    std::string error;
    // The root folder does not exist, so the bare name can be found only through the caller's
    // folder, the third argument.
    auto relative = makeFunction({"usbkey", "key.img", "ro"}, "/nonexistent-root", folder.path(), error);
    ASSERT_NE(relative, nullptr) << error;
    EXPECT_NE(relative->describe().find(path), std::string::npos) << relative->describe();
    EXPECT_NE(relative->describe().find("8 blocks"), std::string::npos) << relative->describe();
    EXPECT_NE(relative->describe().find("read-only"), std::string::npos) << relative->describe();
    auto absolute = makeFunction({"usbkey", path}, "/nonexistent-root", "/", error);
    ASSERT_NE(absolute, nullptr) << error;
}

TEST(UsbDevices, PrinterWordsSetModelPaperAndDeviceId) {
    std::string error;
    // The cast gives access to portStatus(). If the factory refuses, the cast of a null pointer is
    // null as well, and the assertion below reports the factory's message.
    auto printer = std::dynamic_pointer_cast<sim::usb::PrinterFunction>(
        makeFunction({"printer-ptouch", "model=PT-2430PC", "paper=out"}, "/r", "/", error));
    ASSERT_NE(printer, nullptr) << error;
    // In the printer class status byte 0x20 is paper empty and 0x10 is selected. The not-error
    // bit, 0x08, is clear while the paper is out.
    EXPECT_EQ(printer->portStatus(), 0x30);
    std::vector<uint8_t> id;
    ASSERT_EQ(printer->control({0xa1, 0, 0, 0, 1024}, id), sim::usb::Answer::Ack);
    // The device ID reply starts with a two-byte length, which is skipped here.
    EXPECT_EQ(std::string(id.begin() + 2, id.end()), "MFG:Brother;CMD:PT-CBP;MDL:PT-2430PC;CLS:PRINTER;");
    EXPECT_NE(printer->describe().find("PT-2430PC"), std::string::npos);
    EXPECT_NE(printer->describe().find("paper out"), std::string::npos);

    auto custom = makeFunction({"printer-zpl", "device-id=MFG:Acme;MDL:X1;"}, "/r", "/", error);
    ASSERT_NE(custom, nullptr) << error;
    // The vector still holds the first printer's ID, so the reply has to replace the contents
    // rather than append. The given ID is used whole: no CMD or CLS field is added to it.
    ASSERT_EQ(custom->control({0xa1, 0, 0, 0, 1024}, id), sim::usb::Answer::Ack);
    EXPECT_EQ(std::string(id.begin() + 2, id.end()), "MFG:Acme;MDL:X1;");
}

}  // namespace

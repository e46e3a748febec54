// The printers' class requests, their bulk endpoints and the ZPL printer's
// jobs.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/usb/Printers.h"
#include "tests/support/CaseName.h"
#include "tests/usbdev/UsbDevSupport.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace printertest {
namespace {

using sim::usb::Answer;
using sim::usb::PrinterFunction;
using sim::usb::PrinterOptions;
using sim::usb::Setup;
using usbdev::bytesOf;

// The ID texts the two factories answer with when the options give none. The tests compare them
// byte for byte, so a changed built-in ID has to be changed here too.
const std::string kZplId = "MFG:Zebra Technologies;CMD:ZPL;MDL:TLP 2824;CLS:PRINTER;";
const std::string kRasterId = "MFG:Brother;CMD:PT-CBP;MDL:PT-P700;CLS:PRINTER;";

// The fields are request type, request, value, index and length. 0xa1 is a class request to an
// interface that reads from the device; `length` is the most the host will take.
constexpr Setup getDeviceId(uint16_t length) {
    return {0xa1, 0, 1, 0, length};
}
constexpr Setup kGetPortStatus{0xa1, 1, 0, 0, 1};
// 0x21 is the same recipient in the other direction, host to device. The length is 0 because a
// soft reset has no data stage.
constexpr Setup kSoftReset{0x21, 2, 0, 0, 0};

// Builds the whole expected reply: a length of two bytes, high byte first, then the text. The
// length counts its own two bytes, so a text of 2000 characters starts with 0x07 0xd2, which is
// 2002.
std::vector<uint8_t> withLength(const std::string& text) {
    const size_t n = text.size() + 2;
    std::vector<uint8_t> out{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xff)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Sends bytes to the printer's OUT endpoint in pieces of `chunk`.
void send(PrinterFunction& p, const std::vector<uint8_t>& bytes, size_t chunk = 4096) {
    // The last piece is what remains: 7 bytes in pieces of 3 go as 3, 3 and 1. `chunk` must not be
    // 0, or `at` would never move on.
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        size_t taken = 0;
        // ASSERT leaves this helper but not the test that called it. The test is marked as failed
        // and still runs its next lines, so those can report further failures that come from here.
        ASSERT_EQ(p.transferOut(0x01, bytes.data() + at, n, taken), Answer::Ack);
        ASSERT_EQ(taken, n);
    }
}

uint8_t portStatus(PrinterFunction& p) {
    std::vector<uint8_t> data;
    // EXPECT and not ASSERT, since a gtest ASSERT can't stand in a function that returns a value.
    // That is also why the return below has to cope with an empty reply.
    EXPECT_EQ(p.control(kGetPortStatus, data), Answer::Ack);
    EXPECT_EQ(data.size(), 1u);
    return data.empty() ? 0 : data[0];
}

struct DeviceIdCase {
    std::string name;
    bool raster;
    uint16_t wLength;
    std::string text;  // the device ID text
};

class PrinterDeviceId : public ::testing::TestWithParam<DeviceIdCase> {};

TEST_P(PrinterDeviceId, HasItsLengthBytesAndIsCutToWLength) {
    const DeviceIdCase& c = GetParam();
    auto p = c.raster ? sim::usb::makeRasterPrinter() : sim::usb::makeZplPrinter();
    std::vector<uint8_t> data;
    ASSERT_EQ(p->control(getDeviceId(c.wLength), data), Answer::Ack);
    std::vector<uint8_t> whole = withLength(c.text);
    // Shortens but never lengthens: resize alone would pad a short reply with zeros when the host
    // asks for 1024. With a wLength of 10 there remain the two length bytes and eight characters.
    if (whole.size() > c.wLength) whole.resize(c.wLength);
    EXPECT_EQ(data, whole);
}

// The lengths go round the edges: far more than the reply, exactly the reply, inside the text,
// just the length bytes, half of them, and nothing. A wLength of 0 is still acknowledged, with
// empty data.
INSTANTIATE_TEST_SUITE_P(
    Usb, PrinterDeviceId,
    ::testing::Values(DeviceIdCase{"zpl whole", false, 1024, kZplId},
                      DeviceIdCase{"raster whole", true, 1024, kRasterId},
                      DeviceIdCase{"zpl exactly", false, static_cast<uint16_t>(kZplId.size() + 2), kZplId},
                      DeviceIdCase{"raster cut to 10", true, 10, kRasterId},
                      DeviceIdCase{"only the length bytes", false, 2, kZplId},
                      DeviceIdCase{"one byte", true, 1, kRasterId}, DeviceIdCase{"nothing", false, 0, kZplId}),
    testsupport::CaseName());

TEST(Printer, DeviceIdOfTheOptionsAndALongOneKeepTheirLength) {
    const std::string longText(2000, 'x');
    PrinterOptions o;
    o.deviceId = longText;
    auto p = sim::usb::makeZplPrinter(o);
    std::vector<uint8_t> data;
    ASSERT_EQ(p->control(getDeviceId(1024), data), Answer::Ack);
    ASSERT_EQ(data.size(), 1024u);
    // The host learns from this how much to ask for next time, so the length must not shrink with
    // the cut. 0x07 << 8 | 0xd2 is 1792 + 210 = 2002, while 1024 bytes came.
    EXPECT_EQ(data[0] << 8 | data[1], 2002);  // the whole length, though cut
}

// The overrides let a test present a device whose descriptors contradict themselves, so they have
// to go out as given. The ID reply claims 0xffff bytes and has four; the configuration descriptor
// claims a total of 0xffff as well.
TEST(Printer, OverridesAreAnsweredInsteadOfTheBuiltOnes) {
    PrinterOptions o;
    o.deviceDescriptor = std::vector<uint8_t>{18, 1, 0};
    o.configurationDescriptor = std::vector<uint8_t>{9, 2, 0xff, 0xff};
    o.deviceIdReply = std::vector<uint8_t>{0xff, 0xff, 'A', 'B'};
    sim::usb::InterfaceInfo odd;
    odd.interfaceClass = 7;
    odd.subClass = 1;
    odd.protocol = 2;
    // Bit 7 of an endpoint address is the direction, so 0x03 is an OUT endpoint. It differs from
    // the 0x01 used elsewhere, which lets the end of this test tell the two apart.
    odd.endpoints.push_back({0x03, sim::usb::EndpointType::Bulk, 64});
    o.interfaces = std::vector<sim::usb::InterfaceInfo>{odd};
    auto p = sim::usb::makeRasterPrinter(o);
    EXPECT_EQ(p->deviceDescriptor(), *o.deviceDescriptor);
    EXPECT_EQ(p->configurationDescriptor(), *o.configurationDescriptor);
    ASSERT_EQ(p->interfaces().size(), 1u);
    EXPECT_EQ(p->interfaces()[0].endpoints[0].address, 0x03);
    std::vector<uint8_t> data;
    ASSERT_EQ(p->control(getDeviceId(1024), data), Answer::Ack);
    // Neither the false length in front nor the larger wLength changes the four bytes. The
    // override is still cut when the host asks for less, as the next request for 3 shows.
    EXPECT_EQ(data, *o.deviceIdReply);
    ASSERT_EQ(p->control(getDeviceId(3), data), Answer::Ack);
    EXPECT_EQ(data.size(), 3u);
    // The endpoints are those announced.
    const uint8_t byte = 'x';
    size_t taken = 0;
    EXPECT_EQ(p->transferOut(0x01, &byte, 1, taken), Answer::Stall);
    EXPECT_EQ(p->transferOut(0x03, &byte, 1, taken), Answer::Ack);
}

// The commands run in order on a fresh printer, then the status byte is compared. In the printer
// class, bit 3 means no error, bit 4 selected and bit 5 paper empty, so ready is 0x08 + 0x10 =
// 0x18.
struct StatusCase {
    std::string name;
    std::vector<std::string> commands;  // "paper out", "fault on", "reset", ...
    uint8_t status;
};

class PrinterPortStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PrinterPortStatus, FollowsPaperFaultAndSoftReset) {
    const StatusCase& c = GetParam();
    auto p = sim::usb::makeZplPrinter();
    for (const auto& line : c.commands) {
        // A reset is no command of the printer but a control request from the host, so it takes
        // another way in.
        if (line == "reset") {
            std::vector<uint8_t> none;
            ASSERT_EQ(p->control(kSoftReset, none), Answer::Ack);
            continue;
        }
        // Cuts at the first space: "paper out" becomes "paper" and "out". A line without a space
        // would be passed as the same word twice, so each command in the table other than "reset"
        // needs its argument.
        const auto space = line.find(' ');
        std::string answer;
        ASSERT_EQ(p->command({line.substr(0, space), line.substr(space + 1)}, answer), 0) << answer;
    }
    // The status is read twice, once as the host gets it and once from the object, because the two
    // must not drift apart.
    EXPECT_EQ(portStatus(*p), c.status);
    EXPECT_EQ(p->portStatus(), c.status);
}

// Paper out sets bit 5 and also clears bit 3, giving 0x30; a fault alone clears bit 3 and leaves
// 0x10. A soft reset clears the fault but can't put paper back, so the paper case stays at 0x30.
INSTANTIATE_TEST_SUITE_P(Usb, PrinterPortStatus,
                         ::testing::Values(StatusCase{"ready", {}, 0x18}, StatusCase{"paper out", {"paper out"}, 0x30},
                                           StatusCase{"paper back", {"paper out", "paper in"}, 0x18},
                                           StatusCase{"fault", {"fault on"}, 0x10},
                                           StatusCase{"fault cleared by command", {"fault on", "fault off"}, 0x18},
                                           StatusCase{"fault cleared by soft reset", {"fault on", "reset"}, 0x18},
                                           StatusCase{"paper stays out over a reset", {"paper out", "reset"}, 0x30},
                                           StatusCase{"fault and paper out", {"fault on", "paper out"}, 0x30}),
                         testsupport::CaseName());

TEST(Printer, SoftResetDropsThePartialJobAndCounts) {
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    auto p = sim::usb::makeZplPrinter();
    p->attached(&port);
    // One finished job and the start of another in a single transfer. The first is split off at
    // its ^XZ and the remainder stays in pending().
    send(*p, bytesOf("^XA^FDone^FS^XZ^XA^FDhalf"));
    EXPECT_EQ(p->jobs().size(), 1u);
    EXPECT_EQ(p->pending(), bytesOf("^XA^FDhalf"));
    // Gives the reset something to clear, so that the 0x18 below comes from the reset and not from
    // a printer that was ready anyway.
    p->setFault(true);
    std::vector<uint8_t> none;
    ASSERT_EQ(p->control({0x23, 2, 0, 0, 0}, none), Answer::Ack);  // the class's other recipient form
    EXPECT_TRUE(p->pending().empty());
    EXPECT_EQ(p->softResets(), 1);
    EXPECT_EQ(p->portStatus(), 0x18);
    // If the reset had left "^XA^FDhalf" behind, it would stand in front of this job. The finished
    // job is kept, and the file number goes on from it to 0002.
    send(*p, bytesOf("^XA^FDtwo^FS^XZ"));
    ASSERT_EQ(p->jobs().size(), 2u);
    EXPECT_EQ(p->jobs()[1], bytesOf("^XA^FDtwo^FS^XZ"));
    ASSERT_EQ(p->jobFiles().size(), 2u);
    EXPECT_EQ(p->jobFiles()[1], folder.path() + "/job-0002.zpl");
    EXPECT_EQ(usbdev::readBytes(p->jobFiles()[1]), bytesOf("^XA^FDtwo^FS^XZ"));
}

// A printer plugged into the same port again goes on from the job files
// there: the earlier device's jobs stay as they were.
TEST(Printer, APrinterPluggedInAgainGoesOnFromTheJobsInItsFolder) {
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    auto first = sim::usb::makeZplPrinter();
    first->attached(&port);
    send(*first, bytesOf("^XA^FDone^FS^XZ^XA^FDtwo^FS^XZ"));
    ASSERT_EQ(first->jobFiles().size(), 2u);
    auto again = sim::usb::makeZplPrinter();
    again->attached(&port);
    send(*again, bytesOf("^XA^FDthree^FS^XZ"));
    // The new device lists just its own job, although the folder now holds three. The number 0003
    // therefore comes from the files found there, not from the device's own count.
    ASSERT_EQ(again->jobFiles().size(), 1u);
    EXPECT_EQ(again->jobFiles()[0], folder.path() + "/job-0003.zpl");
    EXPECT_EQ(usbdev::readBytes(folder.path() + "/job-0001.zpl"), bytesOf("^XA^FDone^FS^XZ"));
    EXPECT_EQ(usbdev::readBytes(folder.path() + "/job-0002.zpl"), bytesOf("^XA^FDtwo^FS^XZ"));
}

TEST(Printer, OtherClassRequestsStall) {
    auto p = sim::usb::makeZplPrinter();
    std::vector<uint8_t> data{1};
    // The printer class has the requests 0, 1 and 2, so 3 is unknown. The cases after it use known
    // codes with a wrong direction, length or type: the code alone is not enough to be answered.
    EXPECT_EQ(p->control({0xa1, 3, 0, 0, 8}, data), Answer::Stall);
    EXPECT_EQ(p->control({0x21, 0, 0, 0, 0}, data), Answer::Stall);     // GET_DEVICE_ID the wrong way
    EXPECT_EQ(p->control({0x21, 2, 0, 0, 1}, data), Answer::Stall);     // a soft reset with data
    EXPECT_EQ(p->control({0xc0, 0x42, 0, 0, 4}, data), Answer::Stall);  // vendor
}

// The label text the main application sends to a ZPL printer: a graphic
// download, the label format, a format that deletes the graphic.
std::string zplLabel() {
    // The graphic download stands before the first ^XA and still belongs to the first job. The
    // text has two ^XZ, so one label makes two jobs: the download with its format, then the short
    // format that deletes the graphic.
    std::string logo = ",";
    for (int i = 0; i < 120; ++i) logo += ":0FF00FF0";
    return "~DGTolvek.GRF,05632,044," + logo +
           "^XA^MMT^PW332^LS0^FT0,476^XGTolvek.GRF,1,1^FS^FT13,600^XGLOGO.GRF,1,1^FS"
           "^FT266,254^A0I,20,20^FDTESTED TO AS/NZS 3760^FS^BY1,3,58^FT39,749,2^AAN,18^BCN,,Y,N^FDA1234^FS"
           "^FT262,285^A0I,60,90^FDPASS^FS^XZ^XA^IDTolvek.GRF^XZ";
}

class ZplChunks : public ::testing::TestWithParam<size_t> {};

TEST_P(ZplChunks, JobsEndAtEachXzAndAreWrittenAsFiles) {
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    auto p = sim::usb::makeZplPrinter();
    p->attached(&port);
    const std::string label = zplLabel();
    send(*p, bytesOf(label + label + "^XA^FDnot yet"), GetParam());
    // The + 3 takes in the ^XZ itself, since a job ends with it. Two labels in a row give the two
    // parts alternately, four jobs in all, and the tail without ^XZ makes none.
    const auto cut = label.find("^XZ") + 3;
    const std::vector<std::string> expected{label.substr(0, cut), label.substr(cut), label.substr(0, cut),
                                            label.substr(cut)};
    ASSERT_EQ(p->jobs().size(), expected.size());
    ASSERT_EQ(p->jobFiles().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(p->jobs()[i], bytesOf(expected[i])) << i;
        char name[32];
        // %04zu pads the number to four digits, and the count starts at 1: index 0 is
        // /job-0001.zpl.
        std::snprintf(name, sizeof name, "/job-%04zu.zpl", i + 1);
        EXPECT_EQ(p->jobFiles()[i], folder.path() + name);
        EXPECT_EQ(usbdev::readBytes(p->jobFiles()[i]), bytesOf(expected[i])) << i;
    }
    EXPECT_EQ(p->pending(), bytesOf("^XA^FDnot yet"));
    size_t total = 0;
    for (size_t n : p->transferLengths()) total += n;
    // The 13 is the length of "^XA^FDnot yet". The transfer lengths count the bytes taken, whether
    // or not they have become a job.
    EXPECT_EQ(total, 2 * label.size() + 13);
    const std::string d = p->describe();
    EXPECT_NE(d.find("printer-zpl TLP 2824"), std::string::npos) << d;
    EXPECT_NE(d.find("4 jobs"), std::string::npos) << d;
    EXPECT_NE(d.find("job-0004.zpl"), std::string::npos) << d;
}

// Whole, the driver's 4096-byte chunks, and pieces that cut "^XZ" every way.
INSTANTIATE_TEST_SUITE_P(Usb, ZplChunks, ::testing::Values(1, 2, 3, 5, 64, 4096, 1 << 20),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // gtest wants a unique name of letters, digits and underscores for
                             // each case, and the chunk size supplies one, as in chunk4096.
                             return "chunk" + std::to_string(info.param);
                         });

TEST(Printer, StalledTransfersTakeNothingThenTheNextGoesThrough) {
    auto p = sim::usb::makeZplPrinter();
    std::string answer;
    ASSERT_EQ(p->command({"stall", "2"}, answer), 0) << answer;
    const auto data = bytesOf("^XA^XZ");
    // Starts at a value no transfer here can give, so the 0 below shows that a stall writes
    // `taken` and does not leave it alone.
    size_t taken = 99;
    EXPECT_EQ(p->transferOut(0x01, data.data(), data.size(), taken), Answer::Stall);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(p->transferOut(0x01, data.data(), data.size(), taken), Answer::Stall);
    EXPECT_EQ(p->transferOut(0x01, data.data(), data.size(), taken), Answer::Ack);
    EXPECT_EQ(taken, data.size());
    // One job and one transfer length: the two stalled tries left nothing behind, so a host that
    // repeats its data does not print it three times.
    EXPECT_EQ(p->jobs().size(), 1u);
    EXPECT_EQ(p->transferLengths(), std::vector<size_t>{data.size()});
}

TEST(Printer, CommandsRefuseWordsTheyDoNotTake) {
    auto p = sim::usb::makeRasterPrinter();
    std::string answer;
    for (const auto& words : std::vector<std::vector<std::string>>{
             {}, {"paper"}, {"paper", "sideways"}, {"fault", "maybe"}, {"stall", "-1"}, {"stall", "x"}, {"print"}}) {
        // A refusal is told by a non-zero code together with the usage text in `answer`. The list
        // has a missing word, a wrong word, a negative and a non-numeric count, an unknown command
        // and no words at all.
        EXPECT_EQ(p->command(words, answer), 22);
        EXPECT_NE(answer.find("paper out|in"), std::string::npos) << answer;
    }
}

TEST(Printer, BulkInWaitsForDataAndWrongEndpointsStall) {
    auto p = sim::usb::makeZplPrinter();
    std::vector<uint8_t> data;
    // Pending and Stall are different answers: the right endpoint with nothing to send makes the
    // host wait, a wrong one fails at once. 0x81 has the right direction but the wrong number;
    // 0x01 is the OUT endpoint.
    EXPECT_EQ(p->transferIn(0x82, 64, data), Answer::Pending);  // nothing to say
    EXPECT_FALSE(p->hasInData(0x82));                           // and it says so
    EXPECT_EQ(p->transferIn(0x81, 64, data), Answer::Stall);
    EXPECT_EQ(p->transferIn(0x01, 64, data), Answer::Stall);
    size_t taken = 0;
    EXPECT_EQ(p->transferOut(0x82, data.data(), 0, taken), Answer::Stall);

    PrinterOptions uni;
    // Protocol 1 is the class's one-way interface, so the 0x82 that was merely pending above now
    // stalls.
    uni.protocol = 1;
    auto one = sim::usb::makeZplPrinter(uni);
    EXPECT_EQ(one->transferIn(0x82, 64, data), Answer::Stall);  // no IN endpoint
}

TEST(Printer, JobsWithoutAFolderAreKeptInMemory) {
    auto p = sim::usb::makeZplPrinter();  // never plugged
    send(*p, bytesOf("^XA^XZ"));
    // Without a port there is no folder to write to, so jobs() and jobFiles() may differ in
    // length. An index into one is not always good for the other.
    EXPECT_EQ(p->jobs().size(), 1u);
    EXPECT_TRUE(p->jobFiles().empty());
}

}  // namespace
}  // namespace printertest

// A printer plugged in: enumerated to READY with every line of the
// enumeration, its device ID, two printers at once, unplugging and plugging
// again, and descriptors and device IDs that a device gets wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/usb/UsbHostProtocol.h"
#include "tests/support/CaseName.h"
#include "tests/usb_printer/PrinterDriverFixture.h"

namespace upctest {
namespace {

// 47 characters long. With the two length bytes that precede it in the printer's reply this makes
// 49 bytes, which the log shows as len=0x0031.
const std::string kZplId = "MFG:Mox Labels;CMD:ZPL;MDL:LP 2824;CLS:PRINTER;";

// Takes the bytes by count, so a zero byte in a reply would stay in the string and show up in a
// comparison and not end it early.
std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Two upper-case digits for the low byte alone, so 49 gives "31". The caller writes the high byte
// as a fixed 00, which holds for device IDs whose length with its two bytes stays below 256.
std::string hex2(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", value & 0xff);
    return buf;
}

// The lines the driver logs for what a printer returns, from its own descriptors.
std::string deviceLine(const std::vector<uint8_t>& d) {
    // Reads up to index 17, so the caller must have made sure that the descriptor has its 18
    // bytes. std::to_string widens the bytes to int, which gives decimal numbers and not
    // characters.
    return "DD [upc_ParseDeviceDescriptor] Successfully received device descriptor from printer [1]: bDeviceClass=" +
           std::to_string(d[4]) + ", bDeviceSubClass=" + std::to_string(d[5]) +
           ", bDeviceProtocol=" + std::to_string(d[6]) + ", bMaxPacketSize=" + std::to_string(d[7]) +
           ", bNumConfigurations=" + std::to_string(d[17]);
}

TEST_F(PrinterDriverTest, PluggedPrinterIsEnumeratedToReadyWithEveryLine) {
    sim::usb::PrinterOptions options;
    options.deviceId = kZplId;
    auto printer = sim::usb::makeZplPrinter(options);
    ASSERT_GT(plug(printer), 0);
    // READY comes last, after the paper state has been read from the printer. Waiting for it also
    // means that the enumeration is over before the log is examined.
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();

    const std::vector<uint8_t> device = printer->deviceDescriptor();
    const std::vector<uint8_t> config = printer->configurationDescriptor();
    // These sizes guard the indexing below: the device line reads byte 17, and the interface
    // fields are read from offset 9 up to offset 16 of the configuration block.
    ASSERT_GE(device.size(), 18u);
    ASSERT_GE(config.size(), 18u);
    const auto interfaces = printer->interfaces();
    ASSERT_FALSE(interfaces.empty());
    ASSERT_EQ(interfaces[0].endpoints.size(), 2u);
    const std::string first = std::to_string(interfaces[0].endpoints[0].address);
    const std::string second = std::to_string(interfaces[0].endpoints[1].address);
    // The total length is stored low byte first, and the shift binds tighter than the or: bytes 32
    // and 0 give 32. It is the size expected of the second, full configuration request.
    const unsigned total = config[2] | config[3] << 8;
    // Holds as long as the interface descriptor directly follows the 9-byte configuration
    // descriptor.
    const uint8_t* iface = config.data() + 9;
    // The transfer brings the two length bytes as well as the text, so its size is 2 more than the
    // string.
    const std::string idLength = std::to_string(kZplId.size() + 2);

    // The expected values are taken from the simulated printer, so the list follows its
    // descriptors if they change. The sizes tell the requests apart: 18 bytes for the device
    // descriptor, 9 for the head of the configuration, then its total length, 1 for the current
    // configuration, 0 for setting it, the device ID, and 1 for the port status. The head of the
    // configuration comes again with the full block, which is why the "already parsed" line
    // belongs to a normal enumeration.
    EXPECT_TRUE(containsInOrder(
        log(),
        {
            "II [UPC_Init] USB Printer Class driver successfully initialized",
            "DD [UpcIpc_CallRpc] Successfully initiated communication with RPC peer",
            "DD [Upc_ProcessGlobalEvent] Received USB event address=1, endpoint=" + first + ", error=USBConnectEvent",
            "DD [upc_RegisterPrinter] Successfully registered printer [1]",
            "DD [Upc_GoToState] State change: printer [1]: UNUSED -> ALLOCATED",
            "DD [Upc_GenerateEvent] Generating event CONNECTED for printer 00000001",
            "DD [upc_RegisterEndpoint] Successfully registered endpoint [1/" + first + "]",
            "DD [Upc_GoToState] State change: printer [1]: ALLOCATED -> RECV_DEVICE_DESC",
            "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/*]: state=RECV_DEVICE_DESC, "
            "event=USBTransferComplete, data=*, size=18",
            deviceLine(device),
            "DD [Upc_GoToState] State change: printer [1]: RECV_DEVICE_DESC -> RECV_PARTIAL_CONFIG_DESC",
            "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/*]: state=RECV_PARTIAL_CONFIG_DESC, "
            "event=USBTransferComplete, data=*, size=9",
            "DD [upc_ParseConfigurationDescriptor] Successfully received configuration descriptor from printer [1]: "
            "bNumInterfaces=" +
                std::to_string(config[4]) + ", bConfigurationValue=" + std::to_string(config[5]),
            "DD [Upc_GoToState] State change: printer [1]: RECV_PARTIAL_CONFIG_DESC -> RECV_FULL_CONFIG_DESC",
            "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/*]: state=RECV_FULL_CONFIG_DESC, "
            "event=USBTransferComplete, data=*, size=" +
                std::to_string(total),
            "DD [upc_ParseConfigurationDescriptor] Configuration " + std::to_string(config[5]) +
                " already parsed for printer [1]; ignored",
            "DD [upc_ParseInterfaceDescriptor] Successfully received interface descriptor from printer [1]: "
            "bInterfaceNumber=" +
                std::to_string(iface[2]) + ", bAlternateSetting=" + std::to_string(iface[3]) +
                ", bNumEndpoints=" + std::to_string(iface[4]) +
                ", bInterfaceClass=7, bInterfaceSubClass=1, "
                "bInterfaceProtocol=" +
                std::to_string(iface[7]),
            "DD [Upc_GoToState] State change: printer [1]: RECV_FULL_CONFIG_DESC -> RECV_GET_CONFIG",
            "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/*]: state=RECV_GET_CONFIG, "
            "event=USBTransferComplete, data=*, size=1",
            "DD [Upc_GoToState] State change: printer [1]: RECV_GET_CONFIG -> RECV_SET_CONFIG",
            "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/*]: state=RECV_SET_CONFIG, "
            "event=USBTransferComplete, data=*, size=0",
            "DD [Upc_GoToState] State change: printer [1]: RECV_SET_CONFIG -> RECV_GET_DEVICE_ID",
            "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/*]: state=RECV_GET_DEVICE_ID, "
            "event=USBTransferComplete, data=*, size=" +
                idLength,
            "DD [upc_HandleRecvGetDeviceId] Printer [1] DeviceId (len=0x00" + hex2(kZplId.size() + 2) + "): " + kZplId,
            "DD [Upc_GoToState] State change: printer [1]: RECV_GET_DEVICE_ID -> RECV_GET_PORT_STATUS",
            "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/*]: state=RECV_GET_PORT_STATUS, "
            "event=USBTransferComplete, data=*, size=1",
            "DD [upc_HandleRecvGetPortStatus] Printer [1] port status: paper_empty=N, selected=Y, no_error=Y",
            "DD [Upc_GenerateEvent] Generating event PAPER_OK for printer 00000001",
            "DD [Upc_GoToState] State change: printer [1]: RECV_GET_PORT_STATUS -> READY",
            "DD [Upc_GenerateEvent] Generating event READY for printer 00000001",
        }));
    // The second endpoint joins the same printer without a second enumeration.
    EXPECT_TRUE(containsInOrder(
        log(),
        {"DD [Upc_ProcessGlobalEvent] Received USB event address=1, endpoint=" + second + ", error=USBConnectEvent",
         "DD [upc_RegisterEndpoint] Successfully registered endpoint [1/" + second + "]"}));
    EXPECT_EQ(countLog("DD [Upc_GoToState] State change: printer [1]: ALLOCATED -> RECV_DEVICE_DESC"), 1);
    // Nothing went wrong on the way.
    EXPECT_EQ(countLog("WW *") + countLog("EE *") + countLog("!! *"), 0) << logText();

    // The reply carries the text alone; the two length bytes that came from the printer have been
    // taken off.
    RpcReply id = rpc(UPC_RPC_GET_DEVICE_ID, 1);
    EXPECT_EQ(id.status, Success);
    EXPECT_EQ(text(id.data), kZplId);
}

TEST_F(PrinterDriverTest, TwoPrintersAtOnceAndAThirdRefused) {
    int port1 = 0;
    // Keeps the port of the first printer, needed to unplug it at the end. The two printers have
    // different device IDs so that an answer from the wrong slot would be noticed.
    auto first = plugReady(1, "MFG:One;CMD:ZPL;MDL:A;", &port1);
    auto second = plugReady(2, "MFG:Two;CMD:PT-CBP;MDL:B;", nullptr, true);  // a raster printer
    auto third = sim::usb::makeZplPrinter();
    // The plugging itself succeeds, because the simulated bus accepts the device. It is the driver
    // that has no slot left, which shows in its log and not to the client.
    ASSERT_GT(plug(third), 0);
    ASSERT_TRUE(waitForLog("EE [upc_RegisterPrinter] No free slot; too much USB printers connected")) << logText();
    EXPECT_TRUE(noEventWithin(50));
    EXPECT_EQ(countLog("*Successfully registered endpoint [3/*"), 0) << "the third printer's endpoints stay closed";

    EXPECT_EQ(text(rpc(UPC_RPC_GET_DEVICE_ID, 1).data), "MFG:One;CMD:ZPL;MDL:A;");
    EXPECT_EQ(text(rpc(UPC_RPC_GET_DEVICE_ID, 2).data), "MFG:Two;CMD:PT-CBP;MDL:B;");
    // A number with no printer behind it is answered differently from a printer that is known but
    // not ready, which gives ObjectIsInUse.
    EXPECT_EQ(rpc(UPC_RPC_GET_DEVICE_ID, 3).status, IllegalObjectNumber);

    // A job for the second printer reaches it alone.
    const auto job = zplJob(600);
    // Success means that the job was accepted. That it has gone out is told by the PAPER_OK and
    // READY events, so the transfers are examined after those.
    ASSERT_EQ(rpc(UPC_RPC_SEND, 2, job).status, Success);
    EXPECT_TRUE(expectEvents({{2, UPC_EVENT_PAPER_OK}, {2, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(first->transferLengths().empty());
    // The 600 bytes must arrive as one transfer, not merely add up to 600.
    EXPECT_EQ(second->transferLengths(), std::vector<size_t>{600});

    // On Open only the first ready printer is announced.
    ASSERT_EQ(rpc(UPC_RPC_CLOSE, 0).status, Success);
    ASSERT_EQ(rpc(UPC_RPC_OPEN, 0).status, Success);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}));
    EXPECT_TRUE(noEventWithin(50));

    // The refused printer's going is not a printer's; the first one's is.
    ASSERT_EQ(usb->unplug(3), 0);
    EXPECT_TRUE(
        waitForLog("WW [Upc_ProcessGlobalEvent] GHS ERROR: The USB stack reported the disconnection of a "
                   "non-existing endpoint [3/*]; event ignored"));
    // Done after the refused device has gone, so that the DISCONNECTED event can be tied to
    // printer 1 and the earlier unplugging is seen to have produced a log line instead.
    ASSERT_EQ(usb->unplug(port1), 0);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_DISCONNECTED}})) << logText();
    // Its slot serves the next printer, with the next id.
    plugReady(3, "MFG:Three;CMD:ZPL;MDL:C;");
    EXPECT_EQ(text(rpc(UPC_RPC_GET_DEVICE_ID, 3).data), "MFG:Three;CMD:ZPL;MDL:C;");
    // The slot is in use again but the old number is not: a client still holding 1 gets an error
    // and does not reach the new printer.
    EXPECT_EQ(rpc(UPC_RPC_GET_DEVICE_ID, 1).status, IllegalObjectNumber);
}

// The device ID is refused until it has been read: the printer holds its
// GET_DEVICE_ID request until the test lets it go. (Unplugging at each step
// of the enumeration: UnplugTest.cpp.)
TEST_F(PrinterDriverTest, DeviceIdIsRefusedUntilItHasBeenRead) {
    sim::usb::PrinterOptions options;
    options.deviceId = kZplId;
    auto spy = std::make_shared<SpyPrinter>(sim::usb::makeZplPrinter(options));
    // Request 0 of the USB printer class is GET_DEVICE_ID. The hold must be in place before the
    // printer is plugged in, or the enumeration could pass this step before the test looks.
    onTarget([&] { spy->holdRequest = 0; });
    ASSERT_GT(plug(spy), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}})) << logText();
    int asked = 0;
    // CONNECTED is sent at the start of the enumeration, so it does not show how far the driver
    // has come. Waiting for the request to reach the printer makes sure that the driver is in the
    // step under test when the client asks.
    ASSERT_TRUE(runUntil(
        [&] {
            // Looking up a name that has not been counted yet gives 0, so the wait simply goes on
            // until the first such request.
            onTarget([&] { asked = spy->counts["control0"]; });
            return asked > 0;
        },
        1000));
    RpcReply early = rpc(UPC_RPC_GET_DEVICE_ID, 1);
    EXPECT_EQ(early.status, ObjectIsInUse);
    EXPECT_TRUE(early.data.empty());
    // The refusal reaches the log from the driver's own task.
    const std::string refusal =
        "EE [UPC_GetDeviceID] Printer [1] has not yet been queried for its DeviceID string, please try again later";
    EXPECT_TRUE(waitForLog(refusal)) << logText();
    // One refused call gives one line; the driver does not retry or repeat the refusal by itself.
    EXPECT_EQ(countLog(refusal), 1);
    // Jobs are refused in the same way, since the printer has not reached READY.
    EXPECT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(10)).status, ObjectIsInUse);
    // From here the enumeration goes on from the held request, and the same call that was refused
    // must succeed without the printer being plugged in again.
    onTarget([&] { spy->release(); });
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    RpcReply id = rpc(UPC_RPC_GET_DEVICE_ID, 1);
    EXPECT_EQ(id.status, Success);
    EXPECT_EQ(text(id.data), kZplId);
}

// The USB driver runs out of endpoint records: the driver gives it a page and asks again.
TEST_F(PrinterDriverTest, EndpointWithoutUsbDriverMemoryGetsAPageAndIsOpened) {
    // Set before plugging in, so that the printer's first endpoint already meets the shortage.
    usb->setFreeRecords(0);
    plugReady(1, "MFG:Mox;CMD:ZPL;");
    // One page more, two records taken by the printer's endpoints.
    EXPECT_EQ(usb->freeRecords(), static_cast<int>(usbproto::UsbHostRecordsPerPage) - 2);
    // Running out of records is part of normal work, so it may leave neither a warning nor an
    // error in the log.
    EXPECT_EQ(countLog("EE *") + countLog("WW *"), 0) << logText();
}

// ---- Descriptors and device IDs a device gets wrong ------------------------------------------

std::vector<uint8_t> goodDevice() {
    // Valid in itself; the cases below damage it by index, above all byte 17, the number of
    // configurations.
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 3, 1};
}

// Configuration 1: one printer interface (7/1/2) with two bulk endpoints.
std::vector<uint8_t> goodConfiguration() {
    // The cases below change this block by offset: 9 starts the interface, 13 is its endpoint
    // count, 18 starts the OUT endpoint and 25 the IN endpoint. The total length of 32 is 9 + 9 +
    // 7 + 7. Adding or moving a descriptor shifts these offsets and would make the cases damage
    // other bytes.
    return {9, 2, 32,   0, 1,  1, 0, 0xC0, 50,  // configuration
            9, 4, 0,    0, 2,  7, 1, 2,    0,   // interface 0/0
            7, 5, 0x01, 2, 64, 0, 0,            // bulk OUT
            7, 5, 0x82, 2, 64, 0, 0};           // bulk IN
}

// The length is passed apart from the text so that it can be false. It goes in high byte first,
// unlike the lengths in USB descriptors, and a true one counts its own two bytes: "MFG:Cut;" has 8
// characters and needs 10.
std::vector<uint8_t> deviceIdReply(const std::string& text, unsigned said) {
    std::vector<uint8_t> reply(2 + text.size());
    reply[0] = static_cast<uint8_t>(said >> 8);
    reply[1] = static_cast<uint8_t>(said);
    std::copy(text.begin(), text.end(), reply.begin() + 2);
    return reply;
}

// One way to damage a good printer, with the log line it must cause and how the enumeration ends.
struct MalformedCase {
    std::string name;
    // Edits the options in place after the good descriptors have been put in, so it changes just
    // the bytes the case is about.
    std::function<void(sim::usb::PrinterOptions&)> change;
    std::string line;      // the driver's line for it
    bool ready;            // enumeration goes on to READY, else ERROR
    std::string deviceId;  // when ready: what GetDeviceID gives
};

// Joins the fixture with the running driver to a test parameter; the parameter interface is a
// separate base because the fixture is already a test class.
class PrinterDriverMalformed : public PrinterDriverTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(PrinterDriverMalformed, IsLoggedAndRefusedWithoutACrash) {
    const MalformedCase& c = GetParam();
    sim::usb::PrinterOptions options;
    options.deviceId = kZplId;
    // Both descriptors must be set before the change runs: the cases dereference them to alter
    // single bytes, which needs a value to be there.
    options.deviceDescriptor = goodDevice();
    options.configurationDescriptor = goodConfiguration();
    c.change(options);
    int port = plug(sim::usb::makeZplPrinter(options));
    ASSERT_GT(port, 0);
    // A case that goes on to READY must leave a fully usable printer, while one that fails must
    // leave a printer that refuses its requests but still holds its number.
    if (c.ready) {
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}))
            << logText();
        RpcReply id = rpc(UPC_RPC_GET_DEVICE_ID, 1);
        EXPECT_EQ(id.status, Success);
        EXPECT_EQ(text(id.data), c.deviceId);
        // Still a printer: a job goes through.
        ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(100)).status, Success);
        EXPECT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    } else {
        // The client has already been told CONNECTED when the descriptors are read, so a bad one
        // has to be reported with an ERROR event and cannot pass in silence.
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_ERROR}})) << logText();
        EXPECT_TRUE(waitForLog("*State change: printer [1]: * -> ERROR")) << logText();
        // The state must be entered once. A second transition would mean that the driver went on
        // with the enumeration after giving up.
        EXPECT_EQ(countLog("*State change: printer [1]: * -> ERROR"), 1);
        // Refused until unplugged: no device ID, no job, no status, no reset.
        EXPECT_EQ(rpc(UPC_RPC_GET_DEVICE_ID, 1).status, ObjectIsInUse);
        EXPECT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(100)).status, ObjectIsInUse);
        EXPECT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, ObjectIsInUse);
        EXPECT_TRUE(
            waitForLog("EE [UPC_PortStatus] Can not request port status of printer [1] while it is in ERROR state"));
        EXPECT_EQ(rpc(UPC_RPC_SOFT_RESET, 1).status, ObjectIsInUse);
    }
    // Checked for both outcomes, after the events, when the line must have been written. Exactly
    // one is wanted, so a driver that parses the bad data twice fails too.
    EXPECT_EQ(countLog(c.line), 1) << c.line << "\n" << logText();
    // The driver serves on: unplugging frees the slot.
    ASSERT_EQ(usb->unplug(port), 0);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_DISCONNECTED}})) << logText();
}

// 1500 letters running through the alphabet. As neighbouring positions differ, a cut that is off
// by one or text taken from a wrong offset shows in the comparison.
const std::string kLongId = [] {
    std::string id;
    for (int i = 0; i < 1500; ++i) id += static_cast<char>('A' + i % 26);
    return id;
}();

// In "descriptor length past the data" the last endpoint starts at offset 25 of 32, so 7 bytes are
// left when it claims 40. For the device IDs the text is bounded by the stated length, by what
// came and by the buffer: a stated 10 leaves 8 characters, "MFG:Cut;"; 0x0100 with 12 bytes
// received gives all 10 characters of "MFG:Short;"; 0x0900 with 1502 received is cut to 1021
// characters. A reply too short to hold its length counts as length 0, and the printer still
// becomes READY with an empty ID.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, PrinterDriverMalformed,
    ::testing::Values(
        MalformedCase{"device descriptor of 12 bytes",
                      [](auto& o) {
                          // The length byte agrees with the 12 bytes given, so it is the length as
                          // such that is refused and not a mismatch with the data.
                          o.deviceDescriptor = std::vector<uint8_t>{12, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56};
                      },
                      "EE [upc_ParseDeviceDescriptor] Printer [1] returned an invalid device descriptor", false, ""},
        MalformedCase{"device descriptor without a configuration", [](auto& o) { (*o.deviceDescriptor)[17] = 0; },
                      "EE [upc_ParseDeviceDescriptor] Printer [1] returned a device descriptor without any "
                      "configuration available",
                      false, ""},
        MalformedCase{"configuration descriptor of 7 bytes", [](auto& o) { (*o.configurationDescriptor)[0] = 7; },
                      "EE [upc_ParseConfigurationDescriptor] Printer [1] returned an invalid configuration "
                      "descriptor",
                      false, ""},
        MalformedCase{"configuration without interfaces", [](auto& o) { (*o.configurationDescriptor)[4] = 0; },
                      "EE [upc_ParseConfigurationDescriptor] Printer [1] returned a configuration 1 without any "
                      "interface available",
                      false, ""},
        MalformedCase{"total length below 9", [](auto& o) { (*o.configurationDescriptor)[2] = 5; },
                      "EE [upc_ParseConfigurationDescriptor] Printer [1] returned an invalid configuration "
                      "descriptor",
                      false, ""},
        MalformedCase{"descriptor length past the data", [](auto& o) { (*o.configurationDescriptor)[25] = 40; },
                      "EE [upc_ParseDescriptor] Invalid descriptor returned by printer [1]: descriptor length (40 "
                      "bytes) is more that returned amount of data (7 bytes)",
                      false, ""},
        MalformedCase{"zero length byte", [](auto& o) { (*o.configurationDescriptor)[18] = 0; },
                      "EE [upc_ParseDescriptor] Invalid descriptor returned by printer [1]: descriptor length (0 "
                      "bytes) is too short",
                      false, ""},
        MalformedCase{"configuration block longer than the I/O page",
                      [](auto& o) {
                          // 5000 bytes said and given: the request asks for one page, and a block
                          // beyond 255 bytes is cut, which ends the walk inside a descriptor.
                          auto& c = *o.configurationDescriptor;
                          // Starts at 32 bytes and adds 49 blocks, which gives 4932; one more
                          // would make 5032. After the cut to 255 bytes the walk passes the 32
                          // good bytes and two blocks, up to 232, and then meets a third that says
                          // 100 with 23 bytes left.
                          while (c.size() + 100 <= 5000) {
                              std::vector<uint8_t> other(100, 0);
                              other[0] = 100;
                              // A type the driver skips, so the filler itself is no reason to
                              // refuse the block.
                              other[1] = 0x21;
                              c.insert(c.end(), other.begin(), other.end());
                          }
                          // Fills the last 68 bytes with zeros. They lie far behind the cut and
                          // are not walked.
                          c.resize(5000);
                          // 5000 is 19 * 256 + 136, so the low byte is 136 and the high byte,
                          // stored after it, is 19.
                          c[2] = 5000 & 0xff;
                          c[3] = 5000 >> 8;
                      },
                      "WW [upc_CommonHandlerDesc] Printer [1] returned 4096 bytes of data for a descriptor => "
                      "truncating to 255",
                      false, ""},
        MalformedCase{"bidirectional interface with one endpoint",
                      [](auto& o) {
                          auto& c = *o.configurationDescriptor;
                          c[13] = 1;  // bNumEndpoints
                          // Removes the IN endpoint, so that the count set to 1 is true and the
                          // block stays well formed: 9 + 9 + 7 is 25. The high byte of the total
                          // is already 0. The driver logs this interface with EE, yet the
                          // enumeration goes on to READY.
                          c.resize(25);
                          c[2] = 25;
                      },
                      "EE [upc_IsValidInterfaceDesc] Interface 0/0 on printer [1] has protocol BIDIR but not exactly "
                      "two endpoints (1 endpoint); try to carry on nevertheless",
                      true, kZplId},
        MalformedCase{"device ID longer than its buffer with a length that lies",
                      [](auto& o) { o.deviceIdReply = deviceIdReply(kLongId, 0x0900); },
                      "DD [upc_HandleRecvGetDeviceId] Printer [1] DeviceId (len=0x0900): " + kLongId.substr(0, 1021),
                      true, kLongId.substr(0, 1021)},
        MalformedCase{"device ID whose length says more than came",
                      [](auto& o) { o.deviceIdReply = deviceIdReply("MFG:Short;", 0x0100); },
                      "DD [upc_HandleRecvGetDeviceId] Printer [1] DeviceId (len=0x0100): MFG:Short;", true,
                      "MFG:Short;"},
        MalformedCase{"device ID whose length says less than came",
                      [](auto& o) { o.deviceIdReply = deviceIdReply("MFG:Cut;CMD:ZPL;", 10); },
                      "DD [upc_HandleRecvGetDeviceId] Printer [1] DeviceId (len=0x000A): MFG:Cut;", true, "MFG:Cut;"},
        MalformedCase{"device ID shorter than its length bytes",
                      [](auto& o) { o.deviceIdReply = std::vector<uint8_t>{0x00}; },
                      "DD [upc_HandleRecvGetDeviceId] Printer [1] DeviceId (len=0x0000): ", true, ""},
        MalformedCase{"empty device ID", [](auto& o) { o.deviceIdReply = std::vector<uint8_t>{}; },
                      "DD [upc_HandleRecvGetDeviceId] Printer [1] DeviceId (len=0x0000): ", true, ""}),
    testsupport::CaseName());

// ---- Without a USB host --------------------------------------------------------------------------

TEST(PrinterDriverProgram, WithoutAUsbHostLogsTheRegistrationFailureAndEndsWithOne) {
    // Uses a bare target and not the fixture, because the driver must be started where no USB host
    // has been set up.
    testsupport::SimTarget target;
    ASSERT_GT(target.spawn(kDriverName, "MoxUsbPrinter_as"), 0);
    const std::string exited = std::string("[target] ") + kDriverName + " exited with status ";
    // The driver has to end by itself; the test waits until no program is left running. The
    // console is read after that, so it holds the exit line as well.
    ASSERT_TRUE(runUntil([&] { return target.server().liveProgramCount() == 0; }, 60000))
        << target.server().consoleLog();
    const std::string console = target.server().consoleLog();
    EXPECT_NE(console.find(exited + "1"), std::string::npos) << console;
    std::vector<std::string> lines = programLines(target, kDriverName);
    for (auto& line : lines) line = normalizeLine(line);
    // The reason must be logged before the program ends, with both the number and the name of the
    // kernel's error.
    EXPECT_TRUE(containsInOrder(lines, {"EE [UPC_Init] RegisterUSBDriver() failed: 138 [ResourceNotAvailable]"}));
    // The driver must not claim success anywhere in its output, before or after the failure.
    for (const auto& line : lines) EXPECT_EQ(line.find("successfully initialized"), std::string::npos) << line;
    Connection end;
    // A client must find no service under the driver's connection name, so it gets an error at
    // once and does not connect to something that will never answer.
    EXPECT_EQ(RequestResource(&end, UpcRpcConnectionName, target.password().c_str()), ResourceNotAvailable);
}

}  // namespace
}  // namespace upctest

// The driver core's pure parts, called in the test process: the walk of the
// descriptor blocks a printer returns, and the name tables of its log lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/usb_printer/PrinterDriverFixture.h"
#include "usb_printer/UsbPrinter.h"

namespace upctest {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a 9-byte configuration descriptor. The total length is stored low byte first and is
// whatever the caller says, not computed from the parts joined after it. For config + interface +
// two endpoints it must be given as 32 (9 + 9 + 7 + 7), and for a configuration followed by six
// interfaces as 63 (9 + 6 * 9).
Bytes config(uint8_t interfaces = 1, uint8_t value = 1, uint16_t total = 9) {
    return {9, 2, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), interfaces, value, 0, 0xC0, 50};
}
// The arguments do not follow the byte order of the descriptor: protocol comes before class and
// subclass here but last of the three in the block. So iface(0, 1, 1, 1) is interface 0, alternate
// 1, with one endpoint and protocol 1, while iface(0, 0, 1, 0, 3, 1) has one endpoint, protocol 0,
// class 3 and subclass 1. The defaults describe a printer interface (7/1) with protocol 2 and two
// endpoints.
Bytes iface(uint8_t number, uint8_t alternate, uint8_t endpoints = 2, uint8_t protocol = 2, uint8_t cls = 7,
            uint8_t sub = 1) {
    return {9, 4, number, alternate, endpoints, cls, sub, protocol, 0};
}
// A bulk endpoint with packets of 64 bytes. Bit 7 of the address gives the direction, so 0x01 is
// OUT and 0x82 is IN.
Bytes endpoint(uint8_t address) {
    return {7, 5, address, 2, 64, 0, 0};
}
// Builds an 18-byte device descriptor; the number of configurations is its last byte, at index 17.
Bytes device(uint8_t configurations = 1) {
    return {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, configurations};
}
// Concatenates the blocks as they are, without correcting any length or count, so a case can put a
// malformed piece such as a lone byte behind a good descriptor.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One input block with the outcome of walking it from a freshly reset printer. Result, log lines
// and kept alternates are independent: a block can be refused and still leave alternates kept from
// before the bad spot, or be taken and leave none.
struct WalkCase {
    std::string name;
    Bytes block;
    int result;                       // 0 taken, 1 refused
    std::vector<std::string> lines;   // in this order, among the walk's lines
    // Must be in ascending order, because the test collects the kept alternates by counting
    // upwards and compares the two vectors whole.
    std::vector<int> alternatesKept;  // the interface descriptors kept, by alternate
};

class DescriptorWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DescriptorWalk, KeepsWhatItKnowsAndRefusesWhatIsMalformed) {
    const WalkCase& c = GetParam();
    // The cases share the first entry of the driver's global printer table. It is reset before the
    // walk so that descriptors kept by an earlier case cannot make this one report duplicates, and
    // again at the end so that later tests do not find this case's state.
    UpcPrinter& printer = upc_Printers[0];
    upc_ResetPrinter(&printer);
    // This address is the [4] in the expected log lines; the two must change together.
    printer.usbAddress = 4;
    printer.state = UPC_STATE_RECV_FULL_CONFIG_DESC;
    ::testing::internal::CaptureStdout();
    // The driver core writes its log to standard output, so the capture has to begin before this
    // call and be read right after it. The size passed is the real size of the block, which is
    // what the length bytes inside it are measured against.
    const int result = upc_ParseDescriptor(&printer, c.block.data(), static_cast<uint32_t>(c.block.size()));
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(normalizeLine(line));
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(containsInOrder(lines, c.lines));
    std::vector<int> kept;
    // The bound is inclusive because the alternate number itself is the index. A descriptor begins
    // with its own length, which cannot be zero, so a zero first byte marks an alternate that was
    // not kept.
    for (int alternate = 0; alternate <= UPC_MAX_ALTERNATE; ++alternate) {
        if (printer.interfaceDescriptors[alternate][0] != 0) kept.push_back(alternate);
    }
    EXPECT_EQ(kept, c.alternatesKept);
    upc_ResetPrinter(&printer);
}

// A length that cannot be walked ends the walk with 1; an interface the driver cannot use is
// merely dropped, and the walk goes on with result 0. In "length byte of 1 at the end" the 9-byte
// interface is kept first, then the last byte announces a descriptor of 1 byte and the block is
// refused, leaving {0}. In "length past the end" the first byte says 9 but 3 bytes are there. A
// wrong endpoint count is not one rule: a unidirectional interface with two endpoints is kept, a
// 1284 interface with three is not.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DescriptorWalk,
    ::testing::Values(
        WalkCase{"printer configuration",
                 join({config(1, 1, 32), iface(0, 0), endpoint(0x01), endpoint(0x82)}),
                 0,
                 {"DD [upc_ParseConfigurationDescriptor] Successfully received configuration descriptor from printer "
                  "[4]: bNumInterfaces=1, bConfigurationValue=1",
                  "DD [upc_ParseInterfaceDescriptor] Successfully received interface descriptor from printer [4]: "
                  "bInterfaceNumber=0, bAlternateSetting=0, bNumEndpoints=2, bInterfaceClass=7, "
                  "bInterfaceSubClass=1, bInterfaceProtocol=2"},
                 {0}},
        WalkCase{"alternates of the first interface and a second interface",
                 join({config(2, 1, 63), iface(0, 0), iface(0, 1, 1, 1), iface(0, 2, 2, 3), iface(0, 3), iface(1, 0),
                       iface(0, 0)}),
                 0,
                 {"II [upc_ParseConfigurationDescriptor] Printer [4] returned a configuration 1 with 2 interfaces "
                  "(with its alternates, if any), I can only use the first one; continuing",
                  "II [upc_ParseInterfaceDescriptor] Printer [4] returned an interface 0/3; I do not support "
                  "alternates beyond 2; ignored",
                  "II [upc_ParseInterfaceDescriptor] Printer [4] returned an additional interface 1; I can only "
                  "support the first one (interface 0); continuing",
                  "II [upc_ParseInterfaceDescriptor] Interface 0/0 received twice for printer [4]; ignored"},
                 {0, 1, 2}},
        WalkCase{"alternate before alternate 0",
                 join({iface(0, 1), iface(0, 0)}),
                 0,
                 {"WW [upc_ParseInterfaceDescriptor] Printer [4] returned alternate 1 before alternate 0 for interface "
                  "0; try to carry on nevertheless"},
                 {0, 1}},
        WalkCase{"interface of another class",
                 iface(0, 0, 1, 0, 3, 1),
                 0,
                 {"WW [upc_IsValidInterfaceDesc] Interface 0/0 on printer [4] is not supported: (class=3, "
                  "subclass=1); expected (7/1)",
                  "WW [upc_ParseInterfaceDescriptor] Interface 0/0 on printer [4] is not valid and will be ignored; "
                  "try to carry on nevertheless"},
                 {}},
        WalkCase{"interface without endpoints",
                 iface(0, 0, 0),
                 0,
                 {"WW [upc_IsValidInterfaceDesc] Interface 0/0 on printer [4] does not have any endpoint"},
                 {}},
        WalkCase{"unidirectional interface with two endpoints",
                 iface(0, 0, 2, 1),
                 0,
                 {"WW [upc_IsValidInterfaceDesc] Interface 0/0 on printer [4] has protocol UNIDIR but not exactly one "
                  "endpoint (2 endpoints); try to use it nevertheless"},
                 {0}},
        WalkCase{"1284 interface with three endpoints",
                 iface(0, 0, 3, 3),
                 0,
                 {"EE [upc_IsValidInterfaceDesc] Interface 0/0 on printer [4] has protocol 1284 but not exactly two "
                  "endpoints (3 endpoints); try to carry on nevertheless"},
                 {}},
        WalkCase{"unknown protocol",
                 iface(0, 0, 1, 9),
                 0,
                 {"WW [upc_IsValidInterfaceDesc] Interface 0/0 on printer [4] has an unknown protocol 9; try to carry "
                  "on nevertheless"},
                 {0}},
        WalkCase{"descriptor of an unknown type",
                 join({Bytes{5, 0x21, 1, 2, 3}, iface(0, 0)}),
                 0,
                 {"DD [upc_ParseDescriptor] Received descriptor of type 33 from printer [4], I do not know how to "
                  "handle that => ignoring"},
                 {0}},
        WalkCase{"second configuration",
                 join({config(1, 1), config(1, 2), config(1, 1)}),
                 0,
                 {"WW [upc_ParseConfigurationDescriptor] Printer [4] returned an additional configuration 2; I can "
                  "only support the first one (configuration 1); continuing",
                  "DD [upc_ParseConfigurationDescriptor] Configuration 1 already parsed for printer [4]; ignored"},
                 {}},
        WalkCase{"device descriptor twice, several configurations",
                 join({device(3), device(1)}),
                 0,
                 {"II [upc_ParseDeviceDescriptor] Printer [4] returned a device descriptor with 3 possible "
                  "configurations, I can only use the first one; continuing",
                  "DD [upc_ParseDeviceDescriptor] Device descriptor already parsed for printer [4]; ignored"},
                 {}},
        WalkCase{"interface descriptor of 10 bytes",
                 Bytes{10, 4, 0, 0, 2, 7, 1, 2, 0, 0},
                 1,
                 {"EE [upc_ParseInterfaceDescriptor] Printer [4] returned an invalid interface descriptor"},
                 {}},
        WalkCase{"length byte of 1 at the end",
                 join({iface(0, 0), Bytes{1}}),
                 1,
                 {"EE [upc_ParseDescriptor] Invalid descriptor returned by printer [4]: descriptor length (1 bytes) is "
                  "too short"},
                 {0}},
        WalkCase{"length past the end",
                 Bytes{9, 2, 9},
                 1,
                 {"EE [upc_ParseDescriptor] Invalid descriptor returned by printer [4]: descriptor length (9 bytes) is "
                  "more that returned amount of data (3 bytes)"},
                 {}}),
    testsupport::CaseName());

// What a transfer brought is never taken as more than was asked for, nor more than the page holds.
TEST(PrinterDriverReceivedCount, IsBoundByTheRequestAndThePage) {
    UpcPrinter& printer = upc_Printers[0];
    upc_ResetPrinter(&printer);
    // The page bound comes from this length, so the rows below with 4096 depend on it.
    printer.ioPage.length = 4096;
    USBTransferStatus status{};
    struct Row {
        uint32_t expected, transferred, count;
    };
    // The count is the smallest of what was transferred, what was asked for and the page length,
    // where an expected value of 0 means that the request sets no bound. So 300 bytes for a
    // request of 9 count as 9, 12 for a request of 18 stay 12, and 5000 with no bound from the
    // request are cut to 4096.
    for (const Row& row : {Row{9, 9, 9}, Row{9, 300, 9}, Row{18, 12, 12}, Row{1024, 70000, 1024}, Row{0, 5000, 4096},
                           Row{0, 100, 100}, Row{1, 0, 0}}) {
        printer.expected = row.expected;
        status.Transferred = row.transferred;
        EXPECT_EQ(upc_ReceivedCount(&printer, &status), row.count) << row.expected << " asked, " << row.transferred;
    }
    upc_ResetPrinter(&printer);
}

TEST(PrinterDriverNames, StatesUsbStatusesAndEvents) {
    EXPECT_STREQ(Upc_StateName(UPC_STATE_UNUSED), "UNUSED");
    EXPECT_STREQ(Upc_StateName(UPC_STATE_RECV_PARTIAL_CONFIG_DESC), "RECV_PARTIAL_CONFIG_DESC");
    EXPECT_STREQ(Upc_StateName(UPC_STATE_RECV_GET_PORT_STATUS), "RECV_GET_PORT_STATUS");
    EXPECT_STREQ(Upc_StateName(UPC_STATE_ERROR), "ERROR");
    // The state count is one past the last state, so this checks that a value outside the table
    // gives a fallback name and not a read beyond its end.
    EXPECT_STREQ(Upc_StateName(UPC_STATE_COUNT), "UNKNOWN");
    // The position in this list is the numeric status, so the order matters as much as the
    // spelling: USBTransferComplete must stay at 3 and USBStall at 10.
    const char* usb[] = {"USBNoError",
                         "USBConnectEvent",
                         "USBDisconnectEvent",
                         "USBTransferComplete",
                         "USBFailure",
                         "USBDeviceNotConnected",
                         "USBEndpointNotConnected",
                         "USBCRCError",
                         "USBBitStuffing",
                         "USBDataToggleMismatch",
                         "USBStall",
                         "USBDeviceNotResponding",
                         "USBPIDCheckFailure",
                         "USBUnexpectedPID",
                         "USBDataOverrun",
                         "USBDataUnderrun",
                         "USBBufferOverrun",
                         "USBBufferUnderrun",
                         "USBCancelled"};
    for (uint32_t i = 0; i < 19; ++i) EXPECT_STREQ(upc_UsbStatusName(i), usb[i]) << i;
    // The names above cover 0 to 18, which makes 19 the first value without one.
    EXPECT_STREQ(upc_UsbStatusName(19), "UNKNOWN");
    const char* events[] = {"CONNECTED",     "DISCONNECTED", "READY",    "SEND_FAILED",
                            "DATA_RECEIVED", "NO_PAPER",     "PAPER_OK", "ERROR"};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_STREQ(Upc_EventName(i), events[i]) << i;
    // The exit event has no name of its own in the log, unlike the eight values before it.
    EXPECT_STREQ(Upc_EventName(UPC_EVENT_EXIT), "UNKNOWN");
    // A state without a handler is allowed only for UNUSED and ALLOCATED. A new state added to the
    // enumeration without an entry in the handler table fails here, as does a handler given to one
    // of those two.
    for (uint32_t s = 0; s < UPC_STATE_COUNT; ++s) {
        const bool none = s == UPC_STATE_UNUSED || s == UPC_STATE_ALLOCATED;
        EXPECT_EQ(UpcStateHandlerTable[s] == nullptr, none) << Upc_StateName(s);
    }
}

}  // namespace
}  // namespace upctest

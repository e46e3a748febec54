// Control requests and transfers on endpoint IODevices, as the printer
// driver and the USB monitor make them: completions, transfer status words,
// the stale completion of a request without data stage, bulk and interrupt
// data with a device that is not ready, stalls, an unplug in the middle of a
// transfer, and descriptor bytes that do not hold what they should.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>

#include "platform/usb/UsbHostProtocol.h"
#include "tests/support/CaseName.h"
#include "tests/usb/UsbFixture.h"

namespace {

using namespace usbtest;
using sim::usb::EndpointInfo;
using sim::usb::EndpointType;
using sim::usb::InterfaceInfo;

std::vector<uint8_t> pattern(size_t n, uint8_t start = 1) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

Error control(IODevice device, const std::vector<uint8_t>& setup) {
    return USBControlRequest(device, setup.data());
}

// A test device in port 1 (address 1) with a driver that follows every
// device, its three endpoints opened and a page of memory for the data.
class UsbTransfers : public UsbFixture {
protected:
    void SetUp() override { start(std::make_shared<TestFunction>()); }

    void start(std::shared_ptr<TestFunction> function) {
        driver = registerDriver(kAnyDevice);
        device = std::move(function);
        ASSERT_EQ(plug(device), 1);
        ASSERT_EQ(takeEvents(driver).size(), 3u);
        out = open(1, 0x01);
        in = open(1, 0x82);
        keys = open(1, 0x83);
        p = page();
        write(p, std::vector<uint8_t>(4096, 0xEE));
    }

    std::shared_ptr<TestFunction> device;
    Driver driver;
    Endpoint out, in, keys;
    Page p;
};

// A request without data stage completes as a transfer of 0 bytes with no
// data address; the host answers the standard ones, the device the others.
TEST_F(UsbTransfers, RequestsWithoutDataStageCompleteAsEmptyTransfers) {
    ASSERT_EQ(USBSetConfiguration(out.device, 1), Success);
    USBTransferStatus s = complete(out);
    EXPECT_EQ(s.Endpoint, 0x01u);
    EXPECT_EQ(s.Transferred, 0u);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBTransferComplete));
    EXPECT_EQ(s.Kind, 0u);
    EXPECT_EQ(s.Data, 0u);

    // GET_CONFIGURATION reads the value back through its data stage.
    auto configuration = [&] {
        EXPECT_EQ(USBGetConfiguration(in.device), Success);
        EXPECT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 1), Success);
        USBTransferStatus r = complete(in);
        EXPECT_EQ(r.Transferred, 1u);
        EXPECT_EQ(r.Kind, 0u);
        EXPECT_EQ(r.Data, static_cast<uint32_t>(p.first));
        return read(p, 1)[0];
    };
    EXPECT_EQ(configuration(), 1);

    struct Row {
        const char* what;
        std::vector<uint8_t> setup;
        uint32_t status;
    };
    const Row rows[] = {
        {"a configuration it does not offer", setupPacket(0x00, 9, 2, 0, 0), USBStall},
        {"unconfigure", setupPacket(0x00, 9, 0, 0, 0), USBTransferComplete},
        {"a value beyond a byte", setupPacket(0x00, 9, 0x101, 0, 0), USBStall},
        {"SET_ADDRESS", setupPacket(0x00, 5, 9, 0, 0), USBStall},
        {"SET_CONFIGURATION to an interface", setupPacket(0x01, 9, 1, 0, 0), USBStall},
        {"a reserved request type", setupPacket(0x60, 1, 0, 0, 0), USBStall},
        {"the printer's soft reset", setupPacket(0x21, 2, 0, 0, 0), USBTransferComplete},
        {"the mass-storage reset", setupPacket(0x21, 0xFF, 0, 0, 0), USBTransferComplete},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(control(out.device, r.setup), Success);
        USBTransferStatus c = complete(out);
        EXPECT_EQ(c.Status, r.status) << USBStatusName(c.Status);
        EXPECT_EQ(c.Transferred, 0u);
        EXPECT_EQ(c.Data, 0u);
    }
    EXPECT_EQ(configuration(), 0);
    std::vector<sim::usb::Setup> seen;
    onTarget([&] { seen = device->setups; });
    ASSERT_EQ(seen.size(), 2u);  // the class requests only
    EXPECT_EQ(seen[0].request, 2);
    EXPECT_EQ(seen[1].request, 0xFF);

    // A device that stalls the class request; one that is busy answers later.
    onTarget([&] { device->stallClass = true; });
    ASSERT_EQ(control(out.device, setupPacket(0x21, 2, 0, 0, 0)), Success);
    EXPECT_EQ(complete(out).Status, static_cast<uint32_t>(USBStall));
    onTarget([&] {
        device->stallClass = false;
        device->busyControl = true;
    });
    ASSERT_EQ(control(out.device, setupPacket(0x21, 2, 0, 0, 0)), Success);
    ASSERT_EQ(AsynchronousReceive(out.activity, out.device, nullptr), Success);
    EXPECT_EQ(check(out), WaitingForAReply);
    // Busy: another request waits its turn.
    EXPECT_EQ(control(out.device, setupPacket(0x21, 2, 0, 0, 0)), TooManyOutstandingRequests);
    onTarget([&] { device->release(0); });
    EXPECT_EQ(wait(out).Status, static_cast<uint32_t>(USBTransferComplete));
}

// The setup packet itself is checked; the status kinds are the endpoint's.
TEST_F(UsbTransfers, MalformedRequestsAreRefused) {
    const uint8_t seven[7] = {0x80, 6, 0, 1, 0, 0, 18};
    EXPECT_EQ(WriteIODeviceStatus(out.device, usbproto::UsbEndpointSetup, seven, sizeof seven), ArgumentError);
    const auto setup = setupPacket(0x80, 6, 0x100, 0, 18);
    EXPECT_EQ(WriteIODeviceStatus(out.device, 5, setup.data(), 8), IllegalStatusBuffer);
    EXPECT_EQ(USBControlRequest(out.device, nullptr), NullArgument);
    uint8_t name[32] = {};
    ASSERT_EQ(ReadIODeviceStatus(out.device, 0, name, sizeof name), Success);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "USBEndpoint");
    EXPECT_EQ(ReadIODeviceStatus(out.device, 9, name, sizeof name), IllegalStatusBuffer);
    Value v = 0;
    EXPECT_EQ(ReadIODeviceRegister(out.device, 0, &v), IllegalRegisterNumber);
    // Transfers are at device address 0, in the endpoint's direction.
    EXPECT_EQ(WriteSubBlockToIODevice(out.device, 4, p.region, p.first, 8), IllegalAddress);
    EXPECT_EQ(ReadSubBlockFromIODevice(out.device, 0, p.region, p.first, 8), ArgumentError);
    EXPECT_EQ(WriteSubBlockToIODevice(in.device, 0, p.region, p.first, 8), ArgumentError);
    // A data stage in the other direction than its request's is refused; the request waits on.
    ASSERT_EQ(USBGetDescriptor(out.device, 1, 0, 18), Success);
    EXPECT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 18), ArgumentError);
    ASSERT_EQ(ReadSubBlockFromIODevice(out.device, 0, p.region, p.first, 18), Success);
    EXPECT_EQ(complete(out).Transferred, 18u);
    // The status read gives what fits.
    uint32_t words[2] = {};
    ASSERT_EQ(ReadIODeviceStatus(out.device, USBTransferStatusKind, words, sizeof words), Success);
    EXPECT_EQ(words[0], 0x01u);
    EXPECT_EQ(words[1], 18u);
}

// ---------------------------------------------------------------- data stages

struct StageCase {
    std::string name;
    std::vector<uint8_t> setup;
    std::vector<uint8_t> deviceAnswer;  // the class answer of the device
    Value buffer;                       // the sub-block's length
    std::vector<uint8_t> expected;      // what lands in memory
};

std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t n) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

const std::vector<uint8_t> kDevice = deviceDescriptor(0x1234, 0x5678);
const std::vector<uint8_t> kConfiguration = configurationBlock(printerAndKeyboard());

const StageCase kStageCases[] = {
    {"device descriptor", setupPacket(0x80, 6, 0x100, 0, 18), {}, 64, kDevice},
    {"first 8 bytes of the device descriptor", setupPacket(0x80, 6, 0x100, 0, 8), {}, 64, head(kDevice, 8)},
    {"configuration descriptor alone", setupPacket(0x80, 6, 0x200, 0, 9), {}, 64, head(kConfiguration, 9)},
    {"whole configuration block", setupPacket(0x80, 6, 0x200, 0, 255), {}, 255, kConfiguration},
    {"configuration block cut to the buffer", setupPacket(0x80, 6, 0x200, 0, 255), {}, 12, head(kConfiguration, 12)},
    {"device ID shorter than asked", setupPacket(0xA1, 0, 1, 0, 1024), pattern(30), 1024, pattern(30)},
    {"device ID longer than asked", setupPacket(0xA1, 0, 1, 0, 1024), pattern(2000), 4000, head(pattern(2000), 1024)},
    {"port status", setupPacket(0xA1, 1, 0, 0, 1), {0x18, 0x99}, 1, {0x18}},
    {"class descriptor of an interface", setupPacket(0x81, 6, 0x2200, 0, 64), pattern(40), 64, pattern(40)},
};

class UsbDataStages : public UsbTransfers, public ::testing::WithParamInterface<StageCase> {};

INSTANTIATE_TEST_SUITE_P(In, UsbDataStages, ::testing::ValuesIn(kStageCases), testsupport::CaseName{});

// The sub-block read after the request moves the answer, cut to wLength and
// to the buffer, and completes the request with its length and address;
// nothing beyond it is written.
TEST_P(UsbDataStages, TheReadAfterTheRequestMovesTheAnswer) {
    const StageCase& c = GetParam();
    onTarget([&] { device->classAnswer = c.deviceAnswer; });
    ASSERT_EQ(control(out.device, c.setup), Success);
    ASSERT_EQ(ReadSubBlockFromIODevice(out.device, 0, p.region, p.first + 16, c.buffer), Success);
    USBTransferStatus s = complete(out);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBTransferComplete));
    EXPECT_EQ(s.Transferred, c.expected.size());
    EXPECT_EQ(s.Kind, 0u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first + 16));
    std::vector<uint8_t> memory = read(p, 4096);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 16, memory.begin() + 16 + static_cast<long>(c.expected.size())),
              c.expected);
    EXPECT_EQ(memory[15], 0xEE);
    EXPECT_EQ(memory[16 + c.expected.size()], 0xEE);
}

// An OUT data stage (the keyboard's LED report) goes to the device with the
// request, cut to wLength.
TEST_F(UsbTransfers, TheWriteAfterAnOutRequestCarriesItsData) {
    write(p, {0x02, 0x55, 0x66});
    ASSERT_EQ(control(keys.device, setupPacket(0x21, 9, 0x200, 0, 1)), Success);
    ASSERT_EQ(WriteSubBlockToIODevice(keys.device, 0, p.region, p.first, 3), Success);
    USBTransferStatus s = complete(keys);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBTransferComplete));
    EXPECT_EQ(s.Transferred, 1u);
    EXPECT_EQ(s.Kind, 0u);
    EXPECT_EQ(s.Endpoint, 0x83u);
    std::vector<uint8_t> data;
    onTarget([&] { data = device->lastControlData; });
    EXPECT_EQ(data, std::vector<uint8_t>{0x02});
}

// A completion of a request without data stage that nobody received is
// dropped when the next transfer starts, so the next receive gets that
// transfer's completion; one transfer at a time.
TEST_F(UsbTransfers, AStaleEmptyCompletionIsDroppedByTheNextTransfer) {
    ASSERT_EQ(USBSetConfiguration(out.device, 1), Success);                     // its completion is never received
    ASSERT_EQ(control(out.device, setupPacket(0x21, 0xFF, 0, 0, 0)), Success);  // nor this one
    ASSERT_EQ(USBGetDescriptor(out.device, 1, 0, 18), Success);
    ASSERT_EQ(ReadSubBlockFromIODevice(out.device, 0, p.region, p.first, 18), Success);
    USBTransferStatus s = complete(out);
    EXPECT_EQ(s.Transferred, 18u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first));
    ASSERT_EQ(AsynchronousReceive(out.activity, out.device, nullptr), Success);
    EXPECT_EQ(check(out), WaitingForAReply);  // nothing left over
    ASSERT_EQ(ResetActivity(out.activity), Success);

    // A bulk transfer after an empty completion: the same.
    ASSERT_EQ(control(in.device, setupPacket(0x02, 1, 0, 0x82, 0)), Success);
    onTarget([&] { device->give(0x82, {7, 7}); });
    ASSERT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 64), Success);
    EXPECT_EQ(complete(in).Transferred, 2u);

    // While a transfer runs, neither another transfer nor a request is taken.
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 1000), Success);
    EXPECT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 10), TooManyOutstandingRequests);
    EXPECT_EQ(USBSetConfiguration(out.device, 1), TooManyOutstandingRequests);
    EXPECT_EQ(complete(out).Transferred, 1000u);
    // A completion not yet received is no transfer in progress.
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 10), Success);
    ASSERT_EQ(complete(out).Transferred, 10u);
}

// ---------------------------------------------------------------- bulk and interrupt

TEST_F(UsbTransfers, BulkOutGivesTheDeviceWhatItTakes) {
    const std::vector<uint8_t> job = pattern(1000);
    write(p, job);
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 1000), Success);
    USBTransferStatus s = complete(out);
    EXPECT_EQ(s.Endpoint, 0x01u);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBTransferComplete));
    EXPECT_EQ(s.Transferred, 1000u);
    EXPECT_EQ(s.Kind, 1u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first));
    std::vector<uint8_t> received;
    onTarget([&] {
        received = device->received;
        device->takeAtMost = 300;
    });
    EXPECT_EQ(received, job);

    // A device that takes part of it says so.
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 1000), Success);
    EXPECT_EQ(complete(out).Transferred, 300u);
    // A zero-length transfer.
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 0), Success);
    s = complete(out);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBTransferComplete));
    EXPECT_EQ(s.Transferred, 0u);

    // A busy device: the transfer waits until the device is ready.
    onTarget([&] { device->busyOut = true; });
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 64), Success);
    ASSERT_EQ(AsynchronousReceive(out.activity, out.device, nullptr), Success);
    EXPECT_EQ(check(out), WaitingForAReply);
    onTarget([&] { device->release(0x01); });
    EXPECT_EQ(wait(out).Transferred, 64u);
}

// An IN endpoint of a device that announces no data (a keyboard, a USB key)
// completes only a transfer that was started on it: data the device has wait
// for the read, and a read waits for the device's data.
TEST_F(UsbTransfers, BulkAndInterruptInCompleteOnlyAStartedTransfer) {
    ASSERT_EQ(AsynchronousReceive(in.activity, in.device, nullptr), Success);
    onTarget([&] { device->give(0x82, pattern(5, 0x40)); });
    EXPECT_EQ(check(in), WaitingForAReply);
    ASSERT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 64), Success);
    USBTransferStatus s = wait(in);
    EXPECT_EQ(s.Transferred, 5u);
    EXPECT_EQ(s.Kind, 1u);
    EXPECT_EQ(s.Endpoint, 0x82u);
    EXPECT_EQ(read(p, 6), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0xEE}));

    // Nothing to give yet: the read waits; the device's data completes it.
    ASSERT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 64), Success);
    ASSERT_EQ(AsynchronousReceive(in.activity, in.device, nullptr), Success);
    EXPECT_EQ(check(in), WaitingForAReply);
    onTarget([&] { device->give(0x82, pattern(100, 0x10)); });
    s = wait(in);
    EXPECT_EQ(s.Transferred, 64u);  // cut to the buffer
    EXPECT_EQ(read(p, 65).back(), 0xEE);

    // The keyboard's interrupt endpoint.
    onTarget([&] { device->give(0x83, {0, 0, 4, 0, 0, 0, 0, 0}); });
    ASSERT_EQ(ReadSubBlockFromIODevice(keys.device, 0, p.region, p.first + 100, 8), Success);
    s = complete(keys);
    EXPECT_EQ(s.Transferred, 8u);
    EXPECT_EQ(s.Kind, 2u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first + 100));
}

// ---------------------------------------------------------------- data available

// A device that announces its IN data (a printer with a status reply): with
// no transfer in progress on the endpoint, one receive completes with a
// notice (0 bytes, the endpoint's address as the data address); the data
// stays for the read the driver starts then.
class UsbNotices : public UsbTransfers {
protected:
    void SetUp() override {
        auto f = std::make_shared<TestFunction>();
        f->announceIn = true;
        start(f);
    }
    void expectNotice(Endpoint& e, uint32_t endpoint, uint32_t kind) {
        USBTransferStatus s = status(e);
        EXPECT_EQ(s.Endpoint, endpoint);
        EXPECT_EQ(s.Status, static_cast<uint32_t>(USBTransferComplete));
        EXPECT_EQ(s.Transferred, 0u);
        EXPECT_EQ(s.Kind, kind);
        EXPECT_EQ(s.Data, endpoint);
    }
    void expectNoCompletion(Endpoint& e) {
        ASSERT_EQ(AsynchronousReceive(e.activity, e.device, nullptr), Success);
        EXPECT_EQ(check(e), WaitingForAReply);
        ASSERT_EQ(ResetActivity(e.activity), Success);
    }
};

TEST_F(UsbNotices, DataOnAnIdleEndpointIsAnnouncedOnceAndTheReadTakesIt) {
    ASSERT_EQ(AsynchronousReceive(in.activity, in.device, nullptr), Success);
    onTarget([&] {
        device->give(0x82, pattern(5, 0x40));
        device->give(0x82, pattern(3, 0x60));  // announced already: no second notice
    });
    ASSERT_EQ(check(in), Success);
    expectNotice(in, 0x82, 1);
    expectNoCompletion(in);
    // The read takes the first piece; the device has more: a notice follows its status.
    ASSERT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 64), Success);
    USBTransferStatus s = complete(in);
    EXPECT_EQ(s.Transferred, 5u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first));
    complete(in);
    expectNotice(in, 0x82, 1);
    ASSERT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 64), Success);
    EXPECT_EQ(complete(in).Transferred, 3u);
    EXPECT_EQ(read(p, 3), pattern(3, 0x60));
    // Nothing left: nothing more.
    expectNoCompletion(in);
    // The interrupt endpoint the same way.
    onTarget([&] { device->give(0x83, {0, 0, 4, 0, 0, 0, 0, 0}); });
    complete(keys);
    expectNotice(keys, 0x83, 2);
}

TEST_F(UsbNotices, ANoticeNotYetReceivedIsDroppedByATransfer) {
    onTarget([&] { device->give(0x82, pattern(5, 0x40)); });  // no receive armed: the notice waits
    ASSERT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 64), Success);
    USBTransferStatus s = complete(in);  // the read's completion, not the notice
    EXPECT_EQ(s.Transferred, 5u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first));
    expectNoCompletion(in);
}

TEST_F(UsbNotices, NoNoticeWhileATransferIsInProgress) {
    // A read started first waits for the data and takes it: no notice besides.
    ASSERT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 64), Success);
    ASSERT_EQ(AsynchronousReceive(in.activity, in.device, nullptr), Success);
    EXPECT_EQ(check(in), WaitingForAReply);
    onTarget([&] { device->give(0x82, pattern(7, 0x10)); });
    USBTransferStatus s = wait(in);
    EXPECT_EQ(s.Transferred, 7u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first));
    expectNoCompletion(in);
    // Nor on an OUT endpoint, nor after the device has gone.
    onTarget([&] { device->release(0x01); });
    expectNoCompletion(out);
    ASSERT_EQ(AsynchronousReceive(in.activity, in.device, nullptr), Success);
    ASSERT_EQ(usb->unplug(1), 0);
    EXPECT_EQ(check(in), ObjectIsClosed);
}

// A stalled endpoint completes with USBStall and no data; CLEAR_FEATURE of
// its halt reaches the device, and the endpoint goes on.
TEST_F(UsbTransfers, AStallCompletesWithUSBStallAndClearingTheHaltReachesTheDevice) {
    onTarget([&] { device->stallOut = 1; });
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 512), Success);
    USBTransferStatus s = complete(out);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBStall));
    EXPECT_EQ(s.Transferred, 0u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first));

    ASSERT_EQ(control(out.device, setupPacket(0x02, 1, 0, 0x01, 0)), Success);
    EXPECT_EQ(complete(out).Status, static_cast<uint32_t>(USBTransferComplete));
    // Not an endpoint of the device, not the halt feature: stalls, and the device hears nothing.
    ASSERT_EQ(control(out.device, setupPacket(0x02, 1, 0, 0x05, 0)), Success);
    EXPECT_EQ(complete(out).Status, static_cast<uint32_t>(USBStall));
    ASSERT_EQ(control(out.device, setupPacket(0x02, 1, 1, 0x01, 0)), Success);
    EXPECT_EQ(complete(out).Status, static_cast<uint32_t>(USBStall));
    std::vector<uint8_t> halts;
    onTarget([&] { halts = device->halts; });
    EXPECT_EQ(halts, std::vector<uint8_t>{0x01});

    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 512), Success);
    s = complete(out);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBTransferComplete));
    EXPECT_EQ(s.Transferred, 512u);
}

// Unplugged in the middle: the transfers in progress complete with
// USBDeviceNotConnected, the driver gets a disconnect event per endpoint, and
// every later request on the endpoints fails with ObjectIsClosed (their last
// status stays readable).
TEST_F(UsbTransfers, UnplugDuringATransfer) {
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 4000), Success);
    ASSERT_EQ(AsynchronousReceive(out.activity, out.device, nullptr), Success);
    ASSERT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first + 2048, 64), Success);  // no data: waits
    ASSERT_EQ(AsynchronousReceive(keys.activity, keys.device, nullptr), Success);              // no transfer at all
    ASSERT_EQ(usb->unplug(1), 0);

    EXPECT_EQ(check(out), Success);
    USBTransferStatus s = status(out);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBDeviceNotConnected));
    EXPECT_EQ(s.Transferred, 0u);
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first));

    std::vector<USBEvent> events = takeEvents(driver);
    ASSERT_EQ(events.size(), 3u);
    const uint32_t endpoints[] = {0x01, 0x82, 0x83};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].Address, 1u);
        EXPECT_EQ(events[i].Endpoint, endpoints[i]);
        EXPECT_EQ(events[i].Event, static_cast<uint32_t>(USBDisconnectEvent));
    }

    // The receive that waited on an endpoint with no transfer ends.
    EXPECT_EQ(check(keys), ObjectIsClosed);
    s = complete(in);  // its completion waited for a receive
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBDeviceNotConnected));
    EXPECT_EQ(s.Data, static_cast<uint32_t>(p.first + 2048));
    EXPECT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 10), ObjectIsClosed);
    EXPECT_EQ(ReadSubBlockFromIODevice(in.device, 0, p.region, p.first, 10), ObjectIsClosed);
    EXPECT_EQ(USBSetConfiguration(out.device, 1), ObjectIsClosed);
    EXPECT_EQ(USBGetDescriptor(in.device, 1, 0, 18), ObjectIsClosed);
    ASSERT_EQ(AsynchronousReceive(out.activity, out.device, nullptr), Success);
    EXPECT_EQ(check(out), ObjectIsClosed);
    EXPECT_EQ(status(out).Status, static_cast<uint32_t>(USBDeviceNotConnected));
    IODevice gone = NullObject;
    EXPECT_EQ(RequestResource(&gone, "USBEndpoint.1.1", target.password().c_str()), ResourceNotAvailable);
    EXPECT_EQ(GetEndpointIODevice(1, 0x01, &gone), IllegalObjectNumber);
    EXPECT_EQ(CloseEndpointIODevice(out.device), Success);
    int detached = 0;
    onTarget([&] { detached = device->detachedCount; });
    EXPECT_EQ(detached, 1);

    // The next device gets the next address and works.
    auto next = std::make_shared<TestFunction>();
    ASSERT_EQ(plug(next), 1);
    EXPECT_EQ(usb->address(1), 2);
    EXPECT_EQ(takeEvents(driver).size(), 3u);
    Endpoint out2 = open(2, 0x01);
    ASSERT_EQ(WriteSubBlockToIODevice(out2.device, 0, p.region, p.first, 10), Success);
    EXPECT_EQ(complete(out2).Transferred, 10u);
}

// ---------------------------------------------------------------- a device that can go on at once

// A device that, asked for a transfer, says from inside that call that it can
// go on (FunctionPort::ready for that endpoint) and then answers Pending: the
// host asks it again, and the transfer completes.
struct ReadyInsideCase {
    std::string name;
    uint32_t endpoint;  // 0: a class request with an IN data stage
    uint32_t bytes;     // what the transfer moves
};

class UsbReadyInside : public UsbTransfers, public ::testing::WithParamInterface<ReadyInsideCase> {};

TEST_P(UsbReadyInside, IsAskedAgainAndTheTransferCompletes) {
    const ReadyInsideCase& c = GetParam();
    onTarget([&] {
        device->readyInside = 1;
        device->classAnswer = pattern(c.bytes);
        device->give(0x82, pattern(c.bytes));
    });
    // The class request goes through the OUT endpoint's IODevice.
    Endpoint& e = c.endpoint == 0x82 ? in : out;
    if (c.endpoint == 0) {
        ASSERT_EQ(control(e.device, setupPacket(0xA1, 0, 1, 0, 64)), Success);
    }
    if (c.endpoint == 0x01) {
        ASSERT_EQ(WriteSubBlockToIODevice(e.device, 0, p.region, p.first, c.bytes), Success);
    } else {
        ASSERT_EQ(ReadSubBlockFromIODevice(e.device, 0, p.region, p.first, 64), Success);
    }
    USBTransferStatus s = complete(e);
    EXPECT_EQ(s.Status, static_cast<uint32_t>(USBTransferComplete));
    EXPECT_EQ(s.Transferred, c.bytes);
    int calls = 0;
    onTarget([&] { calls = device->calls; });
    EXPECT_EQ(calls, 2);
}

INSTANTIATE_TEST_SUITE_P(Transfers, UsbReadyInside,
                         ::testing::Values(ReadyInsideCase{"bulk OUT", 0x01, 10}, ReadyInsideCase{"bulk IN", 0x82, 12},
                                           ReadyInsideCase{"class request", 0, 9}),
                         testsupport::CaseName{});

// Told many times that it can go on, before and after it answered: one completion.
TEST_F(UsbTransfers, ReadyManyTimesCompletesOnce) {
    onTarget([&] { device->busyOut = true; });
    ASSERT_EQ(WriteSubBlockToIODevice(out.device, 0, p.region, p.first, 10), Success);
    ASSERT_EQ(AsynchronousReceive(out.activity, out.device, nullptr), Success);
    onTarget([&] {
        device->busyOut = false;
        for (int i = 0; i < 5; ++i) device->release(0x01);
    });
    EXPECT_EQ(wait(out).Transferred, 10u);
    onTarget([&] {
        for (int i = 0; i < 5; ++i) device->release(0x01);
    });
    ASSERT_EQ(AsynchronousReceive(out.activity, out.device, nullptr), Success);
    EXPECT_EQ(check(out), WaitingForAReply) << "a second completion";
    ASSERT_EQ(ResetActivity(out.activity), Success);
    std::vector<size_t> lengths;
    onTarget([&] { lengths = device->outLengths; });
    EXPECT_EQ(lengths, std::vector<size_t>{10});
}

// ---------------------------------------------------------------- what devices announce

// Descriptor bytes that are too short, too long or garbage: GET_DESCRIPTOR
// hands over what the device has, cut to wLength; SET_CONFIGURATION reads a
// configuration block only as far as it goes.
struct DescriptorCase {
    std::string name;
    std::vector<uint8_t> device;
    std::vector<uint8_t> configuration;
    std::vector<uint8_t> setup;
    uint32_t status;
    size_t transferred;  // GET_DESCRIPTOR: the bytes that come (from the device's own)
};

std::vector<uint8_t> configurationHeader(uint8_t length, uint8_t type, uint8_t value) {
    return {length, type, 9, 0, 1, value, 0, 0x80, 50};
}

const DescriptorCase kDescriptorCases[] = {
    {"device descriptor shorter than asked",
     {18, 1, 0, 2, 0},
     {},
     setupPacket(0x80, 6, 0x100, 0, 18),
     USBTransferComplete,
     5},
    {"device descriptor longer than asked",
     pattern(300),
     {},
     setupPacket(0x80, 6, 0x100, 0, 18),
     USBTransferComplete,
     18},
    {"no device descriptor at all", {}, {}, setupPacket(0x80, 6, 0x100, 0, 18), USBTransferComplete, 0},
    {"garbage configuration longer than asked",
     {},
     pattern(600),
     setupPacket(0x80, 6, 0x200, 0, 255),
     USBTransferComplete,
     255},
    {"configuration asked longer than it is",
     {},
     pattern(20),
     setupPacket(0x80, 6, 0x200, 0, 1000),
     USBTransferComplete,
     20},
    {"a string descriptor", {}, {}, setupPacket(0x80, 6, 0x301, 0x409, 255), USBStall, 0},
    {"a second configuration", {}, pattern(20), setupPacket(0x80, 6, 0x201, 0, 255), USBStall, 0},
    {"set configuration of an empty block", {}, {}, setupPacket(0x00, 9, 1, 0, 0), USBStall, 0},
    {"set configuration of a block shorter than a descriptor",
     {},
     {9, 2, 9, 0, 1, 1},
     setupPacket(0x00, 9, 1, 0, 0),
     USBStall,
     0},
    {"set configuration of a descriptor longer than its block",
     {},
     configurationHeader(200, 2, 1),
     setupPacket(0x00, 9, 1, 0, 0),
     USBStall,
     0},
    {"set configuration of a descriptor with a length below 9",
     {},
     configurationHeader(3, 2, 1),
     setupPacket(0x00, 9, 1, 0, 0),
     USBStall,
     0},
    {"set configuration of a block that is no configuration",
     {},
     configurationHeader(9, 4, 1),
     setupPacket(0x00, 9, 1, 0, 0),
     USBStall,
     0},
    {"set configuration of a sound descriptor with garbage after it",
     {},
     configurationHeader(9, 2, 1),
     setupPacket(0x00, 9, 1, 0, 0),
     USBTransferComplete,
     0},
    {"set configuration of a value the block does not give",
     {},
     configurationHeader(9, 2, 1),
     setupPacket(0x00, 9, 2, 0, 0),
     USBStall,
     0},
};

class UsbDescriptors : public UsbTransfers, public ::testing::WithParamInterface<DescriptorCase> {
protected:
    void SetUp() override {
        auto f = std::make_shared<TestFunction>();
        f->device = GetParam().device;
        f->configuration = GetParam().configuration;
        start(f);
    }
};

INSTANTIATE_TEST_SUITE_P(Malformed, UsbDescriptors, ::testing::ValuesIn(kDescriptorCases), testsupport::CaseName{});

TEST_P(UsbDescriptors, TheHostHandsOverOnlyWhatIsThere) {
    const DescriptorCase& c = GetParam();
    ASSERT_EQ(control(out.device, c.setup), Success);
    const uint16_t wLength = static_cast<uint16_t>(c.setup[6] | c.setup[7] << 8);
    if (wLength > 0) {
        ASSERT_EQ(ReadSubBlockFromIODevice(out.device, 0, p.region, p.first, 4096), Success);
    }
    USBTransferStatus s = complete(out);
    EXPECT_EQ(s.Status, c.status) << USBStatusName(s.Status);
    EXPECT_EQ(s.Transferred, c.transferred);
    if (c.transferred > 0) {
        const std::vector<uint8_t>& source = (c.setup[3] == 1) ? c.device : c.configuration;
        EXPECT_EQ(read(p, c.transferred), head(source, c.transferred));
        EXPECT_EQ(read(p, c.transferred + 1).back(), 0xEE);
    }
}

// What a device announces is bounded too: endpoint numbers 0, reserved
// address bits, control endpoints, endpoints listed twice and alternates
// other than 0 get no IODevice and no event.
class UsbAnnouncements : public UsbFixture {};

TEST_F(UsbAnnouncements, OnlySoundEndpointsOfAlternateZeroAreAnnounced) {
    InterfaceInfo main;
    main.number = 0;
    main.interfaceClass = 7;
    main.subClass = 1;
    main.protocol = 2;
    main.endpoints = {EndpointInfo{0x00, EndpointType::Bulk, 64}, EndpointInfo{0x80, EndpointType::Bulk, 64},
                      EndpointInfo{0x31, EndpointType::Bulk, 64}, EndpointInfo{0x02, EndpointType::Bulk, 64},
                      EndpointInfo{0x02, EndpointType::Bulk, 64}, EndpointInfo{0x04, EndpointType::Control, 64},
                      EndpointInfo{0x81, EndpointType::Bulk, 64}};
    InterfaceInfo alternate = main;
    alternate.alternate = 1;
    alternate.endpoints = {EndpointInfo{0x85, EndpointType::Bulk, 64}};
    InterfaceInfo empty;
    empty.number = 1;
    empty.interfaceClass = 7;
    empty.subClass = 1;
    Driver d = registerDriver(kAnyDevice);
    ASSERT_EQ(plug(std::make_shared<TestFunction>(std::vector<InterfaceInfo>{main, alternate, empty})), 1);
    std::vector<USBEvent> events = takeEvents(d);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Endpoint, 0x02u);
    EXPECT_EQ(events[1].Endpoint, 0x81u);
    IODevice dev = NullObject;
    for (uint32_t ep : {0x00u, 0x80u, 0x31u, 0x04u, 0x85u}) {
        EXPECT_EQ(GetEndpointIODevice(1, ep, &dev), IllegalObjectNumber) << ep;
    }
    EXPECT_EQ(GetEndpointIODevice(1, 0x02, &dev), Success);
}

}  // namespace

// The printer chain after a client went without Close: the USB printer
// driver program MoxUsbPrinter_as with a simulated ZPL printer on the
// simulated USB host, a first client that takes both connections, opens and
// closes its ends instead of giving them back, and then the main
// application's printer management interface (in this process), which must
// still get the connections, hear of the printer and print on it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/oxf/OMActivityHandler.h"
#include "screens/PrinterManagementInterface.h"
#include "sim/usb/Printers.h"
#include "sim/usb/UsbHost.h"
#include "tests/support/SimTarget.h"
#include "usb_printer/UpcProtocol.h"

namespace usbsystem {
namespace {

struct PrinterEvent {
    uint32_t printer;
    uint32_t code;
};
std::vector<PrinterEvent> g_events;
void remember(uint32_t printer, uint32_t code) {
    g_events.push_back({printer, code});
}

class PrinterChain : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        target = std::make_unique<testsupport::SimTarget>();
        usb = sim::usb::UsbHost::install(target->server(), target->root());
        ASSERT_GT(target->spawn("upc", "MoxUsbPrinter_as"), 0);
        std::string error;
        const int port = usb->plug({"printer-zpl"}, &error);
        ASSERT_GT(port, 0) << error;
        printer = std::dynamic_pointer_cast<sim::usb::PrinterFunction>(usb->device(port));
        ASSERT_NE(printer, nullptr);
    }
    void TearDown() override {
        if (Pmi_IsOpen()) PMI_Close();
        const std::string out = target->server().programOutput();
        EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
        printer.reset();
        usb.reset();
        target.reset();
    }

    // Waits in virtual time (1 ms steps) until `done` holds.
    static bool runUntil(const std::function<bool()>& done, int maxMs) {
        for (int waited = 0; !done() && waited < maxMs; ++waited) SleepMilliseconds(1);
        return done();
    }

    // A client that opens and then closes both of its ends instead of Close
    // and giving them back.
    void clientGoesWithoutClose() {
        const std::string& pw = target->password();
        Connection events = NullObject, rpcs = NullObject;
        // Each try that succeeds takes the end: it is asked for until it came.
        bool got = false;
        ASSERT_TRUE(runUntil(
            [&] { return got = got || RequestResource(&rpcs, UpcRpcConnectionName, pw.c_str()) == Success; }, 5000))
            << target->server().programOutput();
        ASSERT_EQ(RequestResource(&events, UpcEventConnectionName, pw.c_str()), Success);
        uint32_t open[2] = {UPC_RPC_OPEN, 0};
        uint32_t reply[4] = {};
        Buffer buffers[2] = {{DataBuffer | RequestBuffer, reinterpret_cast<Address>(open), sizeof open, 0},
                             {DataBuffer | LastBuffer, reinterpret_cast<Address>(reply), sizeof reply, 0}};
        ASSERT_EQ(SynchronousSend(rpcs, buffers), Success);
        ASSERT_EQ(reply[0], static_cast<uint32_t>(Success));
        ASSERT_EQ(CloseConnection(rpcs), Success);
        ASSERT_EQ(CloseConnection(events), Success);
    }

    // Serves this task's activities (the interface's events) as a framework
    // thread's loop does, until `done` holds or `maxMs` passed.
    bool serveUntil(const std::function<bool()>& done, int maxMs) {
        for (int waited = 0; !done() && waited < maxMs; waited += 10) {
            Activity activity = 0;
            Address id = 0;
            Error status = Success;
            const Time limit = TimeFromMilliseconds(10);
            if (TimedWaitForActivity(&activity, &id, &status, &limit) != Success) continue;
            OMActivityHandler* record = OMActivityHandler::find(id);
            if (record == nullptr) continue;
            Buffer* buffers = nullptr;
            const Object next = record->handler(record->argument, activity, status, &buffers);
            if (next != 0) AsynchronousReceive(activity, next, buffers);
        }
        return done();
    }
    static bool heard(uint32_t code) {
        for (const auto& e : g_events)
            if (e.printer == 1 && e.code == code) return true;
        return false;
    }

    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::usb::UsbHost> usb;
    std::shared_ptr<sim::usb::PrinterFunction> printer;
};

TEST_F(PrinterChain, TheMainApplicationPrintsAfterAClientWentWithoutClose) {
    clientGoesWithoutClose();
    // The main application's interface tries again, as its printer controller does.
    ::testing::internal::CaptureStdout();
    bool opened = false;
    runUntil([&] { return opened = opened || PMI_Open(&remember) == 0; }, 3000);
    const std::string said = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << said << target->server().programOutput();
    // The printer is announced, also when the Open comes while the driver
    // still refreshes its port status for the client before, and ready to print.
    ASSERT_TRUE(serveUntil([] { return heard(UPC_EVENT_CONNECTED) && heard(UPC_EVENT_READY); }, 3000))
        << target->server().programOutput();
    const std::string job = "^XA^FO50,50^A0N,40,40^FDafter the client went^FS^XZ";
    Error sent = ObjectIsInUse;
    runUntil(
        [&] {
            if (sent == ObjectIsInUse)
                sent = PMI_Send(1, reinterpret_cast<const uint8_t*>(job.data()), static_cast<uint32_t>(job.size()));
            return sent != ObjectIsInUse;
        },
        2000);
    ASSERT_EQ(sent, Success) << target->server().programOutput();
    std::vector<std::vector<uint8_t>> jobs;
    EXPECT_TRUE(runUntil(
        [&] {
            target->server().call([&] { jobs = printer->jobs(); });
            return !jobs.empty();
        },
        3000));
    EXPECT_EQ(jobs, (std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(job.begin(), job.end())}));
}

}  // namespace
}  // namespace usbsystem

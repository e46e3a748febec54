// A barcode scanner's code from the device to the window on screen through
// every real part between them: the simulated scanner (sim/usb, typing each
// code and Enter on a US layout) on the simulated USB host, the USB monitor
// program MoxUsbMonitor in its own address space turning the scanner's
// reports into key words on "KeyData", and in this process the main
// application's barcode reader, which assembles the words into texts and
// posts each one to the current window of the screen. All in virtual time.
//
// The reader reads the keys on the UK layout. Letters, digits, space and the
// marks - = [ ] \ ; ' ` , . / _ + { } | : < > ? ! $ % ^ & * ( ) are typed by a
// US scanner with the keys the UK layout gives them on; @ # " ~ are not
// (a US @ is the UK layout's ", and so on), and the table shows what they become.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/usb/Keyboard.h"
#include "sim/usb/UsbHost.h"
#include "tests/barcode/BarcodeFixture.h"
#include "tests/support/CaseName.h"

namespace usbsystem {
namespace {

using bartest::Driver;
using bartest::Scans;

constexpr const char* kMonitorName = "mon";

// The key words of a code as the scanner types it: a press and a release
// per character, Shift pressed and released around each shifted one, and
// Enter's two.
int wordsOf(const std::string& code) {
    int words = 2;
    for (char c : code) {
        const auto stroke = sim::usb::usKeyFor(c);
        EXPECT_TRUE(stroke.has_value()) << "a US scanner cannot type '" << c << "'";
        words += stroke && stroke->modifiers != 0 ? 4 : 2;
    }
    return words;
}

class ScannerChain : public bartest::BarcodeTest {
protected:
    void SetUp() override {
        BarcodeTest::SetUp();
        if (HasFatalFailure()) return;
        usb = sim::usb::UsbHost::install(target->server(), target->root());
        // The programs of the instrument start side by side: the reader's
        // start does not wait for the monitor to be up.
        ASSERT_GT(target->spawn(kMonitorName, "MoxUsbMonitor"), 0);
        driver()->setItsMoxUiScreen(screen);
        ASSERT_TRUE(driver()->gen(new EvStart()));
        ASSERT_TRUE(reaches(Driver::Ready, (Driver::kConnectRetries + 1) * Driver::kConnectRetryMs))
            << "state " << driver()->getState() << "\n"
            << target->server().programOutput();
        startScanning();
    }

    void TearDown() override {
        if (target) {
            const std::string out = target->server().programOutput();
            EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
            EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
        }
        usb.reset();
        BarcodeTest::TearDown();
    }

    // `moxsim usb plug scanner`: the port.
    int plugScanner() {
        std::string error;
        const int port = usb->plug({"scanner"}, &error);
        EXPECT_GT(port, 0) << error;
        return port;
    }
    // `moxsim usb scan PORT CODE`: the scanner types the code and Enter.
    void scan(int port, const std::string& code) {
        const auto answer = usb->command({"scan", std::to_string(port), code});
        EXPECT_EQ(answer.status, 0) << answer.text;
    }
    // Hands the kit's queue to the windows until `n` scans have come, or
    // `maxMs` of target time have passed: the scans the window got.
    Scans scansWithin(size_t n, int maxMs = 5000) {
        Scans got;
        for (int waited = 0; got.size() < n && waited <= maxMs; waited += 10) {
            SleepMilliseconds(10);
            pm->DispatchPending();
            for (auto& s : probe->take()) got.push_back(s);
        }
        return got;
    }
    // The monitor's output lines that are exactly `line`.
    int monitorLines(const std::string& line) {
        const std::string prefixed = std::string("[") + kMonitorName + "] " + line;
        std::istringstream in(target->server().programOutput());
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l == prefixed ? 1 : 0;
        return n;
    }
    bool waitFor(const std::function<bool()>& done, int maxMs = 2000) {
        for (int waited = 0; !done() && waited < maxMs; ++waited) SleepMilliseconds(1);
        return done();
    }

    std::shared_ptr<sim::usb::UsbHost> usb;
};

struct CodeCase {
    const char* name;
    std::string code;  // what the scanner reads
    std::string text;  // what the window gets (UTF-8)
};

class Codes : public ScannerChain, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(Codes, ReachTheCurrentWindowAsOneMessage) {
    const CodeCase& c = GetParam();
    scan(plugScanner(), c.code);
    EXPECT_EQ(scansWithin(1), (Scans{{c.text, wordsOf(c.code)}}));
    EXPECT_EQ(after(2 * Driver::kPollMs), Scans{}) << "one message per scan";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Codes,
    ::testing::Values(CodeCase{"letters", "AbCdEfGhIjKlMnOpQrStUvWxYz", "AbCdEfGhIjKlMnOpQrStUvWxYz"},
                      CodeCase{"digits", "0123456789", "0123456789"},
                      CodeCase{"asset number", "MOX-2026/0042", "MOX-2026/0042"},
                      CodeCase{"marks typed alike", "-=[]\\;',./`", "-=[]\\;',./`"},
                      CodeCase{"shifted marks typed alike", "_+{}|:<>?!$%^&*()", "_+{}|:<>?!$%^&*()"},
                      CodeCase{"spaces", "A 1 b", "A 1 b"},
                      // Shift 2, Shift 3, Shift ' and Shift ` of a US keyboard: on the
                      // UK layout the quote, the pound sign, the at sign and the not sign.
                      CodeCase{"US marks read on the UK layout", "@#\"~", "\"\xC2\xA3@\xC2\xAC"}),
    testsupport::CaseName());

TEST_F(ScannerChain, TwoScansInARowGiveTwoMessagesInTheirOrder) {
    const int port = plugScanner();
    scan(port, "FIRST-1");
    scan(port, "second.2");
    const Scans scans = scansWithin(2);
    EXPECT_EQ(scans, (Scans{{"FIRST-1", wordsOf("FIRST-1")}, {"second.2", wordsOf("second.2")}}));
    if (scans.size() == 2) {
        EXPECT_NE(scans[0].buffer, scans[1].buffer) << "each text has its own buffer";
    }
    EXPECT_EQ(after(2 * Driver::kPollMs), Scans{});
}

TEST_F(ScannerChain, AScannerUnpluggedAndPluggedAgainIsReadAgain) {
    const int port = plugScanner();
    ASSERT_TRUE(waitFor([&] { return monitorLines("Connected") == 1; }));
    scan(port, "before");
    EXPECT_EQ(scansWithin(1), (Scans{{"before", wordsOf("before")}}));
    const std::shared_ptr<sim::usb::Function> scanner = usb->device(port);
    ASSERT_EQ(usb->unplug(port), 0);
    EXPECT_TRUE(waitFor([&] { return monitorLines("Disconnected") == 1; }));
    EXPECT_EQ(after(2 * Driver::kPollMs), Scans{});
    std::string error;
    const int again = usb->plug(scanner, &error);
    ASSERT_GT(again, 0) << error;
    EXPECT_TRUE(waitFor([&] { return monitorLines("Connected") == 2; }));
    scan(again, "after");
    EXPECT_EQ(scansWithin(1), (Scans{{"after", wordsOf("after")}}));
    EXPECT_EQ(driver()->getState(), Driver::Scanning);
}

// A scanner's endpoint that stalls (halting until the host clears it) or a
// poll that fails on the bus, given as `moxsim usb stall|error PORT` gives it.
struct FaultCase {
    const char* name;
    std::string verb;
    std::string line;  // the monitor's
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ScannerFault : public ScannerChain, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ScannerFault, TheNextScanStillReachesTheWindow) {
    const FaultCase& c = GetParam();
    const int port = plugScanner();
    scan(port, "before");
    EXPECT_EQ(scansWithin(1), (Scans{{"before", wordsOf("before")}}));
    const auto answer = usb->command({c.verb, std::to_string(port)});
    ASSERT_EQ(answer.status, 0) << answer.text;
    EXPECT_TRUE(waitFor([&] { return monitorLines(c.line) == 1; })) << target->server().programOutput();
    scan(port, "after");
    EXPECT_EQ(scansWithin(1), (Scans{{"after", wordsOf("after")}})) << target->server().programOutput();
    EXPECT_EQ(driver()->getState(), Driver::Scanning);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScannerFault,
    ::testing::Values(FaultCase{"stall", "stall", "UsbKeyboard: USBStall on endpoint 129; reading on"},
                      FaultCase{"transfer error", "error", "UsbKeyboard: USBCRCError on endpoint 129; reading on"}),
    testsupport::CaseName());

}  // namespace
}  // namespace usbsystem

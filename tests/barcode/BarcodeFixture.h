// The barcode reader on a simulated target in virtual time: the framework,
// the GUI kit on its memory screen with the window manager, a probe window as
// the current page that records the scan messages it gets, and the test's
// task in the USB monitor's place: it registers "KeyData" with the
// instrument's resource password and sends the key messages one at a time
// (8 bytes: the key word, 0), each waiting until the driver has taken it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/MoxEvents.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/kernel/Kernel.h"
#include "screens/MoxUsbBarcodeScannerDriver.h"
#include "tests/support/SimTarget.h"
#include "ui/screen/MoxUiScreen.h"

namespace bartest {

using Driver = MoxUsbBarcodeScannerDriver;
using Words = std::vector<uint32_t>;

// Key words as the monitor sends them.
constexpr uint32_t kPress = Driver::kPressBit;
constexpr uint32_t kShift = Driver::kShiftBit;
constexpr uint32_t kEnterUsage = 40;
constexpr uint32_t kKeypadEnterUsage = 88;
// Left Shift itself: usage 225 with the report's raw modifier byte (0x02 while held).
constexpr uint32_t kLeftShiftDown = kPress | 0x0200 | 225;
constexpr uint32_t kLeftShiftUp = 225;

// Press and release of one key with the modifier bits given.
inline Words key(uint32_t usage, uint32_t modifiers = 0) {
    return {kPress | modifiers | usage, modifiers | usage};
}
inline Words enter() {
    return key(kEnterUsage);
}
inline Words operator+(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// What the monitor sends for typing `text` (letters, digits, space and a few
// marks) on a UK keyboard, Left Shift held for capitals and shifted marks;
// no Enter.
Words typed(const std::string& text);

// One scan message as the window got it.
struct Scan {
    std::string text;
    int words = 0;
    const void* buffer = nullptr;
    bool operator==(const Scan& other) const { return text == other.text && words == other.words; }
};
std::ostream& operator<<(std::ostream& out, const Scan& scan);
using Scans = std::vector<Scan>;

// A page that records the scan messages it gets.
class ScanProbe : public MoxUiWindow {
public:
    ScanProbe();
    int Message(const PegMessage& msg) override;
    Scans take();

private:
    Scans scans_;  // touched by the kit's message loop: the test's task
};

class BarcodeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static Driver* driver() { return Driver::getInstance(); }

    // "KeyData" registered as the monitor registers it.
    void registerKeyData();
    // EvStart as the family start-up sends it; waits until the driver is in `state`.
    void start(int state = Driver::Ready);
    // EvMoxUsbStartBarcodeScanData; waits until the driver scans (its first
    // assembly done). The next poll is then about 500 ms away.
    void startScanning();
    // True once the driver is in `state` (within `maxMs` of target time).
    bool reaches(int state, int maxMs = 2000);
    // Sends each word as one key message and lets the driver store them.
    void send(const Words& words);
    // Waits for the driver's next poll and hands the kit's queue to the
    // windows: the scans the probe got.
    Scans nextPoll();
    // Lets `ms` of target time pass, then hands the kit's queue to the windows.
    Scans after(int ms);

    std::unique_ptr<testsupport::SimTarget> target;
    PegPresentationManager* pm = nullptr;
    MoxUiScreen* screen = nullptr;
    ScanProbe* probe = nullptr;
    Connection monitorEnd = NullObject;  // the monitor's end of "KeyData"
    Connection clientEnd = NullObject;   // the end registered as "KeyData"
    Activity sendActivity = NullObject;
};

}  // namespace bartest

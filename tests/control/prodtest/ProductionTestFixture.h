// The production-test window on the single-test fixture: keys tapped on the
// board's keypad, a stand-in for the USB monitor's key device, and a watcher
// task that samples what the board and the screen show while a check holds
// the kit's task (the test's own task) busy.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "sim/target/Device.h"
#include "tests/control/SingleTestFixture.h"

class MoxUiProductionTestWindow;

namespace prodtest {

// The block device "UsbKeyDevice" as the USB monitor serves it: register 9
// holds the medium's block size, 0 without a key. Nothing serves the key's
// blocks, so its file system cannot be mounted.
class UsbKeyStub : public sim::Device {
public:
    Error readRegister(Value reg, Value& out) override;
    void plug(bool present) { blockSize_ = present ? 512 : 0; }

private:
    std::atomic<Value> blockSize_{0};
};

// Calls `sample` with the target time every `periodUs` of target time, on a
// kernel task of its own, until stopped.
class Watcher {
public:
    Watcher(std::function<void(int64_t nowNs)> sample, int periodUs);
    ~Watcher();
    void stop();

private:
    std::atomic<bool> stop_{false};
    std::function<void(int64_t)> sample_;
    int periodUs_;
    std::unique_ptr<meastest::Helper> task_;
};

class ProductionTestTest : public controltest::SingleTestTest {
protected:
    // The USB driver keeps the key device's handle of the target it first
    // met: each case has a target of its own.
    void SetUp() override;

    // Opens the window as the start-up dispatcher does; null when another window shows.
    MoxUiProductionTestWindow* open(int mode);
    MoxUiProductionTestWindow* window();
    // Taps a key on the board and lets the window handle it (and the check it starts).
    void key(const std::string& name);
    // The text of a row's value field ("" for a row not built).
    std::string field(int row);
    // Registers the key device (no key plugged) the way the USB monitor would.
    void serveKeyDevice();
    // The field as the display shows it with `text` (the field's text is put back after).
    PngImage fieldImageOf(int row, const char16_t* text);

    std::shared_ptr<UsbKeyStub> usbKey;
};

}  // namespace prodtest

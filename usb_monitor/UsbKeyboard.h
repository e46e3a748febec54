// The HID boot keyboard driver and the key messages on "KeyData".
//
// Every key press and release of a keyboard (or of a barcode scanner that
// types like one) becomes one KeyEventWord:
//   bits 0-7   the key's HID usage (never 0);
//   bits 8-10  the lock LEDs after the report: 0x100 Num, 0x200 Caps, 0x400 Scroll;
//   bits 12-15 for an ordinary key, the modifiers held, left and right merged:
//              0x1000 Ctrl, 0x2000 Shift, 0x4000 Alt, 0x8000 GUI;
//   bits 8-15  for a modifier key (usages 224-231), the report's modifier
//              byte as the keyboard sent it, OR-ed with the LED bits;
//   bit 16     set when the key went down.
// A message is one immediate buffer of 8 bytes, the last buffer: the word and
// a second word 0. Per report the modifier changes come first, then the
// releases, then the presses.
//
// No message is lost to a slow reader: one send is in flight, and the words
// that come meanwhile wait in a queue of 1024; only when that is full is the
// newest word dropped (and counted, and said on the console).
#pragma once

#include <array>
#include <cstdint>

#include "usb_monitor/UsbMonitor.h"

// A connection whose other end is registered by name for another address space.
class HidDataConnection : public GhsWaitActivity {
public:
    static constexpr size_t QueueLength = 1024;

    HidDataConnection(GhsTask& task, const char* name);
    void onComplete(Error status) override;

    // Sends the two words, or queues them while a send is in flight.
    void send(uint32_t word, uint32_t second);

    bool inFlight() const { return inFlight_; }
    size_t waiting() const { return count_; }
    uint64_t dropped() const { return dropped_; }

private:
    void startSend(uint32_t word, uint32_t second);

    GhsConnectionPair pair_;
    Buffer buffer_{};
    bool inFlight_ = false;
    std::array<std::array<uint32_t, 2>, QueueLength> queue_{};
    size_t head_ = 0;
    size_t count_ = 0;
    uint64_t dropped_ = 0;
    uint64_t droppedNow_ = 0;  // since the queue was last not full
};

// The one connection "KeyData"; the program's key-data connection.
class KeyDataConnection : public HidDataConnection {
public:
    static constexpr const char* ResourceName = "KeyData";
    explicit KeyDataConnection(GhsTask& task);
    ~KeyDataConnection() override;
};

// Connections of the same kind for a keypad and a mouse; the program makes none.
class KeypadDataConnection : public HidDataConnection {
public:
    using HidDataConnection::HidDataConnection;
};
class MouseDataConnection : public HidDataConnection {
public:
    using HidDataConnection::HidDataConnection;
};

// Sends one key word on the program's key-data connection.
void postKeyData(uint32_t word);

// The report's modifier byte with left and right merged into its upper four bits.
constexpr uint8_t foldModifiers(uint8_t m) {
    return static_cast<uint8_t>(((m & 0xF0) | ((m & 0x0F) << 4)) & 0xFF);
}

class UsbKeyboardDriver : public UsbDriver {
public:
    static constexpr size_t ReportLength = 8;
    static constexpr uint8_t NumLockLed = 0x01, CapsLockLed = 0x02, ScrollLockLed = 0x04;
    static constexpr uint32_t CapsLockKey = 57, ScrollLockKey = 71, NumLockKey = 83;
    enum TransferState : uint32_t { Idle = 0, ReadingReport = 1, SendingLeds = 2, ClearingHalt = 3 };
    // Transfers in a row that brought no report before the keyboard is given up.
    static constexpr int MaxFailuresInARow = 10;

    explicit UsbKeyboardDriver(GhsTask& task);

    void onConnected() override;
    void onTransferComplete() override;
    // A stall, a transfer error or a completion without data: the next report
    // is asked for (a stalled endpoint's halt cleared first), so that key
    // input goes on without unplugging the keyboard.
    void onStall() override;
    void onTransferError() override;
    void onNoError() override;

    uint8_t leds() const { return leds_; }

private:
    using Report = std::array<uint8_t, ReportLength>;

    void readNextReport();
    void sendLedReport();
    void recover(bool stalled);
    // Toggles an LED for a lock key alone in the first slot; whether one was toggled.
    bool handleLockKeys(const Report& report);
    void processReport(const Report& report);
    void processModifiers(uint8_t modifiers);
    void postKeyEvent(bool pressed, uint32_t value);

    GhsVirtualRegion ledRegion_;     // "_usbcontrol1"
    GhsVirtualRegion reportRegion_;  // "_usbcontrol0"
    TransferState state_ = Idle;
    uint8_t* report_;
    Report previous_{};
    uint8_t leds_ = 0;
    int failures_ = 0;  // transfers in a row that brought no report
    const uint8_t modifierUsages_[8] = {224, 225, 226, 227, 228, 229, 230, 231};
};

// The filter for boot keyboards (HID class 3, subclass 1, protocol 1) and its one driver.
class UsbKeyboardMonitor : public UsbConnectionMonitor {
public:
    explicit UsbKeyboardMonitor(GhsTask& task);
    bool onInEndpointConnected(uint32_t address, uint32_t endpoint) override;
    bool onInEndpointDisconnected(uint32_t address, uint32_t endpoint) override;

private:
    UsbKeyboardDriver driver_;
};

/*
 * Turns the reports of a boot keyboard into key words and sends them to the reader of a named
 * connection. The driver has one transfer under way at a time, and state_ tells the completion
 * handlers which kind has ended. Each full report is compared with the previous one; the
 * differences become key words, and then either an LED report or the next read follows. The words
 * pass through g_keyData to the connection, which sends one and queues the rest in a ring.
 */
#include "usb_monitor/UsbKeyboard.h"

#include <cstdio>
#include <cstring>

namespace {

KeyDataConnection* g_keyData = nullptr;

}  // namespace

// ---- HidDataConnection ------------------------------------------------------------------

HidDataConnection::HidDataConnection(GhsTask& task, const char* name) : GhsWaitActivity(task) {
    // The second end of the pair is the one the reader looks up by name; the first stays here for
    // sending.
    registerResource(pair_.second.object(), name);
}

void HidDataConnection::send(uint32_t word, uint32_t second) {
    if (!inFlight_) {
        startSend(word, second);
        return;
    }
    if (count_ == QueueLength) {
        // Only the first drop of a run prints, so a stalled reader does not flood the console;
        // onComplete prints the total later.
        if (droppedNow_++ == 0) ghsPrint("KeyData: the queue is full, new key words are dropped\n");
        ++dropped_;
        return;
    }
    // The free place lies count_ entries past the head, wrapped round: head 1020 with 10 waiting
    // gives 1030 % 1024 = 6.
    queue_[(head_ + count_) % QueueLength] = {word, second};
    ++count_;
}

// An immediate buffer carries the words in the descriptor itself, the first in the address field
// and the second in the length field. The descriptor is a member, so it outlives this call.
void HidDataConnection::startSend(uint32_t word, uint32_t second) {
    buffer_ = Buffer{ImmediateBuffer | LastBuffer, static_cast<Address>(word), second, 0};
    pair_.first.asyncSend(*this, &buffer_);
    inFlight_ = true;
}

void HidDataConnection::onComplete(Error status) {
    (void)status;  // a send the reader did not take is not sent again
    inFlight_ = false;
    // Tested before a word is taken out, so a completion that finds the queue still full does not
    // report yet. The total is printed at a completion that finds at least one place free.
    if (droppedNow_ > 0 && count_ < QueueLength) {
        char line[96];
        std::snprintf(line, sizeof line, "KeyData: %llu key words dropped\n",
                      static_cast<unsigned long long>(droppedNow_));
        ghsPrint(line);
        droppedNow_ = 0;
    }
    // With inFlight_ false and nothing waiting, the next send goes straight out.
    if (count_ == 0) return;
    const std::array<uint32_t, 2> next = queue_[head_];
    head_ = (head_ + 1) % QueueLength;
    --count_;
    startSend(next[0], next[1]);
}

KeyDataConnection::KeyDataConnection(GhsTask& task) : HidDataConnection(task, ResourceName) {
    g_keyData = this;
}

KeyDataConnection::~KeyDataConnection() {
    // Another connection may have been made since and taken the pointer over; it must then stay.
    if (g_keyData == this) g_keyData = nullptr;
}

// Without a connection the word is discarded, so the driver needs no check of its own.
void postKeyData(uint32_t word) {
    if (g_keyData != nullptr) g_keyData->send(word, 0);
}

// ---- UsbKeyboardDriver ------------------------------------------------------------------

UsbKeyboardDriver::UsbKeyboardDriver(GhsTask& task)
    : UsbDriver(task), ledRegion_("_usbcontrol1"), reportRegion_("_usbcontrol0"), report_(reportRegion_.data()) {}

// Key slots begin at byte 2. Without the clearing, the first report would be compared with the
// keys of an earlier keyboard and post releases for them.
void UsbKeyboardDriver::onConnected() {
    // The reserved byte is left; the LEDs stay as an earlier keyboard left them.
    previous_[0] = 0;
    for (size_t slot = 2; slot < ReportLength; ++slot) previous_[slot] = 0;
    failures_ = 0;
    readNextReport();
}

void UsbKeyboardDriver::readNextReport() {
    state_ = ReadingReport;
    Error e = read(reportRegion_, ReportLength);
    // A keyboard being pulled refuses the read; its disconnect follows.
    if (e == ObjectIsClosed) return;
    checkError(e, "ReadSubBlockFromIODevice");
}

// Takes the place of the next read: reading resumes when the completion arrives in state
// SendingLeds.
void UsbKeyboardDriver::sendLedReport() {
    state_ = SendingLeds;
    sendSetReport(0, 1);
    ledRegion_.data()[0] = leds_;
    write(ledRegion_, 1);  // a refused write is not noticed
}

void UsbKeyboardDriver::onTransferComplete() {
    switch (state_) {
        case ReadingReport: {
            // Such a report leaves previous_ and the failure count as they are.
            if (transferStatus().Transferred < ReportLength) {
                readNextReport();  // not a boot report
                return;
            }
            failures_ = 0;
            Report report;
            // Works on a copy, since the next read is given the same region.
            std::memcpy(report.data(), report_, ReportLength);
            // Runs before the words are posted, so they carry the new LED state: Num Lock pressed
            // with all LEDs off sets leds_ to 1 and posts 0x10153.
            const bool toggled = handleLockKeys(report);
            processReport(report);
            if (toggled)
                sendLedReport();
            else
                readNextReport();
            return;
        }
        case SendingLeds:
        case ClearingHalt:
            readNextReport();
            return;
        case Idle:
            return;
    }
}

void UsbKeyboardDriver::onStall() {
    recover(true);
}

void UsbKeyboardDriver::onTransferError() {
    // A keyboard being pulled ends its transfer so; its disconnect follows.
    if (transferStatus().Status == USBDeviceNotConnected) return;
    recover(false);
}

void UsbKeyboardDriver::onNoError() {
    recover(false);
}

// Does nothing without a device or once the driver is Idle. Ten failures in a row are retried; the
// eleventh sets Idle, and the message then gives failures_ - 1, which is 10. A full report or a
// new connection sets the count back to 0.
void UsbKeyboardDriver::recover(bool stalled) {
    if (address() == 0 || state_ == Idle) return;
    char line[128];
    if (++failures_ > MaxFailuresInARow) {
        // Asking again would only spin on a keyboard that cannot send.
        state_ = Idle;
        std::snprintf(line, sizeof line,
                      "UsbKeyboard: %d transfers in a row failed; unplug the keyboard and plug it in again\n",
                      failures_ - 1);
        ghsPrint(line);
        return;
    }
    std::snprintf(line, sizeof line, "UsbKeyboard: %s on endpoint %u; reading on\n",
                  USBStatusName(transferStatus().Status), static_cast<unsigned>(endpoint()));
    ghsPrint(line);
    // A halted interrupt endpoint stalls every poll until the host clears it; a
    // stalled LED report (a control request) needs no clearing.
    if (stalled && state_ == ReadingReport) {
        // Set before the request, so that its completion leads back to reading. If the request is
        // refused, the read below is tried at once and sets the state again.
        state_ = ClearingHalt;
        if (controlRequest(0x02, 1 /* CLEAR_FEATURE */, 0 /* ENDPOINT_HALT */, static_cast<uint16_t>(endpoint()), 0) ==
            Success)
            return;
    }
    readNextReport();
}

namespace {

// The usage is in the low byte and the merged modifiers in bits 12-15: usage 4 with modifier byte
// 0x02 or 0x20 gives 0x2004.
uint32_t slotValue(const std::array<uint8_t, 8>& report, size_t slot) {
    return (report[2 + slot] | static_cast<uint32_t>(foldModifiers(report[0])) << 8) & 0xFFFF;
}

// The leading slots that hold a key.
size_t keyCount(const std::array<uint8_t, 8>& report) {
    // Stops at the first empty slot, so no word is posted for usage 0.
    size_t n = 0;
    while (n < 6 && report[2 + n] != 0) ++n;
    return n;
}

// Compares usage and modifiers together. If usage 4 is held while Shift goes down, 0x0004 is no
// longer found and 0x2004 is new, so the key is posted as released and pressed again.
bool holds(const std::array<uint8_t, 8>& report, uint32_t value) {
    for (size_t slot = 0; slot < 6; ++slot) {
        if (slotValue(report, slot) == value) return true;
    }
    return false;
}

}  // namespace

// The value includes the modifiers, so Caps Lock with Shift held is 0x2039 and toggles nothing.
bool UsbKeyboardDriver::handleLockKeys(const Report& report) {
    switch (slotValue(report, 0)) {
        case CapsLockKey:
            leds_ ^= CapsLockLed;
            return true;
        case ScrollLockKey:
            leds_ ^= ScrollLockLed;
            return true;
        case NumLockKey:
            leds_ ^= NumLockLed;
            return true;
        default:
            return false;
    }
}

void UsbKeyboardDriver::processModifiers(uint8_t modifiers) {
    const uint8_t before = previous_[0];
    if (modifiers == before) return;
    for (unsigned bit = 0; bit < 8; ++bit) {
        const bool was = (before >> bit & 1) != 0, is = (modifiers >> bit & 1) != 0;
        // Each changed modifier carries the whole new byte, unmerged: left Shift going down alone
        // gives 0x2E1, and its release 0xE1.
        const uint32_t value = modifierUsages_[bit] | static_cast<uint32_t>(modifiers) << 8;
        if (was && !is) postKeyEvent(false, value);
        if (!was && is) postKeyEvent(true, value);
    }
}

// Both loops and the modifier step need the old report, so previous_ is replaced only at the end.
void UsbKeyboardDriver::processReport(const Report& report) {
    processModifiers(report[0]);
    for (size_t slot = 0; slot < keyCount(previous_); ++slot) {
        const uint32_t value = slotValue(previous_, slot);
        if (!holds(report, value)) postKeyEvent(false, value);
    }
    for (size_t slot = 0; slot < keyCount(report); ++slot) {
        const uint32_t value = slotValue(report, slot);
        if (!holds(previous_, value)) postKeyEvent(true, value);
    }
    previous_ = report;
}

void UsbKeyboardDriver::postKeyEvent(bool pressed, uint32_t value) {
    // The LEDs take bits 8-10 and the mask keeps bit 16 free for the press flag: 0x2004 pressed
    // with the Caps LED on becomes 0x12204.
    uint32_t word = (value | static_cast<uint32_t>(leds_) << 8) & 0xFFFF;
    if (pressed) word += 0x10000;
    postKeyData(word);
}

// ---- UsbKeyboardMonitor -------------------------------------------------------------------

UsbKeyboardMonitor::UsbKeyboardMonitor(GhsTask& task) : UsbConnectionMonitor(task, 3, 1, 1), driver_(task) {}

// The driver's own answer is returned, so it decides whether the endpoint is taken.
bool UsbKeyboardMonitor::onInEndpointConnected(uint32_t address, uint32_t endpoint) {
    return driver_.onEndpointConnected(address, endpoint);
}

bool UsbKeyboardMonitor::onInEndpointDisconnected(uint32_t address, uint32_t endpoint) {
    return driver_.onEndpointDisconnected(address, endpoint);
}

/*
 * Drives device code through simulated time and checks the descriptor bytes it returns. Timers
 * wait in a map keyed by a rising id until advance() runs them on the caller's thread, so a test
 * decides when each falls due. The descriptor checks stop at the first fault and return it as
 * text, an empty string meaning none was found.
 */
#include "tests/usbdev/UsbDevSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/TestRoot.h"

namespace usbdev {

ScratchFolder::ScratchFolder() {
    path_ = testsupport::makeScratchDir("usbdev");
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

uint64_t FakePort::schedule(int64_t at, std::function<void()> fn) {
    // Ids start at 1 and rise, so map order is the order of scheduling.
    timers_[++nextId_] = {at, std::move(fn)};
    return nextId_;
}

void FakePort::advance(int64_t ns) {
    const int64_t until = now_ + ns;
    for (;;) {
        auto next = timers_.end();
        // The strict comparison lets the lowest id win a tie. The scan starts afresh each round
        // because a callback may add or cancel timers: with now at 1000, advance(100) runs a timer
        // at 1050 and also one its callback sets for 1080, then ends at 1100.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.first <= until && (next == timers_.end() || it->second.first < next->second.first))
                next = it;
        if (next == timers_.end()) break;
        // A timer set for a time already past runs without turning the clock back.
        now_ = std::max(now_, next->second.first);
        auto fn = std::move(next->second.second);
        // Erased before the call, so the callback no longer finds itself among the timers.
        timers_.erase(next);
        fn();
    }
    now_ = until;
}

std::string checkDeviceDescriptor(const std::vector<uint8_t>& d) {
    if (d.size() != 18) return "a device descriptor of " + std::to_string(d.size()) + " bytes";
    if (d[0] != 18 || d[1] != 1) return "bLength or bDescriptorType wrong";
    if (d[7] != 8 && d[7] != 16 && d[7] != 32 && d[7] != 64) return "bMaxPacketSize0 " + std::to_string(d[7]);
    if (d[17] != 1) return "bNumConfigurations " + std::to_string(d[17]);
    return "";
}

std::string walkConfiguration(const std::vector<uint8_t>& d, std::vector<WalkedInterface>& out) {
    out.clear();
    if (d.size() < 9 || d[0] != 9 || d[1] != 2) return "no configuration descriptor first";
    // Little-endian: bytes 0x20, 0x01 give 32 + 256 = 288.
    const size_t total = static_cast<size_t>(d[2] | d[3] << 8);
    if (total != d.size()) return "wTotalLength " + std::to_string(total) + " for " + std::to_string(d.size());
    size_t i = d[0];
    int expectEndpoints = 0;
    int interfaceNumbers = 0;
    int lastNumber = -1;
    while (i < d.size()) {
        // A length below 2 would leave no room for the type byte, and zero would never move the
        // walk on.
        if (d.size() - i < 2 || d[i] < 2 || d[i] > d.size() - i)
            return "a descriptor runs past the block at " + std::to_string(i);
        const uint8_t length = d[i], type = d[i + 1];
        if (type == 4) {
            if (length != 9) return "an interface descriptor of " + std::to_string(length);
            if (expectEndpoints != 0) return "an interface before all endpoints of the last";
            WalkedInterface w{d[i + 2], d[i + 3], d[i + 5], d[i + 6], d[i + 7], {}, {}};
            // Alternate settings in a row share a number and count once: 0, 1, 1 makes two
            // interfaces.
            if (w.number != lastNumber) ++interfaceNumbers;
            lastNumber = w.number;
            expectEndpoints = d[i + 4];
            out.push_back(w);
        } else if (type == 5) {
            if (length != 7) return "an endpoint descriptor of " + std::to_string(length);
            if (out.empty() || expectEndpoints == 0) return "an endpoint no interface announced";
            out.back().endpoints.push_back({d[i + 2], d[i + 3], static_cast<uint16_t>(d[i + 4] | d[i + 5] << 8)});
            --expectEndpoints;
        } else {
            if (out.empty()) return "a class descriptor before any interface";
            out.back().classDescriptors.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(i),
                                                     d.begin() + static_cast<std::ptrdiff_t>(i + length));
        }
        i += length;
    }
    if (expectEndpoints != 0) return "endpoints missing";
    if (interfaceNumbers != d[4]) return "bNumInterfaces " + std::to_string(d[4]);
    return "";
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readBytes(const std::string& path) {
    // A file that can't be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace usbdev

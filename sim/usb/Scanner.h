// A keyboard-style barcode scanner: a boot keyboard of its own ids that
// types each scanned code followed by Enter. Plug words are a code scanned
// once, kScanDelayNs after the scanner is plugged in.
//
// Commands: {"scan", TEXT...} (the words joined by spaces), and the
// keyboard's "type", "key" and its faults "stall" and "error".
#pragma once

#include <cstdint>
#include <string>

#include "sim/usb/Keyboard.h"

namespace sim::usb {

class BarcodeScanner : public HidKeyboard {
public:
    static constexpr int64_t kScanDelayNs = 200'000'000;

    explicit BarcodeScanner(std::string firstCode = "");

    void attached(FunctionPort* port) override;
    void detached() override;
    int command(const std::vector<std::string>& words, std::string& answer) override;

    // Types the code and Enter; false (and a message) when it cannot be typed.
    bool scan(const std::string& code, std::string& error);
    int scans() const;

protected:
    std::string moreDescription() const override;

private:
    std::string firstCode_;
    uint64_t timer_ = 0;
    bool timerArmed_ = false;
    int scans_ = 0;
    std::string lastCode_;
};

}  // namespace sim::usb

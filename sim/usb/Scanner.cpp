/*
 * Turns codes into key reports through the HidKeyboard base class, with Enter after each. A code
 * given in the plug words is checked by makeScannerFunction, kept in the scanner, and typed by a
 * timer that attached starts. Later codes arrive through command. Both paths end in scan, which
 * converts the text, queues the reports and then updates the count and last code.
 */
#include "sim/usb/Scanner.h"

#include "sim/usb/Devices.h"

namespace sim::usb {

BarcodeScanner::BarcodeScanner(std::string firstCode)
    : HidKeyboard("scanner", kScannerProduct), firstCode_(std::move(firstCode)) {}

void BarcodeScanner::attached(FunctionPort* port) {
    HidKeyboard::attached(port);
    if (firstCode_.empty() || port == nullptr) return;
    // The flag tells detached whether timer_ holds an id still to be cancelled; the id alone
    // cannot, as it starts at 0.
    timerArmed_ = true;
    timer_ = port->schedule(port->now() + kScanDelayNs, [this] {
        timerArmed_ = false;
        std::string error;
        scan(firstCode_, error);
    });
}

void BarcodeScanner::detached() {
    // The cancel comes first because Function::detached sets port_ to null.
    if (timerArmed_ && port_ != nullptr) port_->cancel(timer_);
    timerArmed_ = false;
    HidKeyboard::detached();
}

bool BarcodeScanner::scan(const std::string& code, std::string& error) {
    char bad = 0;
    auto reports = reportsForText(code + "\n", &bad);
    if (!reports) {
        // The cast keeps a byte above 127 positive: 0xE9 is shown as 233, not -23 where char is
        // signed.
        error = "scanner: cannot type character " + std::to_string(static_cast<unsigned char>(bad)) + " on a US layout";
        return false;
    }
    if (!queueReports(*reports)) {
        error = "scanner: too many keys waiting";
        return false;
    }
    // Reached only once the reports are queued, so a refused scan leaves the count and last code
    // as they were.
    std::lock_guard<std::mutex> lock(mutex_);
    ++scans_;
    lastCode_ = code;
    return true;
}

int BarcodeScanner::scans() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scans_;
}

std::string BarcodeScanner::moreDescription() const {
    std::string s = ", " + std::to_string(scans_) + (scans_ == 1 ? " scan" : " scans");
    if (!lastCode_.empty()) s += ", last \"" + lastCode_ + "\"";
    return s;
}

int BarcodeScanner::command(const std::vector<std::string>& words, std::string& answer) {
    if (!words.empty() && words[0] == "scan") {
        if (words.size() < 2) {
            answer = "scanner: scan TEXT";
            return 22;
        }
        std::string code;
        // {"scan", "AB", "12"} gives "AB 12".
        for (size_t i = 1; i < words.size(); ++i) code += (i > 1 ? " " : "") + words[i];
        if (!scan(code, answer)) return 22;
        answer = "scanned \"" + code + "\"";
        return 0;
    }
    const int rc = HidKeyboard::command(words, answer);
    // The base class's message stands for the verbs it shares with the scanner; for another
    // refused verb the scanner's own list replaces it.
    if (rc != 0 && words.size() >= 1 && words[0] != "type" && words[0] != "key" && words[0] != "stall" &&
        words[0] != "error")
        answer = "scanner takes: scan TEXT, type TEXT, key KEY [MODIFIERS], stall [N], error [N]";
    return rc;
}

std::shared_ptr<Function> makeScannerFunction(const std::vector<std::string>& args, std::string& error) {
    std::string code;
    for (size_t i = 0; i < args.size(); ++i) code += (i > 0 ? " " : "") + args[i];
    char bad = 0;
    // Checked here so that a bad code refuses the plug with a message, instead of failing later in
    // the timer, which drops its error.
    if (!code.empty() && !reportsForText(code, &bad)) {
        error = "usb plug scanner: the code holds a character a US keyboard cannot type";
        return nullptr;
    }
    return std::make_shared<BarcodeScanner>(code);
}

}  // namespace sim::usb

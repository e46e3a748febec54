// The simulated label printers: the printer class shared by both (descriptors,
// device ID, port status, soft reset, the bulk endpoints, the job files) and
// what each makes of the bytes it receives.
#include "sim/usb/Printers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "sim/usb/Devices.h"
#include "sim/usb/RasterDecoder.h"

namespace sim::usb {

namespace {

// Printer class requests.
constexpr uint8_t kGetDeviceId = 0, kGetPortStatus = 1, kSoftReset = 2;
constexpr uint8_t kOutEndpoint = 0x01, kInEndpoint = 0x82;
constexpr uint16_t kZplProduct = 0x7a10, kRasterProduct = 0x7a11;

// jobName(7, "zpl") gives job-0007.zpl; the width is a minimum, so number 12345 keeps all five
// digits.
std::string jobName(int number, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "job-%04d.%s", number, extension);
    return name;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Bytes from transferOut gather in pending_, and the subclass's takeBytesLocked looks for the ends
// of jobs there and hands each to finishJobLocked, which stores and writes it. One mutex guards
// the changing state. Methods ending in Locked expect it held, and since it is not recursive they
// must not call the public methods that lock it.
class PrinterBase : public PrinterFunction {
public:
    PrinterBase(std::string kind, std::string model, std::string deviceId, uint16_t product, PrinterOptions options,
                const char* extension)
        : model_(std::move(model)),
          kind_(std::move(kind)),
          deviceId_(std::move(deviceId)),
          product_(product),
          options_(std::move(options)),
          extension_(extension) {}

    std::string kind() const override { return kind_; }

    // Gives, for example, "printer-zpl TLP 2824: paper in, 2 jobs, last DIR/job-0002.zpl, 5 bytes
    // of a job pending"; the fault, the last file and the pending bytes are left out when there
    // are none.
    std::string describe() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s = kind_ + " " + model_ + ": paper " + (paperOut_ ? "out" : "in");
        if (fault_) s += ", fault";
        s += ", " + std::to_string(jobs_.size()) + (jobs_.size() == 1 ? " job" : " jobs");
        if (!files_.empty()) s += ", last " + files_.back();
        if (!pending_.empty()) s += ", " + std::to_string(pending_.size()) + " bytes of a job pending";
        return s + moreDescription();
    }

    std::vector<uint8_t> deviceDescriptor() const override {
        if (options_.deviceDescriptor) return *options_.deviceDescriptor;
        return buildDeviceDescriptor(vendorId(), productId(), 0x0100);
    }

    std::vector<uint8_t> configurationDescriptor() const override {
        if (options_.configurationDescriptor) return *options_.configurationDescriptor;
        std::vector<InterfaceBlock> blocks;
        for (const auto& i : interfaces()) blocks.push_back({i, {}});
        return buildConfigurationDescriptor(blocks, 0xc0, 1);  // self-powered, 2 mA from the bus
    }

    uint16_t vendorId() const override { return kTestVendor; }
    uint16_t productId() const override { return product_; }

    std::vector<InterfaceInfo> interfaces() const override {
        if (options_.interfaces) return *options_.interfaces;
        InterfaceInfo i;
        i.number = 0;
        i.interfaceClass = 7;
        i.subClass = 1;
        i.protocol = options_.protocol;
        i.endpoints.push_back({kOutEndpoint, EndpointType::Bulk, 64});
        // Protocol 1 leaves the IN endpoint out; bulkIn() then finds none, and queueInLocked drops
        // status replies.
        if (options_.protocol >= 2) i.endpoints.push_back({kInEndpoint, EndpointType::Bulk, 64});
        return {i};
    }

    Answer control(const Setup& setup, std::vector<uint8_t>& data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (setup.requestType == 0xa1 && setup.request == kGetDeviceId) {
            if (options_.deviceIdReply) {
                data = *options_.deviceIdReply;
            } else {
                const std::string& text = options_.deviceId.empty() ? deviceId_ : options_.deviceId;
                // The reply starts with its own total length, high byte first and counting these
                // two bytes: a text of 50 characters gives 52, sent as 00 34. The cap keeps the
                // total within 16 bits, cutting the text to 65533 characters at most.
                const size_t total = std::min<size_t>(text.size() + 2, 0xffff);
                data.clear();
                data.push_back(static_cast<uint8_t>(total >> 8));
                data.push_back(static_cast<uint8_t>(total & 0xff));
                data.insert(data.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(total - 2));
            }
            // A host that asks for less gets the front part; in the reply built above, the length
            // bytes still state the full size, so it can ask again for all of it.
            if (data.size() > setup.length) data.resize(setup.length);
            return Answer::Ack;
        }
        if (setup.requestType == 0xa1 && setup.request == kGetPortStatus) {
            data.assign(1, statusLocked());
            if (data.size() > setup.length) data.resize(setup.length);
            return Answer::Ack;
        }
        if ((setup.requestType == 0x21 || setup.requestType == 0x23) && setup.request == kSoftReset &&
            setup.length == 0) {
            // Drops the unfinished job, unread replies and the fault. Paper, finished jobs, the
            // job numbering and a stall count still running stay as they are. resetLocked has to
            // go with the clearing of pending_ under the same lock, as the subclasses keep
            // positions into it that would otherwise point past its end.
            pending_.clear();
            inQueue_.clear();
            fault_ = false;
            ++softResets_;
            resetLocked();
            return Answer::Ack;
        }
        return Answer::Stall;
    }

    // Takes a transfer whole or not at all: taken is either the full length, or 0 with a stall.
    Answer transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) override {
        taken = 0;
        // Set under the lock but acted on after it is released: if ready() led straight to a
        // transferIn, that would take the same mutex and deadlock.
        bool notify = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The announced interfaces decide, so with an override the endpoints that work are the
            // override's. A transfer to a wrong endpoint stalls without using up the count set by
            // stallOut.
            const auto announced = interfaces();
            const EndpointInfo* e = findEndpoint(announced, endpoint);
            if (e == nullptr || (endpoint & 0x80) != 0 || e->type != EndpointType::Bulk) return Answer::Stall;
            if (stallOut_ > 0) {
                --stallOut_;
                return Answer::Stall;
            }
            pending_.insert(pending_.end(), data, data + length);
            lengths_.push_back(length);
            taken = length;
            const size_t replied = inQueue_.size();
            takeBytesLocked();
            notify = inQueue_.size() > replied;
        }
        // A status reply came: a read waiting for it goes on, or the driver hears that there is data.
        if (notify && port_ != nullptr) port_->ready(inEndpoint());
        return Answer::Ack;
    }

    bool hasInData(uint8_t endpoint) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !inQueue_.empty() && hasInEndpoint() && endpoint == inEndpoint();
    }

    Answer transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto announced = interfaces();
        const EndpointInfo* e = findEndpoint(announced, endpoint);
        if (e == nullptr || (endpoint & 0x80) == 0 || e->type != EndpointType::Bulk) return Answer::Stall;
        // No reply yet is not an error: the read stays open until transferOut calls ready().
        if (inQueue_.empty()) return Answer::Pending;
        // A reply can be read in parts: with maxLength 20, a 32-byte status goes out as 20 bytes,
        // then 12.
        const size_t n = std::min(maxLength, inQueue_.size());
        data.assign(inQueue_.begin(), inQueue_.begin() + static_cast<std::ptrdiff_t>(n));
        inQueue_.erase(inQueue_.begin(), inQueue_.begin() + static_cast<std::ptrdiff_t>(n));
        return Answer::Ack;
    }

    // Returns 0 with a confirmation, or 22 with the list of accepted words. It holds no lock
    // itself, because the setters it calls take the mutex.
    int command(const std::vector<std::string>& words, std::string& answer) override {
        const std::string verb = words.empty() ? "" : words[0];
        if (words.size() == 2 && verb == "paper" && (words[1] == "out" || words[1] == "in")) {
            setPaper(words[1] == "in");
            answer = "paper " + words[1];
            return 0;
        }
        if (words.size() == 2 && verb == "fault" && (words[1] == "on" || words[1] == "off")) {
            setFault(words[1] == "on");
            answer = "fault " + words[1];
            return 0;
        }
        if (words.size() == 2 && verb == "stall") {
            if (auto n = parseNumber(words[1], 1000000)) {
                stallOut(static_cast<int>(*n));
                answer = "the next " + words[1] + " bulk OUT transfers stall";
                return 0;
            }
        }
        answer = kind_ + " takes: paper out|in, fault on|off, stall N";
        return 22;
    }

    void setPaper(bool present) override {
        std::lock_guard<std::mutex> lock(mutex_);
        paperOut_ = !present;
    }
    void setFault(bool fault) override {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = fault;
    }
    void stallOut(int count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces what was left of an earlier count rather than adding to it; a negative count
        // means none.
        stallOut_ = std::max(0, count);
    }
    uint8_t portStatus() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return statusLocked();
    }
    std::vector<std::vector<uint8_t>> jobs() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_;
    }
    std::vector<uint8_t> pending() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_;
    }
    std::vector<size_t> transferLengths() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return lengths_;
    }
    int softResets() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return softResets_;
    }
    std::vector<std::string> jobFiles() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return files_;
    }

protected:
    // Looks through pending_ for the ends of jobs and calls finishJobLocked for each.
    virtual void takeBytesLocked() = 0;
    // A soft reset: the incomplete job is gone.
    virtual void resetLocked() {}
    // Files besides the job's own (the path without its extension, the job).
    virtual void writeMoreFilesLocked(const std::string& base, const std::vector<uint8_t>& job) {
        (void)base;
        (void)job;
    }
    // describe() calls this with mutex_ held, so an override must not lock it.
    virtual std::string moreDescription() const { return ""; }

    // Paper in and no fault gives 0x10 | 0x08 = 0x18, paper out 0x10 | 0x20 = 0x30, and a fault
    // with paper in 0x10 alone.
    uint8_t statusLocked() const {
        uint8_t status = Selected;
        if (paperOut_) status |= PaperEmpty;
        if (!paperOut_ && !fault_) status |= NoError;
        return status;
    }

    // The first `end` bytes of pending_ are a job.
    void finishJobLocked(size_t end) {
        // end must not exceed the size of pending_. Whatever follows it stays as the start of the
        // next job, now at index 0, so the caller's positions into pending_ have to be set back.
        std::vector<uint8_t> job(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(end));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(end));
        // Kept in memory first, so jobs() has it even when there is no port, no folder or the
        // write fails.
        jobs_.push_back(job);
        FunctionPort* port = port_;
        if (port == nullptr || port->folder().empty()) return;
        std::error_code ec;
        std::filesystem::create_directories(port->folder(), ec);
        const int number = nextJobNumberLocked(port->folder());
        const std::string path = port->folder() + "/" + jobName(number, extension_);
        if (writeFile(path, job)) {
            files_.push_back(path);
        } else {
            ++fileErrors_;
            std::fprintf(stderr, "usb: %s: cannot write %s\n", kind_.c_str(), path.c_str());
        }
        // Cuts the dot and the extension: DIR/job-0007.zpl loses 3 + 1 characters and becomes
        // DIR/job-0007. This runs even when the job's own file could not be written.
        writeMoreFilesLocked(path.substr(0, path.size() - std::char_traits<char>::length(extension_) - 1), job);
    }

    // The jobs go on from the ones already in the folder, so that a printer
    // plugged into the port again never writes over an earlier one's files.
    int nextJobNumberLocked(const std::string& folder) {
        // Scans once, at the first job that has a folder, and counts in memory from then on. The
        // extension does not matter: job-0003.zpl and job-0010.png give 10, so the next job is 11.
        // A folder that can't be opened gives no entries and the numbering starts at 1.
        if (lastJobNumber_ < 0) {
            lastJobNumber_ = 0;
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
                int n = 0;
                if (std::sscanf(entry.path().filename().string().c_str(), "job-%d.", &n) == 1 && n > lastJobNumber_)
                    lastJobNumber_ = n;
            }
        }
        return ++lastJobNumber_;
    }

    void queueInLocked(const std::vector<uint8_t>& reply) {
        if (!hasInEndpoint()) return;  // nothing to answer on
        inQueue_.insert(inQueue_.end(), reply.begin(), reply.end());
    }

    // Looks the address up instead of using the constant, so that an override with another IN
    // address still gets its replies and ready() calls. The first bulk IN endpoint counts.
    std::optional<uint8_t> bulkIn() const {
        for (const auto& i : interfaces())
            for (const auto& e : i.endpoints)
                if ((e.address & 0x80) != 0 && e.type == EndpointType::Bulk) return e.address;
        return std::nullopt;
    }
    bool hasInEndpoint() const { return bulkIn().has_value(); }
    uint8_t inEndpoint() const { return bulkIn().value_or(kInEndpoint); }

    bool paperOutLocked() const { return paperOut_; }
    bool faultLocked() const { return fault_; }

    mutable std::mutex mutex_;
    std::vector<uint8_t> pending_;
    std::string model_;

private:
    std::string kind_;
    std::string deviceId_;
    uint16_t product_;
    PrinterOptions options_;
    const char* extension_;

    bool paperOut_ = false;
    bool fault_ = false;
    int stallOut_ = 0;
    int softResets_ = 0;
    int fileErrors_ = 0;
    std::vector<uint8_t> inQueue_;
    std::vector<std::vector<uint8_t>> jobs_;
    int lastJobNumber_ = -1;  // the last job file's number; -1: the folder not looked at yet
    std::vector<size_t> lengths_;
    std::vector<std::string> files_;
};

// A ZPL printer: a job runs up to and including each "^XZ" (the end of a
// label format).
class ZplPrinter : public PrinterBase {
public:
    ZplPrinter(std::string model, PrinterOptions options)
        : PrinterBase("printer-zpl", model, "MFG:Zebra Technologies;CMD:ZPL;MDL:" + model + ";CLS:PRINTER;",
                      kZplProduct, std::move(options), "zpl") {}

protected:
    // Loops because one transfer can hold several formats. What follows the last ^XZ, such as a
    // line end, stays in pending_ and becomes the start of the next job.
    void takeBytesLocked() override {
        for (;;) {
            size_t end = 0;
            for (size_t i = scanned_; i + 3 <= pending_.size(); ++i) {
                // Setting bit 0x20 folds the letters to lower case ('X' 0x58 becomes 0x78), so ^xz
                // and ^Xz end a job too.
                if (pending_[i] == '^' && (pending_[i + 1] | 0x20) == 'x' && (pending_[i + 2] | 0x20) == 'z') {
                    end = i + 3;
                    break;
                }
            }
            if (end == 0) {
                // The last two bytes may be the start of a ^XZ split between transfers, so they
                // are looked at again: with 100 bytes pending the search resumes at 98. Without a
                // kept position a long job would be scanned from its start on every transfer.
                scanned_ = pending_.size() >= 2 ? pending_.size() - 2 : 0;
                return;
            }
            scanned_ = 0;
            finishJobLocked(end);
        }
    }
    void resetLocked() override { scanned_ = 0; }

private:
    size_t scanned_ = 0;  // where the search for the next ^XZ goes on
};

// A P-touch raster printer: the stream is decoded command by command; a job
// runs up to and including the print-and-feed command, and each job's label
// is also written as a PNG.
class RasterPrinter : public PrinterBase, public RasterLabels {
public:
    RasterPrinter(std::string model, PrinterOptions options)
        : PrinterBase("printer-ptouch", model, "MFG:Brother;CMD:PT-CBP;MDL:" + model + ";CLS:PRINTER;", kRasterProduct,
                      std::move(options), "bin") {
        status_.modelCode = model == "PT-2430PC" ? 0x5a : 0x67;
    }

    int rasterErrors() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    std::optional<RasterLabel> lastLabel() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

protected:
    // The decoded bytes stay in pending_, because the job file needs the whole stream; only
    // parsed_ moves on. On NeedMore an incomplete command stays unconsumed and is decoded again
    // when the next transfer arrives.
    void takeBytesLocked() override {
        for (;;) {
            const RasterDecoder::Step step = decoder_.next(pending_.data(), pending_.size(), parsed_);
            if (step == RasterDecoder::Step::NeedMore) return;
            if (step == RasterDecoder::Step::StatusRequest) {
                // Paper and fault are filled in on a copy of status_, so the reply tells the state
                // at this moment. It is queued at once, in the middle of a job too.
                RasterStatus s = status_;
                s.noMedia = paperOutLocked();
                s.systemError = faultLocked();
                queueInLocked(rasterStatusReply(s));
            } else if (step == RasterDecoder::Step::JobEnd) {
                // The order matters: finishJobLocked calls writeMoreFilesLocked, which draws
                // last_, so the label is taken first, and startJob, which clears the decoder's
                // label, must come after that copy. parsed_ goes to 0 as the job's bytes leave
                // pending_.
                last_ = decoder_.label();
                errors_ += last_->errors;
                const size_t end = parsed_;
                parsed_ = 0;
                finishJobLocked(end);
                decoder_.startJob();
            }
        }
    }

    // Clears the decoder's settings and half-built label; last_ and errors_ keep telling of the
    // finished jobs.
    void resetLocked() override {
        parsed_ = 0;
        decoder_.reset();
    }

    void writeMoreFilesLocked(const std::string& base, const std::vector<uint8_t>& job) override {
        (void)job;
        if (!last_) return;
        const std::string path = base + ".png";
        if (writeGreyPng(path, last_->image()) != 0)
            std::fprintf(stderr, "usb: printer-ptouch: cannot write %s\n", path.c_str());
    }

    std::string moreDescription() const override {
        if (!last_) return "";
        return ", last label " + std::to_string(last_->lines.size()) + " lines, " + std::to_string(errors_) +
               (errors_ == 1 ? " error" : " errors");
    }

private:
    RasterDecoder decoder_;
    size_t parsed_ = 0;  // how far pending_ is decoded
    RasterStatus status_;
    std::optional<RasterLabel> last_;
    int errors_ = 0;
};

}  // namespace

std::shared_ptr<PrinterFunction> makeZplPrinter(PrinterOptions options) {
    return std::make_shared<ZplPrinter>("TLP 2824", std::move(options));
}

std::shared_ptr<PrinterFunction> makeRasterPrinter(PrinterOptions options) {
    return std::make_shared<RasterPrinter>("PT-P700", std::move(options));
}

// Words are applied in order, so a repeated one overrides the earlier. The first word not accepted
// ends it with null and a message naming that word.
std::shared_ptr<Function> makePrinterFunction(const std::string& kind, const std::vector<std::string>& args,
                                              std::string& error) {
    PrinterOptions options;
    std::string model = kind == "printer-zpl" ? "TLP 2824" : "PT-P700";
    bool paperOut = false;
    for (const auto& w : splitPlugWords(args)) {
        if (w.name == "paper" && (w.value == "out" || w.value == "in")) {
            paperOut = w.value == "out";
        } else if (w.name == "model" && !w.value.empty() && w.value.find(';') == std::string::npos) {
            // A ';' is refused above because it ends a field in the device ID, where the model
            // goes after MDL:.
            model = w.value;
        } else if (w.name == "device-id" && !w.value.empty()) {
            options.deviceId = w.value;
        } else if (w.name == "protocol" && (w.value == "1" || w.value == "2")) {
            options.protocol = static_cast<uint8_t>(w.value[0] - '0');
        } else {
            error = "usb plug " + kind + ": unknown word '" + (w.name.empty() ? w.value : w.name + "=" + w.value) +
                    "' (model=NAME, paper=out|in, device-id=TEXT, protocol=1|2)";
            return nullptr;
        }
    }
    std::shared_ptr<PrinterFunction> printer;
    if (kind == "printer-zpl")
        printer = std::make_shared<ZplPrinter>(model, std::move(options));
    else
        printer = std::make_shared<RasterPrinter>(model, std::move(options));
    printer->setPaper(!paperOut);
    return printer;
}

}  // namespace sim::usb

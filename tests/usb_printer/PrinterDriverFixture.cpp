/*
 * Runs the printer driver on a simulated target and lets a test act as its client, with helpers to
 * compare events and log lines. SetUp installs the USB host, starts the driver, then takes the
 * event and RPC connections that the later receives and sends use. Requests go through rpc into
 * rawRpc; events are consumed one at a time by nextEvent, on which the list and silence checks are
 * built. SpyPrinter sits between host and printer model, counting the calls it overrides before it
 * answers or forwards them. Log queries reread the program's whole output each time.
 */
#include "tests/usb_printer/PrinterDriverFixture.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace upctest {

std::string eventName(uint32_t code) {
    static const char* const names[] = {"CONNECTED",     "DISCONNECTED", "READY",    "SEND_FAILED",
                                        "DATA_RECEIVED", "NO_PAPER",     "PAPER_OK", "ERROR"};
    // The array position is the event code, so the order of the names matters. A code past the end
    // prints as a number: 8 gives "code 8".
    return code < sizeof names / sizeof names[0] ? names[code] : "code " + std::to_string(code);
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << "{printer " << event.printer << ", " << eventName(event.code) << "}";
}

std::string normalizeLine(const std::string& line) {
    // "TAG [function:line] message" -> "TAG [function] message"
    size_t open = line.find(" [");
    size_t close = open == std::string::npos ? std::string::npos : line.find("] ", open);
    if (open == std::string::npos || close == std::string::npos) return line;
    // Searching backwards from the bracket keeps colons in the message out of it. In "UPC [run:12]
    // a:b" the cut runs from the colon after "run" up to "]", giving "UPC [run] a:b". A colon
    // found only in the tag leaves the line unchanged.
    size_t colon = line.rfind(':', close);
    if (colon == std::string::npos || colon < open) return line;
    return line.substr(0, colon) + line.substr(close);
}

::testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& want : expected) {
        while (at < lines.size() && !globMatch(want, lines[at])) ++at;
        if (at == lines.size()) {
            std::ostringstream out;
            out << "missing (in this order): " << want << "\nlog:\n";
            for (const auto& line : lines) out << "  " << line << "\n";
            return ::testing::AssertionFailure() << out.str();
        }
        // Steps past the matched line, so one line can't satisfy two patterns: expecting the same
        // pattern twice needs two matching lines.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> programLines(testsupport::SimTarget& target, const std::string& name) {
    std::vector<std::string> lines;
    const std::string prefix = "[" + name + "] ";
    std::istringstream in(target.server().programOutput());
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

bool runUntil(const std::function<bool()>& done, int maxMs) {
    // The condition is tested before the first sleep, so one that already holds costs no time.
    // With maxMs 0 it is still tested twice, 1 ms apart.
    for (int waited = 0; waited <= maxMs; ++waited) {
        if (done()) return true;
        SleepMilliseconds(1);
    }
    return done();
}

std::vector<uint8_t> zplJob(size_t length, char seed) {
    std::vector<uint8_t> job(length, ' ');
    // The i / 4096 term shifts the alphabet once per 4096 bytes. A byte 4096 further on is 15
    // letters ahead (4096 % 26 is 14, plus 1). Without the term, blocks 13 apart would be
    // identical, since 13 * 14 is a multiple of 26.
    for (size_t i = 0; i < length; ++i) job[i] = static_cast<uint8_t>('a' + (i + i / 4096 + seed) % 26);
    const char head[] = "^XA", tail[] = "^XZ";
    for (size_t i = 0; i < 3 && i < length; ++i) job[i] = static_cast<uint8_t>(head[i]);
    // Below 6 bytes the tail would overwrite the head, so a 5-byte job is "^XA" and two filler
    // letters.
    for (size_t i = 0; i < 3 && length >= 6; ++i) job[length - 3 + i] = static_cast<uint8_t>(tail[i]);
    return job;
}

// ---- The spy ----------------------------------------------------------------------

void SpyPrinter::note(const std::string& what) const {
    // The descriptor getters are const but must be counted too, hence the cast. The count goes up
    // before the hook runs, so the hook sees 1 on the first call and can change the spy's fields
    // before the call is answered.
    auto* self = const_cast<SpyPrinter*>(this);
    const int nth = ++self->counts[what];
    if (self->hook) self->hook(what, nth);
}

std::vector<uint8_t> SpyPrinter::deviceDescriptor() const {
    note("device");
    return inner_->deviceDescriptor();
}

std::vector<uint8_t> SpyPrinter::configurationDescriptor() const {
    note("config");
    return inner_->configurationDescriptor();
}

void SpyPrinter::attached(sim::usb::FunctionPort* port) {
    Function::attached(port);
    inner_->attached(port);
}

void SpyPrinter::detached() {
    Function::detached();
    inner_->detached();
}

sim::usb::Answer SpyPrinter::control(const sim::usb::Setup& setup, std::vector<uint8_t>& data) {
    note("control" + std::to_string(setup.request));
    // Tested after note(), so held requests are counted as well, and a hook can start a hold for
    // the very request it is told about.
    if (setup.request == holdRequest) return sim::usb::Answer::Pending;
    return inner_->control(setup, data);
}

sim::usb::Answer SpyPrinter::transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) {
    note("out");
    if (takeNothing > 0) {
        // Each such transfer uses up one of the count, and the inner printer never sees its data.
        takeNothing--;
        taken = 0;
        return sim::usb::Answer::Ack;
    }
    return inner_->transferOut(endpoint, data, length, taken);
}

sim::usb::Answer SpyPrinter::transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) {
    note("in");
    // Offered bytes go out before the printer's own. With 100 bytes in give and a maxLength of 64,
    // the host gets 64, then 36, and only then reaches the inner printer.
    if (give.empty()) return inner_->transferIn(endpoint, maxLength, data);
    const size_t n = std::min(maxLength, give.size());
    data.assign(give.begin(), give.begin() + static_cast<std::ptrdiff_t>(n));
    give.erase(give.begin(), give.begin() + static_cast<std::ptrdiff_t>(n));
    return sim::usb::Answer::Ack;
}

bool SpyPrinter::hasInData(uint8_t endpoint) const {
    return (!give.empty() && endpoint == 0x82) || inner_->hasInData(endpoint);
}

void SpyPrinter::release() {
    // The hold must end before the port is signalled, or a repeated request would be answered
    // Pending again.
    holdRequest = -1;
    if (port_ != nullptr) port_->ready(0);
}

void SpyPrinter::offer(const std::vector<uint8_t>& bytes) {
    give.insert(give.end(), bytes.begin(), bytes.end());
    if (port_ != nullptr) port_->ready(0x82);
}

void SpyPrinter::unplugAt(sim::usb::UsbHost* host, const std::string& what, int nth, int64_t delayNs) {
    // This replaces any hook already set. The count must equal nth exactly, so nothing happens if
    // that call has already passed. The unplug is scheduled on the port instead of being done
    // inside the host's own call, even with a delay of 0. The spy must outlive the scheduled
    // action, which holds a plain this.
    hook = [this, host, what, nth, delayNs](const std::string& call, int count) {
        if (call != what || count != nth || port_ == nullptr) return;
        const int portNumber = port_->port();
        port_->schedule(port_->now() + delayNs, [this, host, portNumber] {
            unplugged_ = true;
            host->unplug(portNumber);
        });
    };
}

// ---- The fixture ------------------------------------------------------------------

void PrinterDriverTest::SetUp() {
    target = std::make_unique<testsupport::SimTarget>();
    // The host is in place before the driver is spawned, so the driver finds it when it starts.
    usb = sim::usb::UsbHost::install(target->server(), target->root());
    ASSERT_GT(target->spawn(kDriverName, "MoxUsbPrinter_as"), 0);
    connectClient();
}

void PrinterDriverTest::TearDown() {
    // The driver program ran clean (what a sanitizer build of it reports lands in its output).
    const std::string out = target->server().programOutput();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    usb.reset();
    target.reset();
}

void PrinterDriverTest::connectClient() {
    const std::string& pw = target->password();
    Error e = ResourceNotAvailable;
    // The driver may not have registered its connection names yet, so ResourceNotAvailable means
    // try again. Any other result ends the wait and is judged by the next assertion. The RPC
    // connection is then requested just once.
    ASSERT_TRUE(runUntil(
        [&] { return (e = RequestResource(&events, UpcEventConnectionName, pw.c_str())) != ResourceNotAvailable; },
        5000))
        << logText();
    ASSERT_EQ(e, Success);
    ASSERT_EQ(RequestResource(&rpcs, UpcRpcConnectionName, pw.c_str()), Success) << logText();
    RpcReply open = rpc(UPC_RPC_OPEN, 0);
    ASSERT_EQ(open.status, Success) << logText();
}

int PrinterDriverTest::plug(const std::shared_ptr<sim::usb::Function>& printer) {
    std::string error;
    int port = usb->plug(printer, &error);
    EXPECT_GT(port, 0) << error;
    return port;
}

std::shared_ptr<sim::usb::PrinterFunction> PrinterDriverTest::plugReady(uint32_t id, const std::string& deviceId,
                                                                        int* port, bool raster) {
    sim::usb::PrinterOptions options;
    options.deviceId = deviceId;
    auto printer = raster ? sim::usb::makeRasterPrinter(options) : sim::usb::makeZplPrinter(options);
    int p = plug(printer);
    if (port != nullptr) *port = p;
    // Consumes exactly these three events, so earlier events must have been received before this
    // is called. A failure is recorded but the printer is still returned.
    EXPECT_TRUE(expectEvents({{id, UPC_EVENT_CONNECTED}, {id, UPC_EVENT_PAPER_OK}, {id, UPC_EVENT_READY}}))
        << logText();
    return printer;
}

RpcReply PrinterDriverTest::rpc(uint32_t rpcId, uint32_t printer, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> request(UpcRpcHeaderLength + payload.size());
    std::memcpy(request.data(), &rpcId, 4);
    std::memcpy(request.data() + 4, &printer, 4);
    // The payload starts after the header, whose first 8 bytes are the RPC number and the printer.
    // The copy is skipped for an empty payload, whose data() may be null.
    if (!payload.empty()) std::memcpy(request.data() + UpcRpcHeaderLength, payload.data(), payload.size());
    return rawRpc(request);
}

// Sends the bytes as given, so a test can also pass a malformed request. The first buffer carries
// the request and the second receives the reply.
RpcReply PrinterDriverTest::rawRpc(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply(UpcRpcMaxMessage);
    Buffer buffers[2] = {
        {DataBuffer | RequestBuffer, reinterpret_cast<Address>(request.data()), static_cast<Value>(request.size()), 0},
        {DataBuffer | LastBuffer, reinterpret_cast<Address>(reply.data()), static_cast<Value>(reply.size()), 0}};
    RpcReply result;
    Error e = SynchronousSend(rpcs, buffers);
    if (e != Success) {
        // A kernel error shares the status field with the driver's own answers; here data stays
        // empty.
        result.status = e;
        return result;
    }
    if (buffers[1].Transferred < 4) {
        ADD_FAILURE() << "a reply of " << buffers[1].Transferred << " bytes";
        result.status = IllegalError;
        return result;
    }
    uint32_t status;
    std::memcpy(&status, reply.data(), 4);
    result.status = static_cast<Error>(status);
    // What follows the 4-byte status is the data: a 12-byte reply leaves 8 bytes, a 4-byte one
    // none.
    result.data.assign(reply.begin() + 4, reply.begin() + buffers[1].Transferred);
    return result;
}

std::optional<Event> PrinterDriverTest::nextEvent(int maxMs) {
    Buffer message{ImmediateBuffer | LastBuffer, 0, 0, 0};
    const Time timeout = TimeFromMilliseconds(maxMs);
    Error e = TimedSynchronousReceive(events, &message, &timeout);
    if (e != Success) {
        // A timeout is an ordinary outcome left to the caller; other errors fail the test here.
        if (e != OperationTimedOut) ADD_FAILURE() << "receiving an event: " << ErrorString(e);
        return std::nullopt;
    }
    EXPECT_EQ(message.Transferred, 8u) << "an event is one immediate message";
    // The immediate message carries its two words in the buffer descriptor itself: the printer in
    // the address field, the code in the length field.
    return Event{static_cast<uint32_t>(message.TheAddress), message.Length};
}

std::vector<Event> PrinterDriverTest::eventsUntil(const Event& last, int maxMs) {
    std::vector<Event> got;
    // Widened before multiplying, because 5000 ms is 5000000000 ns, too large for a 32-bit int.
    const int64_t end = target->now() + static_cast<int64_t>(maxMs) * 1000000;
    while (target->now() <= end) {
        const int left = static_cast<int>((end - target->now()) / 1000000);
        // The remaining time rounds down to whole milliseconds, so the last wait is raised to at
        // least 1 ms. On a timeout the result simply lacks `last`, which the caller has to check.
        auto event = nextEvent(std::max(left, 1));
        if (!event) break;
        got.push_back(*event);
        if (*event == last) break;
    }
    return got;
}

::testing::AssertionResult PrinterDriverTest::expectEvents(const std::vector<Event>& expected, int maxMs) {
    std::vector<Event> got;
    for (size_t i = 0; i < expected.size(); ++i) {
        // maxMs applies to each event, not to the whole list. The first mismatch ends the loop but
        // is kept in got for the message; later events stay queued.
        auto event = nextEvent(maxMs);
        if (!event) break;
        got.push_back(*event);
        if (!(*event == expected[i])) break;
    }
    if (got == expected) return ::testing::AssertionSuccess();
    std::ostringstream out;
    out << "expected events:";
    for (const auto& e : expected) out << " " << e;
    out << "\nreceived:";
    for (const auto& e : got) out << " " << e;
    return ::testing::AssertionFailure() << out.str();
}

::testing::AssertionResult PrinterDriverTest::noEventWithin(int ms) {
    // An event that does arrive is consumed, so a later receive won't see it.
    auto event = nextEvent(ms);
    if (!event) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected event " << *event;
}

std::vector<std::string> PrinterDriverTest::log() {
    std::vector<std::string> lines = programLines(*target, kDriverName);
    for (auto& line : lines) line = normalizeLine(line);
    return lines;
}

int PrinterDriverTest::countLog(const std::string& pattern) {
    int n = 0;
    for (const auto& line : log()) n += globMatch(pattern, line) ? 1 : 0;
    return n;
}

bool PrinterDriverTest::waitForLog(const std::string& pattern, int count, int maxMs) {
    // Lines logged since the driver started count too. To wait for a new one, pass the current
    // countLog() plus 1.
    return runUntil([&] { return countLog(pattern) >= count; }, maxMs);
}

std::string PrinterDriverTest::logText() {
    std::string text = "driver log:\n";
    for (const auto& line : log()) text += "  " + line + "\n";
    return text;
}

}  // namespace upctest

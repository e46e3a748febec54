#include "sim/serial/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sim/target/TargetServer.h"

namespace sim {

namespace {

// How many of the bytes sent last "serial sent" shows.
constexpr size_t kSentTail = 512;

// Bytes as one line of text: printable ASCII as it is, a backslash doubled,
// every other byte as \xNN.
std::string escapedBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

bool SerialDevice::answerBusy() {
    if (busy_ <= 0) return false;
    --busy_;
    // The port is free again a moment later, and says so with an event.
    host()->schedule(host()->now() + 1000000, [this] { host()->post(this, DeviceEvent{}); });
    return true;
}

void SerialDevice::queue(Record r) {
    // Received data merges into a data record still waiting; every other
    // record is one event of its own.
    if (r.type == kDataReceived && !records_.empty() && records_.back().type == kDataReceived) {
        records_.back().a += r.a;
        return;
    }
    if (records_.size() >= 1024) records_.pop_front();
    records_.push_back(r);
    host()->post(this, DeviceEvent{});
}

Error SerialDevice::readRegister(Value reg, Value& out) {
    switch (reg) {
        case kReadByte:
            if (rx_.empty()) return ResourceNotAvailable;
            out = rx_.front();
            rx_.pop_front();
            return Success;
        case kCharSize:
            out = charSize_;
            return Success;
        case kStopBits:
            out = stopBits_;
            return Success;
        case kParity:
            out = parity_;
            return Success;
        case kSpeed:
            out = speed_;
            return Success;
        case kEnable:
            out = enable_;
            return Success;
        case kFlowControl:
            out = flow_;
            return Success;
        case kOpen:
            out = open_ ? 1 : 0;
            return Success;
        default:
            return IllegalRegisterNumber;
    }
}

Error SerialDevice::writeRegister(Value reg, Value value) {
    if (answerBusy()) {
        // A busy open still completes: its acknowledgement comes when the port is free.
        if (reg == kOpen && value == 1) {
            host()->schedule(host()->now() + 2000000, [this] {
                open_ = true;
                queue({kRegisterAck, kOpen, 0});
            });
        }
        return TooManyOutstandingRequests;
    }
    switch (reg) {
        case kCharSize:
            if (value < 5 || value > 8) return ArgumentError;
            charSize_ = value;
            break;
        case kStopBits:
            if (value > 2) return ArgumentError;
            stopBits_ = value;
            break;
        case kParity:
            if (value > 2) return ArgumentError;
            parity_ = value;
            break;
        case kSpeed:
            if (value == 0) return ArgumentError;
            speed_ = value;
            break;
        case kEnable:
            enable_ = value;
            break;
        case kFlowControl:
            flow_ = value;
            break;
        case kClose:
            if (value == 1) {
                open_ = false;
                rx_.clear();
                records_.clear();
            }
            break;
        case kOpen:
            if (value == 1) {
                open_ = true;
                queue({kRegisterAck, kOpen, 0});
            }
            break;
        case kWake:
            host()->post(this, DeviceEvent{});
            break;
        default:
            return IllegalRegisterNumber;
    }
    writes_.push_back(reg);
    writes_.push_back(value);
    return Success;
}

Error SerialDevice::readStatus(Value kind, std::vector<uint8_t>& out, Value length) {
    if (kind != 0) return IllegalStatusBuffer;
    if (length < 16) return IllegalLength;
    uint32_t words[4] = {kNone, 0, 0, 0};
    if (!records_.empty()) {
        words[0] = records_.front().type;
        words[1] = records_.front().a;
        words[2] = records_.front().b;
        records_.pop_front();
    }
    out.assign(reinterpret_cast<uint8_t*>(words), reinterpret_cast<uint8_t*>(words) + 16);
    return Success;
}

Error SerialDevice::writeBuffers(const std::vector<std::vector<uint8_t>>& buffers) {
    if (buffers.size() != 2 || buffers[0].size() != 4) return ArgumentError;
    if (writing_ != 0 || answerBusy()) return TooManyOutstandingRequests;
    if (!open_) return ObjectIsClosed;
    uint32_t tag;
    std::memcpy(&tag, buffers[0].data(), 4);
    std::vector<uint8_t> bytes = buffers[1];
    // Start, data, parity and stop bits of every character at the set speed.
    int64_t bits = 1 + charSize_ + (parity_ != 0 ? 1 : 0) + (stopBits_ == 2 ? 2 : 1);
    int64_t ns = static_cast<int64_t>(bytes.size()) * bits * 1000000000LL / speed_ / lineFactor_;
    writing_ = host()->schedule(host()->now() + ns, [this, tag, bytes] {
        writing_ = 0;
        sent_.append(bytes.begin(), bytes.end());
        sentCount_ += bytes.size();
        if (sent_.size() > 2 * kSentKept) sent_.erase(0, sent_.size() - kSentKept);
        if (sink_) sink_(bytes);
        queue({kWriteProgress, tag, static_cast<uint32_t>(bytes.size())});
    });
    return Success;
}

void SerialDevice::receive(const std::vector<uint8_t>& bytes) {
    if (!open_ || bytes.empty()) {
        dropped_ += bytes.size();
        return;
    }
    size_t room = kReceiveRoom - rx_.size();
    size_t n = std::min(room, bytes.size());
    rx_.insert(rx_.end(), bytes.begin(), bytes.begin() + static_cast<long>(n));
    dropped_ += bytes.size() - n;
    if (n > 0) queue({kDataReceived, static_cast<uint32_t>(n), 0});
}

// ---------------------------------------------------------------------------

SerialPort::SerialPort(TargetServer& server, std::string name) : server_(server), name_(std::move(name)) {}

std::shared_ptr<SerialTerminal> SerialTerminal::open() {
    std::shared_ptr<SerialTerminal> t(new SerialTerminal);
    t->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t->master_ >= 0 && ::grantpt(t->master_) == 0 && ::unlockpt(t->master_) == 0) {
        char buf[128];
        if (::ptsname_r(t->master_, buf, sizeof buf) == 0) t->path_ = buf;
        ::fcntl(t->master_, F_SETFL, ::fcntl(t->master_, F_GETFL) | O_NONBLOCK);
        // The terminal's own end stays open, so that a terminal program can
        // come and go; the line passes bytes unchanged.
        t->slave_ = ::open(t->path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios tio;
        if (t->slave_ >= 0 && ::tcgetattr(t->slave_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(t->slave_, TCSANOW, &tio);
        }
    }
    if (t->slave_ < 0) t->path_.clear();
    return t;
}

SerialTerminal::~SerialTerminal() {
    for (int fd : {master_, slave_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::shared_ptr<SerialPort> SerialPort::install(TargetServer& server, const std::string& name, int holdMs,
                                                int sentHoldMs, std::shared_ptr<SerialTerminal> terminal) {
    if (sentHoldMs < 0) sentHoldMs = holdMs;
    std::shared_ptr<SerialPort> port(new SerialPort(server, name));
    port->holdMs_ = holdMs;
    port->device_ = std::make_shared<SerialDevice>();
    port->terminal_ = terminal ? std::move(terminal) : SerialTerminal::open();
    port->master_ = port->terminal_->master();
    TargetServer* target = &server;
    if (port->terminal_->path().empty() || ::pipe2(port->stop_, O_CLOEXEC) != 0) {
        port->master_ = -1;
    } else {
        // The device stays on the target, which may outlive the port: it
        // writes through a descriptor of its own, never through a number the
        // port has closed and the host may have given to another file.
        std::shared_ptr<const int> master(new int(::fcntl(port->master_, F_DUPFD_CLOEXEC, 0)), [](const int* fd) {
            if (*fd >= 0) ::close(*fd);
            delete fd;
        });
        port->device_->setSink([master, target, sentHoldMs](const std::vector<uint8_t>& bytes) {
            if (sentHoldMs > 0) target->holdVirtualTime(sentHoldMs);
            size_t off = 0;
            while (*master >= 0 && off < bytes.size()) {
                ssize_t n = ::write(*master, bytes.data() + off, bytes.size() - off);
                if (n <= 0) break;  // nobody reads the terminal and it is full: the rest is lost, as on a line
                off += static_cast<size_t>(n);
            }
        });
        port->thread_ = std::thread([p = port.get()] { p->pump(); });
    }
    server.addDevice(name, port->device_);
    // The handler runs on the target's loop: it never holds the port itself,
    // whose last release there would join the port's reader thread while that
    // thread waits for the loop.
    std::weak_ptr<SerialPort> weak = port;
    const std::string path = port->master_ >= 0 ? port->terminal_->path() : std::string();
    std::weak_ptr<SerialDevice> device = port->device_;
    server.addCommandHandler(
        [weak, device, target, path](const std::vector<std::string>& argv) -> TargetServer::CommandAnswer {
            if (argv.empty() || argv[0] != "serial") return {};
            if (weak.expired() || path.empty()) return {ResourceNotAvailable, "the target has no serial terminal\n"};
            if (argv.size() == 1) return {Success, path + "\n"};
            // "serial sent": what the target wrote to the line last, as the port
            // sent it. A program on the host's end that flushes its terminal as it
            // exits (lrzsz) throws away what it had not read yet, the shell's
            // prompt among it: the port's own record still shows that it went out.
            if (argv.size() == 2 && argv[1] == "sent") {
                const auto dev = device.lock();
                const std::string last = dev ? dev->sentTail(kSentTail) : std::string();
                return {Success, std::to_string(dev ? dev->sentCount() : 0) + " bytes sent, the last " +
                                     std::to_string(last.size()) + ":\n" + escapedBytes(last) + "\n"};
            }
            // "serial release": the program on the line has gone (killed, ended),
            // so nothing it could send is awaited any more: its hold ends now.
            if (argv.size() == 2 && argv[1] == "release") {
                target->releaseHeldTime();
                return {Success, "time released\n"};
            }
            // "serial hold MS": the target's time runs at half the host's pace for MS
            // from now, so that a program about to be started on the line (whose
            // first byte has not come yet) finds the target still waiting for it.
            char* end = nullptr;
            long ms = argv.size() == 3 && argv[1] == "hold" ? std::strtol(argv[2].c_str(), &end, 10) : -1;
            if (end == nullptr || *end != 0 || end == argv[2].c_str() || ms < 0 || ms > 600000)
                return {ArgumentError, "usage: serial [hold MS | release | sent] (MS from 0 to 600000)\n"};
            target->holdVirtualTime(static_cast<int>(ms));
            return {Success, "time held for " + std::to_string(ms) + " ms of host time\n"};
        });
    return port;
}

void SerialPort::pump() {
    std::vector<uint8_t> buf(4096);
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        ssize_t n = ::read(master_, buf.data(), buf.size());
        if (n <= 0) continue;
        std::vector<uint8_t> bytes(buf.begin(), buf.begin() + n);
        if (holdMs_ > 0) server_.holdVirtualTime(holdMs_);
        auto dev = device_;
        server_.call([dev, bytes] { dev->receive(bytes); });
        {
            std::lock_guard<std::mutex> g(m_);
            received_ += static_cast<size_t>(n);
        }
        cv_.notify_all();
    }
}

void SerialPort::waitReceived(size_t count) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return received_ >= count; });
}

SerialPort::~SerialPort() {
    if (thread_.joinable()) {
        char c = 0;
        (void)!::write(stop_[1], &c, 1);
        thread_.join();
    }
    // The terminal stays open while anyone holds it (a target started after this one).
    for (int fd : {stop_[0], stop_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace sim

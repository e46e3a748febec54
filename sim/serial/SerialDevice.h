// The target's serial ports: an IODevice per port ("SerialDev3" is the one
// the service shell's console uses), each joined to a pseudo-terminal of the
// host so that a terminal program or socat on the host is the far end.
//
// Registers: 34 reads one received byte; 35 character size (5..8), 36 stop
// bits (0 one, 2 two; 1 is taken as one), 37 parity (0 none, 1 odd, 2 even),
// 38 speed in bit/s; 76 enable (1), 77 flow control (0 none), 79 close (1:
// the port stops receiving and forgets what it holds), 84 open (1: the port
// starts receiving; its acknowledgement follows as an event), 86 wake (posts
// an event without a record, for a user that took records meant for another
// task of its program).
//
// Events: every record the port queues completes one receive on the device;
// ReadIODeviceStatus (kind 0, 16 bytes) takes the oldest record, four words
// {type, a, b, 0}: 0 none left; 2 write progress {transfer number, bytes};
// 4 register acknowledgement {register}; 7 data received {bytes}.
//
// Writing: WriteBuffersToIODevice with two buffers, the transfer number as a
// 4-byte word, then the bytes (flags 0x81). The bytes take the line's time
// at the set speed and then go to the pseudo-terminal; the write progress
// record reports them. A write while another runs answers 205 (busy).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/target/Device.h"

namespace sim {

class TargetServer;

class SerialDevice : public Device {
public:
    static constexpr Value kReadByte = 34, kCharSize = 35, kStopBits = 36, kParity = 37, kSpeed = 38, kEnable = 76,
                           kFlowControl = 77, kClose = 79, kOpen = 84, kWake = 86;
    static constexpr uint32_t kNone = 0, kWriteProgress = 2, kRegisterAck = 4, kDataReceived = 7;
    static constexpr size_t kReceiveRoom = 65536;

    std::string typeName() const override { return "SerialDevice"; }
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    Error readStatus(Value kind, std::vector<uint8_t>& out, Value length) override;
    Error writeBuffers(const std::vector<std::vector<uint8_t>>& buffers) override;

    // On the server's thread: bytes arrive on the line.
    void receive(const std::vector<uint8_t>& bytes);
    // Where sent bytes go (the pseudo-terminal); unset: they are only kept.
    void setSink(std::function<void(const std::vector<uint8_t>&)> sink) { sink_ = std::move(sink); }
    // The next `count` register writes and buffer writes answer busy (205).
    void busyNext(int count) { busy_ = count; }
    // The line sends `factor` times as fast as its set speed (1: as fast).
    void setLineSpeedFactor(int factor) { lineFactor_ = factor > 0 ? factor : 1; }

    // What went out on the line, on the server's thread: how many bytes in
    // all, and the last of them (at least the last kSentKept: a line that
    // runs for days keeps no more than twice that).
    static constexpr size_t kSentKept = 1 << 20;
    uint64_t sentCount() const { return sentCount_; }
    std::string sentTail(size_t n) const { return sent_.substr(sent_.size() > n ? sent_.size() - n : 0); }

    // For tests, on the server's thread.
    bool isOpen() const { return open_; }
    std::vector<Value> registerWrites() const { return writes_; }
    std::string sent() const { return sent_; }
    size_t dropped() const { return dropped_; }

private:
    struct Record {
        uint32_t type, a, b;
    };
    void queue(Record r);
    bool answerBusy();

    Value charSize_ = 8, stopBits_ = 0, parity_ = 0, speed_ = 115200, enable_ = 0, flow_ = 1;
    bool open_ = false;
    std::deque<uint8_t> rx_;
    std::deque<Record> records_;
    std::vector<Value> writes_;  // register numbers and values written, in pairs
    std::string sent_;
    uint64_t sentCount_ = 0;
    size_t dropped_ = 0;
    int busy_ = 0;
    uint64_t writing_ = 0;
    int lineFactor_ = 1;
    std::function<void(const std::vector<uint8_t>&)> sink_;
};

// The host pseudo-terminal a serial port is joined to. It can outlive the
// target: a target that restarts (its watchdog) is given the same terminal
// again, so a terminal program on it stays on the line. It keeps the
// terminal's own end open and raw, so that a terminal program can come and go.
class SerialTerminal {
public:
    // A new pseudo-terminal; its path is empty when the host gave none.
    static std::shared_ptr<SerialTerminal> open();
    ~SerialTerminal();
    SerialTerminal(const SerialTerminal&) = delete;
    SerialTerminal& operator=(const SerialTerminal&) = delete;

    const std::string& path() const { return path_; }
    // The far end's bytes come out here; what is written here goes to the far end.
    int master() const { return master_; }

private:
    SerialTerminal() = default;
    int master_ = -1, slave_ = -1;
    std::string path_;
};

// A serial port of the target on a host pseudo-terminal: the device is
// registered under `name`, bytes written by the target come out of the
// terminal and bytes typed into it reach the device. The control command
// "serial" answers the terminal's path.
class SerialPort {
public:
    // holdMs > 0: every byte that comes from the far end holds virtual time
    // for that long (host time), every byte the target sends for sentHoldMs
    // (-1: as long), so that a program at the far end can answer before a time
    // limit of the target runs out (see TargetServer::holdVirtualTime). A peer
    // that has gone quiet holds time only briefly after each byte the target
    // sends it, so the target's retries to a dead peer run out fast.
    // `terminal`: the pseudo-terminal to join (one the port of a target before
    // this one had); null makes a new one.
    static std::shared_ptr<SerialPort> install(TargetServer& server, const std::string& name = "SerialDev3",
                                               int holdMs = 0, int sentHoldMs = -1,
                                               std::shared_ptr<SerialTerminal> terminal = nullptr);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& path() const { return terminal_->path(); }
    const std::string& name() const { return name_; }
    std::shared_ptr<SerialTerminal> terminal() const { return terminal_; }
    std::shared_ptr<SerialDevice> device() const { return device_; }
    // Waits (on the host) until `count` bytes in all have come from the
    // terminal into the device, so that a test knows its typing arrived.
    void waitReceived(size_t count);

private:
    SerialPort(TargetServer& server, std::string name);
    void pump();

    TargetServer& server_;
    int holdMs_ = 0;
    std::string name_;
    std::shared_ptr<SerialTerminal> terminal_;
    std::shared_ptr<SerialDevice> device_;
    int master_ = -1, stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    size_t received_ = 0;
};

}  // namespace sim

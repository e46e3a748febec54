// The serial descriptor on the target's serial port: bytes from the host
// terminal and back, the input conversions, the attributes and the port's
// registers, busy answers, time limits and closing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "shell/serialfd/SerialFd.h"
#include "sim/serial/SerialDevice.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

using posixfd::Attributes;
using sim::SerialDevice;

class SerialFdTest : public ::testing::Test {
protected:
    void SetUp() override { port_ = sim::SerialPort::install(target_.server(), "SerialDev3"); }

    std::shared_ptr<SerialDevice> dev() { return port_->device(); }
    void arrive(const std::string& text) {
        auto d = dev();
        std::vector<uint8_t> bytes(text.begin(), text.end());
        target_.server().call([d, bytes] { d->receive(bytes); });
    }
    std::vector<Value> writes() {
        std::vector<Value> w;
        auto d = dev();
        target_.server().call([&] { w = d->registerWrites(); });
        return w;
    }
    std::string readSome(int fd, size_t n = 512) {
        std::string buf(n, '\0');
        ssize_t got = posixfd::read(fd, buf.data(), n);
        EXPECT_GE(got, 0) << errno;
        buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return buf;
    }
    Attributes attributes(int fd) {
        Attributes a;
        EXPECT_EQ(posixfd::getAttributes(fd, &a), 0);
        return a;
    }

    testsupport::SimTarget target_;
    std::shared_ptr<sim::SerialPort> port_;
};

// A number of this layer that the host has open as well is not handed out:
// the open fails with 5 before the port is asked for, and the number is
// free again for the next open once the host's descriptor is gone.
TEST_F(SerialFdTest, ANumberTheHostHasOpenTooIsRefusedWithAnIoError) {
    const int number = posixfd::reserve();
    ASSERT_GE(number, 0);
    posixfd::release(number);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    if (was.rlim_max != RLIM_INFINITY && was.rlim_max <= static_cast<rlim_t>(number))
        GTEST_SKIP() << "the host allows no descriptor " << number;
    rlimit raised = was;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur <= static_cast<rlim_t>(number))
        raised.rlim_cur = static_cast<rlim_t>(number) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    const int host = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(host, 0);
    ASSERT_EQ(::dup2(host, number), number);
    ::close(host);

    errno = 0;
    EXPECT_EQ(openSerialFd("SerialDev3"), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(writes().empty()) << "the port was not asked for";

    ::close(number);
    ::setrlimit(RLIMIT_NOFILE, &was);
    const int fd = openSerialFd("SerialDev3");
    EXPECT_EQ(fd, number) << errno;
    if (fd >= 0) {
        EXPECT_EQ(posixfd::close(fd), 0);
    }
}

// Typed on the host terminal, read from the descriptor; written to the
// descriptor, read on the host terminal. Opening writes 84 then 77, closing 79.
TEST_F(SerialFdTest, BytesPassBetweenTheHostTerminalAndTheDescriptor) {
    ASSERT_FALSE(port_->path().empty());
    int host = ::open(port_->path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    int fd = openSerialFd("SerialDev3");
    ASSERT_GE(fd, 0) << errno;

    ASSERT_EQ(::write(host, "hello\r", 6), 6);
    port_->waitReceived(6);
    EXPECT_EQ(readSome(fd), "hello\r");

    uint32_t before = serialfd::transferNumber();
    int64_t t0 = target_.now();
    EXPECT_EQ(posixfd::write(fd, "out\n", 4), 4);
    EXPECT_EQ(serialfd::transferNumber(), before + 1);
    // Four characters of ten bits at 115200 bit/s.
    EXPECT_GE(target_.now() - t0, 4 * 10 * 1000000000LL / 115200);
    char buf[16] = {};
    ASSERT_EQ(::read(host, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "out\n");

    EXPECT_EQ(posixfd::close(fd), 0);
    EXPECT_EQ(writes(),
              (std::vector<Value>{SerialDevice::kOpen, 1, SerialDevice::kFlowControl, 0, SerialDevice::kClose, 1}));
    ::close(host);
}

struct FlagCase {
    const char* name;
    uint32_t flags;
    const char* in;
    const char* out;
};

TEST_F(SerialFdTest, InputFlagsConvertReceivedLineEnds) {
    const FlagCase cases[] = {
        {"none", 0x00, "a\rb\nc", "a\rb\nc"},         {"CrToLf", 0x02, "a\rb\n", "a\nb\n"},
        {"DropCr", 0x08, "a\rb\n", "ab\n"},           {"DropCrBeatsCrToLf", 0x0a, "a\r\nb", "a\nb"},
        {"LfToCr", 0x20, "a\nb\r", "a\rb\r"},         {"LfToCrThenCrToLf", 0x22, "a\nb\r", "a\nb\n"},
        {"LfToCrThenDropCr", 0x28, "a\nb\r\n", "ab"}, {"OtherBitsNotKept", 0x02 | 0x400, "x\r", "x\n"},
    };
    int fd = openSerialFd("SerialDev3");
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attributes a = attributes(fd);
        a.inputFlags = 0;  // a request of 0 clears the flags
        ASSERT_EQ(posixfd::setAttributes(fd, 0, a), 0);
        a.inputFlags = c.flags;
        ASSERT_EQ(posixfd::setAttributes(fd, 0, a), 0);
        EXPECT_EQ(attributes(fd).inputFlags, c.flags & serialfd::InputFlags);
        arrive(c.in);
        std::string got;
        // A read gives what it has; the dropped CRs may leave a read to wait for more.
        while (got.size() < std::string(c.out).size()) got += readSome(fd);
        EXPECT_EQ(got, c.out);
    }
    posixfd::close(fd);
}

TEST_F(SerialFdTest, AttributesMapToThePortsRegisters) {
    int fd = openSerialFd("SerialDev3");
    ASSERT_GE(fd, 0);
    Attributes a = attributes(fd);
    // 8 bits, no parity, one stop bit, 115200.
    EXPECT_EQ(a.controlFlags, 0x133u);
    EXPECT_EQ(a.inputSpeed, 115200u);
    EXPECT_EQ(a.outputSpeed, 115200u);

    // 7 bits, even parity, two stop bits: one request, three registers.
    a.controlFlags = 0x3 | 0x20 | 0x1000;
    ASSERT_EQ(posixfd::setAttributes(fd, 1, a), 0);
    Value v = 0;
    target_.server().call([&] {
        dev()->readRegister(SerialDevice::kCharSize, v);
        EXPECT_EQ(v, 7u);
        dev()->readRegister(SerialDevice::kParity, v);
        EXPECT_EQ(v, 2u);
        dev()->readRegister(SerialDevice::kStopBits, v);
        EXPECT_EQ(v, 2u);
    });
    EXPECT_EQ(attributes(fd).controlFlags, 0x3u | 0x20 | 0x1000);
    a.controlFlags = 0x3 | 0x30 | 0x3000 | 0x100;  // odd parity, one stop bit again
    ASSERT_EQ(posixfd::setAttributes(fd, 2, a), 0);
    EXPECT_EQ(attributes(fd).controlFlags, a.controlFlags);

    struct SpeedCase {
        uint32_t in, out, expect;
        int rc;
    } speeds[] = {{9600, 9600, 9600, 0},
                  {57600, 0, 57600, 0},
                  {230400, 230400, 230400, 0},
                  {460800, 460800, 230400, 0},
                  {19200, 38400, 230400, 0}};
    for (const auto& s : speeds) {
        SCOPED_TRACE(s.in);
        Attributes b = attributes(fd);
        b.inputSpeed = s.in;
        b.outputSpeed = s.out;
        // Above 230400 the speed is ignored; different input and output
        // speeds change nothing; both succeed.
        EXPECT_EQ(posixfd::setAttributes(fd, 0, b), s.rc);
        EXPECT_EQ(attributes(fd).inputSpeed, s.expect);
    }

    // The same attributes again with bits the port does not have: refused.
    struct Bad {
        const char* name;
        Attributes a;
    };
    Attributes same = attributes(fd);
    std::vector<Bad> bad;
    bad.push_back({"local flag", same});
    bad.back().a.localFlags = 1;
    bad.push_back({"output flag", same});
    bad.back().a.outputFlags = 0x4;
    bad.push_back({"control bit", same});
    bad.back().a.controlFlags |= 0x8000;
    bad.push_back({"control without 0x3", same});
    bad.back().a.controlFlags &= ~0x1u;
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        errno = 0;
        EXPECT_EQ(posixfd::setAttributes(fd, 0, b.a), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(posixfd::setAttributes(fd, 0, same), 0);
    EXPECT_EQ(posixfd::setAttributes(fd, 3, same), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(posixfd::control(fd, 3), 0);
    EXPECT_EQ(posixfd::control(fd, 4), -1);
    EXPECT_EQ(errno, EINVAL);
    posixfd::close(fd);
}

// A read of 512 takes the 3 bytes there are; a read with a time limit and
// nothing coming ends after that much target time; busy answers are retried.
TEST_F(SerialFdTest, ReadsTakeWhatArrivedAndBusyAnswersAreRetried) {
    target_.server().call([&] { dev()->busyNext(2); });  // the open's 84 and 77
    int fd = openSerialFd("SerialDev3");
    ASSERT_GE(fd, 0) << errno;
    EXPECT_EQ(writes(), (std::vector<Value>{SerialDevice::kFlowControl, 0}));

    arrive("abc");
    EXPECT_EQ(readSome(fd, 512), "abc");

    int64_t t0 = target_.now();
    char c;
    errno = 0;
    EXPECT_EQ(posixfd::readTimed(fd, &c, 1, 3000), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(target_.now() - t0, 3000000000LL);

    target_.server().call([&] { dev()->busyNext(1); });
    EXPECT_EQ(posixfd::write(fd, "xy", 2), 2);
    std::string sent;
    target_.server().call([&] { sent = dev()->sent(); });
    EXPECT_EQ(sent, "xy");
    posixfd::close(fd);
}

// A line that runs for days: the port counts every byte it sent but keeps
// only the last of them, however much went out.
TEST_F(SerialFdTest, ThePortKeepsOnlyTheLastOfWhatItSent) {
    int fd = openSerialFd("SerialDev3");
    ASSERT_GE(fd, 0) << errno;
    const size_t kept = SerialDevice::kSentKept;
    std::string block(kept, '\0');
    uint64_t all = 0;
    for (char c : {'a', 'b', 'c'}) {
        std::fill(block.begin(), block.end(), c);
        ASSERT_EQ(posixfd::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        all += block.size();
    }
    ASSERT_EQ(posixfd::write(fd, "end", 3), 3);
    all += 3;
    uint64_t count = 0;
    std::string sent, last;
    target_.server().call([&] {
        count = dev()->sentCount();
        sent = dev()->sent();
        last = dev()->sentTail(5);
    });
    EXPECT_EQ(count, all);
    EXPECT_LE(sent.size(), 2 * kept);
    EXPECT_GE(sent.size(), kept);
    EXPECT_EQ(sent.substr(sent.size() - kept - 3), std::string(kept, 'c') + "end");
    EXPECT_EQ(last, "ccend");
    posixfd::close(fd);
}

TEST_F(SerialFdTest, DuplicatesShareThePortUntilTheLastClose) {
    errno = 0;
    EXPECT_EQ(openSerialFd("SerialDev9"), -1);
    EXPECT_EQ(errno, ENOENT);

    int fd = openSerialFd("SerialDev3");
    ASSERT_GE(fd, 0);
    int copy = posixfd::dup(fd);
    ASSERT_GE(copy, 0);
    int saved = ::dup(0);
    ASSERT_EQ(posixfd::dup2(fd, 0), 0);
    arrive("z");
    EXPECT_EQ(readSome(0), "z");  // standard input is the port now

    EXPECT_EQ(posixfd::close(fd), 0);
    EXPECT_EQ(posixfd::close(copy), 0);
    bool open = false;
    target_.server().call([&] { open = dev()->isOpen(); });
    EXPECT_TRUE(open);
    EXPECT_EQ(posixfd::close(0), 0);  // the last one closes the port
    target_.server().call([&] { open = dev()->isOpen(); });
    EXPECT_FALSE(open);
    errno = 0;
    EXPECT_EQ(posixfd::close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    // The host's standard input was never touched.
    EXPECT_EQ(::fcntl(0, F_GETFD) >= 0, ::fcntl(saved, F_GETFD) >= 0);
    ::close(saved);
}

// A test may let the port go while tasks of the target still write to it (a
// fixture's teardown): what they send is lost, and never lands in whatever
// descriptor the host opens next under the terminal's number.
TEST_F(SerialFdTest, APortLetGoBeforeItsTargetWritesIntoNoOtherDescriptor) {
    int fd = openSerialFd("SerialDev3");
    ASSERT_GE(fd, 0);
    port_.reset();
    // The port closed four descriptors (the terminal's two ends and a pipe):
    // the next four the host opens take their numbers.
    const std::string folder = testsupport::makeScratchDir("moxserial");
    std::vector<int> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(::open((folder + "/f" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_GE(files.back(), 0);
    }
    EXPECT_EQ(posixfd::write(fd, "stray\n", 6), 6);
    for (int f : files) {
        EXPECT_EQ(::lseek(f, 0, SEEK_END), 0) << "descriptor " << f;
        ::close(f);
    }
    EXPECT_EQ(posixfd::close(fd), 0);
    std::filesystem::remove_all(folder);
}

// The shell's reader task and its output task share one port; only the task
// with the turn waits on the device and takes its records. The test's own
// task opens the port and stands for neither: while it runs, target time
// stands still, so the two tasks' steps can be put in order; it lets time
// pass only by sleeping on the target.
class SerialFdTurnTest : public ::testing::Test {
protected:
    // A port that can hold back the answer to the next buffer write.
    class HeldPort : public SerialDevice {
    public:
        void submit(sim::DeviceRequest r, sim::DeviceDone done) override {
            if (r.kind == sim::DeviceRequest::WriteBuffers && holdNext_) {
                holdNext_ = false;
                held_ = std::move(done);
                return;
            }
            SerialDevice::submit(std::move(r), std::move(done));
        }
        // On the server's thread.
        void holdNextWrite() { holdNext_ = true; }
        bool holding() const { return held_ != nullptr; }
        void answerHeld(Error e) {
            auto done = std::move(held_);
            held_ = nullptr;
            done(sim::DeviceReply{e, 0, {}});
        }

    private:
        bool holdNext_ = false;
        sim::DeviceDone held_;
    };

    void SetUp() override {
        target_.server().addDevice("SerialDev5", port_);
        fd_ = openSerialFd("SerialDev5");
        ASSERT_GE(fd_, 0) << errno;
    }
    void TearDown() override {
        if (fd_ >= 0) posixfd::close(fd_);
    }
    // A host thread that is a task of the target named `name`.
    static std::thread task(const char* name, std::function<void()> body) {
        return std::thread([name, body] {
            pthread_setname_np(pthread_self(), name);
            body();
        });
    }
    // Whether the task named `name` waits in a call whose description starts with `what`.
    bool waitsIn(const std::string& name, const std::string& what) {
        for (const auto& t : target_.server().tasks()) {
            if (t.name == name) return t.state == "blocked" && t.waitingIn.rfind(what, 0) == 0;
        }
        return false;
    }
    template <class Fn>
    void waitUntil(Fn&& holds) {
        while (!holds()) ::usleep(200);
    }
    template <class Fn>
    auto onServer(Fn&& fn) {
        decltype(fn()) r{};
        target_.server().call([&] { r = fn(); });
        return r;
    }
    void arrive(const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        target_.server().call([&] { port_->receive(bytes); });
    }

    testsupport::SimTarget target_;
    std::shared_ptr<HeldPort> port_ = std::make_shared<HeldPort>();
    int fd_ = -1;
};

// The output task's write is answered busy after the reader has taken a
// record and the turn again: that record is the change the write waits for,
// so it tries again at once instead of sleeping until the reader's next event.
TEST_F(SerialFdTurnTest, AWriteAnsweredBusyDoesNotSleepOnARecordTheReaderTook) {
    std::atomic<ssize_t> readRc{-2}, writeRc{-2};
    char c = 0;
    std::thread reader = task("turnReader", [&] { readRc = posixfd::read(fd_, &c, 1); });
    waitUntil([&] { return waitsIn("turnReader", "SynchronousReceive"); });  // it has the turn

    target_.server().call([&] { port_->holdNextWrite(); });
    std::thread writer = task("turnWriter", [&] { writeRc = posixfd::write(fd_, "x", 1); });
    waitUntil([&] { return onServer([&] { return port_->holding(); }); });
    // A record comes while the write is under way: the reader takes it and
    // waits on the port again, its turn taken anew.
    target_.server().call([&] { port_->writeRegister(SerialDevice::kOpen, 1); });
    waitUntil([&] { return waitsIn("turnReader", "SynchronousReceive"); });
    target_.server().call([&] { port_->answerHeld(TooManyOutstandingRequests); });

    // One character takes 87 us at 115200 bit/s.
    EXPECT_EQ(SleepMilliseconds(100), Success);
    EXPECT_EQ(writeRc.load(), 1) << target_.server().deadlockReport();
    EXPECT_EQ(onServer([&] { return port_->sent(); }), "x");

    arrive("z");
    EXPECT_EQ(SleepMilliseconds(100), Success);
    reader.join();
    writer.join();
    EXPECT_EQ(readRc.load(), 1);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(writeRc.load(), 1);
}

// While the output task has the turn (a slow write), a read with a time limit
// waits for the turn: with nothing coming it ends after its limit with
// ETIMEDOUT, and data the output task takes meanwhile wake it at once.
TEST_F(SerialFdTurnTest, AReadWaitingForTheTurnTimesOutOrGetsWhatTheWriterTook) {
    target_.server().call([&] { port_->writeRegister(SerialDevice::kSpeed, 300); });
    const std::string text(30, 'w');  // one second at 300 bit/s
    std::atomic<ssize_t> writeRc{-2};
    int64_t t0 = target_.now();
    std::thread writer = task("turnWriter", [&] { writeRc = posixfd::write(fd_, text.data(), text.size()); });
    waitUntil([&] { return waitsIn("turnWriter", "SynchronousReceive"); });  // it has the turn

    std::atomic<ssize_t> timedRc{-2}, readRc{-2};
    std::atomic<int> timedErrno{0};
    std::atomic<int64_t> timedOutAt{0}, readAt{0};
    char c = 0;
    std::thread reader = task("turnReader", [&] {
        char none;
        errno = 0;
        timedRc = posixfd::readTimed(fd_, &none, 1, 200);
        timedErrno = errno;
        timedOutAt = target_.now();
        readRc = posixfd::readTimed(fd_, &c, 1, 5000);
        readAt = target_.now();
    });
    waitUntil([&] { return waitsIn("turnReader", "WaitForSemaphore"); });
    EXPECT_EQ(SleepMilliseconds(300), Success);
    EXPECT_EQ(timedRc.load(), -1);
    EXPECT_EQ(timedErrno.load(), ETIMEDOUT);
    EXPECT_GE(timedOutAt.load() - t0, 200000000LL);
    waitUntil([&] { return waitsIn("turnReader", "WaitForSemaphore"); });
    EXPECT_EQ(writeRc.load(), -2);  // still writing

    arrive("q");
    reader.join();
    EXPECT_EQ(readRc.load(), 1);
    EXPECT_EQ(c, 'q');
    EXPECT_LT(readAt.load() - t0, 1000000000LL);  // before the write ended

    EXPECT_EQ(SleepMilliseconds(2000), Success);
    writer.join();
    EXPECT_EQ(writeRc.load(), static_cast<ssize_t>(text.size()));
}

}  // namespace

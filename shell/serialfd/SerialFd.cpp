#include "shell/serialfd/SerialFd.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

namespace serialfd {
namespace {

std::mutex g_transferLock;
uint32_t g_transfer = 0;

// The state of one open port, shared by its descriptors. The counters are
// guarded by a host mutex held only between kernel calls.
class SerialPortFd : public posixfd::Routines {
public:
    explicit SerialPortFd(IODevice dev) : dev_(dev) {}
    ~SerialPortFd() override {
        if (turnFreed_ != NullObject) CloseSemaphore(turnFreed_);
    }
    // What a task waits on while another has the turn (a kernel semaphore,
    // so that such a task counts as waiting).
    Error createTurn() { return CreateSemaphore(0, &turnFreed_); }

    int read(void* data, size_t* count, int timeoutMs) override;
    int write(const void* data, size_t* count) override;
    int duplicate() override;
    int close() override;
    int getAttributes(posixfd::Attributes* out) override;
    int setAttributes(int action, const posixfd::Attributes& in) override;
    int control(int request) override;

    // Waits for the next event of the device (time limit in ms, -1 none):
    // Success, OperationTimedOut, or another kernel error.
    Error waitEvent(int timeoutMs = -1);
    // Takes every waiting record into the counters.
    Error processEvents(uint32_t* ackRegister = nullptr);
    // Waits until `done` (checked under m_) holds or one more event has been
    // taken. The shell reads the port on one task while its output task
    // writes to it: only the task whose turn it is waits on the device and
    // takes the records. The other looks at its condition and, when it does
    // not hold, counts itself as waiting for the turn in one step under m_;
    // the task with the turn wakes every such task as it lets the turn go,
    // after it has taken the records. So no task sleeps on a record another
    // has already taken, however the two tasks' steps interleave.
    Error awaitChange(const std::function<bool()>& done, int timeoutMs = -1);
    // Ends the calling task's turn and wakes the tasks waiting for it.
    void letTurnGo();
    Error writeRetrying(Value reg, Value value);

private:
    IODevice dev_;
    Semaphore turnFreed_ = NullObject;
    bool turnTaken_ = false;  // under m_
    int turnWaiters_ = 0;     // under m_
    std::mutex m_;
    uint64_t records_ = 0;  // records taken so far
    int openCount_ = 1;
    uint32_t reportedTransfer_ = 0xffffffffu;
    uint32_t reportedBytes_ = 0;
    uint32_t received_ = 0;
    uint32_t inputFlags_ = 0;
    uint32_t outputFlags_ = 0;
};

Error SerialPortFd::waitEvent(int timeoutMs) {
    if (timeoutMs < 0) return SynchronousReceive(dev_, nullptr);
    Time limit = TimeFromMilliseconds(timeoutMs);
    return TimedSynchronousReceive(dev_, nullptr, &limit);
}

Error SerialPortFd::processEvents(uint32_t* ackRegister) {
    for (;;) {
        uint32_t rec[4] = {};
        Error e = ReadIODeviceStatus(dev_, 0, rec, sizeof rec);
        if (e != Success) return e;
        if (rec[0] == EventNone) break;
        std::lock_guard<std::mutex> g(m_);
        ++records_;
        if (rec[0] == EventWriteProgress) {
            if (rec[1] == reportedTransfer_) {
                reportedBytes_ += rec[2];
            } else {
                reportedTransfer_ = rec[1];
                reportedBytes_ = rec[2];
            }
        } else if (rec[0] == EventDataReceived) {
            received_ += rec[1];
        } else if (rec[0] == EventRegisterAck && ackRegister != nullptr) {
            *ackRegister = rec[1];
        }
    }
    return Success;
}

Error SerialPortFd::awaitChange(const std::function<bool()>& done, int timeoutMs) {
    bool mine = false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (done()) return Success;
        if (!turnTaken_) {
            turnTaken_ = mine = true;
        } else {
            ++turnWaiters_;
        }
    }
    Time limit = TimeFromMilliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    if (!mine) {
        // Another task has the turn: it wakes us once it has taken the
        // records and let the turn go; the caller looks at its condition again.
        Error e = timeoutMs < 0 ? WaitForSemaphore(turnFreed_) : TimedWaitForSemaphore(turnFreed_, &limit);
        std::lock_guard<std::mutex> g(m_);
        --turnWaiters_;
        return e;
    }
    Error e = waitEvent(timeoutMs);
    if (e == Success) e = processEvents();
    letTurnGo();
    return e;
}

void SerialPortFd::letTurnGo() {
    int waiting;
    {
        std::lock_guard<std::mutex> g(m_);
        turnTaken_ = false;
        waiting = turnWaiters_;
    }
    // A waiter that has just timed out may take one of these wake-ups with
    // it; the next wait then returns at once and its caller looks again.
    // The wake-ups name no task: with more than the shell's two tasks on a
    // port, a third could take the one meant for another.
    for (int i = 0; i < waiting; ++i) ReleaseSemaphore(turnFreed_);
}

Error SerialPortFd::writeRetrying(Value reg, Value value) {
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> g(m_);
            seen = records_;
        }
        Error e = WriteIODeviceRegister(dev_, reg, value);
        if (e != TooManyOutstandingRequests) return e;
        if ((e = awaitChange([&] { return records_ != seen; })) != Success) return e;
    }
}

int SerialPortFd::read(void* data, size_t* count, int timeoutMs) {
    auto* out = static_cast<uint8_t*>(data);
    size_t want = *count, stored = 0;
    *count = 0;
    if (want == 0) return 0;
    for (;;) {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (received_ > 0) break;
            }
            Error e = awaitChange([&] { return received_ > 0; }, timeoutMs);
            if (e == OperationTimedOut) {
                errno = ETIMEDOUT;
                return -1;
            }
            if (e != Success) {
                errno = EIO;
                return -1;
            }
        }
        for (;;) {
            uint32_t flags;
            {
                std::lock_guard<std::mutex> g(m_);
                if (received_ == 0 || stored >= want) break;
                flags = inputFlags_;
            }
            Value v = 0;
            if (ReadIODeviceRegister(dev_, RegReadByte, &v) != Success) {
                errno = EIO;
                *count = stored;
                return stored > 0 ? 0 : -1;
            }
            {
                std::lock_guard<std::mutex> g(m_);
                --received_;
            }
            auto c = static_cast<uint8_t>(v);
            if ((flags & InputLfToCr) != 0 && c == '\n') c = '\r';
            if (c == '\r') {
                if ((flags & InputDropCr) != 0) continue;
                if ((flags & InputCrToLf) != 0) c = '\n';
            }
            out[stored++] = c;
        }
        if (stored > 0) {
            *count = stored;
            return 0;
        }
    }
}

int SerialPortFd::write(const void* data, size_t* count) {
    uint32_t tag;
    {
        std::lock_guard<std::mutex> g(g_transferLock);
        tag = g_transfer;
    }
    Buffer buffers[2] = {{DataBuffer, reinterpret_cast<Address>(&tag), 4, 0},
                         {DataBuffer | LastBuffer, reinterpret_cast<Address>(data), static_cast<Value>(*count), 0}};
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> g(m_);
            seen = records_;
        }
        Error e = WriteBuffersToIODevice(dev_, buffers, 2);
        if (e == Success) break;
        if (e != TooManyOutstandingRequests || awaitChange([&] { return records_ != seen; }) != Success) {
            errno = EIO;
            *count = 0;
            return -1;
        }
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_);
            if (reportedTransfer_ == tag && reportedBytes_ >= *count) {
                *count = reportedBytes_;
                break;
            }
        }
        if (awaitChange([&] { return reportedTransfer_ == tag && reportedBytes_ >= *count; }) != Success) {
            errno = EIO;
            *count = 0;
            return -1;
        }
    }
    std::lock_guard<std::mutex> g(g_transferLock);
    ++g_transfer;
    return 0;
}

int SerialPortFd::duplicate() {
    std::lock_guard<std::mutex> g(m_);
    if (openCount_ <= 0) {
        errno = EBADF;
        return -1;
    }
    ++openCount_;
    return 0;
}

int SerialPortFd::close() {
    {
        std::lock_guard<std::mutex> g(m_);
        if (openCount_ <= 0) {
            errno = EBADF;
            return -1;
        }
        if (--openCount_ > 0) return 0;
    }
    WriteIODeviceRegister(dev_, RegClose, 1);
    CloseIODevice(dev_);
    return 0;
}

int SerialPortFd::getAttributes(posixfd::Attributes* out) {
    Value size = 0, stop = 0, parity = 0, speed = 0;
    if (ReadIODeviceRegister(dev_, RegCharSize, &size) != Success ||
        ReadIODeviceRegister(dev_, RegStopBits, &stop) != Success ||
        ReadIODeviceRegister(dev_, RegParity, &parity) != Success ||
        ReadIODeviceRegister(dev_, RegSpeed, &speed) != Success || size < 5 || size > 8) {
        errno = ENOTTY;
        return -1;
    }
    std::lock_guard<std::mutex> g(m_);
    out->inputFlags = inputFlags_;
    out->outputFlags = outputFlags_;
    out->controlFlags = ControlAlways | ((size - 5) << 4);
    if (parity == 1) out->controlFlags |= ControlParityOdd;
    if (parity == 2) out->controlFlags |= ControlParityEven;
    // Register 36 is 0 for one stop bit and 2 for two (1 the port takes as one).
    if (stop != 2) out->controlFlags |= ControlOneStopBit;
    out->localFlags = 0;
    out->inputSpeed = out->outputSpeed = speed;
    return 0;
}

int SerialPortFd::setAttributes(int action, const posixfd::Attributes& in) {
    if (action < 0 || action > 2) {
        errno = EINVAL;
        return -1;
    }
    posixfd::Attributes cur;
    if (getAttributes(&cur) != 0) return -1;
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (in.inputFlags == 0 || (in.inputFlags & InputFlags & ~inputFlags_) != 0) {
            changed = changed || inputFlags_ != (in.inputFlags & InputFlags);
            inputFlags_ = in.inputFlags & InputFlags;
        }
        if ((in.outputFlags & OutputKept) != 0 && (outputFlags_ & OutputKept) == 0) {
            outputFlags_ = OutputKept;
            changed = true;
        }
    }
    auto setRegister = [&](Value reg, Value v) {
        changed = true;
        if (WriteIODeviceRegister(dev_, reg, v) != Success) {
            errno = ENOTTY;
            return false;
        }
        return true;
    };
    if ((in.controlFlags & ControlSize) != (cur.controlFlags & ControlSize) &&
        !setRegister(RegCharSize, ((in.controlFlags & ControlSize) >> 4) + 5)) {
        return -1;
    }
    if ((in.controlFlags & ControlOneStopBit) != (cur.controlFlags & ControlOneStopBit) &&
        !setRegister(RegStopBits, (in.controlFlags & ControlOneStopBit) != 0 ? 0 : 2)) {
        return -1;
    }
    uint32_t parity = in.controlFlags & ControlParity;
    if (parity != (cur.controlFlags & ControlParity) &&
        !setRegister(RegParity, parity == ControlParityOdd ? 1 : (parity == ControlParityEven ? 2 : 0))) {
        return -1;
    }
    if (in.inputSpeed != cur.inputSpeed && (in.outputSpeed == in.inputSpeed || in.outputSpeed == 0)) {
        if (in.inputSpeed >= 1 && in.inputSpeed <= MaxSpeed) {
            if (WriteIODeviceRegister(dev_, RegSpeed, in.inputSpeed) != Success) {
                errno = EINVAL;
                return -1;
            }
        }
        return 0;  // a speed out of range is ignored
    }
    if (changed) return 0;
    bool supported = (in.inputFlags & ~InputFlags) == 0 && (in.outputFlags & ~OutputKept) == 0 &&
                     (in.controlFlags & ~ControlSupported) == 0 && (in.controlFlags & ControlAlways) == ControlAlways &&
                     in.localFlags == 0;
    if (!supported) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int SerialPortFd::control(int request) {
    if (request < 4) return 0;
    errno = EINVAL;
    return -1;
}

}  // namespace

uint32_t transferNumber() {
    std::lock_guard<std::mutex> g(g_transferLock);
    return g_transfer;
}

}  // namespace serialfd

int openSerialFd(const char* name) {
    using namespace serialfd;
    int fd = posixfd::reserve();
    if (fd < 0) {
        errno = ENFILE;
        return -1;
    }
    // The number must be a free one of this layer: calls under a number that
    // has routines bound, or that the host has open too, would go to the
    // port, and what else answers to it could no longer be reached.
    const bool layers = fd >= posixfd::DescriptorBase && fd < posixfd::DescriptorBase + posixfd::MaxDescriptors;
    if (!layers || posixfd::isOurs(fd) || ::fcntl(fd, F_GETFD) != -1) {
        if (layers && !posixfd::isOurs(fd)) posixfd::release(fd);
        errno = EIO;
        return -1;
    }
    IODevice dev = NullObject;
    std::string password = settings::get("rm_password");
    if (name == nullptr || RequestResource(&dev, name, password.c_str()) != Success) {
        posixfd::release(fd);
        errno = ENOENT;
        return -1;
    }
    std::shared_ptr<SerialPortFd> port(new (std::nothrow) SerialPortFd(dev));
    auto fail = [&](int err) {
        WriteIODeviceRegister(dev, RegClose, 0);
        CloseIODevice(dev);
        posixfd::release(fd);
        errno = err;
        return -1;
    };
    if (port == nullptr) return fail(ENOMEM);
    if (port->createTurn() != Success) return fail(ENOMEM);
    // What the port still holds from an earlier user is dropped.
    if (port->processEvents() != Success) return fail(EIO);
    Error e = WriteIODeviceRegister(dev, RegOpen, 1);
    if (e != Success && e != TooManyOutstandingRequests) return fail(EIO);
    for (uint32_t ack = 0; ack != RegOpen;) {
        if (port->waitEvent() != Success || port->processEvents(&ack) != Success) return fail(EIO);
    }
    if (port->writeRetrying(RegFlowControl, 0) != Success) return fail(EIO);
    if (!posixfd::bind(fd, port)) return fail(EIO);
    return fd;
}

// Wire format between the kernel client library and the simulated target.
// A frame is a 32-bit length followed by that many bytes. A request's body
// starts with a 32-bit operation, a reply's with a 32-bit kernel error.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kproto {

constexpr uint32_t MaxFrame = 4u << 20;

enum Op : uint32_t {
    // Connection set-up
    OpHelloAddressSpace = 1,  // {pid, program name, token} -> {asid}
    OpAttachTask,             // {asid, task id} -> {own handle}; blocks while the task is halted
    OpAdoptThread,            // {asid, name} -> {own handle, task id}
    OpAttachMailbox,          // {} + the mailbox's memfd -> {} + the target's doorbell (KernelMailbox.h)
    // Tasks
    OpCreateTask = 10,  // {name, priority, stack, protected} -> {handle, task id}
    OpRunTask,
    OpHaltTask,
    OpCloseTask,
    OpSetTaskId,
    OpGetTaskId,
    OpGetPriority,
    OpSetPriority,
    OpGetTaskName,
    OpExitTask,
    OpSleep,  // {ns}
    // Semaphores
    OpCreateSemaphore = 30,
    OpWaitSemaphore,  // {h, timeout ns (-1 none, 0 try)}
    OpTryClearSemaphore,
    OpReleaseSemaphore,
    OpGetSemaphoreValue,
    OpCloseObject,  // {h, expected kind}
    // Connections and receives
    OpCreateConnection = 40,
    OpSend,     // {h, message}
    OpReceive,  // {h, timeout ns, capacities}
    // Activities
    OpCreateActivity = 50,
    OpResetActivity,
    OpSetActivityPriority,
    OpAsyncReceive,  // {act, h, capacities}
    OpAsyncSend,     // {act, h, message}
    OpWaitActivity,  // {timeout ns} -> {act, id, status, payload}
    OpCheckActivity,
    // Message queues
    OpCreateMessageQueue = 60,
    OpQueueInfo,
    OpQueueSend,
    OpQueueReceive,  // {h, block}
    OpQueueNotify,
    // Clocks
    OpCreateVirtualClock = 70,
    OpGetClockTime,
    OpSetClockTime,
    OpAdjustClockTime,
    OpSetClockAlarm,
    OpClearOverruns,
    // IODevices
    OpReadRegister = 80,
    OpWriteRegister,
    OpReadExtendedRegister,
    OpReadStatus,
    OpWriteStatus,
    OpSubBlock,  // {h, write?, devaddr, region, address, length}
    OpWriteBuffers,
    OpCreateUserIODevice,
    // Memory
    OpRegionAddresses = 90,
    OpRegionDescription,
    OpRegionPageSize,
    OpAllocateVirtual,  // {size, address chosen by the client}
    OpDeallocateVirtual,
    OpCopyAttributes,
    OpMapRegion,  // -> {kind, size, offset} + fd for shared memory
    OpUnmapRegion,
    OpCopyToRegion,
    OpCopyFromRegion,
    OpGetPage,
    OpPutPage,
    OpWindowWrite,
    OpWindowRead,
    // Resources
    OpRegisterResource = 110,
    OpRequestResource,
    OpUnregisterResource,
    // Console, target
    OpConsoleWrite = 120,
    OpResetTarget,
    // Control socket (moxsim and tests)
    OpControlStatus = 200,
    OpControlStop,
    OpControlCommand,
};

// Kinds of kernel objects (for type checks and status listings).
enum Kind : uint32_t {
    KindNone = 0,
    KindTask,
    KindSemaphore,
    KindConnection,
    KindActivity,
    KindClock,
    KindIODevice,
    KindMemoryRegion,
    KindMessageQueue,
};

// How a mapped region is backed.
enum MapKind : uint32_t { MapShared = 1, MapWindow = 2 };

class Writer {
public:
    Writer() {
        // Room for most calls and replies at once: a frame grown byte run by
        // byte run would be allocated again several times per call.
        buf_.reserve(64);
        buf_.resize(4);
    }
    Writer& u32(uint32_t v) { return raw(&v, 4); }
    Writer& i32(int32_t v) { return raw(&v, 4); }
    Writer& u64(uint64_t v) { return raw(&v, 8); }
    Writer& i64(int64_t v) { return raw(&v, 8); }
    Writer& str(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        return raw(s.data(), s.size());
    }
    Writer& blob(const void* p, size_t n) {
        u32(static_cast<uint32_t>(n));
        return raw(p, n);
    }
    Writer& raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
        return *this;
    }
    // The bytes written so far, without the length word.
    std::vector<uint8_t> body() const { return std::vector<uint8_t>(buf_.begin() + 4, buf_.end()); }
    const uint8_t* bodyData() const { return buf_.data() + 4; }
    size_t bodySize() const { return buf_.size() - 4; }
    // The frame, with its length filled in.
    std::vector<uint8_t>& frame() {
        uint32_t n = static_cast<uint32_t>(buf_.size() - 4);
        std::memcpy(buf_.data(), &n, 4);
        return buf_;
    }

private:
    std::vector<uint8_t> buf_;
};

// Reads a frame body; reading past the end sets the error flag and yields zeros.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint32_t u32() {
        uint32_t v = 0;
        raw(&v, 4);
        return v;
    }
    int32_t i32() {
        int32_t v = 0;
        raw(&v, 4);
        return v;
    }
    uint64_t u64() {
        uint64_t v = 0;
        raw(&v, 8);
        return v;
    }
    int64_t i64() {
        int64_t v = 0;
        raw(&v, 8);
        return v;
    }
    std::string str(size_t max = MaxFrame) {
        uint32_t n = u32();
        if (n > remaining() || n > max) {
            bad_ = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::vector<uint8_t> blob() {
        uint32_t n = u32();
        if (n > remaining()) {
            bad_ = true;
            return {};
        }
        std::vector<uint8_t> v(p_ + pos_, p_ + pos_ + n);
        pos_ += n;
        return v;
    }
    void raw(void* out, size_t n) {
        if (n > remaining()) {
            bad_ = true;
            pos_ = n_;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, p_ + pos_, n);
        pos_ += n;
    }
    size_t remaining() const { return n_ - pos_; }
    bool bad() const { return bad_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool bad_ = false;
};

// A message on a connection: segments of data or immediate words, in order.
struct Segment {
    bool immediate = false;
    uint32_t word0 = 0, word1 = 0;
    std::vector<uint8_t> data;
};

inline void writeSegments(Writer& w, const std::vector<Segment>& segs) {
    w.u32(static_cast<uint32_t>(segs.size()));
    for (const auto& s : segs) {
        w.u32(s.immediate ? 1 : 0);
        if (s.immediate)
            w.u32(s.word0).u32(s.word1);
        else
            w.blob(s.data.data(), s.data.size());
    }
}

inline std::vector<Segment> readSegments(Reader& r) {
    std::vector<Segment> segs;
    uint32_t n = r.u32();
    if (n > 4096) return segs;
    for (uint32_t i = 0; i < n && !r.bad(); ++i) {
        Segment s;
        s.immediate = r.u32() != 0;
        if (s.immediate) {
            s.word0 = r.u32();
            s.word1 = r.u32();
        } else
            s.data = r.blob();
        segs.push_back(std::move(s));
    }
    return segs;
}

// Receive capacities: per buffer, immediate or the number of bytes it takes.
struct Capacity {
    bool immediate = false;
    uint32_t length = 0;
};

inline void writeCapacities(Writer& w, const std::vector<Capacity>& caps) {
    w.u32(static_cast<uint32_t>(caps.size()));
    for (const auto& c : caps) w.u32(c.immediate ? 1 : 0).u32(c.length);
}

inline std::vector<Capacity> readCapacities(Reader& r) {
    std::vector<Capacity> caps;
    uint32_t n = r.u32();
    if (n > 4096) return caps;
    for (uint32_t i = 0; i < n && !r.bad(); ++i) {
        Capacity c;
        c.immediate = r.u32() != 0;
        c.length = r.u32();
        caps.push_back(c);
    }
    return caps;
}

// One send of up to n bytes on a link's socket, passing descriptor passFd
// along when it is not -1 (the receiver gets it with the first byte).
inline ssize_t sendOnLink(int fd, const uint8_t* p, size_t n, int passFd) {
    if (passFd < 0) return ::send(fd, p, n, MSG_NOSIGNAL);
    msghdr msg{};
    iovec iov{const_cast<uint8_t*>(p), n};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    char cbuf[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = cbuf;
    msg.msg_controllen = sizeof cbuf;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &passFd, sizeof(int));
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL);
}

}  // namespace kproto

/*
 * Turns kernel calls into requests to the target, and its replies back into results and an error
 * code. A call fills a Writer, then call() links the process and the thread if needed, exchanges
 * the frame and splits off the leading error. Each thread has its own socket and, where one can be
 * set up, a shared-memory mailbox for frames that fit. Tables of virtual regions, queue sizes and
 * asynchronous buffer lists are shared by the process behind one mutex. A generation number,
 * raised by disconnect(), tells threads that their link belongs to an ended target.
 */
#include "platform/kernel/KernelClient.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelMailbox.h"
#include "platform/kernel/KernelProtocol.h"

using namespace kproto;

namespace {

// Host address range held for one virtual region. While both flags are false the range is only
// reserved, and findMapping passes over it.
struct Reservation {
    Address first = 0;
    size_t size = 0;
    bool window = false;  // mapped onto device registers
    bool shared = false;  // mapped onto shared memory
};

// The list is borrowed from the caller, not copied: it and the memory it points to must stay valid
// until the completion has been taken.
struct AsyncBuffers {
    Buffer* list = nullptr;
    int count = 0;
};

// The mutex guards the maps and the setting up of the process link. It must not be held while
// calling call(), because ensureLink may lock it and std::mutex is not recursive.
struct ProcessState {
    std::mutex m;
    std::string socketPath;
    // Set by setTargetSocket. It makes targetPath ignore the environment and makes the greeting
    // carry an empty token.
    bool overridden = false;
    // Carries the greeting and then just stays open; the threads make their calls on sockets of
    // their own.
    int fd = -1;
    uint32_t asid = 0;
    // Starts at 1 so that a fresh ThreadLink, whose number is 0, cannot match. It is atomic so
    // that ensureLink can compare it without the lock.
    std::atomic<uint64_t> generation{1};
    std::map<MemoryRegion, Reservation> regions;  // virtual regions of this address space
    std::map<MessageQueue, Value> queueSizes;
    std::map<Activity, AsyncBuffers> asyncBuffers;
};

ProcessState& proc() {
    static ProcessState* p = new ProcessState;  // lives until exit, used by static objects too
    return *p;
}

// One thread's own link to the target. Being thread_local it needs no lock, and its destructor
// gives everything back when the thread ends.
struct ThreadLink {
    int fd = -1;
    Task self = 0;
    uint64_t generation = 0;
    bool created = false;  // a task created through the kernel
    // The task's mailbox (KernelMailbox.h), once the target has taken it.
    Mailbox* mailbox = nullptr;
    int doorbell = -1;
    // The mailbox's reply number as of the last reply taken; awaitReply waits for it to change.
    uint32_t repliesSeen = 0;
    // Every resource is reset as it is released, so a second call, such as the destructor's after
    // an explicit close, finds nothing left to free. The fd of -1 is also what makes ensureLink
    // connect again.
    void close() {
        unmapMailbox(mailbox);
        mailbox = nullptr;
        if (doorbell >= 0) ::close(doorbell);
        doorbell = -1;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~ThreadLink() { close(); }
};

thread_local ThreadLink tl;

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and the copy stops one byte short of the end, so the path is always
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes n bytes; the first write may pass a descriptor along.
bool writeAll(int fd, const uint8_t* p, size_t n, int passFd = -1) {
    while (n > 0) {
        // A stream socket may take only part of the bytes, so the loop carries on from where the
        // last write stopped.
        ssize_t w = sendOnLink(fd, p, n, passFd);
        // The descriptor goes with the first bytes accepted. Passing it again with the rest would
        // give the peer a second copy.
        if (w > 0) passFd = -1;
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads exactly n bytes; the first read may carry a passed descriptor.
bool readAll(int fd, uint8_t* p, size_t n, int* passedFd) {
    while (n > 0) {
        msghdr msg{};
        iovec iov{p, n};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // Room for a single descriptor, aligned and padded as the control message macros expect.
        char cbuf[CMSG_SPACE(sizeof(int))];
        msg.msg_control = cbuf;
        msg.msg_controllen = sizeof cbuf;
        // The descriptor arrives already marked close-on-exec, so an exec in another thread cannot
        // inherit it in between.
        ssize_t r = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        // Zero means that the peer closed the stream. Inside a frame that is as much a failure as
        // an error.
        if (r <= 0) return false;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                int got;
                std::memcpy(&got, CMSG_DATA(cm), sizeof got);
                // The first descriptor goes to the caller, who must start with a negative value.
                // With no taker, or one already held, it is closed so that it does not leak.
                if (passedFd != nullptr && *passedFd < 0)
                    *passedFd = got;
                else
                    ::close(got);
            }
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A frame is a 4-byte length in host byte order, not counting itself, followed by that many bytes.
// A 12-byte reply is thus 16 bytes on the socket.
bool readFrame(int fd, std::vector<uint8_t>& reply, int* passedFd) {
    uint32_t len = 0;
    if (!readAll(fd, reinterpret_cast<uint8_t*>(&len), 4, passedFd)) return false;
    // Checked before the resize, so that a damaged length cannot cause a huge allocation.
    if (len > MaxFrame) return false;
    reply.resize(len);
    return readAll(fd, reply.data(), len, passedFd);
}

// One request and its reply on a socket (the first requests of a link).
bool exchange(int fd, Writer& w, std::vector<uint8_t>& reply, int* passedFd, int passFd = -1) {
    auto& f = w.frame();
    if (!writeAll(fd, f.data(), f.size(), passFd)) return false;
    return readFrame(fd, reply, passedFd);
}

// Whether the other end of a socket has gone (looked at without waiting).
bool hungUp(int fd) {
    pollfd pfd{fd, POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Waits for the target to answer through the thread's mailbox: spins a
// little, then sleeps, looking at the socket every second. False when the
// target has gone.
bool awaitReply(Mailbox& mb) {
    // Replies are recognised by a changed number, not a larger one, so the wrap-around of the
    // 32-bit counter does no harm.
    const uint32_t seen = tl.repliesSeen;
    auto arrived = [&] { return mb.replySeq.load() != seen || mb.hungUp.load() != 0; };
    mailboxSpin(TaskSpinNs, arrived, [&] { return mb.targetCpu.load(std::memory_order_relaxed); });
    while (!arrived()) {
        // The flag goes up before the second look at arrived(). A reply that slips in after the
        // loop's own look is then noticed here instead of being slept through.
        mb.taskAsleep.store(1);
        if (!arrived()) mailboxSleep(mb.replySeq, seen, 1000000000LL);
        mb.taskAsleep.store(0);
        // Reached with nothing new after a wake-up or after the one-second limit. Only then is the
        // socket asked whether the target still exists, which keeps that system call off the
        // normal path.
        if (!arrived() && hungUp(tl.fd)) return false;
    }
    // With 7 seen before, a reply makes 8 and a hang-up after it 9: 9 - 7 is 2, so the reply
    // counts. A hang-up alone gives 8, a difference of 1, and the result is false.
    tl.repliesSeen = mb.replySeq.load();
    // A hang-up right after the reply bumps the sequence a second time: the
    // reply stands.
    return mb.hungUp.load() == 0 || tl.repliesSeen - seen >= 2;
}

// One request of the calling thread and its reply: through its mailbox where
// they fit, else on its socket.
bool taskExchange(Writer& w, std::vector<uint8_t>& reply, int* passedFd) {
    Mailbox* mb = tl.mailbox;
    if (mb == nullptr) return exchange(tl.fd, w, reply, passedFd);
    auto& f = w.frame();
    // The mailbox has its own length field, so the frame's 4-byte length prefix is left out of the
    // copy.
    const size_t n = f.size() - 4;
    if (n <= MailboxArea) {
        std::memcpy(mb->request, f.data() + 4, n);
        mb->requestLength = static_cast<uint32_t>(n);
        mb->taskCpu.store(mailboxCpu(), std::memory_order_relaxed);
        // Raising the number announces the request, so the body and its length must be in place
        // before this line.
        mb->requestSeq.fetch_add(1);
        // The doorbell costs a system call and is rung only for a target that has marked itself
        // asleep.
        if (mb->targetAsleep.load() != 0) {
            uint64_t one = 1;
            (void)!::write(tl.doorbell, &one, sizeof one);
        }
    } else if (!writeAll(tl.fd, f.data(), f.size())) {
        return false;
    }
    // A request too long for the mailbox went out on the socket, but its answer is still announced
    // through the mailbox, so both routes wait here.
    if (!awaitReply(*mb)) return false;
    const uint32_t len = mb->replyLength;
    // ReplyOnSocket is a marker in the length field, not a length, so it is tested before the size
    // limit.
    if (len == ReplyOnSocket) return readFrame(tl.fd, reply, passedFd);
    if (len > MailboxArea) return false;
    // Copied out because the next reply of this thread uses the same area.
    reply.assign(mb->reply, mb->reply + len);
    return true;
}

// Gives the target the calling thread's mailbox. Without one (an older
// target, no memory) the thread's calls simply stay on its socket.
bool attachMailbox() {
    // False means that the socket exchange itself failed and the link is useless. A mailbox that
    // cannot be made, or that the target declines, still returns true.
    int mfd = createMailboxMemory();
    if (mfd < 0) return true;
    Mailbox* mb = mapMailbox(mfd);
    if (mb == nullptr) {
        ::close(mfd);
        return true;
    }
    Writer w;
    w.u32(OpAttachMailbox);
    std::vector<uint8_t> reply;
    int doorbell = -1;
    // Sent on the socket, as no mailbox is agreed yet: the memory's descriptor goes out with the
    // request and the doorbell's comes back with the reply. The local descriptor can be closed
    // afterwards because the mapping keeps the memory alive.
    bool ok = exchange(tl.fd, w, reply, &doorbell, mfd);
    ::close(mfd);
    // Starts as a failure, so a reply shorter than 4 bytes counts as a refusal.
    int32_t e = -1;
    if (ok && reply.size() >= 4) std::memcpy(&e, reply.data(), 4);
    if (!ok || e != Success || doorbell < 0) {
        unmapMailbox(mb);
        if (doorbell >= 0) ::close(doorbell);
        return ok;
    }
    // Set only once the target has agreed; from here on taskExchange prefers the mailbox.
    tl.mailbox = mb;
    tl.doorbell = doorbell;
    tl.repliesSeen = 0;
    mailboxShortSlice();
    return true;
}

// A path given to setTargetSocket wins over the environment. When the result is empty ensureLink
// fails, and kernel calls return TargetStopped.
std::string targetPath() {
    auto& p = proc();
    if (p.overridden) return p.socketPath;
    const char* env = std::getenv("MOX_SIM_SOCKET");
    return env != nullptr ? std::string(env) : std::string();
}

// MOX_PROGRAM if set, else the name the host has for the process, else an empty string.
std::string programName() {
    const char* env = std::getenv("MOX_PROGRAM");
    if (env != nullptr) return env;
    char buf[64] = {};
    int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        // The host ends the name with a newline, which would otherwise show up in messages and in
        // the greeting.
        if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = 0;
    }
    return buf;
}

// Called when the link breaks in the middle of a call. It does not return, so callers need no
// error path for it.
[[noreturn]] void targetLost() {
    // A created task ends alone; the rest of the process may go on and connect to another target.
    if (tl.created) pthread_exit(nullptr);
    // A program started by the target ends with it. The word goes straight
    // to the host's descriptor 2, never through the program's stderr: a
    // program may have pointed that stream at a pipe of its own whose write
    // holds a lock around the very kernel call that found the target gone.
    const std::string word = "kernel: the target has gone; ending " + programName() + "\n";
    (void)!::write(2, word.data(), word.size());
    // Leaves without running static destructors or flushing streams, either of which could make
    // another kernel call or wait for a lock.
    _exit(70);
}

// Connects the process (once per target) and the calling thread.
bool ensureLink() {
    auto& p = proc();
    uint64_t gen = p.generation.load();
    // The usual case: the link belongs to the current target, and no lock is taken.
    if (tl.fd >= 0 && tl.generation == gen) return true;
    if (tl.created) {
        // A task of an earlier target never joins a new one.
        pthread_exit(nullptr);
    }
    // Drops a link left from an earlier target before a new one is made.
    tl.close();
    uint32_t asid;
    {
        // Held through the greeting, so that several threads making their first call together
        // create one address space, not one each.
        std::lock_guard<std::mutex> g(p.m);
        if (p.fd < 0) {
            std::string path = targetPath();
            if (path.empty()) return false;
            int fd = connectTo(path);
            if (fd < 0) return false;
            const char* token = std::getenv("MOX_SIM_TOKEN");
            Writer w;
            w.u32(OpHelloAddressSpace).u32(static_cast<uint32_t>(::getpid())).str(programName().substr(0, 64));
            // The token from the environment belongs to the target named there, so it is not sent
            // to one chosen with setTargetSocket.
            w.str(p.overridden || token == nullptr ? std::string() : std::string(token));
            std::vector<uint8_t> reply;
            if (!exchange(fd, w, reply, nullptr)) {
                ::close(fd);
                return false;
            }
            Reader r(reply.data(), reply.size());
            if (r.i32() != Success) {
                ::close(fd);
                return false;
            }
            // Stored only after the target has accepted the greeting. After a failure it stays -1,
            // and the next kernel call tries again.
            p.fd = fd;
            p.asid = r.u32();
            // Object numbers belong to one target. Entries left from an earlier one could match
            // the new target's numbers by chance.
            p.regions.clear();
            p.queueSizes.clear();
            p.asyncBuffers.clear();
        }
        asid = p.asid;
        // Read again under the lock, together with the asid. After a disconnect by another thread
        // the first value could be out of date, and the link would look stale at once.
        gen = p.generation.load();
    }
    // Each thread gets its own socket because a call may block in the target for a long time, and
    // a shared one would hold up the others.
    int fd = connectTo(targetPath());
    if (fd < 0) return false;
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    Writer w;
    w.u32(OpAdoptThread).u32(asid).str(name);
    std::vector<uint8_t> reply;
    if (!exchange(fd, w, reply, nullptr)) {
        ::close(fd);
        return false;
    }
    Reader r(reply.data(), reply.size());
    if (r.i32() != Success) {
        ::close(fd);
        return false;
    }
    // Filled in before attachMailbox, which talks over tl.fd.
    tl.fd = fd;
    tl.self = r.u32();
    tl.generation = gen;
    if (!attachMailbox()) {
        // Puts fd back to -1, so the next call does not take the half-made link for a good one.
        tl.close();
        return false;
    }
    return true;
}

// Keeps the caller's errno across a kernel call. The target's kernel calls
// leave it alone; the host's work behind one would not (a futex wait that
// finds the reply already in sets EAGAIN, a link's first call connects), and
// code that reads errno after a failure of its own and a call on the way out
// would read the call's.
struct ErrnoKept {
    // Taken when the object is built, so it must be declared ahead of the first host call in its
    // scope.
    const int saved = errno;
    ~ErrnoKept() { errno = saved; }
};

// One kernel call: the reply's error, with the rest of the reply in `out`.
Error call(Writer& w, std::vector<uint8_t>& out, int* passedFd = nullptr) {
    const ErrnoKept kept;
    // No connection could be made: this is reported as an error, whereas a target lost during the
    // exchange ends the thread or the process.
    if (!ensureLink()) return TargetStopped;
    if (!taskExchange(w, out, passedFd)) targetLost();
    if (out.size() < 4) return IllegalError;
    int32_t e;
    std::memcpy(&e, out.data(), 4);
    // Removes the error code, so that readers of `out` start at the first result.
    out.erase(out.begin(), out.begin() + 4);
    return static_cast<Error>(e);
}

// For calls whose only result is the error; anything else in the reply is dropped.
Error simple(Writer& w) {
    std::vector<uint8_t> out;
    return call(w, out);
}

// Starts a request with its operation code. The arguments must follow in the order in which the
// target reads them.
Writer req(Op op) {
    Writer w;
    w.u32(op);
    return w;
}

// Counts up to and including the entry with LastBuffer, so types 0x01 and 0x81 give 2. Null gives
// 0, and the count stops at 64, so a shorter list must carry the flag.
int bufferCount(const Buffer* b) {
    if (b == nullptr) return 0;
    int n = 0;
    while (n < 64) {
        ++n;
        if (b[n - 1].BufferType & LastBuffer) break;
    }
    return n;
}

// Tells the target, for each buffer, whether it is immediate and how many bytes it takes, so that
// the reply can be cut to fit.
std::vector<Capacity> capacities(const Buffer* b, int n) {
    std::vector<Capacity> caps;
    for (int i = 0; i < n; ++i) caps.push_back(Capacity{(b[i].BufferType & DataBuffer) == 0, b[i].Length});
    return caps;
}

// Splits a send list into the message and, for an RPC, the reply buffers.
void encodeSend(Writer& w, Buffer* b, int n, int& replyFirst) {
    std::vector<Segment> segs;
    // -1 marks a plain send. Otherwise it becomes the index of the first reply buffer.
    replyFirst = -1;
    for (int i = 0; i < n; ++i) {
        Segment s;
        if (b[i].BufferType & DataBuffer) {
            // An empty or null data buffer still yields a segment without bytes, so the positions
            // in the list are kept.
            if (b[i].Length > 0 && b[i].TheAddress != 0) {
                const auto* p = reinterpret_cast<const uint8_t*>(b[i].TheAddress);
                s.data.assign(p, p + b[i].Length);
            }
        } else {
            s.immediate = true;
            s.word0 = static_cast<uint32_t>(b[i].TheAddress);
            s.word1 = b[i].Length;
        }
        // Set from the list itself before anything is sent; 8 is the size of the two 32-bit words
        // of an immediate buffer.
        b[i].Transferred = b[i].BufferType & DataBuffer ? b[i].Length : 8;
        segs.push_back(std::move(s));
        // In a list of three with RequestBuffer on the second, entries 0 and 1 are sent,
        // replyFirst becomes 2, and entry 2 only announces its capacity.
        if (b[i].BufferType & RequestBuffer) {
            replyFirst = i + 1;
            break;
        }
    }
    writeSegments(w, segs);
    // The flag and a capacity list, empty for a plain send, are written either way, so the layout
    // of the request stays the same.
    w.u32(replyFirst >= 0 ? 1 : 0);
    if (replyFirst >= 0)
        writeCapacities(w, capacities(b + replyFirst, n - replyFirst));
    else
        writeCapacities(w, {});
}

// Copies a received payload into the caller's buffers.
void decodeInto(Reader& r, Buffer* b, int n) {
    // Segments are matched to buffers by position. The loop ends early when the reader runs past
    // the end of the reply.
    uint32_t count = r.u32();
    for (uint32_t i = 0; i < count && !r.bad(); ++i) {
        bool immediate = r.u32() != 0;
        if (immediate) {
            uint32_t w0 = r.u32(), w1 = r.u32(), got = r.u32();
            // Surplus segments are still read, which keeps the reader in step, but they are not
            // stored.
            if (static_cast<int>(i) < n) {
                b[i].TheAddress = w0;
                b[i].Length = w1;
                b[i].Transferred = got;
            }
        } else {
            auto data = r.blob();
            if (static_cast<int>(i) < n) {
                // Cuts the data to the buffer: 100 bytes for a Length of 64 copy 64 and report 64
                // in Transferred. Length itself is left alone here.
                size_t take = std::min<size_t>(data.size(), b[i].Length);
                if (take > 0 && b[i].TheAddress != 0)
                    std::memcpy(reinterpret_cast<void*>(b[i].TheAddress), data.data(), take);
                b[i].Transferred = static_cast<Value>(take);
            }
        }
    }
}

// Allocated by createTask and handed to the new thread, which copies and deletes it.
struct TaskStart {
    TaskEntry entry;
    uint32_t id;
    uint64_t generation;
};

// Body of a created task's thread. It attaches to the task the target already knows, waits there
// for the first run, calls the entry function and reports the end.
void* taskThread(void* arg) {
    TaskStart start = *static_cast<TaskStart*>(arg);
    delete static_cast<TaskStart*>(arg);
    tl.created = true;
    auto& p = proc();
    uint32_t asid;
    {
        std::lock_guard<std::mutex> g(p.m);
        // The process may have disconnected or moved to another target since createTask. The
        // task's id would mean nothing there, so the thread just ends.
        if (p.generation.load() != start.generation || p.fd < 0) return nullptr;
        asid = p.asid;
    }
    int fd = connectTo(targetPath());
    if (fd < 0) return nullptr;
    Writer w;
    w.u32(OpAttachTask).u32(asid).u32(start.id);
    std::vector<uint8_t> reply;
    // Blocks here until the task is first run.
    if (!exchange(fd, w, reply, nullptr)) {
        ::close(fd);
        return nullptr;
    }
    Reader r(reply.data(), reply.size());
    if (r.i32() != Success) {
        ::close(fd);
        return nullptr;
    }
    // The link is filled in by hand, not by ensureLink, which would adopt the thread as a new task
    // and which ends created tasks whose link is stale.
    tl.fd = fd;
    tl.self = r.u32();
    tl.generation = start.generation;
    if (!attachMailbox()) {
        tl.close();
        return nullptr;
    }
    start.entry();
    // An entry function that returns is reported just as a call of Exit is. The link closes when
    // the thread ends.
    Writer ex = req(OpExitTask);
    std::vector<uint8_t> out;
    taskExchange(ex, out, nullptr);
    return nullptr;
}

// Makes the task in two halves: first the target's record, which yields a handle and an id, then a
// host thread that attaches with the id. The thread waits in the attach exchange, which is how the
// task stays halted until RunTask.
Error createTask(const char* name, TaskEntry entry, Value priority, Value stackSize, Task* task, bool prot) {
    if (entry == nullptr || task == nullptr) return NullArgument;
    Writer w = req(OpCreateTask);
    w.str(name != nullptr ? std::string(name).substr(0, 64) : std::string("task"))
        .u32(priority)
        .u32(stackSize)
        .u32(prot ? 1 : 0);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e != Success) return e;
    Reader r(out.data(), out.size());
    Task h = r.u32();
    uint32_t id = r.u32();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Host code needs far more stack than the caller asks for. A stackSize of 4096 gives 65536,
    // which is raised to 512 KiB; 65536 gives 1 MiB.
    size_t stack = std::max<size_t>(static_cast<size_t>(stackSize) * 16, 512 * 1024);
    pthread_attr_setstacksize(&attr, stack);
    // Nothing joins these threads, so the host must free them by itself when they end.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = new TaskStart{entry, id, proc().generation.load()};
    pthread_t th;
    int rc = pthread_create(&th, &attr, taskThread, start);
    pthread_attr_destroy(&attr);
    // Without a thread the target's task could not run. It is closed again, and the start record,
    // which no thread took over, is freed.
    if (rc != 0) {
        delete start;
        Writer c = req(OpCloseTask);
        c.u32(h);
        simple(c);
        return MemoryAllocationFailed;
    }
    // Linux accepts at most 15 characters plus the terminator and refuses longer names outright.
    if (name != nullptr) pthread_setname_np(th, std::string(name).substr(0, 15).c_str());
    *task = h;
    return Success;
}

// The kind goes along with the number, naming the type of object the caller means to close.
Error closeObject(Object h, Kind k) {
    Writer w = req(OpCloseObject);
    w.u32(h).u32(k);
    return simple(w);
}

// One call whose reply carries a single 32-bit value. On failure the output is left untouched.
Error getU32(Writer& w, Value* out) {
    std::vector<uint8_t> reply;
    Error e = call(w, reply);
    if (e == Success && out != nullptr) {
        Reader r(reply.data(), reply.size());
        *out = r.u32();
    }
    return e;
}

// One call whose reply carries two values (32- or 64-bit by the outputs' size).
template <typename T>
Error getPair(Writer& w, T* a, T* b) {
    std::vector<uint8_t> reply;
    Error e = call(w, reply);
    if (e == Success) {
        Reader r(reply.data(), reply.size());
        // Both values are read in reply order even if the caller wants only one, as the second is
        // found only by reading past the first.
        T x = sizeof(T) == 8 ? static_cast<T>(r.u64()) : static_cast<T>(r.u32());
        T y = sizeof(T) == 8 ? static_cast<T>(r.u64()) : static_cast<T>(r.u32());
        if (a) *a = x;
        if (b) *b = y;
    }
    return e;
}

// The caller must hold the process mutex for as long as it uses the result, which points into the
// map.
const Reservation* findMapping(Address a, MemoryRegion* region) {
    auto& p = proc();
    for (auto& [h, res] : p.regions) {
        // Subtracting avoids overflow in first + size. For first 0x10000 and size 0x1000, address
        // 0x10FFF matches and 0x11000 does not.
        if (a >= res.first && a - res.first < res.size && (res.window || res.shared)) {
            *region = h;
            return &res;
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
namespace kernel_client {

// Applies to the next connection. An existing link stays in use until disconnect() is called.
void setTargetSocket(const std::string& path) {
    auto& p = proc();
    std::lock_guard<std::mutex> g(p.m);
    p.socketPath = path;
    p.overridden = true;
}

// Ends the process's link, drops its mappings and forgets all numbers of the old target. The next
// kernel call of a thread that is not a created task connects afresh.
void disconnect() {
    auto& p = proc();
    std::lock_guard<std::mutex> g(p.m);
    // The number moves on first: a task that looks at it from now on knows
    // its mappings are gone.
    p.generation++;
    for (auto& [h, res] : p.regions) {
        if (res.first == 0) continue;
        if (res.shared) {
            // A task of the ended target may still hold an address in the
            // shared page and reach it after its last look at the number:
            // the range becomes a private zero page and stays reserved, so
            // the access neither faults nor lands in whatever the next
            // target maps (a page per mapping, for the life of the process).
            mmap(reinterpret_cast<void*>(res.first), res.size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
            continue;
        }
        // Ranges that are not shared hold no accessible memory, so they can go back to the host
        // completely.
        munmap(reinterpret_cast<void*>(res.first), res.size);
    }
    p.regions.clear();
    p.queueSizes.clear();
    p.asyncBuffers.clear();
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
    p.asid = 0;
    // Closes only the calling thread's link, since the others are out of reach. Those threads
    // notice the new generation in ensureLink, where created tasks end and other threads link
    // again.
    tl.close();
}

// A caller can keep this number and compare it later to learn whether the connection has been
// replaced.
uint64_t connection() {
    return proc().generation.load(std::memory_order_acquire);
}

// 0 before the first link and after a disconnect.
unsigned addressSpace() {
    return proc().asid;
}

}  // namespace kernel_client

// ---------------------------------------------------------------------------
// Tasks

Error CreateANSICTask(const char* name, TaskEntry entry, Value priority, Value stackSize, Task* task) {
    return createTask(name, entry, priority, stackSize, task, false);
}

Error CreateProtectedTask(const char* name, TaskEntry entry, Value priority, Value stackSize, Task* task) {
    return createTask(name, entry, priority, stackSize, task, true);
}

Error CloseProtectedTask(Task task) {
    return CloseTask(task);
}

Error CloseTask(Task task) {
    Writer w = req(kproto::OpCloseTask);
    w.u32(task);
    return simple(w);
}

Error RunTask(Task task) {
    Writer w = req(kproto::OpRunTask);
    w.u32(task);
    return simple(w);
}

Error HaltTask(Task task) {
    Writer w = req(kproto::OpHaltTask);
    w.u32(task);
    return simple(w);
}

// The number was stored when the thread was linked, so on a linked thread this costs no request.
// It is NullObject when no link can be made.
Task CurrentTask() {
    // A thread's first call may be this one: linking it must not show in errno either.
    const ErrnoKept kept;
    if (!ensureLink()) return NullObject;
    return tl.self;
}

Error SetTaskIdentification(Task task, Address id) {
    Writer w = req(OpSetTaskId);
    w.u32(task).u64(id);
    return simple(w);
}

Error GetTaskIdentification(Task task, Address* id) {
    if (id == nullptr) return NullArgument;
    Writer w = req(OpGetTaskId);
    w.u32(task);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e == Success) {
        Reader r(out.data(), out.size());
        *id = static_cast<Address>(r.u64());
    }
    return e;
}

Error GetPriorityAndWeight(Task task, Value* priority, Value* weight) {
    Writer w = req(OpGetPriority);
    w.u32(task);
    return getPair(w, priority, weight);
}

Error SetPriorityAndWeight(Task task, Value priority, Value weight, Boolean) {
    Writer w = req(OpSetPriority);
    w.u32(task).u32(priority).u32(weight);
    return simple(w);
}

Error GetTaskName(Task task, char* name, Value size) {
    if (name == nullptr || size == 0) return NullArgument;
    Writer w = req(kproto::OpGetTaskName);
    w.u32(task);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e == Success) {
        Reader r(out.data(), out.size());
        std::string s = r.str();
        // Cuts a long name to size - 1 characters and always terminates it.
        std::snprintf(name, size, "%s", s.c_str());
    }
    return e;
}

// In a created task this ends only that task and its thread. In any other thread it ends the whole
// process through std::exit, which runs the static destructors.
void Exit(int status) {
    if (tl.created) {
        Writer w = req(OpExitTask);
        std::vector<uint8_t> out;
        // Without a link there is nobody to tell. taskExchange is used directly because call()
        // would try to connect or treat a lost target as fatal.
        if (tl.fd >= 0) taskExchange(w, out, nullptr);
        pthread_exit(nullptr);
    }
    std::exit(status);
}

Error SleepFor(const Time* duration) {
    if (duration == nullptr) return NullArgument;
    Writer w = req(OpSleep);
    // The target takes nanoseconds; a negative duration becomes 0.
    w.i64(std::max<int64_t>(0, TimeToNanoseconds(*duration)));
    return simple(w);
}

Error SleepSeconds(Value seconds) {
    Time t{static_cast<int64_t>(seconds), 0};
    return SleepFor(&t);
}

Error SleepMilliseconds(Value ms) {
    Time t = TimeFromMilliseconds(ms);
    return SleepFor(&t);
}

Error SleepMicroseconds(Value us) {
    Time t = TimeFromMicroseconds(us);
    return SleepFor(&t);
}

// ---------------------------------------------------------------------------
// Semaphores

static Error createSem(Value initial, bool binary, Semaphore* sem) {
    if (sem == nullptr) return NullArgument;
    Writer w = req(kproto::OpCreateSemaphore);
    w.u32(initial).u32(binary ? 1 : 0);
    return getU32(w, sem);
}

Error CreateSemaphore(Value initial, Semaphore* sem) {
    return createSem(initial, false, sem);
}
Error CreateBinarySemaphore(Semaphore* sem) {
    // Starts with a count of 1, so the first wait succeeds at once.
    return createSem(1, true, sem);
}
Error CloseSemaphore(Semaphore sem) {
    return closeObject(sem, KindSemaphore);
}

// The timeout is in nanoseconds, with two special values: -1 waits without limit and 0 only tries.
static Error waitSem(Semaphore sem, int64_t timeout) {
    Writer w = req(OpWaitSemaphore);
    w.u32(sem).i64(timeout);
    return simple(w);
}

Error WaitForSemaphore(Semaphore sem) {
    return waitSem(sem, -1);
}
Error TimedWaitForSemaphore(Semaphore sem, const Time* timeout) {
    if (timeout == nullptr) return NullArgument;
    // At least 1, so that a zero timeout stays a timed wait and is not taken for a try, and a
    // negative one cannot become the endless -1.
    return waitSem(sem, std::max<int64_t>(1, TimeToNanoseconds(*timeout)));
}
Error TryToObtainSemaphore(Semaphore sem) {
    return waitSem(sem, 0);
}

Error TryToClearSemaphore(Semaphore sem) {
    Writer w = req(kproto::OpTryClearSemaphore);
    w.u32(sem);
    return simple(w);
}

Error ReleaseSemaphore(Semaphore sem) {
    Writer w = req(kproto::OpReleaseSemaphore);
    w.u32(sem);
    return simple(w);
}

Error GetSemaphoreValue(Semaphore sem, Value* count) {
    Writer w = req(kproto::OpGetSemaphoreValue);
    w.u32(sem);
    return getU32(w, count);
}

// ---------------------------------------------------------------------------
// Connections and receives

Error CreateConnection(Connection* end1, Connection* end2) {
    if (end1 == nullptr || end2 == nullptr) return NullArgument;
    Writer w = req(kproto::OpCreateConnection);
    return getPair(w, end1, end2);
}

Error CloseConnection(Connection end) {
    return closeObject(end, KindConnection);
}

Error SynchronousSend(Connection end, Buffer* buffers) {
    // Counts the whole list, reply buffers included. In an RPC LastBuffer therefore belongs on the
    // last reply buffer, not on the request.
    int n = bufferCount(buffers);
    Writer w = req(OpSend);
    w.u32(end);
    int replyFirst;
    encodeSend(w, buffers, n, replyFirst);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    // The reply goes into the entries after the request; the request's own entries are not written
    // again.
    if (e == Success && replyFirst >= 0) {
        Reader r(out.data(), out.size());
        decodeInto(r, buffers + replyFirst, n - replyFirst);
    }
    return e;
}

static Error receiveOn(Object obj, Buffer* buffers, int64_t timeout) {
    int n = bufferCount(buffers);
    Writer w = req(OpReceive);
    w.u32(obj).i64(timeout);
    writeCapacities(w, capacities(buffers, n));
    std::vector<uint8_t> out;
    Error e = call(w, out);
    // WaitingForAReply is not a failure: a message has arrived and its sender awaits an answer, so
    // the data must be delivered too.
    if ((e == Success || e == WaitingForAReply) && n > 0) {
        Reader r(out.data(), out.size());
        decodeInto(r, buffers, n);
    }
    return e;
}

Error SynchronousReceive(Object obj, Buffer* buffers) {
    return receiveOn(obj, buffers, -1);
}

Error TimedSynchronousReceive(Object obj, Buffer* buffers, const Time* timeout) {
    if (timeout == nullptr) return NullArgument;
    // A negative time is raised to 0, as -1 would mean waiting without limit.
    return receiveOn(obj, buffers, std::max<int64_t>(0, TimeToNanoseconds(*timeout)));
}

// ---------------------------------------------------------------------------
// Activities

Error CreateActivity(Task task, Value priority, Boolean, Address id, Activity* activity) {
    if (activity == nullptr) return NullArgument;
    Writer w = req(kproto::OpCreateActivity);
    w.u32(task).u32(priority).u64(id);
    return getU32(w, activity);
}

Error CloseActivity(Activity activity) {
    {
        auto& p = proc();
        std::lock_guard<std::mutex> g(p.m);
        // Forgotten before the close, so that nothing is copied later into a list the caller may
        // by then have freed.
        p.asyncBuffers.erase(activity);
    }
    return closeObject(activity, KindActivity);
}

Error ResetActivity(Activity activity) {
    Writer w = req(kproto::OpResetActivity);
    w.u32(activity);
    return simple(w);
}

Error SetActivityPriority(Activity activity, Value priority) {
    Writer w = req(kproto::OpSetActivityPriority);
    w.u32(activity).u32(priority);
    return simple(w);
}

// Notes where the activity's next payload goes. A newer operation replaces the entry of the one
// before it.
static void rememberBuffers(Activity activity, Buffer* list, int count) {
    auto& p = proc();
    std::lock_guard<std::mutex> g(p.m);
    p.asyncBuffers[activity] = AsyncBuffers{list, count};
}

Error AsynchronousReceive(Activity activity, Object obj, Buffer* buffers) {
    int n = bufferCount(buffers);
    // Recorded before the request goes out, so that a completion finds its buffers however soon it
    // is taken.
    rememberBuffers(activity, buffers, n);
    Writer w = req(OpAsyncReceive);
    w.u32(activity).u32(obj);
    writeCapacities(w, capacities(buffers, n));
    return simple(w);
}

Error AsynchronousSend(Activity activity, Connection end, Buffer* buffers) {
    int n = bufferCount(buffers);
    Writer w = req(OpAsyncSend);
    w.u32(activity).u32(end);
    int replyFirst;
    encodeSend(w, buffers, n, replyFirst);
    // Only an RPC has something to receive. A plain send stores an empty entry, so its completion
    // cannot write into the list of an earlier receive.
    if (replyFirst >= 0)
        rememberBuffers(activity, buffers + replyFirst, n - replyFirst);
    else
        rememberBuffers(activity, nullptr, 0);
    return simple(w);
}

// Copies a completion's remaining data into the buffers noted by rememberBuffers. Without data or
// without an entry it does nothing.
static void deliverPayload(Activity act, Reader& r) {
    if (r.remaining() == 0) return;
    AsyncBuffers ab;
    {
        auto& p = proc();
        std::lock_guard<std::mutex> g(p.m);
        auto it = p.asyncBuffers.find(act);
        if (it == p.asyncBuffers.end()) return;
        // Copied out so that the mutex is free again while the caller's memory is being written.
        ab = it->second;
    }
    if (ab.list != nullptr) decodeInto(r, ab.list, ab.count);
}

static Error waitActivity(Activity* activity, Address* id, Error* status, int64_t timeout) {
    Writer w = req(OpWaitActivity);
    w.i64(timeout);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e != Success) return e;
    Reader r(out.data(), out.size());
    Activity act = r.u32();
    Address ident = static_cast<Address>(r.u64());
    Error st = static_cast<Error>(r.i32());
    // The buffers are filled before the activity is reported, so they are ready when the caller
    // learns of the completion.
    deliverPayload(act, r);
    if (activity) *activity = act;
    if (id) *id = ident;
    if (status) *status = st;
    // Says only that a completion was taken. How the operation itself ended is in *status, so
    // callers must look at both.
    return Success;
}

Error WaitForActivity(Activity* activity, Address* id, Error* status) {
    return waitActivity(activity, id, status, -1);
}

Error TimedWaitForActivity(Activity* activity, Address* id, Error* status, const Time* timeout) {
    if (timeout == nullptr) return NullArgument;
    return waitActivity(activity, id, status, std::max<int64_t>(0, TimeToNanoseconds(*timeout)));
}

Error CheckActivity(Activity activity, Error* status) {
    Writer w = req(kproto::OpCheckActivity);
    w.u32(activity);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e != Success) return e;
    Reader r(out.data(), out.size());
    Error st = static_cast<Error>(r.i32());
    if (st != IdleActivity && st != WaitingForAReply) deliverPayload(activity, r);
    if (status) *status = st;
    return Success;
}

// ---------------------------------------------------------------------------
// Message queues

static Value queueSize(MessageQueue q) {
    auto& p = proc();
    {
        std::lock_guard<std::mutex> g(p.m);
        auto it = p.queueSizes.find(q);
        if (it != p.queueSizes.end()) return it->second;
    }
    // The lock has been released by now, as it must be: call() may need it to connect.
    Writer w = req(OpQueueInfo);
    w.u32(q);
    std::vector<uint8_t> out;
    if (call(w, out) != Success) return 0;
    Reader r(out.data(), out.size());
    // Skips the first of the two words in the reply; the message size is the second.
    r.u32();
    Value size = r.u32();
    std::lock_guard<std::mutex> g(p.m);
    p.queueSizes[q] = size;
    return size;
}

Error CreateMessageQueue(Value messages, Value messageSize, MessageQueue* queue) {
    if (queue == nullptr) return NullArgument;
    Writer w = req(kproto::OpCreateMessageQueue);
    w.u32(messages).u32(messageSize);
    Error e = getU32(w, queue);
    if (e == Success) {
        auto& p = proc();
        std::lock_guard<std::mutex> g(p.m);
        // Remembered at once, which saves this process the OpQueueInfo request on the first
        // allocation.
        p.queueSizes[*queue] = messageSize;
    }
    return e;
}

Error CloseMessageQueue(MessageQueue queue) {
    return closeObject(queue, KindMessageQueue);
}

// The buffer is zeroed memory from this process's heap. The target is not told of it, so buffers
// handed out do not count against the queue's capacity.
Error AllocateMessageQueueBuffer(MessageQueue queue, Address* buffer) {
    if (buffer == nullptr) return NullArgument;
    Value size = queueSize(queue);
    if (size == 0) return IllegalObjectNumber;
    *buffer = reinterpret_cast<Address>(std::calloc(1, size));
    return *buffer != 0 ? Success : MemoryAllocationFailed;
}

Error SendOnMessageQueue(MessageQueue queue, Address buffer) {
    if (buffer == 0) return NullArgument;
    Value size = queueSize(queue);
    if (size == 0) return IllegalObjectNumber;
    Writer w = req(OpQueueSend);
    // The full message size is sent whatever the caller filled in, so the buffer must be at least
    // that long.
    w.u32(queue).blob(reinterpret_cast<const void*>(buffer), size);
    Error e = simple(w);
    // The message has been copied into the request, so the buffer can go. After a failure it still
    // belongs to the caller, who may try again or release it.
    if (e == Success) std::free(reinterpret_cast<void*>(buffer));
    return e;
}

// Each message arrives in a new heap buffer, which the caller gives back with
// ReleaseMessageQueueBuffer or by sending it on.
static Error queueReceive(MessageQueue queue, Address* buffer, bool wait) {
    if (buffer == nullptr) return NullArgument;
    Writer w = req(OpQueueReceive);
    w.u32(queue).u32(wait ? 1 : 0);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e != Success) return e;
    Reader r(out.data(), out.size());
    auto data = r.blob();
    // At least one byte, because calloc may return null for zero bytes, and that would look like a
    // lack of memory.
    void* p = std::calloc(1, std::max<size_t>(data.size(), 1));
    if (p == nullptr) return MemoryAllocationFailed;
    std::memcpy(p, data.data(), data.size());
    *buffer = reinterpret_cast<Address>(p);
    return Success;
}

Error AsynchronousReceiveMessageQueueNotification(MessageQueue queue, Activity activity) {
    // Clears any list left from an earlier operation, as the message itself is fetched later by a
    // separate receive.
    rememberBuffers(activity, nullptr, 0);
    Writer w = req(OpQueueNotify);
    w.u32(queue).u32(activity);
    return simple(w);
}

Error NotifiedReceiveOnMessageQueue(MessageQueue queue, Address* buffer) {
    return queueReceive(queue, buffer, false);
}
Error SynchronousReceiveOnMessageQueue(MessageQueue queue, Address* buffer) {
    return queueReceive(queue, buffer, true);
}

// The buffers are ordinary heap blocks, so the queue is not needed to free one.
Error ReleaseMessageQueueBuffer(MessageQueue, Address buffer) {
    std::free(reinterpret_cast<void*>(buffer));
    return Success;
}

// ---------------------------------------------------------------------------
// Clocks

Error CreateVirtualClock(Clock base, Value attributes, Clock* clock) {
    if (clock == nullptr) return NullArgument;
    Writer w = req(kproto::OpCreateVirtualClock);
    w.u32(base).u32(attributes);
    return getU32(w, clock);
}

Error CloseClock(Clock clock) {
    return closeObject(clock, KindClock);
}

Error GetClockTime(Clock clock, Time* time) {
    if (time == nullptr) return NullArgument;
    Writer w = req(kproto::OpGetClockTime);
    w.u32(clock);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e == Success) {
        Reader r(out.data(), out.size());
        *time = TimeFromNanoseconds(r.i64());
    }
    return e;
}

Error SetClockTime(Clock clock, const Time* time) {
    if (time == nullptr) return NullArgument;
    Writer w = req(kproto::OpSetClockTime);
    w.u32(clock).i64(TimeToNanoseconds(*time));
    return simple(w);
}

Error AdjustClockTime(Clock clock, const Time* delta, Boolean forward) {
    if (delta == nullptr) return NullArgument;
    int64_t d = TimeToNanoseconds(*delta);
    Writer w = req(kproto::OpAdjustClockTime);
    // The direction becomes the sign: 3 seconds with forward 0 is sent as -3000000000 nanoseconds.
    w.u32(clock).i64(forward ? d : -d);
    return simple(w);
}

Error SetClockAlarm(Clock clock, Boolean periodic, const Time* expiration, const Time* interval) {
    Writer w = req(kproto::OpSetClockAlarm);
    w.u32(clock).u32(periodic ? 1 : 0);
    // Each time is sent as a presence flag and a value, since a null expiration, which disables
    // the alarm, must differ from a time of zero.
    w.u32(expiration != nullptr ? 1 : 0).i64(expiration != nullptr ? TimeToNanoseconds(*expiration) : 0);
    w.u32(interval != nullptr ? 1 : 0).i64(interval != nullptr ? TimeToNanoseconds(*interval) : 0);
    return simple(w);
}

Error ClearClockAlarmOverruns(Clock clock, Value* overruns) {
    Writer w = req(OpClearOverruns);
    w.u32(clock);
    return getU32(w, overruns);
}

// ---------------------------------------------------------------------------
// IODevices

Error ReadIODeviceRegister(IODevice dev, Value reg, Value* value) {
    if (value == nullptr) return NullArgument;
    Writer w = req(OpReadRegister);
    w.u32(dev).u32(reg);
    return getU32(w, value);
}

Error WriteIODeviceRegister(IODevice dev, Value reg, Value value) {
    Writer w = req(OpWriteRegister);
    w.u32(dev).u32(reg).u32(value);
    return simple(w);
}

Error ReadIODeviceExtendedRegister(IODevice dev, Value reg, Value index, Value* value) {
    if (value == nullptr) return NullArgument;
    Writer w = req(OpReadExtendedRegister);
    w.u32(dev).u32(reg).u32(index);
    return getU32(w, value);
}

Error ReadIODeviceStatus(IODevice dev, Value kind, void* buffer, Value length) {
    if (buffer == nullptr && length > 0) return NullArgument;
    Writer w = req(OpReadStatus);
    w.u32(dev).u32(kind).u32(length);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e == Success) {
        Reader r(out.data(), out.size());
        r.u32();
        auto data = r.blob();
        // Cleared first, so that a reply shorter than asked for leaves zeros: 6 bytes for a length
        // of 8 leave the last two at 0.
        std::memset(buffer, 0, length);
        std::memcpy(buffer, data.data(), std::min<size_t>(data.size(), length));
    }
    return e;
}

Error WriteIODeviceStatus(IODevice dev, Value kind, const void* buffer, Value length) {
    if (buffer == nullptr && length > 0) return NullArgument;
    Writer w = req(OpWriteStatus);
    w.u32(dev).u32(kind).blob(buffer, length);
    return simple(w);
}

// Sends only the addresses and the length; the data itself does not travel with the request.
static Error subBlock(IODevice dev, bool write, Address deviceAddress, MemoryRegion region, Address address,
                      Value length) {
    Writer w = req(OpSubBlock);
    w.u32(dev).u32(write ? 1 : 0).u64(deviceAddress).u32(region).u64(address).u32(length);
    return simple(w);
}

Error ReadSubBlockFromIODevice(IODevice dev, Address deviceAddress, MemoryRegion region, Address address,
                               Value length) {
    return subBlock(dev, false, deviceAddress, region, address, length);
}

Error WriteSubBlockToIODevice(IODevice dev, Address deviceAddress, MemoryRegion region, Address address, Value length) {
    return subBlock(dev, true, deviceAddress, region, address, length);
}

Error WriteBuffersToIODevice(IODevice dev, Buffer* buffers, Value count) {
    // 64 is also the limit at which bufferCount stops.
    if (buffers == nullptr || count == 0 || count > 64) return ArgumentError;
    Writer w = req(OpWriteBuffers);
    w.u32(dev).u32(count);
    for (Value i = 0; i < count; ++i) {
        MemoryRegion region = 0;
        // Held while the entry returned by findMapping is in use, and released at the end of each
        // round, so it is free when the request is sent.
        std::lock_guard<std::mutex> g(proc().m);
        const Reservation* res = findMapping(buffers[i].TheAddress, &region);
        // Each buffer starts with a tag: 1 is followed by region, address and length, 0 by a copy
        // of the bytes. Addresses outside shared mappings take the second form.
        if (res != nullptr && res->shared) {
            // Mapped shared memory is read by the device where it lies.
            w.u32(1).u32(region).u64(buffers[i].TheAddress).u32(buffers[i].Length);
        } else {
            w.u32(0).blob(reinterpret_cast<const void*>(buffers[i].TheAddress), buffers[i].Length);
        }
        buffers[i].Transferred = buffers[i].Length;
    }
    return simple(w);
}

Error CloseIODevice(IODevice dev) {
    return closeObject(dev, KindIODevice);
}

// ---------------------------------------------------------------------------
// Memory regions

Error GetMemoryRegionAddresses(MemoryRegion region, Address* first, Address* last) {
    Writer w = req(OpRegionAddresses);
    w.u32(region);
    return getPair(w, first, last);
}

Error GetMemoryRegionDescription(MemoryRegion region, Value* word0, Value* word1) {
    Writer w = req(OpRegionDescription);
    w.u32(region);
    return getPair(w, word0, word1);
}

Error Log2PageSize(MemoryRegion region, Value* log2) {
    if (log2 == nullptr) return NullArgument;
    Writer w = req(OpRegionPageSize);
    w.u32(region);
    return getU32(w, log2);
}

// Reserves an aligned host range first and then tells the target its address, so both sides use
// the same numbers. The range cannot be accessed until MapMemoryRegion puts shared memory there.
Error AllocateAlignedMemoryRegion(MemoryRegion pool, Value size, Value alignment, MemoryRegion* region) {
    if (region == nullptr) return NullArgument;
    if (size == 0) return ArgumentError;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The host maps whole pages, so a smaller alignment, including 0, is raised to the page size.
    size_t align = std::max<size_t>(alignment, page);
    size_t len = (size + page - 1) / page * page;
    // Reserves one alignment too much, then trims both ends. With 0x1000 pages, size 0x1800 and
    // alignment 0x4000, len is 0x2000 and 0x6000 bytes are reserved. A base of 0x11000 gives
    // aligned 0x14000, so 0x3000 bytes go at the front and 0x1000 at the end.
    void* base = mmap(nullptr, len + align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return MemoryAllocationFailed;
    Address a = reinterpret_cast<Address>(base);
    Address aligned = (a + align - 1) / align * align;
    if (aligned > a) munmap(base, aligned - a);
    size_t tail = (a + len + align) - (aligned + len);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + len), tail);
    Writer w = req(OpAllocateVirtual);
    w.u32(pool).u64(size).u64(aligned);
    Error e = getU32(w, region);
    // The target has no record of the range, so the reservation is undone here.
    if (e != Success) {
        munmap(reinterpret_cast<void*>(aligned), len);
        return e;
    }
    auto& p = proc();
    std::lock_guard<std::mutex> g(p.m);
    p.regions[*region] = Reservation{aligned, len, false, false};
    return Success;
}

Error DeallocateMemoryRegion(MemoryRegion pool, MemoryRegion region) {
    Writer w = req(OpDeallocateVirtual);
    w.u32(pool).u32(region);
    Error e = simple(w);
    // The addresses are given up only after the target has agreed; after a failure the region
    // stays usable.
    if (e == Success) {
        auto& p = proc();
        std::lock_guard<std::mutex> g(p.m);
        auto it = p.regions.find(region);
        if (it != p.regions.end()) {
            munmap(reinterpret_cast<void*>(it->second.first), it->second.size);
            p.regions.erase(it);
        }
    }
    return e;
}

Error CopyAttributes(MemoryRegion from, MemoryRegion to) {
    Writer w = req(kproto::OpCopyAttributes);
    w.u32(from).u32(to);
    return simple(w);
}

Error MapMemoryRegion(MemoryRegion virtualRegion, MemoryRegion physical) {
    Writer w = req(OpMapRegion);
    w.u32(virtualRegion).u32(physical);
    std::vector<uint8_t> out;
    int fd = -1;
    Error e = call(w, out, &fd);
    if (e != Success) {
        // A descriptor that came with the reply belongs to this process even on failure and must
        // be closed.
        if (fd >= 0) ::close(fd);
        return e;
    }
    Reader r(out.data(), out.size());
    uint32_t kind = r.u32();
    uint64_t size = r.u64();
    auto& p = proc();
    std::lock_guard<std::mutex> g(p.m);
    // Only ranges reserved by AllocateAlignedMemoryRegion in this process are known here and can
    // be mapped.
    auto it = p.regions.find(virtualRegion);
    if (it == p.regions.end()) {
        if (fd >= 0) ::close(fd);
        return IllegalObjectNumber;
    }
    Reservation& res = it->second;
    if (kind == MapShared) {
        if (fd < 0) return IllegalError;
        // MAP_FIXED replaces the reservation in place, so addresses already worked out from the
        // region remain right. The mapping outlives the descriptor, which is closed next.
        void* m = mmap(reinterpret_cast<void*>(res.first), size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        ::close(fd);
        if (m == MAP_FAILED) return MemoryAllocationFailed;
        res.shared = true;
    } else {
        // Device registers: every access goes through WriteMappedByte/ReadMappedByte.
        if (fd >= 0) ::close(fd);
        // The range itself stays inaccessible, so a direct pointer access faults instead of
        // missing the device.
        res.window = true;
    }
    return Success;
}

Error UnmapMemoryRegion(MemoryRegion virtualRegion) {
    Writer w = req(OpUnmapRegion);
    w.u32(virtualRegion);
    Error e = simple(w);
    if (e == Success) {
        auto& p = proc();
        std::lock_guard<std::mutex> g(p.m);
        auto it = p.regions.find(virtualRegion);
        if (it != p.regions.end()) {
            Reservation& res = it->second;
            if (res.shared) {
                // Puts an inaccessible reservation back over the shared memory. A plain munmap
                // would let the host place something else in a range the region still owns.
                mmap(reinterpret_cast<void*>(res.first), res.size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
            }
            // With both flags down findMapping no longer matches the range, and mapped bytes there
            // return IllegalAddress.
            res.shared = false;
            res.window = false;
        }
    }
    return e;
}

Error CloseMemoryRegion(MemoryRegion region) {
    return closeObject(region, KindMemoryRegion);
}

Error CopyToMemoryRegion(MemoryRegion region, Address offset, const void* source, Value length) {
    if (source == nullptr && length > 0) return NullArgument;
    Writer w = req(OpCopyToRegion);
    w.u32(region).u64(offset).blob(source, length);
    return simple(w);
}

Error CopyFromMemoryRegion(MemoryRegion region, Address offset, void* destination, Value length) {
    if (destination == nullptr && length > 0) return NullArgument;
    Writer w = req(OpCopyFromRegion);
    w.u32(region).u64(offset).u32(length);
    std::vector<uint8_t> out;
    Error e = call(w, out);
    if (e == Success) {
        Reader r(out.data(), out.size());
        auto data = r.blob();
        // Copies no more than was asked for. Bytes beyond a shorter reply keep their old contents,
        // unlike in ReadIODeviceStatus.
        std::memcpy(destination, data.data(), std::min<size_t>(data.size(), length));
    }
    return e;
}

Error GetPageFromAddressSpaceFreeList(MemoryRegion* page) {
    if (page == nullptr) return NullArgument;
    Writer w = req(OpGetPage);
    return getU32(w, page);
}

Error PutPageOnAddressSpaceFreeList(MemoryRegion page) {
    Writer w = req(OpPutPage);
    w.u32(page);
    return simple(w);
}

// Serves one byte in either direction: directly in shared memory, or by a request to the target
// for a device window.
static Error mapped(Address address, Value value, Value* out, bool write) {
    MemoryRegion region = 0;
    Reservation res;
    {
        std::lock_guard<std::mutex> g(proc().m);
        const Reservation* r = findMapping(address, &region);
        if (r == nullptr) return IllegalAddress;
        // Copied while the lock is held, because the entry may change afterwards and the request
        // below must be made without the lock.
        res = *r;
    }
    if (res.shared) {
        // Volatile, so that the access really takes place: the other side of the mapping may
        // change or watch the byte.
        auto* p = reinterpret_cast<volatile uint8_t*>(address);
        if (write)
            *p = static_cast<uint8_t>(value);
        else if (out)
            *out = *p;
        return Success;
    }
    Writer w = req(write ? OpWindowWrite : OpWindowRead);
    // A window is addressed by offset: 0x14005 in a range that starts at 0x14000 is sent as 5. A
    // read sends a value of 0, keeping the layout the same.
    w.u32(region).u64(address - res.first).u32(value);
    Value v = 0;
    Error e = getU32(w, &v);
    if (e == Success && out) *out = v;
    return e;
}

Error WriteMappedByte(Address address, Value value) {
    return mapped(address, value, nullptr, true);
}

Error ReadMappedByte(Address address, Value* value) {
    if (value == nullptr) return NullArgument;
    return mapped(address, 0, value, false);
}

// ---------------------------------------------------------------------------
// Resource manager

Error RegisterResource(Object obj, const char* name, const char* password) {
    if (name == nullptr) return NullArgument;
    Writer w = req(kproto::OpRegisterResource);
    w.u32(obj).str(name).str(password != nullptr ? password : "");
    return simple(w);
}

Error RequestResource(Object* obj, const char* name, const char* password) {
    if (obj == nullptr || name == nullptr) return NullArgument;
    Writer w = req(kproto::OpRequestResource);
    w.str(name).str(password != nullptr ? password : "");
    return getU32(w, obj);
}

Error UnregisterResource(const char* name, const char* password) {
    if (name == nullptr) return NullArgument;
    Writer w = req(kproto::OpUnregisterResource);
    w.str(name).str(password != nullptr ? password : "");
    return simple(w);
}

Error CreateUserIODevice(const char* typeName, Connection* requests, IODevice* dev) {
    if (requests == nullptr || dev == nullptr) return NullArgument;
    Writer w = req(kproto::OpCreateUserIODevice);
    w.str(typeName != nullptr ? typeName : "IODevice");
    // The reply holds the service connection end first and the device second.
    return getPair(w, requests, dev);
}

// ---------------------------------------------------------------------------
// Console, target

void DebugConsoleWrite(const char* text) {
    if (text == nullptr) return;
    Writer w = req(OpConsoleWrite);
    // Long text is cut to 4096 bytes, which bounds the size of the request.
    w.str(std::string(text).substr(0, 4096));
    if (simple(w) != Success) {
        // Without a target to show it, the text goes whole to the program's own standard error.
        std::fputs(text, stderr);
    }
}

// If the target goes away before it replies, the call ends in targetLost, so code after it may not
// run.
Error ResetTarget(const char* reason) {
    Writer w = req(kproto::OpResetTarget);
    w.str(reason != nullptr ? reason : "");
    return simple(w);
}

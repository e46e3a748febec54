// A task's mailbox: shared memory between the thread of a task and the
// target, through which the task's kernel calls travel instead of its socket.
//
// The task creates the memory (a memfd) when its thread joins the target and
// hands it over on its socket (OpAttachMailbox). From then on:
//   - a request that fits goes into `request`, published by bumping
//     requestSeq; a larger one still goes on the socket as a frame;
//   - every reply is announced by bumping replySeq: its body is in `reply`,
//     or, when it is too large or passes a descriptor, it is a frame on the
//     socket (replyLength == ReplyOnSocket);
//   - neither side sleeps at once: each spins briefly (busy-waiting in
//     place while the other end last ran on another processor, then yielding
//     the processor; see mailboxSpin) before it sleeps. Each side notes the
//     processor it ran on when it posted (`taskCpu`) or answered
//     (`targetCpu`). The
//     target sleeps in its epoll set, and a task that finds `targetAsleep`
//     set rings the target's doorbell (an eventfd in that set); a task sleeps
//     on replySeq (a futex), and the target wakes it when it finds
//     `taskAsleep` set. Both flags are set before the sleeper looks at the
//     sequence word a last time, and both sides use sequentially consistent
//     accesses, so no wake-up is lost.
//   - both sides' threads ask the host for a short time slice
//     (mailboxShortSlice), so that a side woken on a busy processor runs
//     at once instead of after the slice of whatever runs there;
//   - the socket stays for the link's life: it tells either side that the
//     other has gone. The target marks `hungUp` (and bumps replySeq) when it
//     drops the link; a sleeping task also looks at its socket every second
//     in case the target died without doing so.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kproto {

// Bytes of a request or reply body that fit into a mailbox.
constexpr uint32_t MailboxArea = 32u << 10;
// replyLength of a reply that comes as a frame on the socket.
constexpr uint32_t ReplyOnSocket = 0xFFFFFFFFu;

// How long a task spins for its reply, and the target for the next request,
// before sleeping (host ns). Short: a call that waits longer is a blocking
// call, and a spin that fails costs a busy host its processor time.
constexpr int64_t TaskSpinNs = 30000;
constexpr int64_t TargetSpinNs = 10000;

// The time slice both ends ask the host's scheduler for (host ns; the
// shortest it gives is 100 us): see mailboxShortSlice.
constexpr uint64_t ShortSliceNs = 100000;

struct Mailbox {
    // Written by the task.
    alignas(64) std::atomic<uint32_t> requestSeq;
    uint32_t requestLength;
    std::atomic<uint32_t> taskAsleep;
    std::atomic<int32_t> taskCpu;  // the processor the task posted its last request from
    // Written by the target.
    alignas(64) std::atomic<uint32_t> replySeq;
    uint32_t replyLength;
    std::atomic<uint32_t> targetAsleep;
    std::atomic<uint32_t> hungUp;
    std::atomic<int32_t> targetCpu;  // the processor the target answered the last request from
    alignas(64) uint8_t request[MailboxArea];
    alignas(64) uint8_t reply[MailboxArea];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "the sequence words are futex words shared between processes");

constexpr size_t MailboxBytes = (sizeof(Mailbox) + 4095) & ~static_cast<size_t>(4095);

inline int64_t mailboxClockNs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A yield that kept the processor away longer than this ran another
// program's work for a time slice: the host is busy, and spinning stops for
// BusyHoldNs. Shorter yields are common where the other end of a call and a
// neighbour's threads share two processors, and spinning there still pays.
constexpr int64_t BusyYieldNs = 2000000;
constexpr int64_t BusyHoldNs = 50000000;

// Until when (host ns) this process does not spin.
inline std::atomic<int64_t> mailboxBusyUntil{0};

// How long a spin first busy-waits in place, while the other end of the
// call last ran on another processor (host ns). The target answers most
// calls, and a task posts its next one, within a few microseconds, while a
// yield is a system call, which on a virtual machine costs about as much: a
// wait in place keeps both. Where both ends share a processor (as a host
// busy with other work often makes them) a wait in place would only keep the
// other end from running: the spin yields at once.
constexpr int64_t PauseNs = 4000;

// The processor the calling thread runs on (-1 when unknown).
inline int32_t mailboxCpu() {
    return sched_getcpu();
}

// Tells the processor that this thread busy-waits.
inline void mailboxRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until ready() or for spinNs at most; whether ready() came true.
// While otherCpu() (the processor the other end of the call last ran on) is
// not this thread's, for PauseNs at most, it busy-waits in place; then it
// yields the processor to whoever waits for it (often the other end). On a
// host busy with other work a yield gives the processor away for a whole
// time slice, while a sleeper is woken at once: a yield that took long ends
// the spin, and the process sleeps at once for a while.
template <class Ready, class OtherCpu>
bool mailboxSpin(int64_t spinNs, Ready&& ready, OtherCpu&& otherCpu) {
    int64_t now = mailboxClockNs();
    if (now < mailboxBusyUntil.load(std::memory_order_relaxed)) return ready();
    const int64_t until = now + spinNs;
    const int64_t pauseUntil = now + std::min(spinNs, PauseNs);
    auto apart = [&] {
        const int32_t mine = mailboxCpu();
        return mine >= 0 && otherCpu() != mine;
    };
    while (now < pauseUntil && apart()) {
        for (int i = 0; i < 16; ++i) {
            if (ready()) return true;
            mailboxRelax();
        }
        now = mailboxClockNs();
    }
    for (;;) {
        if (ready()) return true;
        if (now >= until) return false;
        sched_yield();
        const int64_t before = now;
        now = mailboxClockNs();
        if (now - before > BusyYieldNs) {
            mailboxBusyUntil.store(now + BusyHoldNs, std::memory_order_relaxed);
            return ready();
        }
    }
}

// The same, yielding from the start.
template <class Ready>
bool mailboxSpin(int64_t spinNs, Ready&& ready) {
    return mailboxSpin(spinNs, ready, [] { return mailboxCpu(); });
}

// The host's scheduling attributes of a thread, as sched_setattr and
// sched_getattr take them (runtime: the slice asked for, in ns).
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};

// Asks the host's scheduler for a short time slice (ShortSliceNs) for the
// calling thread; Linux 6.12 and later have custom slices, elsewhere nothing
// changes. Both ends of a kernel call run for microseconds between waits.
// With the default slice (about 3 ms), an end woken on a processor busy with
// other work waits for that work's slice to run out; with a short one the
// woken end runs at once, as long as it has not had more than its share of
// the processor. Its share stays what it was: only how it is cut up changes.
// Only a thread of the ordinary policy asks, with its nice value kept.
inline void mailboxShortSlice() {
    SchedAttr attr{};
    if (::sched_getscheduler(0) != SCHED_OTHER) return;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);  // the calling thread's, on Linux
    if (errno != 0) return;
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.nice = nice;
    attr.runtime = ShortSliceNs;
    (void)::syscall(SYS_sched_setattr, 0, &attr, 0u);
}

// Sleeps while *word == expected, at most timeoutNs. Shared (not private):
// the two sides map the memory at different addresses, often in different
// processes.
inline void mailboxSleep(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeoutNs) {
    timespec rel{static_cast<time_t>(timeoutNs / 1000000000LL), static_cast<long>(timeoutNs % 1000000000LL)};
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, expected, &rel, nullptr, 0);
}

inline void mailboxWake(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Maps a mailbox's memory; null on failure. The descriptor stays the caller's.
inline Mailbox* mapMailbox(int fd) {
    void* p = ::mmap(nullptr, MailboxBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Mailbox*>(p);
}

inline void unmapMailbox(Mailbox* mb) {
    if (mb != nullptr) ::munmap(mb, MailboxBytes);
}

// A new mailbox's memory (zeroed), or -1.
inline int createMailboxMemory() {
    int fd = ::memfd_create("mox-mailbox", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (::ftruncate(fd, static_cast<off_t>(MailboxBytes)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace kproto

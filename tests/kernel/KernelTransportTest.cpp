// How kernel calls travel between a task and the target: through the task's
// mailbox when they fit, on its socket when they are larger or pass a
// descriptor. A program must see the same either way, and a side that goes
// away must still be noticed by the other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelMailbox.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

using testsupport::SimTarget;

constexpr size_t Area = kproto::MailboxArea;

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

Buffer data(void* p, size_t n, Value flags = DataBuffer | LastBuffer) {
    return Buffer{flags, reinterpret_cast<Address>(p), static_cast<Value>(n), 0};
}

// Answers every RPC on its end with the request's bytes, reversed.
Connection echoEnd = 0;
void echoTask() {
    std::vector<uint8_t> in(4 * Area);
    for (;;) {
        Buffer rx = data(in.data(), in.size());
        if (SynchronousReceive(echoEnd, &rx) != WaitingForAReply) return;
        std::vector<uint8_t> out(in.rbegin() + static_cast<long>(in.size() - rx.Transferred), in.rend());
        Buffer tx = data(out.data(), out.size());
        if (SynchronousSend(echoEnd, &tx) != Success) return;
    }
}

// Payload sizes around the mailbox's limits. A copy into a region carries 20
// bytes besides its data, the reply of a copy out of one 8.
struct SizeCase {
    const char* name;
    size_t bytes;
};

class KernelTransportSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(KernelTransportSizes, BytesArriveWholeInBothDirections) {
    const size_t n = GetParam().bytes;
    SimTarget target;
    target.server().addSharedRegion("TransportRegion", 4 * Area);
    MemoryRegion region;
    ASSERT_EQ(RequestResource(&region, "TransportRegion", target.password().c_str()), Success);

    // Into the target and back out of it.
    auto sent = pattern(n, 1);
    ASSERT_EQ(CopyToMemoryRegion(region, 0, sent.data(), static_cast<Value>(n)), Success);
    std::vector<uint8_t> back(n + 16, 0xEE);
    ASSERT_EQ(CopyFromMemoryRegion(region, 0, back.data(), static_cast<Value>(n)), Success);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), back.begin()));
    EXPECT_EQ(back[n], 0xEE);  // nothing past the end

    // Between two tasks: the request and the reply each that large.
    Connection client;
    ASSERT_EQ(CreateConnection(&client, &echoEnd), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("Echo", echoTask, 127, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    auto request = pattern(n, 2);
    std::vector<uint8_t> reply(n);
    Buffer bufs[2] = {data(request.data(), n, DataBuffer | RequestBuffer), data(reply.data(), n)};
    ASSERT_EQ(SynchronousSend(client, bufs), Success);
    EXPECT_EQ(bufs[1].Transferred, n);
    EXPECT_TRUE(std::equal(request.rbegin(), request.rend(), reply.begin()));
    // And an ordinary call after it still comes through the mailbox.
    Time now{};
    EXPECT_EQ(GetClockTime(AddressSpaceClock, &now), Success);
    CloseConnection(client);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, KernelTransportSizes,
    ::testing::Values(SizeCase{"OneByte", 1}, SizeCase{"AFewHundredBytes", 300}, SizeCase{"RequestJustFits", Area - 20},
                      SizeCase{"RequestOneByteTooMany", Area - 19}, SizeCase{"ReplyJustFits", Area - 8},
                      SizeCase{"ReplyOneByteTooMany", Area - 7}, SizeCase{"ThreeMailboxes", 3 * Area}),
    testsupport::CaseName());

// A reply that passes a descriptor comes on the socket; the calls around it
// keep to the mailbox, from the test's own thread and from a created task.
std::atomic<int> mappedChecks{0};
Semaphore mappedDone = 0;
std::string regionPassword;
void mapAndCheck(const char* name, uint8_t mark) {
    MemoryRegion phys = 0, virt = 0;
    Address first = 0, last = 0;
    if (RequestResource(&phys, name, regionPassword.c_str()) != Success) return;
    if (GetMemoryRegionAddresses(phys, &first, &last) != Success) return;
    if (AllocateAlignedMemoryRegion(AddressSpacePool, static_cast<Value>(last - first + 1), 4096, &virt) != Success)
        return;
    if (MapMemoryRegion(virt, phys) != Success) return;
    Address at = 0, end = 0;
    if (GetMemoryRegionAddresses(virt, &at, &end) != Success) return;
    // What the mapping shows is what the target holds, both ways.
    uint8_t byte = mark;
    if (CopyToMemoryRegion(phys, 5, &byte, 1) != Success) return;
    if (*reinterpret_cast<volatile uint8_t*>(at + 5) != mark) return;
    *reinterpret_cast<volatile uint8_t*>(at + 6) = static_cast<uint8_t>(mark + 1);
    uint8_t read = 0;
    if (CopyFromMemoryRegion(phys, 6, &read, 1) != Success || read != mark + 1) return;
    mappedChecks++;
}

void mappingTask() {
    mapAndCheck("TaskRegion", 0x5A);
    ReleaseSemaphore(mappedDone);
}

TEST(KernelTransport, ReplyThatPassesADescriptorComesOnTheSocket) {
    SimTarget target;
    regionPassword = target.password();
    target.server().addSharedRegion("OwnRegion", 4096);
    target.server().addSharedRegion("TaskRegion", 4096);
    mappedChecks = 0;
    mapAndCheck("OwnRegion", 0x33);
    EXPECT_EQ(mappedChecks, 1);
    ASSERT_EQ(CreateSemaphore(0, &mappedDone), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("Mapper", mappingTask, 127, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    ASSERT_EQ(WaitForSemaphore(mappedDone), Success);
    EXPECT_EQ(mappedChecks, 2);
}

// Many tasks pass a token round a ring; the holder copies a message of its
// own size through the target and checks it, so that small and large calls
// of different tasks cross all the time.
constexpr int RingTasks = 12;
constexpr int Rounds = 40;
Semaphore ringSem[RingTasks];
Semaphore ringDone = 0;
MemoryRegion ringRegion = 0;
std::atomic<int> ringMismatches{0};
std::atomic<int> ringPasses{0};

void ringTask() {
    Address id = 0;
    GetTaskIdentification(CurrentTask(), &id);
    const int i = static_cast<int>(id);
    for (int r = 0; r < Rounds; ++r) {
        if (WaitForSemaphore(ringSem[i]) != Success) return;
        const size_t n =
            (r * 7 + i * 3) % 5 == 0 ? Area + 100 + static_cast<size_t>(i) : 1 + static_cast<size_t>(r * i);
        auto sent = pattern(n, static_cast<unsigned>(r * RingTasks + i));
        std::vector<uint8_t> back(n);
        const Address at = static_cast<Address>(i) * 2 * Area;
        if (CopyToMemoryRegion(ringRegion, at, sent.data(), static_cast<Value>(n)) != Success ||
            CopyFromMemoryRegion(ringRegion, at, back.data(), static_cast<Value>(n)) != Success || back != sent)
            ringMismatches++;
        ringPasses++;
        bool last = i == RingTasks - 1 && r == Rounds - 1;
        ReleaseSemaphore(last ? ringDone : ringSem[(i + 1) % RingTasks]);
    }
}

TEST(KernelTransport, ManyTasksCallAtOnce) {
    SimTarget target;
    target.server().addSharedRegion("RingRegion", 2 * Area * RingTasks);
    ASSERT_EQ(RequestResource(&ringRegion, "RingRegion", target.password().c_str()), Success);
    ringMismatches = 0;
    ringPasses = 0;
    ASSERT_EQ(CreateSemaphore(0, &ringDone), Success);
    for (auto& s : ringSem) ASSERT_EQ(CreateSemaphore(0, &s), Success);
    for (int i = 0; i < RingTasks; ++i) {
        Task t;
        ASSERT_EQ(CreateANSICTask("Ring", ringTask, 100, 4096, &t), Success);
        ASSERT_EQ(SetTaskIdentification(t, static_cast<Address>(i)), Success);
        ASSERT_EQ(RunTask(t), Success);
    }
    ASSERT_EQ(ReleaseSemaphore(ringSem[0]), Success);
    ASSERT_EQ(WaitForSemaphore(ringDone), Success);
    EXPECT_EQ(ringPasses, RingTasks * Rounds);
    EXPECT_EQ(ringMismatches, 0);
    EXPECT_TRUE(target.server().deadlockReport().empty());
}

// Both ends of a call ask the host for a short time slice: a thread the
// target adopts, a task it starts, and its loop. With the default slice, an
// end woken on a processor busy with other work waited milliseconds for it.
uint64_t sliceOf(pid_t tid) {
    kproto::SchedAttr attr{};
    if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0u) != 0) return 0;
    return attr.runtime;
}

// The thread of this process of that name (0: none).
pid_t threadNamed(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string n;
        if (std::getline(comm, n) && n == name) return static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    return 0;
}

bool hostHasCustomSlices() {
    uint64_t got = 0;
    std::thread([&] {
        kproto::mailboxShortSlice();
        got = sliceOf(0);
    }).join();
    return got == kproto::ShortSliceNs;
}

std::atomic<uint64_t> taskSlice{0};
Semaphore sliceDone = 0;
void sliceTask() {
    Time t;
    GetClockTime(AddressSpaceClock, &t);
    taskSlice = sliceOf(0);
    ReleaseSemaphore(sliceDone);
}

TEST(KernelTransport, BothEndsOfACallAskForAShortTimeSlice) {
    if (!hostHasCustomSlices()) GTEST_SKIP() << "the host's scheduler gives no custom time slices";
    SimTarget target;
    uint64_t adopted = 0;
    std::thread([&] {
        Time t;
        GetClockTime(AddressSpaceClock, &t);
        adopted = sliceOf(0);
    }).join();
    EXPECT_EQ(adopted, kproto::ShortSliceNs);
    taskSlice = 0;
    ASSERT_EQ(CreateSemaphore(0, &sliceDone), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("Slice", sliceTask, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    ASSERT_EQ(WaitForSemaphore(sliceDone), Success);
    EXPECT_EQ(taskSlice.load(), kproto::ShortSliceNs);
    const pid_t loop = threadNamed("TargetLoop");
    ASSERT_NE(loop, 0);
    EXPECT_EQ(sliceOf(loop), kproto::ShortSliceNs);
}

// A kernel call leaves the caller's errno as it was, as on the target: the
// first call of a thread (which links it and asks for its time slice) and
// many calls after it, some of which find their reply already in as they go
// to sleep. Code that sets errno on a failure and makes a call on its way
// out (closing what it made) still reports its own failure.
TEST(KernelTransport, AKernelCallLeavesTheCallersErrnoAlone) {
    SimTarget target;
    int afterFirst = 0;
    int changedLater = 0;
    std::thread([&] {
        Time t;
        errno = ENFILE;
        GetClockTime(AddressSpaceClock, &t);
        afterFirst = errno;
        for (int i = 0; i < 2000; ++i) {
            errno = ENFILE;
            Semaphore s = 0;
            if (CreateSemaphore(0, &s) == Success) CloseSemaphore(s);
            if (errno != ENFILE) ++changedLater;
        }
    }).join();
    EXPECT_EQ(afterFirst, ENFILE);
    EXPECT_EQ(changedLater, 0);
}

// The same when a thread's first call only asks who it is (a lock taken
// before anything else links the thread that way).
TEST(KernelTransport, CurrentTaskAsAThreadsFirstCallLeavesItsErrnoAlone) {
    SimTarget target;
    Task self = NullObject;
    int after = 0;
    std::thread([&] {
        errno = ENFILE;
        self = CurrentTask();
        after = errno;
    }).join();
    EXPECT_NE(self, NullObject);
    EXPECT_EQ(after, ENFILE);
}

// A program killed while its task sleeps in the target is noticed there: its
// task and address space go, and the rest carries on.
struct KillCase {
    const char* name;
    const char* mode;     // of kernel_peer
    const char* waiting;  // what the peer's task waits in, as the target shows it
};

class KernelTransportKilled : public ::testing::TestWithParam<KillCase> {};

TEST_P(KernelTransportKilled, ClientKilledWhileItWaitsIsNoticed) {
    const KillCase& kc = GetParam();
    SimTarget target;
    int pid = target.spawn("waiter", "kernel_peer", {kc.mode, "Waiter"});
    ASSERT_GT(pid, 0);
    Semaphore sem = 0;
    Error e = ResourceNotAvailable;
    for (int i = 0; i < 200 && e == ResourceNotAvailable; ++i) {
        e = RequestResource(&sem, "Waiter", target.password().c_str());
        if (e == ResourceNotAvailable) SleepMilliseconds(5);
    }
    ASSERT_EQ(e, Success) << target.server().programOutput();
    // Until the peer's task sleeps in its wait (virtual time moves with our sleeps).
    bool waiting = false;
    for (int i = 0; i < 200 && !waiting; ++i) {
        for (const auto& t : target.server().tasks())
            waiting = waiting || (t.program == "waiter" && t.waitingIn.find(kc.waiting) != std::string::npos);
        if (!waiting) SleepMilliseconds(5);
    }
    ASSERT_TRUE(waiting) << target.server().programOutput();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = target.server().liveProgramCount() == 0;
        for (const auto& t : target.server().tasks()) gone = gone && t.program != "waiter";
        if (!gone) usleep(5000);
    }
    EXPECT_TRUE(gone) << target.server().consoleLog();
    EXPECT_NE(target.server().consoleLog().find("waiter ended by signal 9"), std::string::npos);
    // The semaphore lives on through our handle, and the target still answers.
    EXPECT_EQ(ReleaseSemaphore(sem), Success);
    EXPECT_EQ(TryToObtainSemaphore(sem), Success);
}

INSTANTIATE_TEST_SUITE_P(Waits, KernelTransportKilled,
                         ::testing::Values(KillCase{"InASemaphoreWait", "wait-on", "Semaphore"},
                                           KillCase{"InASleep", "sleep-on", "sleep"}),
                         testsupport::CaseName());

// The target going away wakes a task that sleeps on its mailbox: the task's
// thread ends instead of waiting for ever.
std::atomic<bool> sleeperEnded{false};
struct EndMarker {
    ~EndMarker() { sleeperEnded = true; }
};
Semaphore neverReleased = 0;
void foreverTask() {
    thread_local EndMarker marker;
    (void)marker;
    WaitForSemaphore(neverReleased);
}

TEST(KernelTransport, TaskWaitingWhenTheTargetStopsEnds) {
    sleeperEnded = false;
    {
        SimTarget target;
        ASSERT_EQ(CreateSemaphore(0, &neverReleased), Success);
        Task t;
        ASSERT_EQ(CreateANSICTask("Forever", foreverTask, 127, 4096, &t), Success);
        ASSERT_EQ(RunTask(t), Success);
        bool waiting = false;
        for (int i = 0; i < 2000 && !waiting; ++i) {
            for (const auto& info : target.server().tasks())
                waiting = waiting || (info.name == "Forever" && info.state == "blocked");
            if (!waiting) usleep(1000);
        }
        ASSERT_TRUE(waiting);
    }
    for (int i = 0; i < 1000 && !sleeperEnded; ++i) usleep(5000);
    EXPECT_TRUE(sleeperEnded);
}

// A program whose stderr stream takes a lock it holds around a kernel call
// still ends by itself when the target goes, with its word on descriptor 2;
// one that waited for the lock would be killed by the target's teardown
// without a word.
TEST(KernelTransport, AProgramHoldingItsStderrLockEndsByItselfWhenTheTargetGoes) {
    const std::string dir = testsupport::makeScratchDir("gone");
    const std::string said = dir + "/stderr";
    {
        SimTarget target;
        ASSERT_GT(target.spawn("waiter", "kernel_peer", {"wait-locked", "Waiter", said}), 0);
        bool waiting = false;
        for (int i = 0; i < 2000 && !waiting; ++i) {
            for (const auto& t : target.server().tasks())
                waiting = waiting || (t.program == "waiter" && t.waitingIn.find("Semaphore") != std::string::npos);
            if (!waiting) usleep(1000);
        }
        ASSERT_TRUE(waiting) << target.server().programOutput();
    }
    EXPECT_EQ(testsupport::readAll(said), "kernel: the target has gone; ending waiter\n");
    std::filesystem::remove_all(dir);
}

}  // namespace

// A second program for the kernel tests and the boot demo: it runs as its own
// address space of the target.
//   kernel_peer rpc-server NAME       serve one RPC on a registered connection, then end
//   kernel_peer die-holding NAME      register a connection end and a semaphore, then die abruptly
//   kernel_peer pong NAME COUNT       answer COUNT messages on a registered connection
//   kernel_peer ping NAME COUNT       send COUNT messages through the registered connection
//   kernel_peer borrow-and-die NAME   request a registered connection end, tell its owner by an RPC,
//                                     then die holding it
//   kernel_peer borrow-and-give-back NAME  the same, then register the end again and end normally
//   kernel_peer wait-on NAME          register a semaphore and wait on it for ever (until killed)
//   kernel_peer sleep-on NAME         register a semaphore and sleep for ever (until killed)
//   kernel_peer wait-locked NAME FILE  stderr through a stream whose writes take a lock, descriptor 2
//                                     on FILE; register a semaphore and wait on it holding that lock
//   kernel_peer take-and-die NAME     take the registered semaphore NAME, say "taken", then die holding it
//   kernel_peer take-give-and-die NAME  the same, giving it back before it dies
//   kernel_peer linger - MS           join the target, close its links to it, then stay on the host
//                                     for MS ms before it ends (a process a busy host is slow to end)
//   kernel_peer request NAME PASSWORD  request a registered resource with that password; 0 when it was
//                                     handed over, else 1
//   kernel_peer end-partly DEVICE FIFO  one task waits on the IODevice DEVICE, the initial one on a
//                                     semaphore, and say "ready"; killed, the program loses the first
//                                     task's link at once while a child it forked keeps the others open
//                                     until FIFO has no writer (a large program a busy host ends a
//                                     descriptor at a time)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

namespace {

std::string password() {
    return settings::get("rm_password");
}

int fail(const char* what, Error e) {
    std::printf("%s failed: %s\n", what, ErrorString(e));
    return 1;
}

int rpcServer(const char* name) {
    Connection mine, theirs;
    if (Error e = CreateConnection(&mine, &theirs)) return fail("CreateConnection", e);
    if (Error e = RegisterResource(theirs, name, password().c_str())) return fail("RegisterResource", e);
    char data[256] = {};
    Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(data), sizeof data, 0};
    Error e = SynchronousReceive(mine, &rx);
    if (e != WaitingForAReply) return fail("SynchronousReceive", e);
    for (Value i = 0; i < rx.Transferred; ++i)
        data[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(data[i])));
    Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(data), rx.Transferred, 0};
    if (Error e2 = SynchronousSend(mine, &tx)) return fail("reply", e2);
    // Stay until the client has taken the reply.
    SleepMilliseconds(10);
    return 0;
}

int dieHolding(const char* name) {
    Connection mine, theirs;
    if (Error e = CreateConnection(&mine, &theirs)) return fail("CreateConnection", e);
    if (Error e = RegisterResource(theirs, name, password().c_str())) return fail("RegisterResource", e);
    Semaphore sem;
    CreateSemaphore(0, &sem);
    std::string semName = std::string(name) + "Sem";
    if (Error e = RegisterResource(sem, semName.c_str(), password().c_str())) return fail("RegisterResource", e);
    SleepMilliseconds(50);
    std::fflush(stdout);
    _exit(3);  // no clean-up: the target must release what this program held
}

int pong(const char* name, int count) {
    Connection mine, theirs;
    if (Error e = CreateConnection(&mine, &theirs)) return fail("CreateConnection", e);
    if (Error e = RegisterResource(theirs, name, password().c_str())) return fail("RegisterResource", e);
    for (int i = 0; i < count; ++i) {
        uint32_t v = 0;
        Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(&v), sizeof v, 0};
        Error e = SynchronousReceive(mine, &rx);
        if (e != WaitingForAReply) return fail("SynchronousReceive", e);
        v += 1000;
        Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(&v), sizeof v, 0};
        if (Error e2 = SynchronousSend(mine, &tx)) return fail("reply", e2);
    }
    std::printf("pong: answered %d messages\n", count);
    SleepMilliseconds(10);
    return 0;
}

int ping(const char* name, int count) {
    Connection end = 0;
    Error e = ResourceNotAvailable;
    for (int tries = 0; tries < 1000 && e == ResourceNotAvailable; ++tries) {
        e = RequestResource(&end, name, password().c_str());
        if (e == ResourceNotAvailable) SleepMilliseconds(10);
    }
    if (e != Success) return fail("RequestResource", e);
    Time start, stop;
    GetClockTime(PrimaryClock, &start);
    for (int i = 0; i < count; ++i) {
        uint32_t v = static_cast<uint32_t>(i), answer = 0;
        Buffer bufs[2] = {{DataBuffer | RequestBuffer, reinterpret_cast<Address>(&v), sizeof v, 0},
                          {DataBuffer | LastBuffer, reinterpret_cast<Address>(&answer), sizeof answer, 0}};
        if (Error e2 = SynchronousSend(end, bufs)) return fail("SynchronousSend", e2);
        if (answer != v + 1000) {
            std::printf("ping: wrong answer %u to %u\n", answer, v);
            return 1;
        }
        SleepMilliseconds(100);
    }
    GetClockTime(PrimaryClock, &stop);
    std::printf("ping: %d answers in %lld ms of target time\n", count,
                static_cast<long long>((TimeToNanoseconds(stop) - TimeToNanoseconds(start)) / 1000000));
    return 0;
}

// Takes NAME's connection end and sends "borrowed" over it as an RPC, so the owner knows the end is
// held and decides when the borrower goes on.
int borrow(const char* name, bool giveBack) {
    Connection end = 0;
    Error e = ResourceNotAvailable;
    for (int tries = 0; tries < 1000 && e == ResourceNotAvailable; ++tries) {
        e = RequestResource(&end, name, password().c_str());
        if (e == ResourceNotAvailable) SleepMilliseconds(10);
    }
    if (e != Success) return fail("RequestResource", e);
    char text[] = "borrowed";
    char answer[16] = {};
    Buffer bufs[2] = {{DataBuffer | RequestBuffer, reinterpret_cast<Address>(text), sizeof text - 1, 0},
                      {DataBuffer | LastBuffer, reinterpret_cast<Address>(answer), sizeof answer, 0}};
    if (Error e2 = SynchronousSend(end, bufs)) return fail("SynchronousSend", e2);
    if (giveBack) {
        if (Error e2 = RegisterResource(end, name, password().c_str())) return fail("RegisterResource", e2);
        return 0;
    }
    std::fflush(stdout);
    _exit(3);  // still holding the end
}

// Registers a semaphore as NAME and waits in the target until killed.
int waitForever(const char* name, bool sleep) {
    Semaphore sem;
    if (Error e = CreateSemaphore(0, &sem)) return fail("CreateSemaphore", e);
    if (Error e = RegisterResource(sem, name, password().c_str())) return fail("RegisterResource", e);
    for (;;) {
        if (sleep)
            SleepSeconds(1000000);
        else
            WaitForSemaphore(sem);
    }
}

// A program that has pointed stderr at a stream of its own, whose writes
// take the lock the program holds around its kernel call (as a pipe between
// its tasks does): when the target goes, the call must still end the
// program, not wait for that lock.
std::mutex streamLock;
ssize_t lockedWrite(void*, const char* data, size_t size) {
    std::lock_guard<std::mutex> g(streamLock);
    return ::write(2, data, size);
}

int waitLocked(const char* name, const char* file) {
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, 2) < 0) return 1;
    ::close(fd);
    FILE* stream = ::fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, lockedWrite, nullptr, nullptr});
    if (stream == nullptr) return 1;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    stderr = stream;
    Semaphore sem;
    if (Error e = CreateSemaphore(0, &sem)) return fail("CreateSemaphore", e);
    if (Error e = RegisterResource(sem, name, password().c_str())) return fail("RegisterResource", e);
    std::lock_guard<std::mutex> g(streamLock);
    for (;;) WaitForSemaphore(sem);
}

// Tasks that each sleep through a virtual minute in 100 ms steps.
std::atomic<int> sleepersLeft{0};
Semaphore sleepersDone = 0;
void sleeperTask() {
    for (int i = 0; i < 600; ++i) SleepMilliseconds(100);
    if (--sleepersLeft == 0) ReleaseSemaphore(sleepersDone);
}

int sleepers(int count) {
    CreateSemaphore(0, &sleepersDone);
    sleepersLeft = count;
    for (int i = 0; i < count; ++i) {
        Task t;
        if (Error e = CreateANSICTask("Sleeper", sleeperTask, 100, 4096, &t)) return fail("CreateANSICTask", e);
        RunTask(t);
    }
    WaitForSemaphore(sleepersDone);
    return 0;
}

// Joins the target, then leaves it as an ending program does (its links
// closed) and takes `ms` of host time to end.
int linger(int ms) {
    Time now{};
    if (Error e = GetClockTime(AddressSpaceClock, &now)) return fail("GetClockTime", e);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    ::_exit(0);
}

int request(const char* name, const char* pw) {
    Object got = 0;
    if (Error e = RequestResource(&got, name, pw)) return fail("RequestResource", e);
    std::printf("handed over\n");
    return 0;
}

// The descriptors open now that are sockets (a task's link to the target).
std::set<int> openSockets() {
    std::set<int> fds;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) fds.insert(fd);
    }
    return fds;
}

IODevice partlyDevice = 0;
std::atomic<bool> deviceWaiterLinked{false};
void deviceWaiter() {
    deviceWaiterLinked = true;
    deviceWaiterLinked.notify_all();
    char word[8];
    Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(word), sizeof word, 0};
    for (;;) SynchronousReceive(partlyDevice, &rx);
}

int endPartly(const char* device, const char* fifo) {
    Semaphore never = 0;
    if (Error e = CreateSemaphore(0, &never)) return fail("CreateSemaphore", e);
    if (Error e = RequestResource(&partlyDevice, device, password().c_str())) return fail("RequestResource", e);
    const std::set<int> before = openSockets();
    Task waiter = 0;
    if (Error e = CreateANSICTask("DeviceWaiter", deviceWaiter, 128, 4096, &waiter)) return fail("CreateANSICTask", e);
    if (Error e = RunTask(waiter)) return fail("RunTask", e);
    deviceWaiterLinked.wait(false);
    std::vector<int> waiterLink;
    for (int fd : openSockets())
        if (before.count(fd) == 0) waiterLink.push_back(fd);
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        for (int fd : waiterLink) ::close(fd);
        const int hold = ::open(fifo, O_RDONLY);
        char c;
        while (hold >= 0 && ::read(hold, &c, 1) > 0) {
        }
        ::_exit(0);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) WaitForSemaphore(never);
}

}  // namespace

// Takes NAME (a lock another program registered), says so, and dies abruptly,
// holding it or after giving it back.
int takeAndDie(const char* name, bool giveBack) {
    Semaphore lock = 0;
    if (Error e = RequestResource(&lock, name, password().c_str())) return fail("RequestResource", e);
    if (Error e = WaitForSemaphore(lock)) return fail("WaitForSemaphore", e);
    if (giveBack && ReleaseSemaphore(lock) != Success) return 1;
    std::printf("taken\n");
    std::fflush(stdout);
    SleepMilliseconds(10);
    _exit(3);
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kernel_peer MODE NAME [COUNT]\n");
        return 2;
    }
    std::string mode = argv[1];
    int count = argc > 3 ? std::atoi(argv[3]) : 10;
    if (mode == "rpc-server") return rpcServer(argv[2]);
    if (mode == "die-holding") return dieHolding(argv[2]);
    if (mode == "pong") return pong(argv[2], count);
    if (mode == "ping") return ping(argv[2], count);
    if (mode == "sleepers") return sleepers(count);
    if (mode == "borrow-and-die") return borrow(argv[2], false);
    if (mode == "borrow-and-give-back") return borrow(argv[2], true);
    if (mode == "wait-on") return waitForever(argv[2], false);
    if (mode == "sleep-on") return waitForever(argv[2], true);
    if (mode == "wait-locked" && argc > 3) return waitLocked(argv[2], argv[3]);
    if (mode == "linger") return linger(count);
    if (mode == "take-and-die") return takeAndDie(argv[2], false);
    if (mode == "take-give-and-die") return takeAndDie(argv[2], true);
    if (mode == "request" && argc > 3) return request(argv[2], argv[3]);
    if (mode == "end-partly" && argc > 3) return endPartly(argv[2], argv[3]);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}

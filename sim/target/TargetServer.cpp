/*
 * The public face of the simulated target: it opens the sockets, starts and stops the loop, starts
 * programs and registers devices and memory regions. The target's state belongs to the loop
 * thread, so most methods wrap their work in call(), which runs it there and waits for the result.
 * Console text, program output and the deadlock report are read under stateMutex instead. open()
 * comes before run() or start(), as it makes the descriptors the loop is woken by. Device events
 * enter through post(), which wakes a waiting receiver or queues the event.
 */
#include "sim/target/TargetServer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>

#include "sim/target/Payload.h"
#include "sim/target/TargetServerImpl.h"

extern char** environ;

namespace sim {

using namespace kproto;

namespace {

constexpr size_t MaxDeviceEvents = 4096;

}  // namespace

// ---------------------------------------------------------------------------
TargetServer::TargetServer(TargetConfig config) : impl_(std::make_unique<Impl>(this, std::move(config))) {
    ::signal(SIGPIPE, SIG_IGN);
}

// The loop thread uses impl_, so it has to be stopped and joined before the members are destroyed.
TargetServer::~TargetServer() {
    stop();
    join();
}

const TargetConfig& TargetServer::config() const {
    return impl_->cfg;
}

namespace {

// "/run/a/sock" gives "/run/a", "/sock" gives "/", and a bare "sock" gives ".", the current
// folder.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether a server listens on the socket file at `path`. A file left by a
// target that was killed answers nobody (connection refused).
bool answers(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;  // listenOn says why
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is left over, so the copied path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // The socket does not block, so a listener whose backlog is full gives EAGAIN; that still
    // means somebody is there. A missing file or a refused connection counts as free.
    bool live =
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return live;
}

// Held while a server looks for a running target and binds its sockets, so
// that two starting at once in one folder cannot both find it free.
class FolderLock {
public:
    // flock waits until another server starting in the folder has let go. If the folder cannot be
    // opened, no lock is taken and the start goes on without it.
    explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        // Closing the descriptor also drops the lock.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// Listens on `path`, replacing a socket file left there (open() has made
// sure no live target answers on it).
int listenOn(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long: " + path;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    // The old file is unlinked just before, because bind fails on a path that exists.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        if (error) *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Sets up the wake and doorbell descriptors, then takes the folder lock, tests both sockets and
// binds them. The first step on the sockets that fails ends it with false and a text in `error`,
// if one was passed. The lock is held until the function returns, which covers both the test and
// the binding.
bool TargetServer::open(std::string* error) {
    auto& d = *impl_;
    d.epfd = epoll_create1(EPOLL_CLOEXEC);
    d.wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto wl = std::make_unique<Link>();
    wl->type = Link::Wake;
    d.addFd(d.wakefd, std::move(wl));
    // Rung by tasks that post a request into their mailbox while the loop sleeps.
    d.doorbellfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto bl = std::make_unique<Link>();
    bl->type = Link::Doorbell;
    d.addFd(d.doorbellfd, std::move(bl));
    // A live target answering on either socket keeps both: unlinking them
    // would orphan it (its programs, and every later command reaching the new
    // one). Both are looked at before either is bound.
    FolderLock lock(folderOf(d.cfg.socketPath));
    for (const std::string* path : {&d.cfg.socketPath, &d.cfg.controlPath}) {
        if (!path->empty() && answers(*path)) {
            if (error) *error = "a target is already running at " + folderOf(*path) + " (" + *path + " answers)";
            return false;
        }
    }
    int fd = listenOn(d.cfg.socketPath, error);
    if (fd < 0) return false;
    // Set once the bind has succeeded, so a start refused because a live target answers leaves
    // both flags as they were.
    d.boundSocket = true;
    auto l = std::make_unique<Link>();
    l->type = Link::Listen;
    d.addFd(fd, std::move(l));
    if (!d.cfg.controlPath.empty()) {
        int cfd = listenOn(d.cfg.controlPath, error);
        if (cfd < 0) return false;
        d.boundControl = true;
        auto cl = std::make_unique<Link>();
        cl->type = Link::ControlListen;
        d.addFd(cfd, std::move(cl));
    }
    // The clocks the target offers every program by name.
    d.registry["StandardTick"] = Registration{d.baseClocks[0], d.cfg.resourcePassword, 0};
    // Owner 0 marks an entry as the target's own and not a program's; removeDevice relies on that.
    d.registry["HighResTimer"] = Registration{d.baseClocks[1], d.cfg.resourcePassword, 0};
    // The registry's hold on each clock, matching the entries just made.
    d.baseClocks[0]->holders++;
    d.baseClocks[1]->holders++;
    return true;
}

// Runs the loop on the calling thread and returns its result, where start() gives it a thread of
// its own.
int TargetServer::run() {
    return impl_->loop();
}

void TargetServer::start() {
    {
        // Calls from here on wait for the loop, even one made before its
        // thread has begun.
        std::lock_guard<std::mutex> g(impl_->callMutex);
        impl_->takingCalls = true;
    }
    try {
        impl_->thread = std::thread([this] {
            // Named so that the host's tools (top -H, perf sched) tell it from the program's own threads.
            pthread_setname_np(pthread_self(), "TargetLoop");
            impl_->loop();
        });
    } catch (...) {
        // No thread came up to serve the queue. With the flag left set, the next call() would
        // queue its function and wait forever.
        std::lock_guard<std::mutex> g(impl_->callMutex);
        impl_->takingCalls = false;
        throw;
    }
}

void TargetServer::holdVirtualTime(int ms) {
    int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int64_t until = now + static_cast<int64_t>(ms) * 1000000;
    // The hold is only ever extended: if one already runs for another 500 ms, asking for 200 ms
    // changes nothing. A failed exchange reloads `seen`, so the loop ends as soon as another
    // thread has set a later time.
    int64_t seen = impl_->outsideHoldUntil.load();
    while (seen < until && !impl_->outsideHoldUntil.compare_exchange_weak(seen, until)) {
    }
}

void TargetServer::releaseHeldTime() {
    // Drops the hold whoever asked for it, as there is one time for all callers.
    impl_->outsideHoldUntil.store(0);
}

void TargetServer::stop(int exitCode) {
    impl_->exitCode = exitCode;
    impl_->stopping = true;
    // Before open() there is no descriptor to ring. The result of the write can be ignored: the
    // eventfd does not block, and if its counter is full it is readable anyway, which wakes the
    // loop.
    if (impl_->wakefd >= 0) {
        uint64_t one = 1;
        (void)!::write(impl_->wakefd, &one, sizeof one);
    }
}

void TargetServer::join() {
    // Returns at once when start() was not used or the thread has been joined already.
    if (impl_->thread.joinable()) impl_->thread.join();
}

void TargetServer::call(const std::function<void()>& fn) {
    auto& d = *impl_;
    // On the loop thread the function runs directly; queued, it would leave the loop waiting for
    // itself. This also lets a function passed to call() use call() again.
    if (std::this_thread::get_id() == d.loopThread.load()) {
        fn();
        return;
    }
    // The queued function uses this frame: the caller waits until it has
    // run, on the loop or, when the loop ends first, after it.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false, queued = false;
    {
        std::lock_guard<std::mutex> g(d.callMutex);
        // Flag and queue are handled under one lock, so the flag cannot change between the test
        // and the push.
        if (d.takingCalls) {
            d.calls.push_back([&] {
                fn();
                // The notify happens with m held. The waiter cannot return, and so destroy m and
                // cv on its stack, before notify_all is through.
                std::lock_guard<std::mutex> g2(m);
                finished = true;
                cv.notify_all();
            });
            queued = true;
        }
    }
    if (!queued) {
        // No loop runs: at once, on this thread.
        fn();
        return;
    }
    uint64_t one = 1;
    (void)!::write(d.wakefd, &one, sizeof one);
    std::unique_lock<std::mutex> lk(m);
    // The predicate covers a function that finished before the wait began, as well as spurious
    // wake-ups.
    cv.wait(lk, [&] { return finished; });
}

void TargetServer::addDevice(const std::string& name, std::shared_ptr<Device> device) {
    call([&] {
        auto& d = *impl_;
        auto obj = std::make_shared<DeviceObj>();
        obj->name = name;
        obj->device = device;
        obj->ofTarget = true;
        // The device learns its server before it can be found by name.
        device->attach(this);
        // The index does not own the object: post() has to lock the entry and drops it once the
        // object is gone.
        d.deviceIndex[device.get()] = obj;
        d.devicesKept.push_back(obj);
        // The hold of devicesKept; the one after the next line is the registry's. removeDevice
        // gives back both.
        obj->holders++;
        d.registry[name] = Registration{obj, d.cfg.resourcePassword, 0};
        obj->holders++;
    });
}

void TargetServer::keepAlive(std::shared_ptr<void> owner) {
    call([&] { impl_->keptAlive.push_back(std::move(owner)); });
}

bool TargetServer::removeDevice(const std::string& name) {
    bool removed = false;
    call([&] {
        auto& d = *impl_;
        auto it = d.registry.find(name);
        // Only a device the target registered itself qualifies. A name that is unknown, belongs to
        // a program or stands for another kind of object leaves everything untouched and returns
        // false.
        if (it == d.registry.end() || it->second.ownerAsid != 0 || it->second.obj->kind != KindIODevice) return;
        auto obj = std::static_pointer_cast<DeviceObj>(it->second.obj);
        auto kept = std::find(d.devicesKept.begin(), d.devicesKept.end(), obj);
        if (!obj->ofTarget || kept == d.devicesKept.end()) return;
        d.registry.erase(it);
        d.devicesKept.erase(kept);
        obj->removed = true;
        // Tasks waiting to receive from the device are ended with ObjectIsClosed, since it is no
        // longer offered.
        d.failWaiters(obj->receivers, ObjectIsClosed);
        // Two releases for the two holds taken in addDevice. Programs that still have a handle
        // keep the object beyond this.
        d.release(obj);
        d.release(obj);
        removed = true;
    });
    return removed;
}

MemorySpan TargetServer::addSharedRegion(const std::string& name, size_t size) {
    MemorySpan span;
    call([&] {
        auto& d = *impl_;
        auto r = std::make_shared<RegionObj>();
        // On failure nothing is registered and the caller gets the span as it was
        // default-constructed.
        if (!r->makeShared(name, size, d.nextPhys)) return;
        r->holders++;
        d.registry[name] = Registration{r, d.cfg.resourcePassword, 0};
        span.data = r->ptr;
        // The size comes from the region and not from the argument, so the span describes what was
        // really made.
        span.size = r->size;
    });
    return span;
}

void TargetServer::addWindow(const std::string& name, size_t size, std::shared_ptr<MemoryWindow> window) {
    call([&] {
        auto& d = *impl_;
        auto r = std::make_shared<RegionObj>();
        r->type = RegionObj::Window;
        r->name = name;
        r->size = size;
        r->window = window;
        r->first = d.nextPhys;
        // Rounds up to a multiple of 0x10000, so the following region starts on such a boundary if
        // this one did: a size of 0x12345 advances the address by 0x20000, a size of 0x10000 by
        // just that.
        d.nextPhys += (size + 0xFFFF) & ~static_cast<Address>(0xFFFF);
        r->holders++;
        d.registry[name] = Registration{r, d.cfg.resourcePassword, 0};
    });
}

int TargetServer::spawn(const std::string& name, const std::vector<std::string>& argv,
                        const std::vector<std::string>& extraEnv, bool withoutArguments) {
    // The result is the process id, or -1 when argv is empty, the pipe cannot be made or the
    // program cannot be started.
    if (argv.empty()) return -1;
    int result = -1;
    call([&] {
        auto& d = *impl_;
        static std::atomic<int> counter{0};
        // Process id and counter make the token differ between programs and between targets
        // running side by side. It goes into the child's environment and into its address space,
        // so that one can be matched with the other.
        std::string token = "prog-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        int outPipe[2];
        // Close-on-exec keeps both pipe ends out of other children; the copies made on 1 and 2
        // below do not carry the flag. Together with closing the write end here after the start,
        // this lets the pipe reach its end when the program's side is closed.
        if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string s(*e);
            // Inherited values are dropped, or the child would find two entries of the same name
            // when the target itself was started with them.
            if (s.rfind("MOX_SIM_SOCKET=", 0) == 0 || s.rfind("MOX_SIM_TOKEN=", 0) == 0 ||
                s.rfind("MOX_PROGRAM=", 0) == 0)
                continue;
            env.push_back(s);
        }
        env.push_back("MOX_SIM_SOCKET=" + d.cfg.socketPath);
        env.push_back("MOX_SIM_TOKEN=" + token);
        env.push_back("MOX_PROGRAM=" + name);
        for (const auto& e : extraEnv) env.push_back(e);
        std::vector<char*> envp, args;
        // The pointers are taken after the last push_back, because a growing vector moves its
        // strings.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvCopy = argv;
        // The child then gets an empty argument list, not even a program name; argvCopy[0] still
        // says which file to run.
        if (!withoutArguments)
            for (auto& a : argvCopy) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, argvCopy[0].c_str(), &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(outPipe[1]);
        if (rc != 0) {
            ::close(outPipe[0]);
            // posix_spawn returns the error number itself, so rc is used and not errno.
            d.log("cannot start " + argv[0] + ": " + std::strerror(rc));
            return;
        }
        // The program's first task counts as running until it connects.
        auto as = std::make_unique<AddressSpace>();
        as->asid = d.nextAsid++;
        as->name = name;
        as->token = token;
        as->pid = pid;
        AddressSpace* asp = as.get();
        // The table takes ownership first; asp stays valid for the task and the program entry made
        // next.
        d.spaces[asp->asid] = std::move(as);
        auto t = d.newTask(asp, "Initial", 128);
        t->state = Task::Running;
        asp->initial = t.get();
        d.programs.push_back(Program{name, pid, asp, false, 0});
        d.setNonBlocking(outPipe[0]);
        auto ol = std::make_unique<Link>();
        ol->type = Link::ChildOutput;
        ol->program = name;
        ol->pid = pid;
        d.addFd(outPipe[0], std::move(ol));
        // A pidfd becomes readable when the process ends, which lets epoll report the exit. Where
        // the host cannot provide one, exitWatched is not set and the program is kept all the
        // same.
        int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pfd >= 0) {
            d.programs.back().exitWatched = true;
            auto el = std::make_unique<Link>();
            el->type = Link::ChildExit;
            el->pid = pid;
            d.addFd(pfd, std::move(el));
        }
        result = pid;
    });
    return result;
}

void TargetServer::onAllProgramsExited(std::function<void()> fn) {
    call([&] { impl_->allExited = std::move(fn); });
}

int TargetServer::liveProgramCount() {
    int n = 0;
    call([&] {
        for (auto& p : impl_->programs) n += p.exited ? 0 : 1;
    });
    return n;
}

int TargetServer::failedPrograms() {
    // Read directly, without a turn on the loop.
    return impl_->failedPrograms.load();
}

std::vector<TaskInfo> TargetServer::tasks() {
    std::vector<TaskInfo> out;
    call([&] {
        for (const auto& [id, t] : impl_->taskTable) {
            const char* st = t->state == Task::Running   ? "running"
                             : t->state == Task::Blocked ? "blocked"
                             : t->state == Task::Halted  ? "halted"
                                                         : "exited";
            // A task without an address space is listed with an empty program name.
            out.push_back(TaskInfo{t->id, t->as ? t->as->name : std::string(), t->name, t->priority, st, t->waitingIn});
        }
    });
    return out;
}

std::string TargetServer::status() {
    std::string text;
    call([&] { text = impl_->status(); });
    return text;
}

size_t TargetServer::queuedOnObjects() {
    size_t n = 0;
    call([&] {
        std::set<const KObj*> seen;  // an object held in several places counts once
        auto count = [&](const Ref& obj) {
            if (!obj || !seen.insert(obj.get()).second) return;
            // A connection counts twice over: two messages not yet received and one waiting task
            // add 3.
            if (obj->kind == KindConnection) n += std::static_pointer_cast<EndObj>(obj)->incoming.size();
            // waitersOf is asked just for the kinds listed here; other objects add nothing.
            switch (obj->kind) {
                case KindConnection:
                case KindIODevice:
                case KindClock:
                case KindSemaphore:
                case KindMessageQueue:
                    n += Impl::waitersOf(*obj).size();
                    break;
                default:
                    break;
            }
        };
        for (const auto& [asid, as] : impl_->spaces)
            for (const auto& [h, obj] : as->handles) count(obj);
        // Objects that no program has a handle to are reached through the registry, the kept
        // devices and the base clocks.
        for (const auto& [name, reg] : impl_->registry) count(reg.obj);
        for (const auto& d : impl_->devicesKept) count(d);
        for (const auto& c : impl_->baseClocks) count(c);
    });
    return n;
}

bool TargetServer::waitingForInput() {
    bool idle = false;
    call([&] { idle = impl_->waitingForInput(); });
    return idle;
}

std::string TargetServer::deadlockReport() {
    // The lock alone is enough here, so the report can be read without waiting for the loop.
    std::lock_guard<std::mutex> g(impl_->stateMutex);
    return impl_->deadlock;
}

PasswordGuards TargetServer::passwordGuards() {
    PasswordGuards guards;
    call([&] { guards = passwordGuardsNow(*impl_); });
    return guards;
}

std::string TargetServer::consoleLog() {
    std::lock_guard<std::mutex> g(impl_->stateMutex);
    return impl_->console;
}

std::string TargetServer::programOutput() {
    // What the programs have written by now, read from their pipes first:
    // the loop looks at them only now and then while it is busy, and a
    // line written before a kernel call must not show up after its effect.
    call([&] { impl_->readAllChildOutput(); });
    // Taken after call() has returned: held while waiting, it would block a loop that needs it to
    // store the output.
    std::lock_guard<std::mutex> g(impl_->stateMutex);
    return impl_->output;
}

void TargetServer::setDeadlockHandler(std::function<void(const std::string&)> fn) {
    // Replaces the handler set before, whereas addCommandHandler and onProgramEnd add to a list.
    call([&] { impl_->deadlockHandler = std::move(fn); });
}

void TargetServer::addCommandHandler(std::function<CommandAnswer(const std::vector<std::string>&)> fn) {
    call([&] { impl_->commandHandlers.push_back(std::move(fn)); });
}

void TargetServer::setEventTrace(std::shared_ptr<EventTrace> trace) {
    call([&] { impl_->trace = std::move(trace); });
}

std::shared_ptr<EventTrace> TargetServer::eventTrace() {
    std::shared_ptr<EventTrace> trace;
    call([&] { trace = impl_->trace; });
    return trace;
}

void TargetServer::powerCut(const std::string& why) {
    call([&] {
        auto& d = *impl_;
        // Set before any program is stopped, so the handling of their ends already finds the
        // target dark.
        d.dark = true;
        d.darkWhy = why;
        for (auto& p : d.programs) {
            if (p.exited) continue;
            p.cut = true;
            // The test matters because kill with 0 or a negative number addresses a whole process
            // group.
            if (p.pid > 0) ::kill(p.pid, SIGKILL);
            // Without an address space there are no tasks to stop, and the kill was all there was
            // to do.
            if (p.as == nullptr) continue;
            p.as->cut = true;
            // Its tasks stop here, not when the host has got round to ending
            // the process (a large one takes a while on a busy host): none of
            // them waits any more or holds time, and virtual time waits for
            // the process's exit instead of taking its waits for a deadlock.
            for (auto& [id, t] : d.taskTable)
                if (t->as == p.as) d.taskGone(t.get());
            d.programEnding(p.as);
        }
        d.appendConsole("target", "the supply is gone (" + why + "): every program stopped where it was");
    });
}

bool TargetServer::isDark() {
    bool dark = false;
    call([&] { dark = impl_->dark; });
    return dark;
}

void TargetServer::onProgramEnd(std::function<std::string(const EndedProgram&)> fn) {
    call([&] { impl_->programEndHandlers.push_back(std::move(fn)); });
}

void TargetServer::consoleLine(const std::string& who, const std::string& text) {
    impl_->appendConsole(who, text);
}

void TargetServer::setResetHandler(std::function<void(const std::string&)> fn) {
    call([&] { impl_->resetHandler = std::move(fn); });
}

int64_t TargetServer::now() const {
    return impl_->nowNs;
}

uint64_t TargetServer::schedule(int64_t at, std::function<void()> fn) {
    return impl_->schedule(at, std::move(fn));
}

void TargetServer::cancel(uint64_t id) {
    impl_->cancel(id);
}

// Works on the device index and the object's queue without call() or a lock, so it has to run on
// the loop thread, or while no loop runs.
void TargetServer::post(Device* device, DeviceEvent event) {
    auto& d = *impl_;
    auto it = d.deviceIndex.find(device);
    if (it == d.deviceIndex.end()) return;
    auto obj = it->second.lock();
    if (!obj) {
        // The object is gone while the index still names the device; the stale entry goes now.
        d.deviceIndex.erase(it);
        return;
    }
    // A waiting receiver gets the event directly, past the queue, and one event completes one
    // wait.
    if (WaitPtr w = obj->receivers.takeActive()) {
        // A device's event (an interrupt, a finished transfer) wakes its task
        // at once on the instrument, whoever's call raised it.
        ++d.devicePosts;
        d.complete(w, event.status, distribute(w->caps, eventSegments(event)));
        --d.devicePosts;
        return;
    }
    // With nobody waiting the event is kept for later. Once 4096 are queued new ones are dropped
    // and the older ones stay.
    if (obj->events.size() < MaxDeviceEvents) obj->events.push_back(std::move(event));
}

void TargetServer::clearEvents(Device* device) {
    auto it = impl_->deviceIndex.find(device);
    if (it == impl_->deviceIndex.end()) return;
    // Removes what is queued; tasks already waiting for an event go on waiting.
    if (auto obj = it->second.lock()) obj->events.clear();
}

}  // namespace sim

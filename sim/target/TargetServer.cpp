#include "sim/target/TargetServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/kernel/IODeviceService.h"
#include "sim/target/Objects.h"

extern char** environ;

namespace sim {

using namespace kproto;

RegionObj::~RegionObj() {
    if (ptr != nullptr && type == Shared) munmap(ptr, size);
    if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------------------
// Device defaults
void Device::submit(DeviceRequest r, DeviceDone done) {
    DeviceReply rep;
    switch (r.kind) {
        case DeviceRequest::ReadRegister: rep.status = readRegister(r.reg, rep.value); break;
        case DeviceRequest::WriteRegister: rep.status = writeRegister(r.reg, r.value); break;
        case DeviceRequest::ReadExtended: rep.status = readExtendedRegister(r.reg, r.index, rep.value); break;
        case DeviceRequest::ReadStatus: rep.status = readStatus(r.reg, rep.data, r.length); break;
        case DeviceRequest::WriteStatus: rep.status = writeStatus(r.reg, r.data); break;
        case DeviceRequest::ReadBlock: rep.status = readBlock(r.deviceAddress, r.memory); break;
        case DeviceRequest::WriteBlock: rep.status = writeBlock(r.deviceAddress, r.memory); break;
        case DeviceRequest::WriteBuffers: rep.status = writeBuffers(r.buffers); break;
    }
    done(std::move(rep));
}
Error Device::readRegister(Value, Value&) { return IllegalRegisterNumber; }
Error Device::writeRegister(Value, Value) { return IllegalRegisterNumber; }
Error Device::readExtendedRegister(Value, Value, Value&) { return IllegalRegisterNumber; }
Error Device::readStatus(Value, std::vector<uint8_t>&, Value) { return IllegalStatusBuffer; }
Error Device::writeStatus(Value, const std::vector<uint8_t>&) { return IllegalStatusBuffer; }
Error Device::readBlock(Address, MemorySpan) { return OperationNotImplemented; }
Error Device::writeBlock(Address, MemorySpan) { return OperationNotImplemented; }
Error Device::writeBuffers(const std::vector<std::vector<uint8_t>>&) { return OperationNotImplemented; }

// ---------------------------------------------------------------------------

namespace {

constexpr size_t MaxName = 64;
constexpr size_t MaxPassword = 64;
constexpr size_t MaxDeviceEvents = 4096;

int64_t hostMonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lays a message's bytes into the receiver's buffers in order. Immediate
// segments count as their two words.
std::vector<uint8_t> distribute(const std::vector<Capacity>& caps, const std::vector<Segment>& segs) {
    std::vector<uint8_t> stream;
    for (const auto& s : segs) {
        if (s.immediate) {
            stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&s.word0),
                          reinterpret_cast<const uint8_t*>(&s.word0) + 4);
            stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&s.word1),
                          reinterpret_cast<const uint8_t*>(&s.word1) + 4);
        } else {
            stream.insert(stream.end(), s.data.begin(), s.data.end());
        }
    }
    Writer w;
    w.u32(static_cast<uint32_t>(caps.size()));
    size_t pos = 0;
    for (const auto& c : caps) {
        if (c.immediate) {
            uint32_t w0 = 0, w1 = 0;
            size_t n = std::min<size_t>(8, stream.size() - pos);
            uint8_t tmp[8] = {};
            std::memcpy(tmp, stream.data() + pos, n);
            pos += n;
            std::memcpy(&w0, tmp, 4);
            std::memcpy(&w1, tmp + 4, 4);
            w.u32(1).u32(w0).u32(w1).u32(static_cast<uint32_t>(n));
        } else {
            size_t n = std::min<size_t>(c.length, stream.size() - pos);
            w.u32(0).blob(stream.data() + pos, n);
            pos += n;
        }
    }
    return w.body();
}

std::vector<Segment> eventSegments(const DeviceEvent& ev) {
    std::vector<Segment> segs;
    if (ev.immediate) {
        Segment s;
        s.immediate = true;
        s.word0 = ev.word0;
        s.word1 = ev.word1;
        segs.push_back(s);
    } else if (!ev.data.empty()) {
        Segment s;
        s.data = ev.data;
        segs.push_back(std::move(s));
    }
    return segs;
}

// A device served by a program through a connection.
class UserDevice : public Device {
public:
    UserDevice(std::string type, std::shared_ptr<EndObj> service,
               std::function<void(const std::shared_ptr<EndObj>&, Message)> deliver)
        : type_(std::move(type)), service_(std::move(service)), deliver_(std::move(deliver)) {}
    std::string typeName() const override { return type_; }

    void submit(DeviceRequest r, DeviceDone done) override {
        auto end = service_.lock();
        if (!end || end->closed) {
            done(DeviceReply{ObjectIsClosed, 0, {}});
            return;
        }
        IODeviceServiceRequest rec{};
        std::vector<uint8_t> extra;
        bool block = false;
        switch (r.kind) {
            case DeviceRequest::ReadRegister: rec.Operation = IOServiceReadRegister; break;
            case DeviceRequest::WriteRegister: rec.Operation = IOServiceWriteRegister; break;
            case DeviceRequest::ReadExtended: rec.Operation = IOServiceReadExtendedRegister; break;
            case DeviceRequest::ReadStatus: rec.Operation = IOServiceReadStatus; break;
            case DeviceRequest::WriteStatus: rec.Operation = IOServiceWriteStatus; extra = r.data; break;
            case DeviceRequest::ReadBlock: rec.Operation = IOServiceReadBlock; block = true; break;
            case DeviceRequest::WriteBlock:
                rec.Operation = IOServiceWriteBlock;
                block = true;
                extra.assign(r.memory.data, r.memory.data + r.memory.size);
                break;
            case DeviceRequest::WriteBuffers:
                rec.Operation = IOServiceWriteBuffers;
                for (auto& b : r.buffers) extra.insert(extra.end(), b.begin(), b.end());
                break;
        }
        rec.Register = r.reg;
        rec.Index = r.index;
        rec.Value = r.value;
        rec.Length = block ? static_cast<uint32_t>(r.memory.size) : (extra.empty() ? r.length : static_cast<uint32_t>(extra.size()));
        rec.DeviceAddressLow = static_cast<uint32_t>(r.deviceAddress);
        rec.DeviceAddressHigh = static_cast<uint32_t>(static_cast<uint64_t>(r.deviceAddress) >> 32);
        Message m;
        Segment s;
        s.data.assign(reinterpret_cast<uint8_t*>(&rec), reinterpret_cast<uint8_t*>(&rec) + sizeof rec);
        s.data.insert(s.data.end(), extra.begin(), extra.end());
        m.segs.push_back(std::move(s));
        m.rpc = true;
        m.replyCaps.push_back(Capacity{false, static_cast<uint32_t>(sizeof(IODeviceServiceReply) + std::max<size_t>(r.length, r.memory.size) + 64)});
        auto keep = r.keepAlive;
        MemorySpan mem = r.memory;
        Device* self = this;
        if (block) {
            // The transfer is started; its end is an event on the device.
            m.kernelReply = [self, mem, keep](Error err, const std::vector<Segment>& segs) {
                DeviceEvent ev;
                ev.status = err;
                DeviceReply rep = parseReply(err, segs);
                if (err == Success) ev.status = rep.status;
                if (ev.status == Success && mem.data != nullptr && !rep.data.empty()) {
                    std::memcpy(mem.data, rep.data.data(), std::min(mem.size, rep.data.size()));
                }
                if (self->host() != nullptr) self->host()->post(self, std::move(ev));
            };
            deliver_(end, std::move(m));
            done(DeviceReply{Success, 0, {}});
        } else {
            auto d = std::make_shared<DeviceDone>(std::move(done));
            m.kernelReply = [d](Error err, const std::vector<Segment>& segs) { (*d)(parseReply(err, segs)); };
            deliver_(end, std::move(m));
        }
    }

private:
    static DeviceReply parseReply(Error err, const std::vector<Segment>& segs) {
        DeviceReply rep;
        if (err != Success) {
            rep.status = err;
            return rep;
        }
        std::vector<uint8_t> all;
        for (const auto& s : segs) all.insert(all.end(), s.data.begin(), s.data.end());
        if (all.size() < sizeof(IODeviceServiceReply)) {
            rep.status = IllegalLength;
            return rep;
        }
        IODeviceServiceReply r{};
        std::memcpy(&r, all.data(), sizeof r);
        rep.status = static_cast<Error>(r.Status);
        rep.value = r.Value;
        rep.data.assign(all.begin() + sizeof r, all.end());
        return rep;
    }

    std::string type_;
    std::weak_ptr<EndObj> service_;
    std::function<void(const std::shared_ptr<EndObj>&, Message)> deliver_;
};

}  // namespace

// ---------------------------------------------------------------------------

bool makeSharedImpl(RegionObj& p, const std::string& name, size_t size, Address& nextPhys);

struct Link {
    enum Type { Unknown, Process, TaskLink, Control, ChildOutput, ChildExit, Listen, ControlListen, Wake };
    int fd = -1;
    Type type = Unknown;
    AddressSpace* as = nullptr;
    Task* task = nullptr;
    std::vector<uint8_t> in;
    std::string program;  // child output: prefix
    std::string partial;  // child output: unfinished line
    int pid = -1;
};

struct Registration {
    Ref obj;
    std::string password;
    uint32_t ownerAsid = 0;  // 0: the target itself
};

struct Program {
    std::string name;
    int pid = -1;
    AddressSpace* as = nullptr;
    bool exited = false;
    int status = 0;
};

class TargetServer::Impl {
public:
    Impl(TargetServer* owner, TargetConfig c) : self(owner), cfg(std::move(c)) {
        if (!cfg.virtualTime) cfg.epochSeconds = static_cast<int64_t>(::time(nullptr));
        clockOffset[0] = cfg.epochSeconds * 1000000000LL;
        clockOffset[1] = clockOffset[0];
        clockOffset[2] = 0;
        for (int i = 0; i < 3; ++i) {
            auto c2 = std::make_shared<ClockObj>();
            c2->base = i;
            c2->isBase = true;
            c2->holders = 1;
            baseClocks[i] = c2;
        }
        pool = std::make_shared<RegionObj>();
        pool->type = RegionObj::Pool;
        pool->holders = 1;
    }

    ~Impl() {
        for (auto& [fd, l] : links) ::close(fd);
        if (epfd >= 0) ::close(epfd);
        if (!cfg.socketPath.empty()) ::unlink(cfg.socketPath.c_str());
        if (!cfg.controlPath.empty()) ::unlink(cfg.controlPath.c_str());
        // With their links closed the programs end by themselves; a program
        // that does not within a second is killed.
        for (int i = 0; i < 100; ++i) {
            bool left = false;
            for (auto& p : programs) {
                if (!p.exited && p.pid > 0) {
                    if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) p.exited = true;
                    else left = true;
                }
            }
            if (!left) break;
            ::usleep(10000);
        }
        for (auto& p : programs) {
            if (!p.exited && p.pid > 0) {
                ::kill(p.pid, SIGKILL);
                ::waitpid(p.pid, nullptr, 0);
            }
        }
    }

    TargetServer* self;
    TargetConfig cfg;
    int epfd = -1;
    int wakefd = -1;
    std::map<int, std::unique_ptr<Link>> links;
    std::map<uint32_t, std::unique_ptr<AddressSpace>> spaces;
    std::map<uint32_t, std::shared_ptr<Task>> taskTable;
    std::map<std::string, Registration> registry;
    std::map<Device*, std::weak_ptr<DeviceObj>> deviceIndex;
    std::vector<std::shared_ptr<DeviceObj>> devicesKept;
    std::shared_ptr<ClockObj> baseClocks[3];
    std::shared_ptr<RegionObj> pool;
    int64_t clockOffset[3] = {0, 0, 0};
    std::vector<Program> programs;
    uint32_t nextAsid = 1;
    uint32_t nextTaskId = 1;
    uint64_t nextSeq = 1;
    Address nextPhys = 0x20000000;

    // time
    std::atomic<int64_t> nowNs{0};
    int64_t realStart = 0;
    struct Timer {
        std::function<void()> fn;
    };
    std::map<std::pair<int64_t, uint64_t>, Timer> timers;
    std::map<uint64_t, int64_t> timerIndex;
    uint64_t nextTimer = 1;

    // control
    std::atomic<bool> stopping{false};
    std::atomic<int> exitCode{0};
    std::thread thread;
    std::thread::id loopThread;
    bool loopRunning = false;
    std::mutex callMutex;
    std::deque<std::function<void()>> calls;
    std::mutex stateMutex;  // guards the texts read from other threads
    std::string deadlock;
    std::string console;
    std::string output;
    bool deadlocked = false;
    std::function<void(const std::string&)> deadlockHandler;
    std::function<void(const std::string&)> resetHandler;
    std::function<void()> allExited;
    std::vector<std::function<TargetServer::CommandAnswer(const std::vector<std::string>&)>> commandHandlers;

    // ---------------------------------------------------------------- time
    int64_t now() const { return nowNs; }

    void updateRealTime() {
        if (cfg.virtualTime) return;
        int64_t t = static_cast<int64_t>((hostMonotonicNs() - realStart) * cfg.scale);
        if (t > nowNs) nowNs = t;
    }

    uint64_t schedule(int64_t at, std::function<void()> fn) {
        uint64_t id = nextTimer++;
        if (at < nowNs) at = nowNs;
        timers.emplace(std::make_pair(at, id), Timer{std::move(fn)});
        timerIndex[id] = at;
        return id;
    }

    void cancel(uint64_t id) {
        auto it = timerIndex.find(id);
        if (it == timerIndex.end()) return;
        timers.erase(std::make_pair(it->second, id));
        timerIndex.erase(it);
    }

    void fireDue() {
        while (!timers.empty() && timers.begin()->first.first <= nowNs) {
            auto it = timers.begin();
            uint64_t id = it->first.second;
            auto fn = std::move(it->second.fn);
            timers.erase(it);
            timerIndex.erase(id);
            fn();
        }
    }

    int runningTasks() const {
        int n = 0;
        for (const auto& [id, t] : taskTable) {
            if (t->state == Task::Running) ++n;
        }
        return n;
    }

    // Host ms until the last draining address space gives up, or -1 when none.
    int drainingMs() const {
        int64_t now = hostMonotonicNs();
        int64_t until = 0;
        for (const auto& [id, as] : spaces) {
            if (as->drainingUntil > now) {
                bool anyTask = false;
                for (const auto& [tid, t] : taskTable) anyTask = anyTask || (t->as == as.get() && t->state != Task::Exited);
                if (!anyTask) until = std::max(until, as->drainingUntil);
            }
        }
        return until == 0 ? -1 : static_cast<int>((until - now) / 1000000 + 1);
    }

    // ---------------------------------------------------------------- io
    void addFd(int fd, std::unique_ptr<Link> l) {
        l->fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
        links[fd] = std::move(l);
    }

    void dropFd(int fd) {
        epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        links.erase(fd);
    }

    static void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

    bool writeAll(int fd, const uint8_t* p, size_t n, int passFd = -1) {
        bool first = true;
        while (n > 0) {
            ssize_t w;
            if (first && passFd >= 0) {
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
                w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
            } else {
                w = ::send(fd, p, n, MSG_NOSIGNAL);
            }
            if (w < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd pfd{fd, POLLOUT, 0};
                    ::poll(&pfd, 1, 1000);
                    continue;
                }
                return false;
            }
            first = false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    void sendFrame(Link* l, Writer& w, int passFd = -1) {
        if (l == nullptr) return;
        auto& f = w.frame();
        writeAll(l->fd, f.data(), f.size(), passFd);
    }

    // ---------------------------------------------------------------- logging
    void log(const std::string& text) {
        if (cfg.echoConsole) std::cerr << "[target] " << text << std::endl;
    }

    void appendConsole(const std::string& who, const std::string& text) {
        std::string line = "[" + who + "] " + text;
        if (!line.empty() && line.back() != '\n') line += '\n';
        {
            std::lock_guard<std::mutex> g(stateMutex);
            console += line;
        }
        if (cfg.echoConsole) std::cerr << line << std::flush;
    }

    // ---------------------------------------------------------------- replies
    void replyTask(Task* t, Error e, const std::vector<uint8_t>& payload = {}, int passFd = -1) {
        t->state = Task::Running;
        t->waitingIn.clear();
        t->wait.reset();
        Writer w;
        w.i32(e);
        w.raw(payload.data(), payload.size());
        sendFrame(t->link, w, passFd);
    }

    void complete(const WaitPtr& w, Error status, std::vector<uint8_t> payload = {}) {
        if (!w || !w->active) return;
        w->active = false;
        if (w->timer) cancel(w->timer);
        w->timer = 0;
        if (w->task != nullptr) {
            Task* t = w->task;
            if (t->wait == w) replyTask(t, status, payload);
        } else if (auto act = w->activity.lock()) {
            if (act->current == w) act->current.reset();
            act->cancel = nullptr;
            if (act->closed || act->owner == nullptr) return;
            act->completed = true;
            act->status = status;
            act->payload = std::move(payload);
            act->seq = nextSeq++;
            act->owner->done.push_back(act);
            deliverActivities(act->owner);
        }
    }

    void deliverActivities(Task* t) {
        if (!t->inWaitActivity) return;
        auto best = t->done.end();
        for (auto it = t->done.begin(); it != t->done.end(); ++it) {
            if (!(*it)->completed || (*it)->closed) continue;
            if (best == t->done.end() || (*it)->priority > (*best)->priority) best = it;
        }
        // Drop stale entries (reset or closed) as we go.
        t->done.erase(std::remove_if(t->done.begin(), t->done.end(),
                                     [&](const std::shared_ptr<ActivityObj>& a) {
                                         return (!a->completed || a->closed) && (best == t->done.end() || a != *best);
                                     }),
                      t->done.end());
        best = t->done.end();
        for (auto it = t->done.begin(); it != t->done.end(); ++it) {
            if (best == t->done.end() || (*it)->priority > (*best)->priority) best = it;
        }
        if (best == t->done.end()) return;
        auto act = *best;
        t->done.erase(best);
        act->completed = false;
        t->inWaitActivity = false;
        if (t->activityTimer) cancel(t->activityTimer);
        t->activityTimer = 0;
        Writer w;
        w.u32(act->handle).u64(act->id).i32(act->status);
        w.raw(act->payload.data(), act->payload.size());
        std::vector<uint8_t> body = w.body();
        act->payload.clear();
        replyTask(t, Success, body);
    }

    void block(Task* t, const std::string& what, const WaitPtr& w, int64_t timeoutNs) {
        t->state = Task::Blocked;
        t->waitingIn = what;
        t->wait = w;
        if (timeoutNs >= 0) {
            std::weak_ptr<Wait> weak = w;
            w->timer = schedule(nowNs + timeoutNs, [this, weak] {
                if (auto p = weak.lock()) {
                    p->timer = 0;
                    complete(p, OperationTimedOut);
                }
            });
        }
    }

    // ---------------------------------------------------------------- handles
    Object addHandle(AddressSpace* as, const Ref& obj) {
        Object h = as->next++;
        as->handles[h] = obj;
        obj->holders++;
        return h;
    }

    template <class T>
    std::shared_ptr<T> lookup(AddressSpace* as, Object h, Kind kind, Error& err) {
        if (h == PrimaryClock || h == HighResClock || h == AddressSpaceClock) {
            if (kind != KindClock && kind != KindNone) {
                err = IllegalObjectType;
                return nullptr;
            }
            return std::dynamic_pointer_cast<T>(std::static_pointer_cast<KObj>(baseClocks[h - 1]));
        }
        if (h == AddressSpacePool) {
            if (kind != KindMemoryRegion) {
                err = IllegalObjectType;
                return nullptr;
            }
            return std::dynamic_pointer_cast<T>(std::static_pointer_cast<KObj>(pool));
        }
        auto it = as->handles.find(h);
        if (it == as->handles.end()) {
            err = IllegalObjectNumber;
            return nullptr;
        }
        if (kind != KindNone && it->second->kind != kind) {
            err = IllegalObjectType;
            return nullptr;
        }
        auto p = std::dynamic_pointer_cast<T>(it->second);
        if (!p) err = IllegalObjectType;
        return p;
    }

    void release(const Ref& obj) {
        if (--obj->holders > 0) return;
        switch (obj->kind) {
            case KindConnection: closeEnd(std::static_pointer_cast<EndObj>(obj)); break;
            case KindActivity: closeActivity(std::static_pointer_cast<ActivityObj>(obj)); break;
            case KindClock: {
                auto c = std::static_pointer_cast<ClockObj>(obj);
                disarm(c.get());
                for (auto& w : c->receivers) complete(w, ObjectIsClosed);
                c->receivers.clear();
                break;
            }
            case KindSemaphore: {
                auto s = std::static_pointer_cast<SemaphoreObj>(obj);
                s->closed = true;
                auto waiters = std::move(s->waiters);
                for (auto& w : waiters) complete(w, ObjectIsClosed);
                break;
            }
            case KindMessageQueue: {
                auto q = std::static_pointer_cast<QueueObj>(obj);
                auto waiters = std::move(q->receivers);
                for (auto& w : waiters) complete(w, ObjectIsClosed);
                if (q->notify) complete(q->notify, ObjectIsClosed);
                break;
            }
            default: break;
        }
    }

    Error closeHandle(AddressSpace* as, Object h, Kind kind) {
        auto it = as->handles.find(h);
        if (it == as->handles.end()) return IllegalObjectNumber;
        if (kind != KindNone && it->second->kind != kind) return IllegalObjectType;
        Ref obj = it->second;
        as->handles.erase(it);
        release(obj);
        return Success;
    }

    // ---------------------------------------------------------------- objects
    void closeEnd(const std::shared_ptr<EndObj>& e) {
        if (e->closed) return;
        e->closed = true;
        auto receivers = std::move(e->receivers);
        for (auto& w : receivers) complete(w, OtherEndOfTransferClosed);
        auto incoming = std::move(e->incoming);
        for (auto& m : incoming) failMessage(m, OtherEndOfTransferClosed);
        auto owed = std::move(e->owed);
        for (auto& o : owed) {
            if (o.sender) complete(o.sender, OtherEndOfTransferClosed);
            if (o.kernelReply) o.kernelReply(OtherEndOfTransferClosed, {});
        }
        if (auto peer = e->peer.lock()) {
            auto prs = std::move(peer->receivers);
            for (auto& w : prs) complete(w, OtherEndOfTransferClosed);
        }
        if (e->onClose) {
            auto fn = std::move(e->onClose);
            fn();
        }
    }

    void failMessage(Message& m, Error err) {
        if (m.sender) complete(m.sender, err);
        if (m.kernelReply) m.kernelReply(err, {});
    }

    // Delivers a message to the end `to` (sent by its peer or by the target).
    void deliver(const std::shared_ptr<EndObj>& to, Message m) {
        if (to->closed) {
            failMessage(m, OtherEndOfTransferClosed);
            return;
        }
        while (!to->receivers.empty()) {
            WaitPtr r = to->receivers.front();
            to->receivers.pop_front();
            if (!r->active) continue;
            handOver(to, r, m);
            return;
        }
        to->incoming.push_back(std::move(m));
    }

    // The receiver r of end `at` takes message m.
    void handOver(const std::shared_ptr<EndObj>& at, const WaitPtr& r, Message& m) {
        auto payload = distribute(r->caps, m.segs);
        if (m.rpc) {
            at->owed.push_back(OwedReply{m.sender, m.replyCaps, m.kernelReply});
            complete(r, WaitingForAReply, std::move(payload));
        } else {
            if (m.sender) complete(m.sender, Success);
            complete(r, Success, std::move(payload));
        }
    }

    // A receive on an end: takes a waiting message or queues the receiver.
    void receiveOnEnd(const std::shared_ptr<EndObj>& e, const WaitPtr& w) {
        while (!e->incoming.empty()) {
            Message m = std::move(e->incoming.front());
            e->incoming.pop_front();
            if (m.sender && !m.sender->active) continue;  // cancelled send
            handOver(e, w, m);
            return;
        }
        auto peer = e->peer.lock();
        if (e->closed || (!e->onClose && (!peer || peer->closed))) {
            complete(w, OtherEndOfTransferClosed);
            return;
        }
        e->receivers.push_back(w);
    }

    // A send on an end: a reply when an RPC is owed, else a message to the peer.
    void sendOnEnd(const std::shared_ptr<EndObj>& e, std::vector<Segment> segs, bool rpc,
                   std::vector<Capacity> replyCaps, const WaitPtr& w) {
        if (e->closed) {
            complete(w, ObjectIsClosed);
            return;
        }
        if (!rpc && !e->owed.empty()) {
            OwedReply o = std::move(e->owed.front());
            e->owed.pop_front();
            if (o.kernelReply) {
                o.kernelReply(Success, segs);
            } else if (o.sender && o.sender->active) {
                complete(o.sender, Success, distribute(o.caps, segs));
            }
            complete(w, Success);
            return;
        }
        auto peer = e->peer.lock();
        if (!peer || peer->closed) {
            complete(w, OtherEndOfTransferClosed);
            return;
        }
        Message m;
        m.segs = std::move(segs);
        m.rpc = rpc;
        m.replyCaps = std::move(replyCaps);
        m.sender = w;
        deliver(peer, std::move(m));
    }

    void closeActivity(const std::shared_ptr<ActivityObj>& a) {
        resetActivity(a);
        a->closed = true;
    }

    void resetActivity(const std::shared_ptr<ActivityObj>& a) {
        if (a->current) {
            a->current->active = false;
            if (a->current->timer) cancel(a->current->timer);
            a->current.reset();
        }
        if (a->cancel) {
            auto fn = std::move(a->cancel);
            fn();
        }
        a->completed = false;
        a->payload.clear();
    }

    void disarm(ClockObj* c) {
        if (c->timer) cancel(c->timer);
        c->timer = 0;
        c->armed = false;
        c->pending = 0;
    }

    void alarmFired(const std::shared_ptr<ClockObj>& c) {
        c->timer = 0;
        if (!c->armed) return;
        bool taken = false;
        while (!c->receivers.empty()) {
            WaitPtr w = c->receivers.front();
            c->receivers.pop_front();
            if (!w->active) continue;
            complete(w, Success);
            taken = true;
            break;
        }
        if (!taken && c->pending < 100000) c->pending++;
        if (c->periodic) {
            c->next += c->interval;
            if (c->next <= nowNs) c->next = nowNs + c->interval;
            std::weak_ptr<ClockObj> weak = c;
            c->timer = schedule(c->next, [this, weak] {
                if (auto p = weak.lock()) alarmFired(p);
            });
        } else {
            c->armed = false;
        }
    }

    // A receive on any receivable object (connection end, device, clock, semaphore, queue).
    void receive(AddressSpace* as, Object h, const WaitPtr& w, Error& err) {
        Error e = Success;
        auto it = as->handles.find(h);
        Ref obj;
        if (it != as->handles.end()) obj = it->second;
        else if (h >= PrimaryClock && h <= AddressSpaceClock) obj = baseClocks[h - 1];
        if (!obj) {
            err = IllegalObjectNumber;
            return;
        }
        switch (obj->kind) {
            case KindConnection: receiveOnEnd(std::static_pointer_cast<EndObj>(obj), w); break;
            case KindIODevice: {
                auto d = std::static_pointer_cast<DeviceObj>(obj);
                if (!d->events.empty()) {
                    DeviceEvent ev = std::move(d->events.front());
                    d->events.pop_front();
                    complete(w, ev.status, distribute(w->caps, eventSegments(ev)));
                } else {
                    d->receivers.push_back(w);
                }
                break;
            }
            case KindClock: {
                auto c = std::static_pointer_cast<ClockObj>(obj);
                if (c->isBase) {
                    err = NotSupported;
                    return;
                }
                if (c->pending > 0) {
                    c->pending--;
                    complete(w, Success);
                } else {
                    c->receivers.push_back(w);
                }
                break;
            }
            case KindSemaphore: {
                auto s = std::static_pointer_cast<SemaphoreObj>(obj);
                if (s->count > 0) {
                    s->count--;
                    complete(w, Success);
                } else {
                    s->waiters.push_back(w);
                }
                break;
            }
            case KindMessageQueue: {
                auto q = std::static_pointer_cast<QueueObj>(obj);
                if (!q->messages.empty()) {
                    Writer pw;
                    pw.blob(q->messages.front().data(), q->messages.front().size());
                    q->messages.pop_front();
                    complete(w, Success, pw.body());
                } else {
                    q->receivers.push_back(w);
                }
                break;
            }
            default: e = IllegalObjectType; break;
        }
        err = e;
    }

    // Resolves (region, address, length) to shared memory.
    Error resolveSpan(AddressSpace* as, Object h, Address address, Value length, MemorySpan& span,
                      std::shared_ptr<void>& keep) {
        Error err = Success;
        auto r = lookup<RegionObj>(as, h, KindMemoryRegion, err);
        if (!r) return err;
        std::shared_ptr<RegionObj> phys = r;
        Address first = r->first;
        if (r->type == RegionObj::Virtual) {
            if (!r->mapped) return IllegalAddress;
            phys = r->mapped;
        }
        if (phys->type != RegionObj::Shared || phys->ptr == nullptr) return IllegalObjectType;
        if (address < first || length > r->size || address - first > r->size - length) return IllegalAddress;
        span.data = phys->ptr + (address - first);
        span.size = length;
        keep = phys;
        return Success;
    }

    std::string kindName(Kind k) {
        switch (k) {
            case KindTask: return "task";
            case KindSemaphore: return "semaphore";
            case KindConnection: return "connection";
            case KindActivity: return "activity";
            case KindClock: return "clock";
            case KindIODevice: return "IODevice";
            case KindMemoryRegion: return "memory region";
            case KindMessageQueue: return "message queue";
            default: return "object";
        }
    }

    // ---------------------------------------------------------------- tasks
    std::shared_ptr<Task> newTask(AddressSpace* as, const std::string& name, Value prio) {
        auto t = std::make_shared<Task>();
        t->id = nextTaskId++;
        t->name = name.substr(0, MaxName);
        t->priority = prio;
        t->as = as;
        taskTable[t->id] = t;
        t->handle = addHandle(as, t);
        return t;
    }

    void taskGone(Task* t) {
        if (t->state == Task::Exited) return;
        t->state = Task::Exited;
        if (t->wait) {
            t->wait->active = false;
            if (t->wait->timer) cancel(t->wait->timer);
            t->wait.reset();
        }
        if (t->activityTimer) cancel(t->activityTimer);
        t->inWaitActivity = false;
        // Activities of the task never complete again.
        for (auto& [h, obj] : t->as->handles) {
            if (obj->kind == KindActivity) {
                auto a = std::static_pointer_cast<ActivityObj>(obj);
                if (a->owner == t) {
                    resetActivity(a);
                    a->owner = nullptr;
                }
            }
        }
        t->done.clear();
        if (t->link != nullptr) {
            t->link->task = nullptr;
            int fd = t->link->fd;
            t->link = nullptr;
            dropFd(fd);
        }
    }

    void eraseTask(Task* t) {
        uint32_t id = t->id;
        taskGone(t);
        auto it = t->as->handles.find(t->handle);
        if (it != t->as->handles.end() && it->second.get() == t) {
            Ref keep = it->second;
            t->as->handles.erase(it);
            release(keep);
        }
        taskTable.erase(id);
    }

    void destroySpace(AddressSpace* as) {
        if (as->dead) return;
        as->dead = true;
        std::vector<Task*> mine;
        for (auto& [id, t] : taskTable) {
            if (t->as == as) mine.push_back(t.get());
        }
        for (Task* t : mine) eraseTask(t);
        for (const auto& name : as->registrations) {
            auto it = registry.find(name);
            if (it != registry.end() && it->second.ownerAsid == as->asid) {
                Ref obj = it->second.obj;
                registry.erase(it);
                release(obj);
            }
        }
        auto handles = std::move(as->handles);
        for (auto& [h, obj] : handles) release(obj);
        if (as->link != nullptr) {
            int fd = as->link->fd;
            as->link->as = nullptr;
            as->link = nullptr;
            dropFd(fd);
        }
        for (auto& p : programs) {
            if (p.as == as) p.as = nullptr;
        }
        spaces.erase(as->asid);
    }

    // ---------------------------------------------------------------- requests
    void onReadable(Link* l) {
        if (l->type == Link::Listen || l->type == Link::ControlListen) {
            int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            auto nl = std::make_unique<Link>();
            nl->type = l->type == Link::Listen ? Link::Unknown : Link::Control;
            addFd(fd, std::move(nl));
            return;
        }
        if (l->type == Link::Wake) {
            uint64_t v;
            (void)!::read(l->fd, &v, sizeof v);
            runCalls();
            return;
        }
        if (l->type == Link::ChildOutput) {
            char buf[4096];
            ssize_t n = ::read(l->fd, buf, sizeof buf);
            if (n <= 0) {
                if (!l->partial.empty()) emitOutput(l->program, l->partial);
                dropFd(l->fd);
                return;
            }
            l->partial.append(buf, static_cast<size_t>(n));
            size_t pos;
            while ((pos = l->partial.find('\n')) != std::string::npos) {
                emitOutput(l->program, l->partial.substr(0, pos));
                l->partial.erase(0, pos + 1);
            }
            return;
        }
        if (l->type == Link::ChildExit) {
            childExited(l);
            return;
        }
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = ::recv(l->fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                linkClosed(l);
                return;
            }
            if (n < 0) break;
            l->in.insert(l->in.end(), buf, buf + n);
            if (static_cast<size_t>(n) < sizeof buf) break;
        }
        int fd = l->fd;
        while (links.count(fd) != 0 && l->in.size() >= 4) {
            uint32_t len;
            std::memcpy(&len, l->in.data(), 4);
            if (len > MaxFrame || len < 4) {
                log("refused a malformed frame (length " + std::to_string(len) + "); closing the link");
                linkClosed(l);
                return;
            }
            if (l->in.size() < 4 + len) break;
            std::vector<uint8_t> body(l->in.begin() + 4, l->in.begin() + 4 + len);
            l->in.erase(l->in.begin(), l->in.begin() + 4 + len);
            request(l, body);
        }
    }

    void emitOutput(const std::string& program, const std::string& line) {
        std::string text = "[" + program + "] " + line + "\n";
        {
            std::lock_guard<std::mutex> g(stateMutex);
            output += text;
        }
        if (cfg.echoConsole) {
            std::cout << text << std::flush;
        }
    }

    void linkClosed(Link* l) {
        int fd = l->fd;
        if (l->type == Link::Process && l->as != nullptr) {
            AddressSpace* as = l->as;
            as->link = nullptr;
            l->as = nullptr;
            dropFd(fd);
            destroySpace(as);
            return;
        }
        if (l->type == Link::TaskLink && l->task != nullptr) {
            Task* t = l->task;
            AddressSpace* as = t->as;
            t->link = nullptr;
            l->task = nullptr;
            dropFd(fd);
            taskGone(t);
            // A program whose last task has gone is usually ending: give its
            // process link a moment to close before time moves on without it.
            bool anyLeft = false;
            for (const auto& [id, other] : taskTable) anyLeft = anyLeft || (other->as == as && other->state != Task::Exited);
            if (!anyLeft && as->link != nullptr) as->drainingUntil = hostMonotonicNs() + 200000000;
            return;
        }
        dropFd(fd);
    }

    void refuse(Link* l, Error e, const std::string& why) {
        log("refused a request: " + why);
        Writer w;
        w.i32(e);
        sendFrame(l, w);
    }

    void request(Link* l, const std::vector<uint8_t>& body) {
        Reader r(body.data(), body.size());
        uint32_t op = r.u32();
        switch (l->type) {
            case Link::Unknown: hello(l, op, r); return;
            case Link::Control: control(l, op, r); return;
            case Link::Process: processRequest(l, op, r); return;
            case Link::TaskLink: break;
            default: return;
        }
        Task* t = l->task;
        if (t == nullptr) return;
        if (t->state == Task::Blocked || t->attachPending) {
            refuse(l, Failure, "task " + t->name + " made a call while another was in progress");
            return;
        }
        if (t->haltRequested) {
            t->haltRequested = false;
            t->state = Task::Halted;
            t->waitingIn = "halted";
            t->heldRequest = body;
            return;
        }
        taskRequest(t, op, r, body);
    }

    void hello(Link* l, uint32_t op, Reader& r) {
        if (op == OpHelloAddressSpace) {
            int pid = static_cast<int>(r.u32());
            std::string name = r.str(MaxName);
            std::string token = r.str(MaxName);
            if (r.bad()) return refuse(l, ArgumentError, "malformed hello");
            AddressSpace* as = nullptr;
            if (!token.empty()) {
                for (auto& [id, s] : spaces) {
                    if (s->token == token && !s->connected) as = s.get();
                }
            }
            if (as == nullptr) {
                auto s = std::make_unique<AddressSpace>();
                s->asid = nextAsid++;
                s->name = name;
                as = s.get();
                spaces[as->asid] = std::move(s);
            }
            as->pid = pid;
            if (as->name.empty()) as->name = name;
            as->connected = true;
            as->link = l;
            l->type = Link::Process;
            l->as = as;
            Writer w;
            w.i32(Success).u32(as->asid);
            sendFrame(l, w);
            return;
        }
        if (op == OpAttachTask || op == OpAdoptThread) {
            uint32_t asid = r.u32();
            auto sit = spaces.find(asid);
            if (sit == spaces.end() || r.bad()) return refuse(l, IllegalObjectNumber, "attach to an unknown address space");
            AddressSpace* as = sit->second.get();
            std::shared_ptr<Task> t;
            if (op == OpAttachTask) {
                uint32_t id = r.u32();
                auto it = taskTable.find(id);
                if (it == taskTable.end() || it->second->as != as || it->second->link != nullptr)
                    return refuse(l, IllegalObjectNumber, "attach to an unknown task");
                t = it->second;
            } else {
                std::string name = r.str(MaxName);
                if (as->initial != nullptr && as->initial->link == nullptr) {
                    t = taskTable[as->initial->id];
                    as->initial = nullptr;
                } else {
                    t = newTask(as, name.empty() ? std::string("thread") : name, 128);
                    t->state = Task::Running;
                }
            }
            l->type = Link::TaskLink;
            l->task = t.get();
            t->link = l;
            if (t->state == Task::Halted) {
                t->attachPending = true;
                t->waitingIn = "halted (not started)";
                return;
            }
            Writer w;
            w.i32(Success).u32(t->handle).u32(t->id);
            sendFrame(l, w);
            return;
        }
        refuse(l, Failure, "unknown first request " + std::to_string(op));
    }

    void processRequest(Link* l, uint32_t op, Reader&) {
        // The process link carries no calls of its own; it lives as long as the program.
        refuse(l, OperationNotImplemented, "call on a process link: " + std::to_string(op));
    }

    void runTask(Task* t) {
        if (t->state != Task::Halted) return;  // a running task stays as it is
        if (t->attachPending) {
            t->attachPending = false;
            Writer w;
            w.i32(Success).u32(t->handle).u32(t->id);
            t->state = Task::Running;
            t->waitingIn.clear();
            sendFrame(t->link, w);
            return;
        }
        if (!t->heldRequest.empty()) {
            std::vector<uint8_t> body = std::move(t->heldRequest);
            t->heldRequest.clear();
            t->state = Task::Running;
            t->waitingIn.clear();
            Reader r(body.data(), body.size());
            uint32_t op = r.u32();
            taskRequest(t, op, r, body);
            return;
        }
        if (t->link == nullptr) {
            // Not attached yet: it counts as running from now on.
            t->state = Task::Running;
            t->waitingIn.clear();
            return;
        }
        replyTask(t, Success);  // resumes after its HaltTask call
    }

    static int64_t readTimeout(Reader& r) { return r.i64(); }

    bool makeShared(RegionObj& p, const std::string& name, size_t size) { return makeSharedImpl(p, name, size, nextPhys); }

    Message messageFrom(Reader& r, bool& rpc, std::vector<Capacity>& replyCaps) {
        Message m;
        m.segs = readSegments(r);
        rpc = r.u32() != 0;
        replyCaps = readCapacities(r);
        return m;
    }

    void taskRequest(Task* t, uint32_t op, Reader& r, const std::vector<uint8_t>& body);
    void control(Link* l, uint32_t op, Reader& r);
    void childExited(Link* l);
    void runCalls();
    void checkTime();
    std::string report();
    std::string status();
    int loop();
};

// ---------------------------------------------------------------------------
void TargetServer::Impl::taskRequest(Task* t, uint32_t op, Reader& r, const std::vector<uint8_t>&) {
    AddressSpace* as = t->as;
    Error err = Success;
    auto done = [&](Error e, const Writer* w = nullptr, int fd = -1) {
        replyTask(t, e, w ? w->body() : std::vector<uint8_t>{}, fd);
    };
    auto bad = [&]() -> bool {
        if (r.bad()) {
            log("malformed request " + std::to_string(op) + " from task " + t->name);
            done(ArgumentError);
            return true;
        }
        return false;
    };
    auto newWait = [&](std::vector<Capacity> caps = {}) {
        auto w = std::make_shared<Wait>();
        w->task = t;
        w->caps = std::move(caps);
        return w;
    };
    bool blockingOp = op == OpSleep || op == OpWaitSemaphore || op == OpSend || op == OpReceive || op == OpWaitActivity ||
                      op == OpQueueReceive || op == OpReadRegister || op == OpWriteRegister || op == OpReadExtendedRegister ||
                      op == OpReadStatus || op == OpWriteStatus;
    if (deadlocked && blockingOp) {
        done(TargetDeadlocked);
        return;
    }

    switch (op) {
        // ------------------------------------------------------------ tasks
        case OpCreateTask: {
            std::string name = r.str(MaxName);
            Value prio = r.u32();
            r.u32();  // stack size: the host thread takes what it needs
            r.u32();
            if (bad()) return;
            auto nt = newTask(as, name, prio);
            nt->state = Task::Halted;
            nt->waitingIn = "halted (not started)";
            Writer w;
            w.u32(nt->handle).u32(nt->id);
            return done(Success, &w);
        }
        case OpRunTask:
        case OpHaltTask:
        case OpCloseTask:
        case OpSetTaskId:
        case OpGetTaskId:
        case OpGetPriority:
        case OpSetPriority:
        case OpGetTaskName: {
            Object h = r.u32();
            auto target = lookup<Task>(as, h, KindTask, err);
            if (!target) return done(err);
            Task* x = target.get();
            switch (op) {
                case OpRunTask:
                    if (x->state == Task::Exited) return done(ObjectIsClosed);
                    runTask(x);
                    return done(Success);
                case OpHaltTask:
                    if (x == t) {
                        t->state = Task::Halted;
                        t->waitingIn = "halted";
                        return;  // the reply comes with RunTask
                    }
                    if (x->state == Task::Running) x->haltRequested = true;
                    else if (x->state == Task::Blocked) x->haltRequested = true;
                    return done(Success);
                case OpCloseTask: {
                    if (x == t) return done(ArgumentError);
                    eraseTask(x);
                    return done(Success);
                }
                case OpSetTaskId: x->ident = static_cast<Address>(r.u64()); return done(Success);
                case OpGetTaskId: {
                    Writer w;
                    w.u64(x->ident);
                    return done(Success, &w);
                }
                case OpGetPriority: {
                    Writer w;
                    w.u32(x->priority).u32(x->weight);
                    return done(Success, &w);
                }
                case OpSetPriority:
                    x->priority = r.u32();
                    x->weight = r.u32();
                    return done(Success);
                case OpGetTaskName: {
                    Writer w;
                    w.str(x->name);
                    return done(Success, &w);
                }
            }
            return;
        }
        case OpExitTask: {
            // The task object stays until its handle is closed, as on the target.
            done(Success);
            taskGone(t);
            return;
        }
        case OpSleep: {
            int64_t ns = r.i64();
            if (bad()) return;
            if (ns < 0) ns = 0;
            auto w = newWait();
            block(t, "sleep", w, -1);
            // The end of a sleep is a success, not a time-out.
            std::weak_ptr<Wait> weak = w;
            w->timer = schedule(nowNs + ns, [this, weak] {
                if (auto p = weak.lock()) {
                    p->timer = 0;
                    complete(p, Success);
                }
            });
            return;
        }
        // ------------------------------------------------------------ semaphores
        case OpCreateSemaphore: {
            int64_t initial = r.u32();
            bool binary = r.u32() != 0;
            if (bad()) return;
            auto s = std::make_shared<SemaphoreObj>();
            s->count = binary ? std::min<int64_t>(initial, 1) : initial;
            s->binary = binary;
            Writer w;
            w.u32(addHandle(as, s));
            return done(Success, &w);
        }
        case OpWaitSemaphore: {
            Object h = r.u32();
            int64_t timeout = readTimeout(r);
            if (bad()) return;
            auto s = lookup<SemaphoreObj>(as, h, KindSemaphore, err);
            if (!s) return done(err);
            if (s->count > 0) {
                s->count--;
                return done(Success);
            }
            if (timeout == 0) return done(ResourceNotAvailable);
            auto w = newWait();
            s->waiters.push_back(w);
            block(t, "WaitForSemaphore", w, timeout);
            return;
        }
        case OpTryClearSemaphore:
        case OpReleaseSemaphore:
        case OpGetSemaphoreValue: {
            Object h = r.u32();
            auto s = lookup<SemaphoreObj>(as, h, KindSemaphore, err);
            if (!s) return done(err);
            if (op == OpTryClearSemaphore) {
                s->count = 0;
                return done(Success);
            }
            if (op == OpGetSemaphoreValue) {
                Writer w;
                w.u32(static_cast<uint32_t>(s->count));
                return done(Success, &w);
            }
            while (!s->waiters.empty()) {
                WaitPtr w = s->waiters.front();
                s->waiters.pop_front();
                if (!w->active) continue;
                complete(w, Success);
                return done(Success);
            }
            if (!s->binary || s->count == 0) s->count++;
            return done(Success);
        }
        case OpCloseObject: {
            Object h = r.u32();
            Kind k = static_cast<Kind>(r.u32());
            if (bad()) return;
            if (h < 16) return done(ArgumentError);
            if (k == KindMemoryRegion) {
                auto reg = lookup<RegionObj>(as, h, KindMemoryRegion, err);
                if (reg && reg->type == RegionObj::Virtual && reg->mapped) return done(ObjectIsInUse);
            }
            return done(closeHandle(as, h, k));
        }
        // ------------------------------------------------------------ connections
        case OpCreateConnection: {
            auto a = std::make_shared<EndObj>();
            auto b = std::make_shared<EndObj>();
            a->peer = b;
            b->peer = a;
            Writer w;
            w.u32(addHandle(as, a)).u32(addHandle(as, b));
            return done(Success, &w);
        }
        case OpSend: {
            Object h = r.u32();
            bool rpc;
            std::vector<Capacity> caps;
            Message m = messageFrom(r, rpc, caps);
            if (bad()) return;
            auto e = lookup<EndObj>(as, h, KindConnection, err);
            if (!e) return done(err);
            auto w = newWait(caps);
            block(t, rpc ? "SynchronousSend (RPC)" : "SynchronousSend", w, -1);
            sendOnEnd(e, std::move(m.segs), rpc, std::move(caps), w);
            return;
        }
        case OpReceive: {
            Object h = r.u32();
            int64_t timeout = readTimeout(r);
            auto caps = readCapacities(r);
            if (bad()) return;
            auto w = newWait(caps);
            block(t, "SynchronousReceive", w, timeout);
            receive(as, h, w, err);
            if (err != Success) {
                w->active = false;
                if (w->timer) cancel(w->timer);
                return done(err);
            }
            if (t->wait == w) {
                auto it = as->handles.find(h);
                if (it != as->handles.end()) t->waitingIn = "SynchronousReceive on " + kindName(it->second->kind);
            }
            return;
        }
        // ------------------------------------------------------------ activities
        case OpCreateActivity: {
            Object th = r.u32();
            Value prio = r.u32();
            Address id = static_cast<Address>(r.u64());
            if (bad()) return;
            auto owner = lookup<Task>(as, th, KindTask, err);
            if (!owner) return done(err);
            auto a = std::make_shared<ActivityObj>();
            a->owner = owner.get();
            a->priority = prio;
            a->id = id;
            a->handle = addHandle(as, a);
            Writer w;
            w.u32(a->handle);
            return done(Success, &w);
        }
        case OpResetActivity:
        case OpSetActivityPriority:
        case OpCheckActivity: {
            Object h = r.u32();
            auto a = lookup<ActivityObj>(as, h, KindActivity, err);
            if (!a) return done(err);
            if (op == OpResetActivity) {
                resetActivity(a);
                return done(Success);
            }
            if (op == OpSetActivityPriority) {
                a->priority = r.u32();
                return done(Success);
            }
            Writer w;
            if (a->completed) {
                // Taking the status here consumes the completion.
                a->completed = false;
                w.i32(a->status);
                w.raw(a->payload.data(), a->payload.size());
                a->payload.clear();
            } else if (a->current) {
                w.i32(WaitingForAReply);
            } else {
                w.i32(IdleActivity);
            }
            return done(Success, &w);
        }
        case OpAsyncReceive:
        case OpAsyncSend: {
            Object ah = r.u32();
            Object h = r.u32();
            auto a = lookup<ActivityObj>(as, ah, KindActivity, err);
            if (!a) return done(err);
            if (a->owner == nullptr) return done(ObjectIsClosed);
            auto w = std::make_shared<Wait>();
            w->activity = a;
            if (op == OpAsyncReceive) {
                w->caps = readCapacities(r);
                if (bad()) return;
                if (a->current) resetActivity(a);
                a->completed = false;
                a->current = w;
                receive(as, h, w, err);
                if (err != Success) {
                    w->active = false;
                    a->current.reset();
                    return done(err);
                }
                return done(Success);
            }
            bool rpc;
            std::vector<Capacity> caps;
            Message m = messageFrom(r, rpc, caps);
            if (bad()) return;
            auto e = lookup<EndObj>(as, h, KindConnection, err);
            if (!e) return done(err);
            // An earlier send the peer has not taken is cancelled.
            if (a->current) resetActivity(a);
            a->completed = false;
            w->caps = caps;
            a->current = w;
            sendOnEnd(e, std::move(m.segs), rpc, std::move(caps), w);
            return done(Success);
        }
        case OpWaitActivity: {
            int64_t timeout = readTimeout(r);
            if (bad()) return;
            t->inWaitActivity = true;
            t->state = Task::Blocked;
            t->waitingIn = "WaitForActivity";
            deliverActivities(t);
            if (t->inWaitActivity) {
                if (timeout == 0) {
                    t->inWaitActivity = false;
                    return done(OperationTimedOut);
                }
                if (timeout > 0) {
                    t->activityTimer = schedule(nowNs + timeout, [this, t] {
                        t->activityTimer = 0;
                        if (!t->inWaitActivity) return;
                        t->inWaitActivity = false;
                        replyTask(t, OperationTimedOut);
                    });
                }
            }
            return;
        }
        // ------------------------------------------------------------ message queues
        case OpCreateMessageQueue: {
            Value n = r.u32();
            Value size = r.u32();
            if (bad()) return;
            if (n == 0 || size == 0 || size > 4096 || n > 65536) return done(ArgumentError);
            auto q = std::make_shared<QueueObj>();
            q->capacity = n;
            q->size = size;
            Writer w;
            w.u32(addHandle(as, q));
            return done(Success, &w);
        }
        case OpQueueInfo:
        case OpQueueSend:
        case OpQueueReceive:
        case OpQueueNotify: {
            Object h = r.u32();
            auto q = lookup<QueueObj>(as, h, KindMessageQueue, err);
            if (!q) return done(err);
            if (op == OpQueueInfo) {
                Writer w;
                w.u32(q->capacity).u32(q->size);
                return done(Success, &w);
            }
            if (op == OpQueueSend) {
                auto data = r.blob();
                if (bad()) return;
                data.resize(q->size);
                while (!q->receivers.empty()) {
                    WaitPtr w = q->receivers.front();
                    q->receivers.pop_front();
                    if (!w->active) continue;
                    Writer pw;
                    pw.blob(data.data(), data.size());
                    complete(w, Success, pw.body());
                    return done(Success);
                }
                if (q->messages.size() >= q->capacity) return done(TooManyOutstandingRequests);
                q->messages.push_back(std::move(data));
                if (q->notify && q->notify->active) {
                    WaitPtr n = q->notify;
                    q->notify.reset();
                    complete(n, Success);
                }
                return done(Success);
            }
            if (op == OpQueueReceive) {
                bool wait = r.u32() != 0;
                if (bad()) return;
                if (!q->messages.empty()) {
                    Writer w;
                    w.blob(q->messages.front().data(), q->messages.front().size());
                    q->messages.pop_front();
                    return done(Success, &w);
                }
                if (!wait) return done(ResourceNotAvailable);
                auto w = newWait();
                q->receivers.push_back(w);
                block(t, "receive on message queue", w, -1);
                return;
            }
            Object ah = r.u32();
            auto a = lookup<ActivityObj>(as, ah, KindActivity, err);
            if (!a) return done(err);
            if (a->current) resetActivity(a);
            auto w = std::make_shared<Wait>();
            w->activity = a;
            a->current = w;
            if (!q->messages.empty()) {
                complete(w, Success);
            } else {
                q->notify = w;
            }
            return done(Success);
        }
        // ------------------------------------------------------------ clocks
        case OpCreateVirtualClock: {
            Object h = r.u32();
            Value attrs = r.u32();
            if (bad()) return;
            auto base = lookup<ClockObj>(as, h, KindClock, err);
            if (!base) return done(err);
            auto c = std::make_shared<ClockObj>();
            c->base = base->base;
            c->attributes = attrs;
            Writer w;
            w.u32(addHandle(as, c));
            return done(Success, &w);
        }
        case OpGetClockTime: {
            Object h = r.u32();
            auto c = lookup<ClockObj>(as, h, KindClock, err);
            if (!c) return done(err);
            Writer w;
            w.i64(nowNs + clockOffset[c->base]);
            return done(Success, &w);
        }
        case OpSetClockTime:
        case OpAdjustClockTime: {
            Object h = r.u32();
            int64_t v = r.i64();
            if (bad()) return;
            auto c = lookup<ClockObj>(as, h, KindClock, err);
            if (!c) return done(err);
            if (c->base == 2) return done(NotSupported);  // the monotonic clock is not set
            if (op == OpSetClockTime) clockOffset[c->base] = v - nowNs;
            else clockOffset[c->base] += v;
            return done(Success);
        }
        case OpSetClockAlarm: {
            Object h = r.u32();
            bool periodic = r.u32() != 0;
            bool hasExp = r.u32() != 0;
            int64_t exp = r.i64();
            bool hasInt = r.u32() != 0;
            int64_t interval = r.i64();
            if (bad()) return;
            auto c = lookup<ClockObj>(as, h, KindClock, err);
            if (!c) return done(err);
            if (c->isBase) return done(NotSupported);
            disarm(c.get());
            if (!hasExp) return done(Success);
            if (periodic && (!hasInt || interval <= 0)) return done(ArgumentError);
            int64_t at = exp - clockOffset[c->base];
            if (at < nowNs) at = nowNs;
            c->armed = true;
            c->periodic = periodic;
            c->interval = interval;
            c->next = at;
            std::weak_ptr<ClockObj> weak = c;
            c->timer = schedule(at, [this, weak] {
                if (auto p = weak.lock()) alarmFired(p);
            });
            return done(Success);
        }
        case OpClearOverruns: {
            Object h = r.u32();
            auto c = lookup<ClockObj>(as, h, KindClock, err);
            if (!c) return done(err);
            Writer w;
            w.u32(c->pending);
            c->pending = 0;
            return done(Success, &w);
        }
        // ------------------------------------------------------------ devices
        case OpReadRegister:
        case OpWriteRegister:
        case OpReadExtendedRegister:
        case OpReadStatus:
        case OpWriteStatus:
        case OpSubBlock:
        case OpWriteBuffers: {
            Object h = r.u32();
            auto d = lookup<DeviceObj>(as, h, KindIODevice, err);
            if (!d) return done(err);
            DeviceRequest req;
            switch (op) {
                case OpReadRegister: req.kind = DeviceRequest::ReadRegister; req.reg = r.u32(); break;
                case OpWriteRegister:
                    req.kind = DeviceRequest::WriteRegister;
                    req.reg = r.u32();
                    req.value = r.u32();
                    break;
                case OpReadExtendedRegister:
                    req.kind = DeviceRequest::ReadExtended;
                    req.reg = r.u32();
                    req.index = r.u32();
                    break;
                case OpReadStatus:
                    req.kind = DeviceRequest::ReadStatus;
                    req.reg = r.u32();
                    req.length = r.u32();
                    break;
                case OpWriteStatus:
                    req.kind = DeviceRequest::WriteStatus;
                    req.reg = r.u32();
                    req.data = r.blob();
                    req.length = static_cast<Value>(req.data.size());
                    break;
                case OpSubBlock: {
                    bool write = r.u32() != 0;
                    req.kind = write ? DeviceRequest::WriteBlock : DeviceRequest::ReadBlock;
                    req.deviceAddress = static_cast<Address>(r.u64());
                    Object region = r.u32();
                    Address address = static_cast<Address>(r.u64());
                    Value length = r.u32();
                    if (bad()) return;
                    Error e = resolveSpan(as, region, address, length, req.memory, req.keepAlive);
                    if (e != Success) return done(e);
                    req.length = length;
                    break;
                }
                case OpWriteBuffers: {
                    req.kind = DeviceRequest::WriteBuffers;
                    uint32_t n = r.u32();
                    for (uint32_t i = 0; i < n && i < 64 && !r.bad(); ++i) {
                        bool inRegion = r.u32() != 0;
                        if (inRegion) {
                            Object region = r.u32();
                            Address address = static_cast<Address>(r.u64());
                            Value length = r.u32();
                            MemorySpan span;
                            std::shared_ptr<void> keep;
                            Error e = resolveSpan(as, region, address, length, span, keep);
                            if (e != Success) return done(e);
                            req.buffers.emplace_back(span.data, span.data + span.size);
                        } else {
                            req.buffers.push_back(r.blob());
                        }
                    }
                    break;
                }
            }
            if (bad()) return;
            auto w = newWait();
            block(t, "IODevice " + d->name, w, -1);
            auto dev = d->device;
            bool readsData = op == OpReadStatus;
            dev->submit(std::move(req), [this, w, readsData](DeviceReply rep) {
                if (!w->active) return;
                Writer pw;
                pw.u32(rep.value);
                if (readsData) pw.blob(rep.data.data(), rep.data.size());
                complete(w, rep.status, pw.body());
            });
            return;
        }
        case OpCreateUserIODevice: {
            std::string type = r.str(MaxName);
            if (bad()) return;
            auto serviceEnd = std::make_shared<EndObj>();
            auto dobj = std::make_shared<DeviceObj>();
            dobj->name = type;
            std::weak_ptr<DeviceObj> weakDev = dobj;
            auto dev = std::make_shared<UserDevice>(type, serviceEnd,
                                                    [this](const std::shared_ptr<EndObj>& to, Message m) { deliver(to, std::move(m)); });
            dev->attach(self);
            dobj->device = dev;
            deviceIndex[dev.get()] = dobj;
            Device* raw = dev.get();
            serviceEnd->onClose = [this, raw, weakDev] {
                // Users waiting on the device learn that its server has gone.
                if (auto d = weakDev.lock()) {
                    auto rs = std::move(d->receivers);
                    for (auto& w : rs) complete(w, ObjectIsClosed);
                }
                (void)raw;
            };
            Writer w;
            w.u32(addHandle(as, serviceEnd)).u32(addHandle(as, dobj));
            return done(Success, &w);
        }
        // ------------------------------------------------------------ memory
        case OpRegionAddresses:
        case OpRegionDescription:
        case OpRegionPageSize: {
            Object h = r.u32();
            auto reg = lookup<RegionObj>(as, h, KindMemoryRegion, err);
            if (!reg) return done(err);
            Writer w;
            if (op == OpRegionAddresses) {
                if (reg->type == RegionObj::Pool) return done(NotSupported);
                w.u64(reg->first).u64(reg->first + reg->size - 1);
            } else if (op == OpRegionDescription) {
                w.u32(static_cast<uint32_t>(reg->type)).u32(static_cast<uint32_t>(reg->size));
            } else {
                w.u32(12);
            }
            return done(Success, &w);
        }
        case OpAllocateVirtual: {
            Object poolH = r.u32();
            uint64_t size = r.u64();
            Address addr = static_cast<Address>(r.u64());
            if (bad()) return;
            if (poolH != AddressSpacePool && poolH != VideoVirtualRegion) return done(IllegalObjectNumber);
            if (size == 0 || size > (256u << 20)) return done(ArgumentError);
            auto v = std::make_shared<RegionObj>();
            v->type = RegionObj::Virtual;
            v->size = size;
            v->first = addr;
            v->ownerAsid = as->asid;
            Writer w;
            if (poolH == VideoVirtualRegion) {
                // The address space's reserved frame-buffer range has a fixed number.
                if (as->handles.count(VideoVirtualRegion) != 0) return done(ObjectIsInUse);
                as->handles[VideoVirtualRegion] = v;
                v->holders++;
                w.u32(VideoVirtualRegion);
            } else {
                w.u32(addHandle(as, v));
            }
            return done(Success, &w);
        }
        case OpDeallocateVirtual: {
            r.u32();
            Object h = r.u32();
            auto v = lookup<RegionObj>(as, h, KindMemoryRegion, err);
            if (!v) return done(err);
            if (v->type != RegionObj::Virtual) return done(IllegalObjectType);
            v->mapped.reset();
            return done(closeHandle(as, h, KindMemoryRegion));
        }
        case OpCopyAttributes: {
            Object a = r.u32();
            Object b = r.u32();
            auto ra = lookup<RegionObj>(as, a, KindMemoryRegion, err);
            auto rb = ra ? lookup<RegionObj>(as, b, KindMemoryRegion, err) : nullptr;
            return done(ra && rb ? Success : err);
        }
        case OpMapRegion: {
            Object vh = r.u32();
            Object ph = r.u32();
            auto v = lookup<RegionObj>(as, vh, KindMemoryRegion, err);
            auto p = v ? lookup<RegionObj>(as, ph, KindMemoryRegion, err) : nullptr;
            if (!v || !p) return done(err);
            if (v->type != RegionObj::Virtual || (p->type != RegionObj::Shared && p->type != RegionObj::Window))
                return done(IllegalObjectType);
            if (v->mapped) return done(ObjectIsInUse);
            if (p->size > v->size) return done(IllegalLength);
            v->mapped = p;
            Writer w;
            w.u32(p->type == RegionObj::Shared ? MapShared : MapWindow).u64(p->size);
            return done(Success, &w, p->type == RegionObj::Shared ? p->fd : -1);
        }
        case OpUnmapRegion: {
            Object vh = r.u32();
            auto v = lookup<RegionObj>(as, vh, KindMemoryRegion, err);
            if (!v) return done(err);
            if (v->type != RegionObj::Virtual) return done(IllegalObjectType);
            v->mapped.reset();
            return done(Success);
        }
        case OpCopyToRegion:
        case OpCopyFromRegion: {
            Object h = r.u32();
            uint64_t offset = r.u64();
            auto reg = lookup<RegionObj>(as, h, KindMemoryRegion, err);
            if (!reg) return done(err);
            std::shared_ptr<RegionObj> phys = reg->type == RegionObj::Virtual ? reg->mapped : reg;
            if (!phys || phys->type != RegionObj::Shared) return done(IllegalObjectType);
            if (op == OpCopyToRegion) {
                auto data = r.blob();
                if (bad()) return;
                if (offset > phys->size || data.size() > phys->size - offset) return done(IllegalAddress);
                std::memcpy(phys->ptr + offset, data.data(), data.size());
                return done(Success);
            }
            uint32_t len = r.u32();
            if (bad()) return;
            if (offset > phys->size || len > phys->size - offset) return done(IllegalAddress);
            Writer w;
            w.blob(phys->ptr + offset, len);
            return done(Success, &w);
        }
        case OpGetPage: {
            auto p = std::make_shared<RegionObj>();
            if (!makeShared(*p, "page", 4096)) return done(MemoryAllocationFailed);
            Writer w;
            w.u32(addHandle(as, p));
            return done(Success, &w);
        }
        case OpPutPage: {
            Object h = r.u32();
            return done(closeHandle(as, h, KindMemoryRegion));
        }
        case OpWindowWrite:
        case OpWindowRead: {
            Object vh = r.u32();
            uint64_t offset = r.u64();
            uint32_t value = r.u32();
            if (bad()) return;
            auto v = lookup<RegionObj>(as, vh, KindMemoryRegion, err);
            if (!v) return done(err);
            std::shared_ptr<RegionObj> p = v->type == RegionObj::Virtual ? v->mapped : v;
            if (!p || p->type != RegionObj::Window || !p->window) return done(IllegalAddress);
            if (offset >= p->size) return done(IllegalAddress);
            Writer w;
            if (op == OpWindowWrite) {
                p->window->write8(offset, static_cast<uint8_t>(value));
                w.u32(0);
            } else {
                w.u32(p->window->read8(offset));
            }
            return done(Success, &w);
        }
        // ------------------------------------------------------------ resources
        case OpRegisterResource: {
            Object h = r.u32();
            std::string name = r.str(MaxName + 1);
            std::string pw = r.str(MaxPassword + 1);
            if (r.bad() || name.empty() || name.size() > MaxName || pw.size() > MaxPassword) {
                log("refused a registration with a malformed name or password from task " + t->name);
                return done(ArgumentError);
            }
            Ref obj;
            auto it = as->handles.find(h);
            if (it != as->handles.end()) obj = it->second;
            else if (h >= PrimaryClock && h <= AddressSpaceClock) obj = baseClocks[h - 1];
            if (!obj) return done(IllegalObjectNumber);
            auto existing = registry.find(name);
            if (existing != registry.end()) {
                if (existing->second.obj == obj && existing->second.password == pw) return done(Success);
                return done(ObjectIsInUse);
            }
            registry[name] = Registration{obj, pw, as->asid};
            obj->holders++;
            as->registrations.push_back(name);
            return done(Success);
        }
        case OpRequestResource: {
            std::string name = r.str(MaxName + 1);
            std::string pw = r.str(MaxPassword + 1);
            if (r.bad() || name.empty() || name.size() > MaxName || pw.size() > MaxPassword) {
                log("refused a resource request with a malformed name or password from task " + t->name);
                return done(ArgumentError);
            }
            auto it = registry.find(name);
            if (it == registry.end()) return done(ResourceNotAvailable);
            if (it->second.password != pw) {
                log("refused \"" + name + "\" to task " + t->name + ": wrong password");
                return done(ResourceNotAvailable);
            }
            Ref obj = it->second.obj;
            Writer w;
            w.u32(addHandle(as, obj)).u32(static_cast<uint32_t>(obj->kind));
            if (obj->kind == KindConnection) {
                // A connection end is handed over: it is gone until registered again.
                registry.erase(it);
                release(obj);
            }
            return done(Success, &w);
        }
        case OpUnregisterResource: {
            std::string name = r.str(MaxName + 1);
            std::string pw = r.str(MaxPassword + 1);
            if (bad()) return;
            auto it = registry.find(name);
            if (it == registry.end()) return done(ResourceNotAvailable);
            if (it->second.password != pw) return done(ResourceNotAvailable);
            Ref obj = it->second.obj;
            registry.erase(it);
            release(obj);
            return done(Success);
        }
        // ------------------------------------------------------------ console
        case OpConsoleWrite: {
            std::string text = r.str(4096);
            if (bad()) return;
            appendConsole(as->name.empty() ? t->name : as->name, text);
            return done(Success);
        }
        case OpResetTarget: {
            std::string reason = r.str(256);
            appendConsole(as->name, "target reset: " + reason);
            done(Success);
            if (resetHandler) resetHandler(reason);
            return;
        }
        default:
            log("unknown request " + std::to_string(op) + " from task " + t->name);
            return done(OperationNotImplemented);
    }
}

bool makeSharedImpl(RegionObj& p, const std::string& name, size_t size, Address& nextPhys) {
    int fd = static_cast<int>(syscall(SYS_memfd_create, name.c_str(), 1u /*MFD_CLOEXEC*/));
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return false;
    }
    void* ptr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (ptr == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    p.type = RegionObj::Shared;
    p.name = name;
    p.size = size;
    p.fd = fd;
    p.ptr = static_cast<uint8_t*>(ptr);
    p.first = nextPhys;
    nextPhys += (size + 0xFFFF) & ~static_cast<Address>(0xFFFF);
    return true;
}

// ---------------------------------------------------------------------------
void TargetServer::Impl::runCalls() {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(callMutex);
            if (calls.empty()) return;
            fn = std::move(calls.front());
            calls.pop_front();
        }
        fn();
    }
}

std::string TargetServer::Impl::report() {
    std::ostringstream os;
    os << "deadlock: every task waits and nothing is due to happen\n";
    for (const auto& [id, t] : taskTable) {
        if (t->state == Task::Exited) continue;
        os << "  " << (t->as ? t->as->name : std::string("?")) << "/" << t->name << " (priority " << t->priority
           << "): " << (t->waitingIn.empty() ? std::string("running") : t->waitingIn) << "\n";
    }
    return os.str();
}

std::string TargetServer::Impl::status() {
    std::ostringstream os;
    os << "time " << (nowNs / 1000000) << " ms (" << (cfg.virtualTime ? "virtual" : "real") << ")\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-18s %-24s %5s  %-8s %s\n", "PROGRAM", "TASK", "PRIO", "STATE", "WAITING IN");
    os << line;
    for (const auto& [id, t] : taskTable) {
        const char* st = t->state == Task::Running ? "running"
                         : t->state == Task::Blocked ? "blocked"
                         : t->state == Task::Halted ? "halted"
                                                    : "exited";
        std::snprintf(line, sizeof line, "%-18s %-24s %5u  %-8s %s\n", t->as ? t->as->name.c_str() : "?",
                      t->name.c_str(), t->priority, st, t->waitingIn.c_str());
        os << line;
    }
    return os.str();
}

void TargetServer::Impl::control(Link* l, uint32_t op, Reader& r) {
    Writer w;
    switch (op) {
        case OpControlStatus:
            w.i32(Success).str(status());
            sendFrame(l, w);
            return;
        case OpControlStop:
            w.i32(Success).str("stopping\n");
            sendFrame(l, w);
            stopping = true;
            return;
        case OpControlCommand: {
            uint32_t n = r.u32();
            std::vector<std::string> argv;
            for (uint32_t i = 0; i < n && i < 64 && !r.bad(); ++i) argv.push_back(r.str(4096));
            if (r.bad()) {
                w.i32(ArgumentError).str("malformed command\n");
                sendFrame(l, w);
                return;
            }
            TargetServer::CommandAnswer answer;
            for (auto& h : commandHandlers) {
                answer = h(argv);
                if (!answer.text.empty()) break;
            }
            if (answer.text.empty()) {
                w.i32(NotSupported).str("unknown command: " + (argv.empty() ? std::string() : argv[0]) + "\n");
            } else {
                w.i32(answer.status).str(answer.text);
            }
            sendFrame(l, w);
            return;
        }
        default:
            w.i32(OperationNotImplemented).str("unknown control request\n");
            sendFrame(l, w);
    }
}

void TargetServer::Impl::childExited(Link* l) {
    int status = 0;
    int pid = l->pid;
    ::waitpid(pid, &status, 0);
    dropFd(l->fd);
    for (auto& p : programs) {
        if (p.pid != pid) continue;
        p.exited = true;
        p.status = status;
        std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                            : "ended by signal " + std::to_string(WTERMSIG(status));
        appendConsole("target", p.name + " " + how);
        if (p.as != nullptr && !p.as->connected) destroySpace(p.as);
        p.as = nullptr;
    }
    bool any = false;
    for (auto& p : programs) any = any || !p.exited;
    if (!any && allExited) allExited();
}

void TargetServer::Impl::checkTime() {
    // In virtual time timers fire one at a time, and only when every task
    // waits (below), so tasks due at the same instant wake in a fixed order.
    if (cfg.virtualTime) return;
    updateRealTime();
    fireDue();
}

int TargetServer::Impl::loop() {
    loopThread = std::this_thread::get_id();
    loopRunning = true;
    realStart = hostMonotonicNs() - static_cast<int64_t>(nowNs / cfg.scale);
    epoll_event evs[64];
    auto handle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            auto it = links.find(evs[i].data.fd);
            if (it == links.end()) continue;
            onReadable(it->second.get());
        }
    };
    while (!stopping) {
        runCalls();
        checkTime();
        if (cfg.virtualTime) {
            int n = epoll_wait(epfd, evs, 64, 0);
            if (n > 0) {
                handle(n);
                continue;
            }
            if (runningTasks() > 0) {
                n = epoll_wait(epfd, evs, 64, -1);
                if (n > 0) handle(n);
                continue;
            }
            if (int ms = drainingMs(); ms >= 0) {
                n = epoll_wait(epfd, evs, 64, ms);
                if (n > 0) handle(n);
                continue;
            }
            if (!timers.empty()) {
                auto it = timers.begin();
                if (it->first.first > nowNs) nowNs = it->first.first;
                uint64_t id = it->first.second;
                auto fn = std::move(it->second.fn);
                timers.erase(it);
                timerIndex.erase(id);
                fn();
                continue;
            }
            bool anyWaiting = false;
            for (const auto& [id, t] : taskTable) {
                if (t->state == Task::Blocked) anyWaiting = true;
            }
            if (anyWaiting && !cfg.allowIdle && !deadlocked) {
                deadlocked = true;
                std::string text = report();
                {
                    std::lock_guard<std::mutex> g(stateMutex);
                    deadlock = text;
                }
                log(text);
                // Every waiting call fails, so nothing hangs on the deadlock.
                std::vector<Task*> waiting;
                for (auto& [id, t] : taskTable) {
                    if (t->state == Task::Blocked) waiting.push_back(t.get());
                }
                for (Task* t : waiting) {
                    if (t->wait) {
                        complete(t->wait, TargetDeadlocked);
                    } else if (t->inWaitActivity) {
                        t->inWaitActivity = false;
                        replyTask(t, TargetDeadlocked);
                    }
                }
                if (deadlockHandler) deadlockHandler(text);
                continue;
            }
            n = epoll_wait(epfd, evs, 64, -1);
            if (n > 0) handle(n);
        } else {
            int timeout = -1;
            if (!timers.empty()) {
                int64_t dt = timers.begin()->first.first - nowNs;
                if (dt < 0) dt = 0;
                timeout = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(dt / cfg.scale) / 1000000 + 1, 1000));
            }
            int n = epoll_wait(epfd, evs, 64, timeout);
            updateRealTime();
            if (n > 0) handle(n);
        }
    }
    loopRunning = false;
    return exitCode;
}

// ---------------------------------------------------------------------------
TargetServer::TargetServer(TargetConfig config) : impl_(std::make_unique<Impl>(this, std::move(config))) {
    ::signal(SIGPIPE, SIG_IGN);
}

TargetServer::~TargetServer() {
    stop();
    join();
}

const TargetConfig& TargetServer::config() const { return impl_->cfg; }

static int listenOn(const std::string& path, std::string* error) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long: " + path;
        ::close(fd);
        return -1;
    }
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        if (error) *error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool TargetServer::open(std::string* error) {
    auto& d = *impl_;
    d.epfd = epoll_create1(EPOLL_CLOEXEC);
    d.wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto wl = std::make_unique<Link>();
    wl->type = Link::Wake;
    d.addFd(d.wakefd, std::move(wl));
    int fd = listenOn(d.cfg.socketPath, error);
    if (fd < 0) return false;
    auto l = std::make_unique<Link>();
    l->type = Link::Listen;
    d.addFd(fd, std::move(l));
    if (!d.cfg.controlPath.empty()) {
        int cfd = listenOn(d.cfg.controlPath, error);
        if (cfd < 0) return false;
        auto cl = std::make_unique<Link>();
        cl->type = Link::ControlListen;
        d.addFd(cfd, std::move(cl));
    }
    // The clocks the target offers every program by name.
    d.registry["StandardTick"] = Registration{d.baseClocks[0], d.cfg.resourcePassword, 0};
    d.registry["HighResTimer"] = Registration{d.baseClocks[1], d.cfg.resourcePassword, 0};
    d.baseClocks[0]->holders++;
    d.baseClocks[1]->holders++;
    return true;
}

int TargetServer::run() { return impl_->loop(); }

void TargetServer::start() {
    impl_->thread = std::thread([this] { impl_->loop(); });
}

void TargetServer::stop(int exitCode) {
    impl_->exitCode = exitCode;
    impl_->stopping = true;
    if (impl_->wakefd >= 0) {
        uint64_t one = 1;
        (void)!::write(impl_->wakefd, &one, sizeof one);
    }
}

void TargetServer::join() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

void TargetServer::call(const std::function<void()>& fn) {
    auto& d = *impl_;
    if (!d.loopRunning || std::this_thread::get_id() == d.loopThread) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    {
        std::lock_guard<std::mutex> g(d.callMutex);
        d.calls.push_back([&] {
            fn();
            std::lock_guard<std::mutex> g2(m);
            finished = true;
            cv.notify_all();
        });
    }
    uint64_t one = 1;
    (void)!::write(d.wakefd, &one, sizeof one);
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return finished || d.stopping.load(); });
}

void TargetServer::addDevice(const std::string& name, std::shared_ptr<Device> device) {
    call([&] {
        auto& d = *impl_;
        auto obj = std::make_shared<DeviceObj>();
        obj->name = name;
        obj->device = device;
        device->attach(this);
        d.deviceIndex[device.get()] = obj;
        d.devicesKept.push_back(obj);
        obj->holders++;
        d.registry[name] = Registration{obj, d.cfg.resourcePassword, 0};
        obj->holders++;
    });
}

MemorySpan TargetServer::addSharedRegion(const std::string& name, size_t size) {
    MemorySpan span;
    call([&] {
        auto& d = *impl_;
        auto r = std::make_shared<RegionObj>();
        if (!d.makeShared(*r, name, size)) return;
        r->holders++;
        d.registry[name] = Registration{r, d.cfg.resourcePassword, 0};
        span.data = r->ptr;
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
        d.nextPhys += (size + 0xFFFF) & ~static_cast<Address>(0xFFFF);
        r->holders++;
        d.registry[name] = Registration{r, d.cfg.resourcePassword, 0};
    });
}

int TargetServer::spawn(const std::string& name, const std::vector<std::string>& argv,
                        const std::vector<std::string>& extraEnv) {
    int result = -1;
    call([&] {
        auto& d = *impl_;
        static std::atomic<int> counter{0};
        std::string token = "prog-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        int outPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string s(*e);
            if (s.rfind("MOX_SIM_SOCKET=", 0) == 0 || s.rfind("MOX_SIM_TOKEN=", 0) == 0 || s.rfind("MOX_PROGRAM=", 0) == 0)
                continue;
            env.push_back(s);
        }
        env.push_back("MOX_SIM_SOCKET=" + d.cfg.socketPath);
        env.push_back("MOX_SIM_TOKEN=" + token);
        env.push_back("MOX_PROGRAM=" + name);
        for (const auto& e : extraEnv) env.push_back(e);
        std::vector<char*> envp, args;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvCopy = argv;
        for (auto& a : argvCopy) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(outPipe[1]);
        if (rc != 0) {
            ::close(outPipe[0]);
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
        d.spaces[asp->asid] = std::move(as);
        auto t = d.newTask(asp, "Initial", 128);
        t->state = Task::Running;
        asp->initial = t.get();
        d.programs.push_back(Program{name, pid, asp, false, 0});
        d.setNonBlocking(outPipe[0]);
        auto ol = std::make_unique<Link>();
        ol->type = Link::ChildOutput;
        ol->program = name;
        d.addFd(outPipe[0], std::move(ol));
        int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pfd >= 0) {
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

std::vector<TaskInfo> TargetServer::tasks() {
    std::vector<TaskInfo> out;
    call([&] {
        for (const auto& [id, t] : impl_->taskTable) {
            const char* st = t->state == Task::Running ? "running"
                             : t->state == Task::Blocked ? "blocked"
                             : t->state == Task::Halted ? "halted"
                                                        : "exited";
            out.push_back(TaskInfo{t->id, t->as ? t->as->name : std::string(), t->name, t->priority, st, t->waitingIn});
        }
    });
    return out;
}

std::string TargetServer::deadlockReport() {
    std::lock_guard<std::mutex> g(impl_->stateMutex);
    return impl_->deadlock;
}

std::string TargetServer::consoleLog() {
    std::lock_guard<std::mutex> g(impl_->stateMutex);
    return impl_->console;
}

std::string TargetServer::programOutput() {
    std::lock_guard<std::mutex> g(impl_->stateMutex);
    return impl_->output;
}

void TargetServer::setDeadlockHandler(std::function<void(const std::string&)> fn) {
    call([&] { impl_->deadlockHandler = std::move(fn); });
}

void TargetServer::addCommandHandler(std::function<CommandAnswer(const std::vector<std::string>&)> fn) {
    call([&] { impl_->commandHandlers.push_back(std::move(fn)); });
}

void TargetServer::setResetHandler(std::function<void(const std::string&)> fn) {
    call([&] { impl_->resetHandler = std::move(fn); });
}

int64_t TargetServer::now() const { return impl_->nowNs; }

uint64_t TargetServer::schedule(int64_t at, std::function<void()> fn) { return impl_->schedule(at, std::move(fn)); }

void TargetServer::cancel(uint64_t id) { impl_->cancel(id); }

void TargetServer::post(Device* device, DeviceEvent event) {
    auto& d = *impl_;
    auto it = d.deviceIndex.find(device);
    if (it == d.deviceIndex.end()) return;
    auto obj = it->second.lock();
    if (!obj) {
        d.deviceIndex.erase(it);
        return;
    }
    while (!obj->receivers.empty()) {
        WaitPtr w = obj->receivers.front();
        obj->receivers.pop_front();
        if (!w->active) continue;
        d.complete(w, event.status, distribute(w->caps, eventSegments(event)));
        return;
    }
    if (obj->events.size() < MaxDeviceEvents) obj->events.push_back(std::move(event));
}

void TargetServer::clearEvents(Device* device) {
    auto it = impl_->deviceIndex.find(device);
    if (it == impl_->deviceIndex.end()) return;
    if (auto obj = it->second.lock()) obj->events.clear();
}

}  // namespace sim

#include "sim/target/TargetServerImpl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>

#include "sim/target/ActivityCalls.h"
#include "sim/target/ClockCalls.h"
#include "sim/target/ConnectionCalls.h"
#include "sim/target/ConsoleCalls.h"
#include "sim/target/DeviceCalls.h"
#include "sim/target/EventTrace.h"
#include "sim/target/KernelCall.h"
#include "sim/target/MemoryCalls.h"
#include "sim/target/Payload.h"
#include "sim/target/QueueCalls.h"
#include "sim/target/ResourceCalls.h"
#include "sim/target/SemaphoreCalls.h"
#include "sim/target/TaskCalls.h"

namespace sim {

using namespace kproto;

namespace {

// Real time: how long (host time) a task the target woke may hold the
// target's time before it is taken for stuck rather than late, and time goes
// on without it. A late host only slows target time down: a paced task that
// the host has not run yet must not find the board moved on without it.
constexpr int64_t kTimeHoldGuardNs = 30LL * 1000000000;
// How long (host time) a program the target started may take to end once its
// tasks have gone before virtual time goes on without it: a guard against
// one that lives on without them, never reached by one that is ending.
constexpr int64_t kProgramEndGuardNs = 120LL * 1000000000;

int64_t hostMonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Link::~Link() {
    for (int fd : passed) ::close(fd);
    unmapMailbox(mailbox);
}

TargetServer::Impl::Impl(TargetServer* owner, TargetConfig c) : self(owner), cfg(std::move(c)) {
    // Target time starts at 0: a wait that remained runs from here.
    for (const auto& [name, g] : cfg.passwordGuards) {
        guessed[name].wrong = g.wrong;
        guessed[name].turnAt = std::max<int64_t>(0, g.waitNs);
    }
    if (!cfg.virtualTime && !cfg.keptCalendar) cfg.epochSeconds = static_cast<int64_t>(::time(nullptr));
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
    auto own = [this](std::unique_ptr<CallHandler> handler) {
        handlers_.push_back(std::move(handler));
        return handlers_.back().get();
    };
    CallHandler* resources = own(std::make_unique<ResourceCalls>(*this));
    routes_ = {
        {OpCreateTask, OpSleep, own(std::make_unique<TaskCalls>(*this))},
        {OpCreateSemaphore, OpGetSemaphoreValue, own(std::make_unique<SemaphoreCalls>(*this))},
        {OpCloseObject, OpCloseObject, resources},
        {OpCreateConnection, OpReceive, own(std::make_unique<ConnectionCalls>(*this))},
        {OpCreateActivity, OpCheckActivity, own(std::make_unique<ActivityCalls>(*this))},
        {OpCreateMessageQueue, OpQueueNotify, own(std::make_unique<QueueCalls>(*this))},
        {OpCreateVirtualClock, OpClearOverruns, own(std::make_unique<ClockCalls>(*this))},
        {OpReadRegister, OpCreateUserIODevice, own(std::make_unique<DeviceCalls>(*this))},
        {OpRegionAddresses, OpWindowRead, own(std::make_unique<MemoryCalls>(*this))},
        {OpRegisterResource, OpUnregisterResource, resources},
        {OpConsoleWrite, OpResetTarget, own(std::make_unique<ConsoleCalls>(*this))},
    };
}

TargetServer::Impl::~Impl() {
    for (Link* l : mailLinks) hangUp(l);
    for (auto& [fd, l] : links) ::close(fd);
    if (epfd >= 0) ::close(epfd);
    if (boundSocket) ::unlink(cfg.socketPath.c_str());
    if (boundControl) ::unlink(cfg.controlPath.c_str());
    // With their links closed the programs end by themselves; a program
    // that does not within a second is killed.
    for (int i = 0; i < 100; ++i) {
        bool left = false;
        for (auto& p : programs) {
            if (!p.exited && p.pid > 0) {
                if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid)
                    p.exited = true;
                else
                    left = true;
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

int64_t TargetServer::Impl::hostNow() const {
    return cfg.hostClock ? cfg.hostClock() : hostMonotonicNs();
}

void TargetServer::Impl::updateRealTime() {
    if (cfg.virtualTime) return;
    if (timeHolders > 0) {
        if (hostNow() - heldSinceHost < kTimeHoldGuardNs) return;
        // A woken task that has not waited again for that long is stuck: time
        // goes on without it, and nothing it is woken by holds time again
        // until it has waited. Said on the console: a paced task's line then
        // changes late.
        for (auto& [id, t] : taskTable) {
            if (!t->holdsTime) continue;
            t->holdRanOut = true;
            t->holdsTime = false;
            appendConsole("target", "task " + (t->as != nullptr ? t->as->name + "/" : std::string()) + t->name +
                                        " has held time for " + std::to_string(kTimeHoldGuardNs / 1000000000) +
                                        " s of host time without waiting again; time goes on without it");
        }
        timeHolders = 0;
        endHold();
        resumeRealTime();
    }
    if (double p = realPace(); p != pace) {
        // Where time has got to at the old pace, and on from there at the new one.
        int64_t reached = static_cast<int64_t>(static_cast<double>(hostNow() - realStart) * pace);
        pace = p;
        realStart = hostNow() - static_cast<int64_t>(static_cast<double>(reached) / pace);
    }
    int64_t t = static_cast<int64_t>(static_cast<double>(hostNow() - realStart) * pace);
    if (!timers.empty()) t = std::min(t, timers.begin()->first.first);
    if (t > nowNs) nowNs = t;
}

double TargetServer::Impl::realPace() const {
    // A peer outside counts its time limits on the host's clock: while it is
    // busy, a limit of the target must not run out faster than the peer's.
    if (cfg.scale > 1.0 && outsideHoldUntil.load() > hostMonotonicNs()) return 1.0;
    return cfg.scale;
}

void TargetServer::Impl::holdTimeFor(Task* t) {
    if (cfg.virtualTime || t->holdsTime || t->holdRanOut || t->state == Task::Exited) return;
    t->holdsTime = true;
    if (timeHolders++ == 0) heldSinceHost = hostNow();
}

void TargetServer::Impl::releaseTimeFor(Task* t) {
    if (!t->holdsTime) return;
    t->holdsTime = false;
    if (--timeHolders > 0) return;
    endHold();
    resumeRealTime();
}

void TargetServer::Impl::endHold() {
    const int64_t held = hostNow() - heldSinceHost;
    heldTotalNs += held;
    heldLongestNs = std::max(heldLongestNs, held);
}

bool TargetServer::Impl::wakeHoldsTime(const Task* t) const {
    if (t == requester) return false;  // the answer to its own call
    // Not in a task's call: a timer, outside input, a program that ended.
    return requester == nullptr || devicePosts > 0 || requester->holdsTime;
}

void TargetServer::Impl::resumeRealTime() {
    realStart = hostNow() - static_cast<int64_t>(static_cast<double>(nowNs) / pace);
}

uint64_t TargetServer::Impl::schedule(int64_t at, std::function<void()> fn) {
    uint64_t id = nextTimer++;
    if (at < nowNs) at = nowNs;
    timers.emplace(std::make_pair(at, id), Timer{std::move(fn)});
    timerIndex[id] = at;
    return id;
}

void TargetServer::Impl::cancel(uint64_t id) {
    auto it = timerIndex.find(id);
    if (it == timerIndex.end()) return;
    timers.erase(std::make_pair(it->second, id));
    timerIndex.erase(it);
}

void TargetServer::Impl::fireNext() {
    auto it = timers.begin();
    uint64_t id = it->first.second;
    auto fn = std::move(it->second.fn);
    timers.erase(it);
    timerIndex.erase(id);
    fn();
}

int TargetServer::Impl::runningTasks() const {
    int n = 0;
    for (const auto& [id, t] : taskTable) {
        if (t->state == Task::Running) ++n;
    }
    return n;
}

int TargetServer::Impl::drainingMs() const {
    int64_t now = hostMonotonicNs();
    int64_t until = 0;
    auto anyTaskOf = [this](const AddressSpace* as) {
        for (const auto& [tid, t] : taskTable)
            if (t->as == as && t->state != Task::Exited) return true;
        return false;
    };
    for (const auto& [id, as] : spaces) {
        if (as->drainingUntil > now && !anyTaskOf(as.get())) until = std::max(until, as->drainingUntil);
    }
    // A program the target started is still on the host until its exit
    // shows, however long a busy host takes to end it; whoever waits for
    // that exit (a test reading the program's status and last output) must
    // not find the target's time run on meanwhile. The bound only guards
    // against a program that lives on without a task.
    for (const Program& p : programs) {
        if (p.exited || !p.exitWatched || p.endingUntil <= now) continue;
        if (p.as == nullptr || !anyTaskOf(p.as)) until = std::max(until, p.endingUntil);
    }
    return until == 0 ? -1 : static_cast<int>((until - now) / 1000000 + 1);
}

// ---------------------------------------------------------------- io
void TargetServer::Impl::addFd(int fd, std::unique_ptr<Link> l) {
    l->fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    links[fd] = std::move(l);
}

void TargetServer::Impl::dropFd(int fd) {
    auto it = links.find(fd);
    if (it != links.end() && it->second->mailbox != nullptr) {
        Link* l = it->second.get();
        hangUp(l);
        mailLinks.erase(std::remove(mailLinks.begin(), mailLinks.end(), l), mailLinks.end());
    }
    epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    links.erase(fd);
}

void TargetServer::Impl::setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool TargetServer::Impl::writeAll(int fd, const uint8_t* p, size_t n, int passFd) {
    bool first = true;
    while (n > 0) {
        ssize_t w = kproto::sendOnLink(fd, p, n, first ? passFd : -1);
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

void TargetServer::Impl::sendFrame(Link* l, Writer& w, int passFd) {
    if (l == nullptr) return;
    auto& f = w.frame();
    Mailbox* mb = l->mailbox;
    if (mb == nullptr) {
        writeAll(l->fd, f.data(), f.size(), passFd);
        return;
    }
    const size_t n = f.size() - 4;
    const bool inMailbox = passFd < 0 && n <= MailboxArea;
    if (inMailbox) std::memcpy(mb->reply, f.data() + 4, n);
    mb->replyLength = inMailbox ? static_cast<uint32_t>(n) : ReplyOnSocket;
    mb->replySeq.fetch_add(1);
    if (mb->taskAsleep.load() != 0) mailboxWake(mb->replySeq);
    // Announced first: a frame larger than the socket's buffer is written
    // only as the task reads it.
    if (!inMailbox) writeAll(l->fd, f.data(), f.size(), passFd);
}

void TargetServer::Impl::hangUp(Link* l) {
    Mailbox* mb = l->mailbox;
    if (mb == nullptr || mb->hungUp.load() != 0) return;
    mb->hungUp.store(1);
    mb->replySeq.fetch_add(1);
    mailboxWake(mb->replySeq);
}

// The task hands over the mailbox it created; the reply gives it the doorbell.
// The reply still goes on the socket: the task reads it there before it
// starts to use the mailbox.
void TargetServer::Impl::attachMailbox(Link* l) {
    Writer w;
    if (l->passed.empty() || l->mailbox != nullptr || doorbellfd < 0) {
        w.i32(ArgumentError);
        sendFrame(l, w);
        return;
    }
    int fd = l->passed.front();
    l->passed.erase(l->passed.begin());
    struct stat st {};
    Mailbox* mb = nullptr;
    if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= MailboxBytes) mb = mapMailbox(fd);
    ::close(fd);
    if (mb == nullptr) {
        w.i32(ArgumentError);
        sendFrame(l, w);
        return;
    }
    // Read before the reply: the task may post its first request at once.
    const uint32_t taken = mb->requestSeq.load();
    w.i32(Success);
    sendFrame(l, w, doorbellfd);
    l->mailbox = mb;
    l->requestsTaken = taken;
    mailLinks.push_back(l);
}

int32_t TargetServer::Impl::lastAnsweredCpu() const {
    // Looked up: the link may have gone since.
    for (const Link* l : mailLinks)
        if (l == lastAnswered) return l->mailbox->taskCpu.load(std::memory_order_relaxed);
    return -1;
}

bool TargetServer::Impl::mailWaiting() const {
    for (const Link* l : mailLinks) {
        if (l->mailbox->requestSeq.load() != l->requestsTaken) return true;
    }
    return false;
}

bool TargetServer::Impl::takeMail() {
    bool any = false;
    // A request may drop links (and so shorten the list): index, never iterate.
    for (size_t i = 0; i < mailLinks.size(); ++i) {
        Link* l = mailLinks[i];
        Mailbox* mb = l->mailbox;
        uint32_t seq = mb->requestSeq.load();
        if (seq == l->requestsTaken) continue;
        l->requestsTaken = seq;
        any = true;
        uint32_t n = mb->requestLength;
        if (n < 4 || n > MailboxArea) {
            log("refused a malformed request (length " + std::to_string(n) + "); closing the link");
            linkClosed(l);
            continue;
        }
        // Copied out: once answered, the task may post its next request
        // while this one is still being read.
        mailBody.assign(mb->request, mb->request + n);
        request(l, mailBody);
    }
    return any;
}

void TargetServer::Impl::handleEvents(const epoll_event* evs, int n) {
    for (int i = 0; i < n; ++i) {
        auto it = links.find(evs[i].data.fd);
        if (it == links.end()) continue;
        onReadable(it->second.get());
    }
}

bool TargetServer::Impl::pump(int timeoutMs, bool lookedJustNow) {
    epoll_event evs[64];
    int n = 0;
    bool handled = false;
    if (!lookedJustNow) {
        // While mail and timers keep the loop busy, the sockets (frames too
        // large for a mailbox, new links, commands, programs' output and
        // exits) are looked at in every kLookEvery-th pass only: a look is a
        // system call, and one per kernel call or timer was most of their
        // cost on a host whose system calls are slow. A task whose request
        // is on its socket still counts as running, so time cannot move on
        // past it; a pass that waits looks at them anyway, and so does one
        // with no mail and no timer, which may be about to judge a deadlock.
        constexpr int kLookEvery = 16;
        if (++passesSinceLook >= kLookEvery || (timers.empty() && !mailWaiting())) {
            passesSinceLook = 0;
            n = epoll_wait(epfd, evs, 64, 0);
            if (n > 0) handleEvents(evs, n);
        }
        handled = takeMail() || n > 0;
    }
    if (handled || timeoutMs == 0) return handled;
    // Only a running task can post a request: spin a little for it first.
    if (!mailLinks.empty() && runningTasks() > 0 &&
        mailboxSpin(
            TargetSpinNs, [this] { return mailWaiting(); }, [this] { return lastAnsweredCpu(); }))
        return takeMail();
    for (Link* l : mailLinks) l->mailbox->targetAsleep.store(1);
    if (!mailWaiting()) {
        n = epoll_wait(epfd, evs, 64, timeoutMs);
        passesSinceLook = 0;
    } else {
        n = 0;
    }
    for (Link* l : mailLinks) l->mailbox->targetAsleep.store(0);
    if (n > 0) handleEvents(evs, n);
    handled = takeMail() || n > 0;
    return handled;
}

int TargetServer::Impl::waitEvents(epoll_event* evs, int max, int64_t waitNs) {
    if (waitNs < 0) return epoll_wait(epfd, evs, max, -1);
    timespec limit{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
    int n = epoll_pwait2(epfd, evs, max, &limit, nullptr);
    if (n >= 0 || errno != ENOSYS) return n;
    // A host kernel without it: whole milliseconds, rounded up.
    return epoll_wait(epfd, evs, max, static_cast<int>(std::min<int64_t>((waitNs + 999999) / 1000000, INT32_MAX)));
}

bool TargetServer::Impl::pumpRealTime(int64_t waitNs) {
    epoll_event evs[64];
    int n = epoll_wait(epfd, evs, 64, 0);
    if (n > 0) handleEvents(evs, n);
    bool handled = takeMail() || n > 0;
    if (handled || waitNs == 0) return handled;
    if (!mailLinks.empty() && runningTasks() > 0 && mailboxSpin(TargetSpinNs, [this] { return mailWaiting(); })) {
        checkTime();
        return takeMail();
    }
    for (Link* l : mailLinks) l->mailbox->targetAsleep.store(1);
    n = mailWaiting() ? 0 : waitEvents(evs, 64, waitNs);
    for (Link* l : mailLinks) l->mailbox->targetAsleep.store(0);
    // A request that came while the loop slept is taken at the time it came,
    // not at the time the loop went to sleep (at --scale 10 a host
    // millisecond of sleep is ten of the target's): a line it drives changes
    // at that time, and a timer due before it acts first.
    checkTime();
    if (n > 0) handleEvents(evs, n);
    return takeMail() || n > 0;
}

// ---------------------------------------------------------------- logging
void TargetServer::Impl::log(const std::string& text) {
    if (cfg.echoConsole) std::cerr << "[target] " << text << std::endl;
}

// With a limit set, drops whole lines from the front once a text holds twice
// the limit: it keeps at least its last `limit` bytes and never grows past
// about twice that.
void TargetServer::Impl::keepTail(std::string& text) const {
    const size_t limit = cfg.keptTextBytes;
    if (limit == 0 || text.size() <= 2 * limit) return;
    size_t cut = text.find('\n', text.size() - limit);
    text.erase(0, cut == std::string::npos ? text.size() - limit : cut + 1);
}

void TargetServer::Impl::appendConsole(const std::string& who, const std::string& text) {
    std::string line = "[" + who + "] " + text;
    if (!line.empty() && line.back() != '\n') line += '\n';
    {
        std::lock_guard<std::mutex> g(stateMutex);
        console += line;
        keepTail(console);
    }
    if (cfg.echoConsole) std::cerr << line << std::flush;
}

// ---------------------------------------------------------------- replies and waits
void TargetServer::Impl::replyTask(Task* t, Error e, const uint8_t* payload, size_t size, int passFd) {
    if (trace) trace->answered(nowNs, *t, e, std::vector<uint8_t>(payload, payload + size));
    const bool woken = t->state == Task::Blocked && wakeHoldsTime(t);
    t->state = Task::Running;
    if (woken) holdTimeFor(t);
    idleForInput = false;
    t->waitingIn.clear();
    t->wait.reset();
    // Most replies go straight into the task's mailbox, without a frame.
    Link* l = t->link;
    Mailbox* mb = l != nullptr ? l->mailbox : nullptr;
    int32_t status = e;
    if (mb != nullptr && passFd < 0 && size <= MailboxArea - sizeof status) {
        mb->targetCpu.store(mailboxCpu(), std::memory_order_relaxed);
        lastAnswered = l;
        std::memcpy(mb->reply, &status, sizeof status);
        if (size > 0) std::memcpy(mb->reply + sizeof status, payload, size);
        mb->replyLength = static_cast<uint32_t>(sizeof status + size);
        mb->replySeq.fetch_add(1);
        if (mb->taskAsleep.load() != 0) mailboxWake(mb->replySeq);
        return;
    }
    Writer w;
    w.i32(e);
    w.raw(payload, size);
    sendFrame(l, w, passFd);
}

void TargetServer::Impl::complete(const WaitPtr& w, Error status, std::vector<uint8_t> payload) {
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
        // Its owner at work on something else takes it with its next wait, at
        // once: time waits for that as for an owner waiting for it.
        if (act->owner->state == Task::Running && wakeHoldsTime(act->owner)) holdTimeFor(act->owner);
        deliverActivities(act->owner);
    }
}

void TargetServer::Impl::failWaiters(WaitQueue& waiters, Error status) {
    for (auto& w : waiters.takeAll()) complete(w, status);
}

void TargetServer::Impl::block(Task* t, const std::string& what, const WaitPtr& w, int64_t timeoutNs, Error atTimeout) {
    t->state = Task::Blocked;
    t->waitingIn = what;
    t->wait = w;
    if (timeoutNs >= 0) {
        std::weak_ptr<Wait> weak = w;
        // A limit past the end of time saturates (a sleep of a million seconds, repeated).
        const int64_t due = timeoutNs > std::numeric_limits<int64_t>::max() - nowNs
                                ? std::numeric_limits<int64_t>::max()
                                : nowNs + timeoutNs;
        w->timer = schedule(due, [this, weak, atTimeout] {
            if (auto p = weak.lock()) {
                p->timer = 0;
                complete(p, atTimeout);
            }
        });
    }
}

void TargetServer::Impl::waitForObject(Task* t, const Ref& obj, const WaitPtr& w, const std::string& what,
                                       int64_t timeoutNs, Error notReady) {
    waitFor(t, w, what, timeoutNs, notReady, &waitersOf(*obj),
            [this, &obj](const WaitPtr& wait, Error& status, std::vector<uint8_t>& payload) {
                return takeReady(*obj, wait, status, payload);
            });
}

void TargetServer::Impl::awaitObject(const Ref& obj, const WaitPtr& w) {
    Error status = Success;
    std::vector<uint8_t> payload;
    if (takeReady(*obj, w, status, payload))
        complete(w, status, std::move(payload));
    else
        waitersOf(*obj).push(w);
}

Error TargetServer::Impl::receivable(AddressSpace* as, Object h, Ref& obj) {
    obj = object(as, h);
    if (!obj) return IllegalObjectNumber;
    switch (obj->kind) {
        case KindConnection:
        case KindIODevice:
        case KindSemaphore:
        case KindMessageQueue:
            return Success;
        case KindClock:
            return std::static_pointer_cast<ClockObj>(obj)->isBase ? NotSupported : Success;
        default:
            return IllegalObjectType;
    }
}

bool TargetServer::Impl::takeReady(KObj& obj, const WaitPtr& w, Error& status, std::vector<uint8_t>& payload) {
    switch (obj.kind) {
        case KindConnection: {
            auto& e = static_cast<EndObj&>(obj);
            while (!e.incoming.empty()) {
                Message m = std::move(e.incoming.front());
                e.incoming.pop_front();
                if (m.sender && !m.sender->active) continue;  // cancelled send
                status = handOver(e, w, m, payload);
                return true;
            }
            auto peer = e.peer.lock();
            if (e.closed || (!e.onClose && (!peer || peer->closed))) {
                status = OtherEndOfTransferClosed;
                return true;
            }
            return false;
        }
        case KindIODevice: {
            auto& d = static_cast<DeviceObj&>(obj);
            if (d.events.empty() && d.removed) {
                status = ObjectIsClosed;
                return true;
            }
            if (d.events.empty()) return false;
            DeviceEvent ev = std::move(d.events.front());
            d.events.pop_front();
            status = ev.status;
            payload = distribute(w->caps, eventSegments(ev));
            return true;
        }
        case KindClock: {
            auto& c = static_cast<ClockObj&>(obj);
            if (c.pending == 0) return false;
            c.pending--;
            c.receiver = waitingTask(*w);
            return true;
        }
        case KindSemaphore: {
            auto& s = static_cast<SemaphoreObj&>(obj);
            if (s.count <= 0) return false;
            s.count--;
            if (s.binary) s.holderAsid = asidOf(w);
            return true;
        }
        case KindMessageQueue: {
            auto& q = static_cast<QueueObj&>(obj);
            if (q.messages.empty()) return false;
            Writer pw;
            pw.blob(q.messages.front().data(), q.messages.front().size());
            q.messages.pop_front();
            payload = pw.body();
            return true;
        }
        default:
            return false;
    }
}

WaitQueue& TargetServer::Impl::waitersOf(KObj& obj) {
    switch (obj.kind) {
        case KindConnection:
            return static_cast<EndObj&>(obj).receivers;
        case KindIODevice:
            return static_cast<DeviceObj&>(obj).receivers;
        case KindClock:
            return static_cast<ClockObj&>(obj).receivers;
        case KindSemaphore:
            return static_cast<SemaphoreObj&>(obj).waiters;
        default:
            return static_cast<QueueObj&>(obj).receivers;
    }
}

bool TargetServer::Impl::takeActivity(Task* t, std::vector<uint8_t>& body) {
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
    if (best == t->done.end()) return false;
    auto act = *best;
    t->done.erase(best);
    act->completed = false;
    Writer w;
    w.u32(act->handle).u64(act->id).i32(act->status);
    w.raw(act->payload.data(), act->payload.size());
    body = w.body();
    act->payload.clear();
    return true;
}

void TargetServer::Impl::deliverActivities(Task* t) {
    WaitPtr w = t->wait;
    if (!w || !w->active || !w->activities) return;
    std::vector<uint8_t> body;
    if (takeActivity(t, body)) complete(w, Success, std::move(body));
}

uint32_t TargetServer::Impl::asidOf(const WaitPtr& w) {
    if (!w) return 0;
    if (w->task != nullptr) return w->task->as != nullptr ? w->task->as->asid : 0;
    auto act = w->activity.lock();
    return act && act->owner != nullptr && act->owner->as != nullptr ? act->owner->as->asid : 0;
}

// ---------------------------------------------------------------- handles
Object TargetServer::Impl::addHandle(AddressSpace* as, const Ref& obj) {
    Object h = as->next++;
    as->handles[h] = obj;
    obj->holders++;
    return h;
}

Ref TargetServer::Impl::object(AddressSpace* as, Object h) {
    auto it = as->handles.find(h);
    if (it != as->handles.end()) return it->second;
    if (h >= PrimaryClock && h <= AddressSpaceClock) return baseClocks[h - 1];
    return nullptr;
}

void TargetServer::Impl::release(const Ref& obj) {
    if (--obj->holders > 0) return;
    switch (obj->kind) {
        case KindConnection:
            closeEnd(std::static_pointer_cast<EndObj>(obj));
            break;
        case KindActivity:
            closeActivity(std::static_pointer_cast<ActivityObj>(obj));
            break;
        case KindClock: {
            auto c = std::static_pointer_cast<ClockObj>(obj);
            disarm(c.get());
            failWaiters(c->receivers, ObjectIsClosed);
            break;
        }
        case KindSemaphore: {
            auto s = std::static_pointer_cast<SemaphoreObj>(obj);
            s->closed = true;
            failWaiters(s->waiters, ObjectIsClosed);
            break;
        }
        case KindMessageQueue: {
            auto q = std::static_pointer_cast<QueueObj>(obj);
            failWaiters(q->receivers, ObjectIsClosed);
            if (q->notify) complete(q->notify, ObjectIsClosed);
            break;
        }
        default:
            break;
    }
}

Error TargetServer::Impl::closeHandle(AddressSpace* as, Object h, Kind kind) {
    auto it = as->handles.find(h);
    if (it == as->handles.end()) return IllegalObjectNumber;
    if (kind != KindNone && it->second->kind != kind) return IllegalObjectType;
    Ref obj = it->second;
    as->handles.erase(it);
    release(obj);
    return Success;
}

// ---------------------------------------------------------------- connections
void TargetServer::Impl::closeEnd(const std::shared_ptr<EndObj>& e) {
    if (e->closed) return;
    e->closed = true;
    failWaiters(e->receivers, OtherEndOfTransferClosed);
    auto incoming = std::move(e->incoming);
    for (auto& m : incoming) failMessage(m, OtherEndOfTransferClosed);
    auto owed = std::move(e->owed);
    for (auto& o : owed) {
        if (o.sender) complete(o.sender, OtherEndOfTransferClosed);
        if (o.kernelReply) o.kernelReply(OtherEndOfTransferClosed, {});
    }
    if (auto peer = e->peer.lock()) failWaiters(peer->receivers, OtherEndOfTransferClosed);
    if (e->onClose) {
        auto fn = std::move(e->onClose);
        fn();
    }
}

void TargetServer::Impl::failMessage(Message& m, Error err) {
    if (m.sender) complete(m.sender, err);
    if (m.kernelReply) m.kernelReply(err, {});
}

void TargetServer::Impl::deliver(const std::shared_ptr<EndObj>& to, Message m) {
    if (to->closed) {
        failMessage(m, OtherEndOfTransferClosed);
        return;
    }
    if (WaitPtr r = to->receivers.takeActive()) {
        std::vector<uint8_t> payload;
        Error status = handOver(*to, r, m, payload);
        complete(r, status, std::move(payload));
        return;
    }
    // Sends given up meanwhile (their activity reset) go, so that an end nobody
    // reads keeps only the messages still being sent.
    std::erase_if(to->incoming, [](const Message& q) { return q.sender && !q.sender->active; });
    to->incoming.push_back(std::move(m));
}

Error TargetServer::Impl::handOver(EndObj& at, const WaitPtr& r, Message& m, std::vector<uint8_t>& payload) {
    payload = distribute(r->caps, m.segs);
    if (m.rpc) {
        at.owed.push_back(OwedReply{m.sender, m.replyCaps, m.kernelReply});
        return WaitingForAReply;
    }
    if (m.sender) complete(m.sender, Success);
    return Success;
}

void TargetServer::Impl::sendOnEnd(const std::shared_ptr<EndObj>& e, Message m, const WaitPtr& w) {
    if (e->closed) {
        complete(w, ObjectIsClosed);
        return;
    }
    if (!m.rpc && !e->owed.empty()) {
        OwedReply o = std::move(e->owed.front());
        e->owed.pop_front();
        if (o.kernelReply) {
            o.kernelReply(Success, m.segs);
        } else if (o.sender && o.sender->active) {
            complete(o.sender, Success, distribute(o.caps, m.segs));
        }
        complete(w, Success);
        return;
    }
    auto peer = e->peer.lock();
    if (!peer || peer->closed) {
        complete(w, OtherEndOfTransferClosed);
        return;
    }
    m.sender = w;
    deliver(peer, std::move(m));
}

// ---------------------------------------------------------------- activities, clocks
void TargetServer::Impl::closeActivity(const std::shared_ptr<ActivityObj>& a) {
    resetActivity(a);
    a->closed = true;
}

void TargetServer::Impl::resetActivity(const std::shared_ptr<ActivityObj>& a) {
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

void TargetServer::Impl::disarm(ClockObj* c) {
    if (c->timer) cancel(c->timer);
    c->timer = 0;
    c->armed = false;
    c->pending = 0;
}

void TargetServer::Impl::armAlarm(const std::shared_ptr<ClockObj>& c) {
    std::weak_ptr<ClockObj> weak = c;
    c->timer = schedule(c->next, [this, weak] {
        if (auto p = weak.lock()) alarmFired(p);
    });
}

uint32_t TargetServer::Impl::waitingTask(const Wait& w) {
    if (w.task != nullptr) return w.task->id;
    auto act = w.activity.lock();
    return act && act->owner != nullptr ? act->owner->id : 0;
}

void TargetServer::Impl::alarmFired(const std::shared_ptr<ClockObj>& c) {
    c->timer = 0;
    if (!c->armed) return;
    if (WaitPtr w = c->receivers.takeActive()) {
        c->receiver = waitingTask(*w);
        complete(w, Success);
    } else {
        if (c->pending < 100000) c->pending++;
        // Its receiver is still at work on the alarm before: on the
        // instrument it would have waited again long since. Time waits for it
        // to take this one and wait again, as for a task an alarm woke;
        // otherwise a paced task on a busy host falls further behind with
        // every alarm (a square wave stuck at one level while samples run).
        if (auto it = taskTable.find(c->receiver); it != taskTable.end() && it->second->state == Task::Running)
            holdTimeFor(it->second.get());
    }
    if (c->periodic) {
        c->next += c->interval;
        if (c->next <= nowNs) c->next = nowNs + c->interval;
        armAlarm(c);
    } else {
        c->armed = false;
    }
}

std::string TargetServer::Impl::kindName(Kind k) {
    return sim::kindName(k);
}

// ---------------------------------------------------------------- tasks
std::shared_ptr<Task> TargetServer::Impl::newTask(AddressSpace* as, const std::string& name, Value prio) {
    auto t = std::make_shared<Task>();
    t->id = nextTaskId++;
    t->name = name.substr(0, MaxName);
    t->priority = prio;
    t->as = as;
    taskTable[t->id] = t;
    t->handle = addHandle(as, t);
    return t;
}

void TargetServer::Impl::taskGone(Task* t) {
    if (t->state == Task::Exited) return;
    t->state = Task::Exited;
    releaseTimeFor(t);
    if (t->wait) {
        t->wait->active = false;
        if (t->wait->timer) cancel(t->wait->timer);
        t->wait.reset();
    }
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

void TargetServer::Impl::eraseTask(Task* t) {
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

void TargetServer::Impl::destroySpace(AddressSpace* as) {
    if (as->dead) return;
    as->dead = true;
    std::vector<Task*> mine;
    for (auto& [id, t] : taskTable) {
        if (t->as == as) mine.push_back(t.get());
    }
    for (Task* t : mine) eraseTask(t);
    programEnded(as);
    for (const auto& name : as->registrations) {
        auto it = registry.find(name);
        if (it != registry.end() && it->second.ownerAsid == as->asid) {
            Ref obj = it->second.obj;
            registry.erase(it);
            release(obj);
        }
    }
    giveBackLoans(as);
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

void TargetServer::Impl::programEnded(AddressSpace* as) {
    // At once, with its tasks gone but its registrations and handles still
    // there: what it owned on the board is off before another program or a
    // timer runs.
    if (!programEndHandlers.empty()) {
        EndedProgram ended;
        ended.name = as->name;
        for (const auto& name : as->registrations) {
            auto it = registry.find(name);
            if (it != registry.end() && it->second.ownerAsid == as->asid) ended.registered.push_back(name);
        }
        ended.heldRegion = [as](const std::string& name) {
            for (const auto& [h, obj] : as->handles) {
                if (obj->kind != KindMemoryRegion) continue;
                auto r = std::static_pointer_cast<RegionObj>(obj);
                if (r->registeredAs == name && r->ptr != nullptr) return MemorySpan{r->ptr, r->size};
            }
            return MemorySpan{};
        };
        for (auto& handler : programEndHandlers) {
            std::string line = handler(ended);
            if (!line.empty()) appendConsole("target", line);
        }
    }
    giveBackLocks(as);
}

void TargetServer::Impl::giveBackLocks(AddressSpace* as) {
    std::set<const KObj*> seen;
    for (const auto& [h, obj] : as->handles) {
        if (obj->kind != KindSemaphore || !seen.insert(obj.get()).second) continue;
        auto sem = std::static_pointer_cast<SemaphoreObj>(obj);
        if (!sem->binary || sem->closed || sem->holderAsid != as->asid || sem->count > 0) continue;
        sem->holderAsid = 0;
        // Only a lock that another program still uses is worth a word.
        int mine = 0;
        for (const auto& [h2, o2] : as->handles) mine += o2 == obj ? 1 : 0;
        std::string name;
        for (const auto& [n, reg] : registry) {
            if (reg.obj == obj) {
                name = n;
                if (reg.ownerAsid == as->asid) ++mine;
            }
        }
        // Said before a waiter is woken by it: what the waiter reads next shows it.
        if (sem->holders > mine)
            appendConsole("target", (name.empty() ? std::string("a semaphore") : "\"" + name + "\"") +
                                        " given back: " + as->name + " ended holding it");
        if (WaitPtr w = sem->waiters.takeActive()) {
            sem->holderAsid = asidOf(w);
            complete(w, Success);
        } else {
            sem->count = 1;
        }
    }
}

bool TargetServer::Impl::spaceAlive(uint32_t asid) const {
    if (asid == 0) return true;  // the target itself
    auto it = spaces.find(asid);
    return it != spaces.end() && !it->second->dead;
}

// Connection ends a program obtained from the resource manager and still holds when it ends go back
// to the registration they came from, so a client that dies mid-exchange does not take the service
// away for good. Not when the registering program has gone too, or the name was taken meanwhile.
void TargetServer::Impl::giveBackLoans(AddressSpace* as) {
    for (auto& [h, obj] : as->handles) {
        if (obj->kind != KindConnection) continue;
        auto end = std::static_pointer_cast<EndObj>(obj);
        if (!end->loan || end->loan->holderAsid != as->asid) continue;
        EndObj::Loan loan = std::move(*end->loan);
        end->loan.reset();
        if (end->closed || !spaceAlive(loan.ownerAsid) || registry.count(loan.name) != 0) continue;
        registry[loan.name] = Registration{obj, loan.password, loan.ownerAsid};
        obj->holders++;
        appendConsole("target",
                      "\"" + loan.name + "\" given back to its registration: " + as->name + " ended holding it");
    }
}

// ---------------------------------------------------------------- requests
void TargetServer::Impl::onReadable(Link* l) {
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
    if (l->type == Link::Doorbell) {
        // The requests are taken from the mailboxes by the loop.
        uint64_t v;
        (void)!::read(l->fd, &v, sizeof v);
        return;
    }
    if (l->type == Link::ChildOutput) {
        readChildOutput(l);
        return;
    }
    if (l->type == Link::ChildExit) {
        childExited(l);
        return;
    }
    uint8_t buf[65536];
    for (;;) {
        msghdr msg{};
        iovec iov{buf, sizeof buf};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        char cbuf[CMSG_SPACE(4 * sizeof(int))];
        msg.msg_control = cbuf;
        msg.msg_controllen = sizeof cbuf;
        ssize_t n = ::recvmsg(l->fd, &msg, MSG_CMSG_CLOEXEC);
        if (n > 0) {
            for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
                if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
                size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int got;
                    std::memcpy(&got, CMSG_DATA(cm) + i * sizeof(int), sizeof got);
                    if (l->passed.size() < 4)
                        l->passed.push_back(got);
                    else
                        ::close(got);
                }
            }
        }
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

void TargetServer::Impl::emitOutput(const std::string& program, const std::string& line) {
    std::string text = "[" + program + "] " + line + "\n";
    {
        std::lock_guard<std::mutex> g(stateMutex);
        output += text;
        keepTail(output);
    }
    if (cfg.echoConsole) {
        std::cout << text << std::flush;
    }
}

void TargetServer::Impl::linkClosed(Link* l) {
    int fd = l->fd;
    if (l->type == Link::Process && l->as != nullptr) {
        AddressSpace* as = l->as;
        as->link = nullptr;
        l->as = nullptr;
        dropFd(fd);
        programEnding(as);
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
        for (const auto& [id, other] : taskTable)
            anyLeft = anyLeft || (other->as == as && other->state != Task::Exited);
        if (!anyLeft && as->link != nullptr) as->drainingUntil = hostMonotonicNs() + 200000000;
        if (!anyLeft) programEnding(as);
        return;
    }
    dropFd(fd);
}

void TargetServer::Impl::programEnding(const AddressSpace* as) {
    for (Program& p : programs) {
        if (p.as == as && !p.exited && p.endingUntil == 0) p.endingUntil = hostMonotonicNs() + kProgramEndGuardNs;
    }
}

void TargetServer::Impl::refuse(Link* l, Error e, const std::string& why) {
    log("refused a request: " + why);
    Writer w;
    w.i32(e);
    sendFrame(l, w);
}

void TargetServer::Impl::request(Link* l, const std::vector<uint8_t>& body) {
    Reader r(body.data(), body.size());
    uint32_t op = r.u32();
    switch (l->type) {
        case Link::Unknown:
            hello(l, op, r);
            return;
        case Link::Control:
            control(l, op, r);
            return;
        case Link::Process:
            processRequest(l, op, r);
            return;
        case Link::TaskLink:
            if (op == OpAttachMailbox) return attachMailbox(l);
            break;
        default:
            return;
    }
    Task* t = l->task;
    if (t == nullptr) return;
    // A program stopped by a power cut makes no call any more, whatever its
    // process still sends before the kill has taken it.
    if (t->as != nullptr && t->as->cut) return;
    if (t->state == Task::Blocked || t->attachPending) {
        refuse(l, Failure, "task " + t->name + " made a call while another was in progress");
        return;
    }
    if (t->haltRequested) {
        t->haltRequested = false;
        t->state = Task::Halted;
        t->waitingIn = "halted";
        t->heldRequest = body;
        releaseTimeFor(t);
        return;
    }
    if (cfg.virtualTime) {
        taskRequest(t, op, r);  // nothing holds virtual time
        return;
    }
    // Taken at the time it is now (the host's clock may have moved since the
    // loop last looked), after the timers due before it.
    checkTime();
    const uint32_t id = t->id;
    taskRequest(t, op, r);
    // Woken by the target, it has run up to a wait (or halted): time may go on.
    // (Looked up again: the call may have ended it.)
    auto it = taskTable.find(id);
    if (it != taskTable.end() && it->second->state != Task::Running) {
        it->second->holdRanOut = false;
        releaseTimeFor(it->second.get());
    }
}

void TargetServer::Impl::hello(Link* l, uint32_t op, Reader& r) {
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

void TargetServer::Impl::processRequest(Link* l, uint32_t op, Reader&) {
    // The process link carries no calls of its own; it lives as long as the program.
    refuse(l, OperationNotImplemented, "call on a process link: " + std::to_string(op));
}

void TargetServer::Impl::taskRequest(Task* t, uint32_t op, Reader& r) {
    if (trace) trace->taken(nowNs, *t, op, r);
    struct Requester {
        Task*& slot;
        Task* before;
        ~Requester() { slot = before; }
    } answering{requester, requester};
    requester = t;
    KernelCall call(*this, t, op, r);
    if (deadlocked && call.mayBlock()) return call.done(TargetDeadlocked);
    for (const Route& route : routes_) {
        if (op >= route.first && op <= route.last) return route.handler->handle(call);
    }
    call.unknown();
}

void TargetServer::Impl::runTask(Task* t) {
    if (t->state != Task::Halted) return;  // a running task stays as it is
    // Started or resumed, it runs to its next wait before time goes on, as
    // it would on the instrument however long the host takes to start its
    // thread (a square wave's task started late has missed its first alarms).
    if (t->attachPending) {
        t->attachPending = false;
        Writer w;
        w.i32(Success).u32(t->handle).u32(t->id);
        t->state = Task::Running;
        t->waitingIn.clear();
        holdTimeFor(t);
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
        taskRequest(t, op, r);
        return;
    }
    if (t->link == nullptr) {
        // Not attached yet: it counts as running from now on.
        t->state = Task::Running;
        t->waitingIn.clear();
        holdTimeFor(t);
        return;
    }
    holdTimeFor(t);
    replyTask(t, Success);  // resumes after its HaltTask call
}

void TargetServer::Impl::runCalls() {
    // The calls queued by now; one handed in while they run waits for the
    // next turn, so that threads which keep calling cannot hold the loop here
    // (nor keep it from seeing a stop).
    size_t count;
    {
        std::lock_guard<std::mutex> g(callMutex);
        count = calls.size();
    }
    for (; count > 0; --count) {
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
    os << "deadlock: every task waits and nothing is due to happen"
       << (cfg.allowIdle ? "; none waits on a device, so no key or board command can wake one" : "") << "\n";
    for (const auto& [id, t] : taskTable) {
        if (t->state == Task::Exited) continue;
        os << "  " << (t->as ? t->as->name : std::string("?")) << "/" << t->name << " (priority " << t->priority
           << "): " << (t->waitingIn.empty() ? std::string("running") : t->waitingIn) << "\n";
    }
    return os.str();
}

std::string TargetServer::Impl::status() {
    std::ostringstream os;
    if (dark) os << "target off: " << darkWhy << "\n";
    os << "time " << (nowNs / 1000000) << " ms (" << (cfg.virtualTime ? "virtual" : "real")
       << (waitingForInput() ? ", idle: waiting for keys or board commands" : "") << ")\n";
    if (!cfg.virtualTime) os << realTimeLag();
    char line[256];
    std::snprintf(line, sizeof line, "%-18s %-24s %5s  %-8s %s\n", "PROGRAM", "TASK", "PRIO", "STATE", "WAITING IN");
    os << line;
    for (const auto& [id, t] : taskTable) {
        const char* st = t->state == Task::Running   ? "running"
                         : t->state == Task::Blocked ? "blocked"
                         : t->state == Task::Halted  ? "halted"
                                                     : "exited";
        std::snprintf(line, sizeof line, "%-18s %-24s %5u  %-8s %s\n", t->as ? t->as->name.c_str() : "?",
                      t->name.c_str(), t->priority, st, t->waitingIn.c_str());
        os << line;
    }
    return os.str();
}

std::string TargetServer::Impl::realTimeLag() {
    const int64_t host = hostNow();
    const int64_t holding = timeHolders > 0 ? host - heldSinceHost : 0;
    const int64_t stood = heldTotalNs + holding;
    if (stood < 1000000) return "";
    const int64_t ran = host - hostStarted;
    char pace[32];
    std::snprintf(pace, sizeof pace, "%.2f", ran > 0 ? static_cast<double>(nowNs) / static_cast<double>(ran) : 0.0);
    std::ostringstream os;
    os << "behind the host: target time stood " << stood / 1000000 << " ms of host time while tasks it woke ran (the "
       << "longest " << std::max(heldLongestNs, holding) / 1000000 << " ms), so it ran at " << pace
       << " times the host's pace (scale " << cfg.scale << ")\n";
    if (holding > 0) {
        os << "standing now (" << holding / 1000000 << " ms of host time) for";
        for (const auto& [id, t] : taskTable)
            if (t->holdsTime) os << " " << (t->as != nullptr ? t->as->name : std::string("?")) << "/" << t->name;
        os << "\n";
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
            if (r.bad() || n > 64) {
                w.i32(ArgumentError).str("malformed command: at most 64 words of at most 4096 bytes each\n");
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

bool TargetServer::Impl::readChildOutput(Link* l) {
    char buf[4096];
    ssize_t n = ::read(l->fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) {
        if (!l->partial.empty()) emitOutput(l->program, l->partial);
        dropFd(l->fd);
        return false;
    }
    l->partial.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = l->partial.find('\n')) != std::string::npos) {
        emitOutput(l->program, l->partial.substr(0, pos));
        l->partial.erase(0, pos + 1);
    }
    return true;
}

void TargetServer::Impl::readAllChildOutput() {
    std::vector<Link*> outputs;
    for (auto& [fd, link] : links)
        if (link->type == Link::ChildOutput) outputs.push_back(link.get());
    for (Link* out : outputs)
        while (readChildOutput(out)) {
        }
}

void TargetServer::Impl::childExited(Link* l) {
    int status = 0;
    int pid = l->pid;
    ::waitpid(pid, &status, 0);
    dropFd(l->fd);
    // What it wrote before it ended comes before its end is said: a reader
    // that sees the end has the whole output.
    std::vector<Link*> outputs;
    for (auto& [fd, link] : links)
        if (link->type == Link::ChildOutput && link->pid == pid) outputs.push_back(link.get());
    for (Link* out : outputs)
        while (readChildOutput(out)) {
        }
    for (auto& p : programs) {
        if (p.pid != pid) continue;
        p.exited = true;
        p.status = status;
        std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                            : "ended by signal " + std::to_string(WTERMSIG(status));
        if (p.cut)
            how = "stopped by the power cut";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failedPrograms;
        appendConsole("target", p.name + " " + how);
        if (p.as != nullptr && !p.as->connected) destroySpace(p.as);
        p.as = nullptr;
    }
    bool any = false;
    for (auto& p : programs) any = any || !p.exited;
    // A dark target waits for its supply, not for its programs.
    if (!any && allExited && !dark) allExited();
}

void TargetServer::Impl::checkTime() {
    // In virtual time timers fire one at a time, and only when every task
    // waits (below), so tasks due at the same instant wake in a fixed order.
    if (cfg.virtualTime) return;
    // In real time each at its own instant, however late the loop comes to
    // them; a task one wakes waits again before time goes further.
    for (;;) {
        updateRealTime();
        if (timeHolders > 0 || timers.empty() || timers.begin()->first.first > nowNs) return;
        fireNext();
    }
}

// Every waiting call fails, so nothing hangs on the deadlock.
void TargetServer::Impl::failDeadlockedWaits() {
    std::vector<WaitPtr> waits;
    for (auto& [id, t] : taskTable) {
        if (t->state == Task::Blocked && t->wait) waits.push_back(t->wait);
    }
    for (const WaitPtr& w : waits) complete(w, TargetDeadlocked);
}

// Outside input (keys, board commands, scenarios and faults, all through the
// control socket) reaches the programs only through the target's own devices:
// an interrupt or a finished transfer completes a receive on the device, or a
// request the device has not answered yet. Semaphores, queues, connections,
// user-mode devices and unarmed clocks are made ready by tasks alone. So input
// can still wake the programs exactly when some task waits on a device of the
// target, either directly or in WaitForActivity with one of its activities
// receiving from one. When no task does, waiting for input would hang for ever.
bool TargetServer::Impl::outsideCanWake() const {
    auto wakesATask = [](const WaitPtr& w) {
        if (w->task != nullptr) return w->task->state == Task::Blocked && w->task->wait == w;
        auto act = w->activity.lock();
        if (!act || act->closed || act->owner == nullptr) return false;
        const Task* owner = act->owner;
        return owner->state == Task::Blocked && owner->wait && owner->wait->active && owner->wait->activities;
    };
    for (const auto& [id, t] : taskTable) {
        if (t->state == Task::Blocked && t->wait && t->wait->active && t->wait->onTargetDevice) return true;
    }
    for (const auto& d : devicesKept) {
        if (d->ofTarget && d->receivers.anyActive(wakesATask)) return true;
    }
    return false;
}

bool TargetServer::Impl::waitingForInput() const {
    return idleForInput && runningTasks() == 0 && timers.empty();
}

int TargetServer::Impl::loop() {
    loopThread = std::this_thread::get_id();
    kproto::mailboxShortSlice();
    {
        std::lock_guard<std::mutex> g(callMutex);
        takingCalls = true;
    }
    pace = realPace();
    realStart = hostNow() - static_cast<int64_t>(static_cast<double>(nowNs) / pace);
    hostStarted = hostNow();
    while (!stopping) {
        runCalls();
        checkTime();
        if (cfg.virtualTime) {
            if (pump(0)) continue;
            if (runningTasks() > 0) {
                pump(-1, true);
                continue;
            }
            if (int ms = drainingMs(); ms >= 0) {
                pump(ms);
                continue;
            }
            // While a peer outside is busy, time runs at half the host's
            // pace instead of jumping (the peer shares a busy host with
            // the target's programs): a timer fires once twice as much host
            // time has passed as it was due ahead (never later than it is due).
            if (int64_t hold = outsideHoldUntil.load() - hostMonotonicNs();
                hold > 0 && !timers.empty() && timers.begin()->first.first > nowNs) {
                int64_t ahead = timers.begin()->first.first - nowNs;
                int64_t before = hostMonotonicNs();
                pump(static_cast<int>((std::min(2 * ahead, hold) + 999999) / 1000000));
                nowNs = nowNs + std::min((hostMonotonicNs() - before) / 2, ahead);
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
            // A dark target waits for its supply: its programs are stopped,
            // and whatever still waits is nobody's deadlock.
            if (anyWaiting && !deadlocked && !dark && (!cfg.allowIdle || !outsideCanWake())) {
                deadlocked = true;
                std::string text = report();
                {
                    std::lock_guard<std::mutex> g(stateMutex);
                    deadlock = text;
                }
                log(text);
                failDeadlockedWaits();
                if (deadlockHandler) deadlockHandler(text);
                continue;
            }
            if (anyWaiting && !deadlocked) idleForInput = true;
            pump(-1);
        } else {
            // Sleeps until the next timer is due, to the host's nanosecond:
            // rounded up to a whole host millisecond, a timer would fire up
            // to --scale milliseconds of target time late (a 10 ms alarm at
            // --scale 10 every 11 or 12 ms, and now and then one at once),
            // or until something arrives.
            // While time stands for a woken task, until it waits again (or
            // the hold runs out).
            int64_t wait = -1;
            if (timeHolders > 0) {
                wait = std::max<int64_t>(kTimeHoldGuardNs - (hostNow() - heldSinceHost), 0);
            } else if (!timers.empty()) {
                int64_t dt = std::max<int64_t>(timers.begin()->first.first - nowNs, 0);
                double hostNs = std::ceil(static_cast<double>(dt) / pace);
                wait = hostNs >= 1e18 ? -1 : static_cast<int64_t>(hostNs);
            }
            // Back to the full pace when a peer's hold ends.
            if (pace != cfg.scale) {
                int64_t held = std::max<int64_t>(outsideHoldUntil.load() - hostMonotonicNs(), 0);
                wait = wait < 0 ? held : std::min(wait, held);
            }
            pumpRealTime(wait);
            updateRealTime();
        }
    }
    // What the programs wrote before the target stopped (a reset, a stop) is
    // theirs too.
    readAllChildOutput();
    {
        std::lock_guard<std::mutex> g(callMutex);
        takingCalls = false;
    }
    // The calls queued before: their callers wait for them.
    runCalls();
    loopThread = std::thread::id{};
    return exitCode;
}

}  // namespace sim

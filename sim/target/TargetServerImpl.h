// The simulated target's insides (internal to sim/target): the object table,
// time, the links to the programs and the services the per-kind call
// handlers share. The handlers (…Calls) answer the kernel calls; this class
// routes each call to its handler and owns everything they work on.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/KernelMailbox.h"
#include "platform/kernel/KernelProtocol.h"
#include "sim/target/Objects.h"
#include "sim/target/ResourceCalls.h"
#include "sim/target/TargetServer.h"

namespace sim {

class CallHandler;
class EventTrace;
class KernelCall;

constexpr size_t MaxName = 64;
constexpr size_t MaxPassword = 64;

struct Link {
    enum Type { Unknown, Process, TaskLink, Control, ChildOutput, ChildExit, Listen, ControlListen, Wake, Doorbell };
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();
    int fd = -1;
    Type type = Unknown;
    AddressSpace* as = nullptr;
    Task* task = nullptr;
    std::vector<uint8_t> in;
    std::vector<int> passed;  // descriptors received with the bytes in `in`, not taken yet
    std::string program;      // child output: prefix
    std::string partial;      // child output: unfinished line
    int pid = -1;
    // A task link's mailbox (KernelMailbox.h), once attached; the requests
    // taken from it so far.
    kproto::Mailbox* mailbox = nullptr;
    uint32_t requestsTaken = 0;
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
    bool exitWatched = false;  // its exit shows (a pidfd in the loop's set)
    int64_t endingUntil = 0;   // host time: its tasks have gone, its exit not yet seen; see drainingMs
    bool cut = false;          // stopped by a power cut (TargetServer::powerCut)
};

class TargetServer::Impl {
public:
    Impl(TargetServer* owner, TargetConfig c);
    ~Impl();

    TargetServer* self;
    // Released last, after the timers and devices that may point into them.
    std::vector<std::shared_ptr<void>> keptAlive;
    TargetConfig cfg;
    int epfd = -1;
    int wakefd = -1;
    int doorbellfd = -1;           // rung by a task that posts a request while the loop sleeps
    std::vector<Link*> mailLinks;  // the links with a mailbox, in the order they attached it
    // Virtual time: passes of the loop since the sockets were last looked at
    // (see pump).
    int passesSinceLook = 0;
    // The socket files this server bound; only these are removed when it ends
    // (a refused open must not take a running target's sockets away).
    bool boundSocket = false;
    bool boundControl = false;
    std::map<int, std::unique_ptr<Link>> links;
    std::map<uint32_t, std::unique_ptr<AddressSpace>> spaces;
    std::map<uint32_t, std::shared_ptr<Task>> taskTable;
    std::map<std::string, Registration> registry;
    // Guessed passwords per resource name, for any requester (ResourceCalls.h).
    std::map<std::string, GuessedName> guessed;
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
    std::atomic<int64_t> outsideHoldUntil{0};  // host time; see holdVirtualTime
    int64_t realStart = 0;
    // Real time: target seconds per host second now (see realPace).
    double pace = 1.0;
    // Real time: tasks woken by the target (see holdTimeFor) that have not
    // waited again yet, and the host time the first of them was woken.
    int timeHolders = 0;
    int64_t heldSinceHost = 0;
    // Real time, for moxsim status: the host time the loop began, the host
    // time target time stood for holders (the holds that ended), and the
    // longest hold.
    int64_t hostStarted = 0;
    int64_t heldTotalNs = 0;
    int64_t heldLongestNs = 0;
    // The task whose kernel call is being answered, if any; and whether a
    // device is posting an event (an interrupt, a finished transfer).
    Task* requester = nullptr;
    int devicePosts = 0;
    struct Timer {
        std::function<void()> fn;
    };
    std::map<std::pair<int64_t, uint64_t>, Timer> timers;
    std::map<uint64_t, int64_t> timerIndex;
    uint64_t nextTimer = 1;

    // control
    std::atomic<bool> stopping{false};
    std::atomic<int> exitCode{0};
    std::atomic<int> failedPrograms{0};
    // The supply is gone: the programs were stopped, the target only answers
    // its control commands (TargetServer::powerCut).
    bool dark = false;
    std::string darkWhy;
    std::thread thread;
    std::atomic<std::thread::id> loopThread{};
    std::mutex callMutex;
    // Guarded by callMutex: whether the loop takes calls from other threads.
    // Set while it runs; a call queued before it is cleared still runs once
    // the loop has ended, so no caller waits for ever or returns early.
    bool takingCalls = false;
    std::deque<std::function<void()>> calls;
    std::mutex stateMutex;  // guards the texts read from other threads
    std::string deadlock;
    std::string console;
    std::string output;
    bool deadlocked = false;
    std::function<void(const std::string&)> deadlockHandler;
    std::function<void(const std::string&)> resetHandler;
    std::vector<std::function<std::string(const EndedProgram&)>> programEndHandlers;
    std::function<void()> allExited;
    std::vector<std::function<TargetServer::CommandAnswer(const std::vector<std::string>&)>> commandHandlers;
    std::shared_ptr<EventTrace> trace;  // records the calls taken and their answers when set

    // ---------------------------------------------------------------- time
    int64_t now() const { return nowNs; }
    // Real time: the target's time follows the host's, but never past a
    // timer not yet fired, nor while a task a timer woke, a task just started
    // or one whose clock's alarm came while it was still at work on the one
    // before has not waited again.
    void updateRealTime();
    // The host's monotonic clock that real time follows (TargetConfig::hostClock).
    int64_t hostNow() const;
    // A task the target wakes runs to its next wait before time moves on, as
    // on the instrument it would run at once: woken by a timer (an alarm, the
    // end of a sleep, a device's paced transfer), by a device's event (an
    // interrupt, input from outside), by outside input, or by a task that
    // itself holds time; also a task just started or resumed. However long
    // the host takes: only a hold past kTimeHoldGuardNs of host time (a task
    // stuck, not late) lets time go on without it, and then not again until
    // it has waited.
    void holdTimeFor(Task* t);
    // Whether what wakes a task now is the target's doing (see holdTimeFor):
    // not an answer to a task's own call, nor a wake by a task that runs
    // while time runs.
    bool wakeHoldsTime(const Task* t) const;
    void releaseTimeFor(Task* t);
    // The last holder has gone: the hold's host time goes into the record.
    void endHold();
    // Time goes on from where it stands (the host time it stood still is not target time).
    void resumeRealTime();
    // The scale, or the host's pace while a peer outside holds time.
    double realPace() const;
    uint64_t schedule(int64_t at, std::function<void()> fn);
    void cancel(uint64_t id);
    // Fires the earliest timer.
    void fireNext();
    int runningTasks() const;
    // Host ms until the last draining address space gives up, or -1 when none.
    int drainingMs() const;
    // The program of `as` (started by the target) has lost its tasks or its
    // process link: virtual time waits for its exit (drainingMs).
    void programEnding(const AddressSpace* as);

    // ---------------------------------------------------------------- io
    void addFd(int fd, std::unique_ptr<Link> l);
    void dropFd(int fd);
    static void setNonBlocking(int fd);
    bool writeAll(int fd, const uint8_t* p, size_t n, int passFd = -1);
    // Answers on a link: through its mailbox when it has one (a frame on the
    // socket announced there when the body is too large or passes passFd).
    void sendFrame(Link* l, kproto::Writer& w, int passFd = -1);
    void attachMailbox(Link* l);
    // Tells a task sleeping on its mailbox that the link has gone.
    static void hangUp(Link* l);
    // Takes the requests waiting in the mailboxes; whether there were any.
    bool takeMail();
    std::vector<uint8_t> mailBody;  // the request being taken, copied out of its mailbox
    bool mailWaiting() const;
    // The task answered last through its mailbox, and the processor it
    // posted from: the one whose next request the loop waits for first.
    Link* lastAnswered = nullptr;
    int32_t lastAnsweredCpu() const;
    void handleEvents(const epoll_event* evs, int n);
    // Handles what has arrived, on the sockets and in the mailboxes; when
    // nothing has, waits up to timeoutMs (-1: no limit) for something to.
    // Whether anything was handled. lookedJustNow: nothing had arrived a
    // moment ago (a pump(0) that found nothing), so go straight to waiting.
    bool pump(int timeoutMs, bool lookedJustNow = false);
    // Real time: as pump, waiting up to waitNs of host time (-1: no limit)
    // to the nanosecond. What arrives during the wait is taken at the time
    // it came, after the timers that fell due before it.
    bool pumpRealTime(int64_t waitNs);
    // Waits up to waitNs (-1: no limit) for the sockets; epoll_wait's result.
    int waitEvents(epoll_event* evs, int max, int64_t waitNs);

    // ---------------------------------------------------------------- logging
    void log(const std::string& text);
    void appendConsole(const std::string& who, const std::string& text);
    void keepTail(std::string& text) const;

    // ---------------------------------------------------------------- replies and waits
    void replyTask(Task* t, Error e, const std::vector<uint8_t>& payload = {}, int passFd = -1) {
        replyTask(t, e, payload.data(), payload.size(), passFd);
    }
    void replyTask(Task* t, Error e, const uint8_t* payload, size_t size, int passFd = -1);
    // Ends a wait: answers its task, or completes its activity.
    void complete(const WaitPtr& w, Error status, std::vector<uint8_t> payload = {});
    // Fails every wait queued on an object that goes away.
    void failWaiters(WaitQueue& waiters, Error status);
    // The task waits in `what` until w completes; a timeout (>= 0) completes
    // it with `atTimeout`. A virtual-time deadlock completes it with TargetDeadlocked.
    void block(Task* t, const std::string& what, const WaitPtr& w, int64_t timeoutNs,
               Error atTimeout = OperationTimedOut);

    // The one way a task's call waits for something to become ready. `take`
    // hands over what is ready now (status and reply payload) and the call is
    // answered at once; otherwise a try (timeout 0) with `notReady` set fails
    // with it, and any other call queues w on `waiters` (if any) and blocks.
    template <class Take>
    void waitFor(Task* t, const WaitPtr& w, const std::string& what, int64_t timeoutNs, Error notReady,
                 WaitQueue* waiters, Take&& take) {
        Error status = Success;
        std::vector<uint8_t> payload;
        if (take(w, status, payload)) return replyTask(t, status, payload);
        if (timeoutNs == 0 && notReady != Success) return replyTask(t, notReady);
        if (waiters != nullptr) waiters->push(w);
        block(t, what, w, timeoutNs);
    }
    // The same for a receivable object (see receivable()).
    void waitForObject(Task* t, const Ref& obj, const WaitPtr& w, const std::string& what, int64_t timeoutNs,
                       Error notReady);
    // An activity's receive: completes w now when obj is ready, else queues it.
    void awaitObject(const Ref& obj, const WaitPtr& w);
    // The object behind a handle that a receive can wait on, or the call's error.
    Error receivable(AddressSpace* as, Object h, Ref& obj);
    // What an object that is ready hands to the wait w; false: not ready.
    bool takeReady(KObj& obj, const WaitPtr& w, Error& status, std::vector<uint8_t>& payload);
    static WaitQueue& waitersOf(KObj& obj);

    // The task's completed activity of highest priority, as its WaitForActivity reply.
    bool takeActivity(Task* t, std::vector<uint8_t>& body);
    void deliverActivities(Task* t);

    // The address space of the task a wait belongs to (its own or its activity's); 0 when none.
    static uint32_t asidOf(const WaitPtr& w);

    // ---------------------------------------------------------------- handles
    Object addHandle(AddressSpace* as, const Ref& obj);

    template <class T>
    std::shared_ptr<T> lookup(AddressSpace* as, Object h, kproto::Kind kind, Error& err) {
        if (h == PrimaryClock || h == HighResClock || h == AddressSpaceClock) {
            if (kind != kproto::KindClock && kind != kproto::KindNone) {
                err = IllegalObjectType;
                return nullptr;
            }
            return std::dynamic_pointer_cast<T>(std::static_pointer_cast<KObj>(baseClocks[h - 1]));
        }
        if (h == AddressSpacePool) {
            if (kind != kproto::KindMemoryRegion) {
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
        if (kind != kproto::KindNone && it->second->kind != kind) {
            err = IllegalObjectType;
            return nullptr;
        }
        auto p = std::dynamic_pointer_cast<T>(it->second);
        if (!p) err = IllegalObjectType;
        return p;
    }

    // The object of a handle, the base clocks included; null when none.
    Ref object(AddressSpace* as, Object h);
    void release(const Ref& obj);
    Error closeHandle(AddressSpace* as, Object h, kproto::Kind kind);
    static std::string kindName(kproto::Kind k);

    // ---------------------------------------------------------------- connections
    void closeEnd(const std::shared_ptr<EndObj>& e);
    void failMessage(Message& m, Error err);
    // Delivers a message to the end `to` (sent by its peer or by the target).
    void deliver(const std::shared_ptr<EndObj>& to, Message m);
    // The receiver r of end `at` takes message m; returns r's status and payload.
    Error handOver(EndObj& at, const WaitPtr& r, Message& m, std::vector<uint8_t>& payload);
    // A send on an end: a reply when an RPC is owed, else a message to the peer.
    void sendOnEnd(const std::shared_ptr<EndObj>& e, Message m, const WaitPtr& w);

    // ---------------------------------------------------------------- activities, clocks
    void closeActivity(const std::shared_ptr<ActivityObj>& a);
    void resetActivity(const std::shared_ptr<ActivityObj>& a);
    void disarm(ClockObj* c);
    // Schedules the clock's alarm at its next expiry.
    void armAlarm(const std::shared_ptr<ClockObj>& c);
    void alarmFired(const std::shared_ptr<ClockObj>& c);
    // The id of the task a wait is for (its own, or its activity's owner's); 0 for none.
    static uint32_t waitingTask(const Wait& w);

    // ---------------------------------------------------------------- tasks
    std::shared_ptr<Task> newTask(AddressSpace* as, const std::string& name, Value prio);
    void taskGone(Task* t);
    void eraseTask(Task* t);
    void destroySpace(AddressSpace* as);
    // What an ending address space leaves: the supervisor's look at the board
    // (programEndHandlers), and the binary semaphores its tasks took and did
    // not give back, given back.
    void programEnded(AddressSpace* as);
    void giveBackLocks(AddressSpace* as);
    bool spaceAlive(uint32_t asid) const;
    void giveBackLoans(AddressSpace* as);
    void runTask(Task* t);

    // ---------------------------------------------------------------- requests
    void onReadable(Link* l);
    void emitOutput(const std::string& program, const std::string& line);
    void linkClosed(Link* l);
    void refuse(Link* l, Error e, const std::string& why);
    void request(Link* l, const std::vector<uint8_t>& body);
    void hello(Link* l, uint32_t op, kproto::Reader& r);
    void processRequest(Link* l, uint32_t op, kproto::Reader& r);
    // Routes a task's kernel call to the handler of its object kind.
    void taskRequest(Task* t, uint32_t op, kproto::Reader& r);
    void control(Link* l, uint32_t op, kproto::Reader& r);
    void childExited(Link* l);
    // Reads what a program wrote to its output: false once it is at its end
    // (the link dropped) or nothing more is there now.
    bool readChildOutput(Link* l);
    // Everything every program has written so far.
    void readAllChildOutput();
    void runCalls();
    void checkTime();
    void failDeadlockedWaits();
    // Every task waiting, nothing due: whether outside input could still wake one.
    bool outsideCanWake() const;
    // Set when the loop found that (interactive), cleared when a task runs again.
    bool idleForInput = false;
    bool waitingForInput() const;
    std::string report();
    std::string status();
    // Real time: how far a late host has held target time back, for status
    // (empty while it never has).
    std::string realTimeLag();
    int loop();

private:
    struct Route {
        uint32_t first, last;
        CallHandler* handler;
    };
    std::vector<std::unique_ptr<CallHandler>> handlers_;
    std::vector<Route> routes_;
};

}  // namespace sim

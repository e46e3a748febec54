// Kernel objects as the target holds them (internal to sim/target).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/KernelProtocol.h"
#include "sim/target/Device.h"
#include "sim/target/WaitQueue.h"

namespace sim {

struct Task;
struct ActivityObj;
struct AddressSpace;
struct Link;

struct KObj {
    explicit KObj(kproto::Kind k) : kind(k) {}
    virtual ~KObj() = default;
    kproto::Kind kind;
    int holders = 0;  // handles and registrations
};
using Ref = std::shared_ptr<KObj>;

// One blocked receive, send or wait: a task's synchronous call or an
// activity's asynchronous operation.
struct Wait {
    Task* task = nullptr;
    std::weak_ptr<ActivityObj> activity;  // weak: the activity holds its current wait
    std::vector<kproto::Capacity> caps;
    bool active = true;
    bool activities = false;      // the task waits for its own completed activities
    bool onTargetDevice = false;  // a request that a device of the target answers when it is ready
    uint64_t timer = 0;
};

struct Task : KObj {
    Task() : KObj(kproto::KindTask) {}
    enum State { Running, Blocked, Halted, Exited };
    uint32_t id = 0;
    std::string name;
    Value priority = 128;
    Value weight = 1;
    Address ident = 0;
    AddressSpace* as = nullptr;
    Link* link = nullptr;  // its socket, once attached
    Object handle = 0;     // its own handle in its address space
    State state = Halted;
    bool attachPending = false;        // its thread waits in AttachTask
    bool haltRequested = false;        // halt at the next call
    std::vector<uint8_t> heldRequest;  // the call it made when halted by another task
    std::string waitingIn;
    WaitPtr wait;
    std::deque<std::shared_ptr<ActivityObj>> done;  // completed activities not yet taken
    bool holdsTime = false;                         // real time: woken by the target, not waiting again yet
    bool holdRanOut = false;                        // real time: time went on without it; no hold until it waits
};

struct ActivityObj : KObj {
    ActivityObj() : KObj(kproto::KindActivity) {}
    Task* owner = nullptr;
    Object handle = 0;  // in the owner's address space
    Value priority = 0;
    Address id = 0;
    WaitPtr current;
    bool completed = false;
    Error status = Success;
    std::vector<uint8_t> payload;
    uint64_t seq = 0;
    bool closed = false;
    std::function<void()> cancel;  // undoes the outstanding operation
};

struct SemaphoreObj : KObj {
    SemaphoreObj() : KObj(kproto::KindSemaphore) {}
    int64_t count = 0;
    bool binary = false;
    // A binary semaphore: the address space whose task took its count and
    // has not given it back (0: none), so that a program that ends holding a
    // lock does not keep it from every other program.
    uint32_t holderAsid = 0;
    bool closed = false;
    WaitQueue waiters;
};

// A message travelling on a connection.
struct Message {
    std::vector<kproto::Segment> segs;
    bool rpc = false;
    std::vector<kproto::Capacity> replyCaps;
    WaitPtr sender;  // null for messages of the target itself
    std::function<void(Error, const std::vector<kproto::Segment>&)> kernelReply;
};

// An RPC received by an end whose owner owes the reply.
struct OwedReply {
    WaitPtr sender;
    std::vector<kproto::Capacity> caps;
    std::function<void(Error, const std::vector<kproto::Segment>&)> kernelReply;
};

struct EndObj : KObj {
    EndObj() : KObj(kproto::KindConnection) {}
    std::weak_ptr<EndObj> peer;
    bool closed = false;
    std::deque<Message> incoming;
    WaitQueue receivers;
    std::deque<OwedReply> owed;
    std::function<void()> onClose;  // user-mode device service ends
    // An end handed over by the resource manager: the registration it came from, and the address
    // space holding it now. The holder's give-back keeps the registration the original owner's; a
    // holder that ends without giving it back has it given back by the kernel.
    struct Loan {
        std::string name;
        std::string password;
        uint32_t ownerAsid = 0;
        uint32_t holderAsid = 0;
    };
    std::optional<Loan> loan;
};

struct ClockObj : KObj {
    ClockObj() : KObj(kproto::KindClock) {}
    int base = 0;  // 0 primary, 1 high resolution, 2 address space
    bool isBase = false;
    Value attributes = 0;
    bool armed = false;
    bool periodic = false;
    int64_t next = 0;
    int64_t interval = 0;
    uint32_t pending = 0;
    uint64_t timer = 0;
    uint32_t receiver = 0;  // the task that took its last alarm (id)
    WaitQueue receivers;
};

struct DeviceObj : KObj {
    DeviceObj() : KObj(kproto::KindIODevice) {}
    std::string name;
    std::shared_ptr<Device> device;
    bool ofTarget = false;  // the target's own (the board's), not a program's user-mode device
    bool removed = false;   // taken away by the target: a receive finds ObjectIsClosed once its events are taken
    std::deque<DeviceEvent> events;
    WaitQueue receivers;
};

struct RegionObj : KObj {
    RegionObj() : KObj(kproto::KindMemoryRegion) {}
    enum Type { Shared, Window, Virtual, Pool } type = Shared;
    std::string name;
    std::string registeredAs;  // the first name a program registered it under
    size_t size = 0;
    Address first = 0;
    int fd = -1;
    uint8_t* ptr = nullptr;
    std::shared_ptr<MemoryWindow> window;
    std::shared_ptr<RegionObj> mapped;  // virtual regions: the physical region mapped
    uint32_t ownerAsid = 0;
    ~RegionObj() override;
    // Backs the region with fresh shared memory at the next physical address.
    bool makeShared(const std::string& regionName, size_t bytes, Address& nextPhys);
};

struct QueueObj : KObj {
    QueueObj() : KObj(kproto::KindMessageQueue) {}
    Value capacity = 0;
    Value size = 0;
    std::deque<std::vector<uint8_t>> messages;
    WaitQueue receivers;
    WaitPtr notify;
};

struct AddressSpace {
    uint32_t asid = 0;
    std::string name;
    int pid = -1;
    std::string token;
    std::map<Object, Ref> handles;
    Object next = 16;
    Link* link = nullptr;  // the process connection
    bool connected = false;
    bool dead = false;
    bool cut = false;           // stopped by a power cut: its calls are taken by nobody
    Task* initial = nullptr;    // placeholder for a spawned program's first task
    int64_t drainingUntil = 0;  // host time: lost its last task, its process is probably ending
    std::vector<std::string> registrations;
};

// What a kind of object is called in reports and traces.
const char* kindName(kproto::Kind k);

}  // namespace sim

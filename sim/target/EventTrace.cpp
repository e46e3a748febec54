/*
 * Records the kernel calls of tasks as text that can be compared between runs. taken adds an event
 * with the call's name and arguments and notes it as open under the task's id; answered finds it
 * there, fills in the result and time and, on success, names the objects that certain creating
 * calls return. Later events show those names in place of handle numbers. The events, the open
 * calls and the names are shared state under mutex_: objectOf and name do not lock it themselves
 * and are called here with it held. format and text turn the events into lines.
 */
#include "sim/target/EventTrace.h"

#include <sstream>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelProtocol.h"
#include "sim/target/Objects.h"

namespace sim {

using namespace kproto;

namespace {

// Reads the whole list, which leaves the reader at the operand that follows. An immediate buffer
// and one of 256 bytes give " caps imm 256".
void capacities(std::ostream& os, Reader& r) {
    os << " caps";
    for (const Capacity& c : readCapacities(r))
        os << ' ' << (c.immediate ? std::string("imm") : std::to_string(c.length));
}

// Takes the segments, the rpc flag and the capacities in wire order and reduces the payload to its
// size. A 12-byte segment sent as rpc without reply buffers gives " segs 12 rpc caps".
void message(std::ostream& os, Reader& r) {
    os << " segs";
    for (const Segment& s : readSegments(r))
        os << ' ' << (s.immediate ? std::string("imm") : std::to_string(s.data.size()));
    os << (r.u32() != 0 ? " rpc" : "");
    capacities(os, r);
}

// The call's arguments that mean the same in every run: names, sizes,
// priorities, timeouts, register numbers and values, the objects its handles
// stand for; never a handle's number, an address or a password.
template <class Describe>
std::string argumentsOf(uint32_t op, Reader& r, Describe&& describe) {
    // Operands must be read in wire order, including those not shown. No output chain below holds
    // more than one read, since before C++17 the operands of a << chain could be evaluated in any
    // order; keep it so when adding a call.
    std::ostringstream os;
    auto obj = [&] { os << '[' << describe(r.u32()) << ']'; };
    switch (op) {
        case OpCreateTask:
            os << r.str(MaxFrame);
            os << " prio " << r.u32();
            break;
        case OpRunTask:
        case OpHaltTask:
        case OpCloseTask:
        case OpSetTaskId:
        case OpGetTaskId:
        case OpGetPriority:
        case OpGetTaskName:
            obj();
            break;
        case OpSetPriority:
            obj();
            os << " prio " << r.u32();
            os << " weight " << r.u32();
            break;
        case OpSleep:
            os << r.i64() << " ns";
            break;
        case OpCreateSemaphore:
            os << r.u32();
            os << (r.u32() != 0 ? " binary" : "");
            break;
        case OpWaitSemaphore:
            obj();
            os << " timeout " << r.i64();
            break;
        case OpTryClearSemaphore:
        case OpReleaseSemaphore:
        case OpGetSemaphoreValue:
            obj();
            break;
        case OpCloseObject:
            obj();
            break;
        case OpSend:
            obj();
            message(os, r);
            break;
        case OpReceive:
            obj();
            os << " timeout " << r.i64();
            capacities(os, r);
            break;
        case OpCreateActivity:
            obj();
            os << " prio " << r.u32();
            break;
        case OpResetActivity:
        case OpCheckActivity:
            obj();
            break;
        case OpSetActivityPriority:
            obj();
            os << " prio " << r.u32();
            break;
        case OpAsyncReceive:
            obj();
            obj();
            capacities(os, r);
            break;
        case OpAsyncSend:
            obj();
            obj();
            message(os, r);
            break;
        case OpWaitActivity:
            os << "timeout " << r.i64();
            break;
        case OpCreateMessageQueue:
            os << r.u32();
            os << " x " << r.u32();
            break;
        case OpQueueInfo:
        case OpQueueNotify:
            obj();
            break;
        case OpQueueSend:
            obj();
            os << ' ' << r.blob().size() << " bytes";
            break;
        case OpQueueReceive:
            obj();
            os << (r.u32() != 0 ? " wait" : " try");
            break;
        case OpCreateVirtualClock:
            obj();
            os << " attributes " << r.u32();
            break;
        case OpGetClockTime:
        case OpClearOverruns:
            obj();
            break;
        case OpSetClockTime:
        case OpAdjustClockTime:
            obj();
            os << ' ' << r.i64();
            break;
        case OpSetClockAlarm: {
            obj();
            // Expiry and interval are on the wire even when their flags are 0, so both are read
            // before anything is printed. A periodic alarm on a built-in clock gives "[clock]
            // periodic at 5000 every 1000".
            bool periodic = r.u32() != 0;
            bool hasExpiry = r.u32() != 0;
            int64_t expiry = r.i64();
            bool hasInterval = r.u32() != 0;
            int64_t interval = r.i64();
            os << (periodic ? " periodic" : "");
            if (hasExpiry) os << " at " << expiry;
            if (hasInterval) os << " every " << interval;
            break;
        }
        case OpReadRegister:
            obj();
            os << " reg " << r.u32();
            break;
        case OpWriteRegister:
            obj();
            os << " reg " << r.u32();
            os << " = " << r.u32();
            break;
        case OpReadExtendedRegister:
            obj();
            os << " reg " << r.u32();
            os << " index " << r.u32();
            break;
        case OpReadStatus:
            obj();
            os << " reg " << r.u32();
            os << " length " << r.u32();
            break;
        case OpWriteStatus:
            obj();
            os << " reg " << r.u32();
            os << " length " << r.blob().size();
            break;
        case OpSubBlock: {
            obj();
            bool write = r.u32() != 0;
            uint64_t at = r.u64();
            r.u32();  // region
            r.u64();  // address in it
            // Gives for example "[IODevice disk] write 512 at 1024", where 1024 is the position on
            // the device and not an address in the region.
            os << (write ? " write " : " read ") << r.u32() << " at " << at;
            break;
        }
        case OpWriteBuffers: {
            obj();
            uint32_t n = r.u32();
            os << " buffers";
            // The limit of 64 is the one DeviceCalls::readRequest uses, so the trace does not list
            // buffers that the request leaves out.
            for (uint32_t i = 0; i < n && i < 64 && !r.bad(); ++i) {
                if (r.u32() == 0) {
                    os << ' ' << r.blob().size();
                    continue;
                }
                // A buffer in a region is shown by its length alone; the region handle and the
                // address are read to get past them.
                r.u32();
                r.u64();
                os << ' ' << r.u32();
            }
            break;
        }
        case OpCreateUserIODevice:
            os << r.str(MaxFrame);
            break;
        case OpRegionAddresses:
        case OpRegionDescription:
        case OpRegionPageSize:
        case OpMapRegion:
        case OpUnmapRegion:
        case OpPutPage:
            obj();
            break;
        case OpAllocateVirtual:
            obj();
            os << ' ' << r.u64() << " bytes";
            break;
        case OpDeallocateVirtual:
            // The first operand is read only to reach the second, which is the one shown.
            r.u32();
            obj();
            break;
        case OpCopyAttributes:
            obj();
            obj();
            break;
        case OpCopyToRegion:
            obj();
            os << " at " << r.u64();
            os << ' ' << r.blob().size() << " bytes";
            break;
        case OpCopyFromRegion:
            obj();
            os << " at " << r.u64();
            os << ' ' << r.u32() << " bytes";
            break;
        case OpWindowWrite:
            obj();
            os << " at " << r.u64();
            os << " = " << r.u32();
            break;
        case OpWindowRead:
            obj();
            os << " at " << r.u64();
            break;
        case OpRegisterResource:
            obj();
            os << ' ' << r.str(MaxFrame);  // the password that follows is left out
            break;
        case OpRequestResource:
        case OpUnregisterResource:
            os << r.str(MaxFrame);
            break;
        default:
            // Console text and a reset's reason carry what the program put in
            // them (host times, numbers of its own): only the call counts.
            break;
    }
    // A call without a case of its own, such as CreateConnection, gives an empty string, and
    // format then leaves the arguments out.
    return os.str();
}

}  // namespace

// Each name in the list stands for both the constant and the text, so Sleep yields a case for
// OpSleep that returns "Sleep". A call that is not listed is still traced, but by its number: an
// unlisted 999 gives "op999".
std::string EventTrace::callName(uint32_t op) {
    switch (op) {
#define MOX_TRACE_OP(name) \
    case Op##name:         \
        return #name;
        MOX_TRACE_OP(CreateTask)
        MOX_TRACE_OP(RunTask)
        MOX_TRACE_OP(HaltTask)
        MOX_TRACE_OP(CloseTask)
        MOX_TRACE_OP(SetTaskId)
        MOX_TRACE_OP(GetTaskId)
        MOX_TRACE_OP(GetPriority)
        MOX_TRACE_OP(SetPriority)
        MOX_TRACE_OP(GetTaskName)
        MOX_TRACE_OP(ExitTask)
        MOX_TRACE_OP(Sleep)
        MOX_TRACE_OP(CreateSemaphore)
        MOX_TRACE_OP(WaitSemaphore)
        MOX_TRACE_OP(TryClearSemaphore)
        MOX_TRACE_OP(ReleaseSemaphore)
        MOX_TRACE_OP(GetSemaphoreValue)
        MOX_TRACE_OP(CloseObject)
        MOX_TRACE_OP(CreateConnection)
        MOX_TRACE_OP(Send)
        MOX_TRACE_OP(Receive)
        MOX_TRACE_OP(CreateActivity)
        MOX_TRACE_OP(ResetActivity)
        MOX_TRACE_OP(SetActivityPriority)
        MOX_TRACE_OP(AsyncReceive)
        MOX_TRACE_OP(AsyncSend)
        MOX_TRACE_OP(WaitActivity)
        MOX_TRACE_OP(CheckActivity)
        MOX_TRACE_OP(CreateMessageQueue)
        MOX_TRACE_OP(QueueInfo)
        MOX_TRACE_OP(QueueSend)
        MOX_TRACE_OP(QueueReceive)
        MOX_TRACE_OP(QueueNotify)
        MOX_TRACE_OP(CreateVirtualClock)
        MOX_TRACE_OP(GetClockTime)
        MOX_TRACE_OP(SetClockTime)
        MOX_TRACE_OP(AdjustClockTime)
        MOX_TRACE_OP(SetClockAlarm)
        MOX_TRACE_OP(ClearOverruns)
        MOX_TRACE_OP(ReadRegister)
        MOX_TRACE_OP(WriteRegister)
        MOX_TRACE_OP(ReadExtendedRegister)
        MOX_TRACE_OP(ReadStatus)
        MOX_TRACE_OP(WriteStatus)
        MOX_TRACE_OP(SubBlock)
        MOX_TRACE_OP(WriteBuffers)
        MOX_TRACE_OP(CreateUserIODevice)
        MOX_TRACE_OP(RegionAddresses)
        MOX_TRACE_OP(RegionDescription)
        MOX_TRACE_OP(RegionPageSize)
        MOX_TRACE_OP(AllocateVirtual)
        MOX_TRACE_OP(DeallocateVirtual)
        MOX_TRACE_OP(CopyAttributes)
        MOX_TRACE_OP(MapRegion)
        MOX_TRACE_OP(UnmapRegion)
        MOX_TRACE_OP(CopyToRegion)
        MOX_TRACE_OP(CopyFromRegion)
        MOX_TRACE_OP(GetPage)
        MOX_TRACE_OP(PutPage)
        MOX_TRACE_OP(WindowWrite)
        MOX_TRACE_OP(WindowRead)
        MOX_TRACE_OP(RegisterResource)
        MOX_TRACE_OP(RequestResource)
        MOX_TRACE_OP(UnregisterResource)
        MOX_TRACE_OP(ConsoleWrite)
        MOX_TRACE_OP(ResetTarget)
#undef MOX_TRACE_OP
        default:
            return "op" + std::to_string(op);
    }
}

// Gives "app/main" for a task main in the address space app, and "?/main" for a task without an
// address space.
std::string EventTrace::label(const Task& task) {
    return (task.as != nullptr ? task.as->name : std::string("?")) + "/" + task.name;
}

// Describes a handle by the most telling name that is the same in every run. The fixed handles are
// matched before the task's handle table is consulted, then come names the object carries itself,
// then the name given at its creation, and last its bare kind. A handle that is not in the table,
// or has no object there, gives "?".
std::string EventTrace::objectOf(const Task& t, uint32_t h) const {
    if (h == PrimaryClock || h == HighResClock || h == AddressSpaceClock) return "clock";  // fixed numbers
    if (h == AddressSpacePool) return "pool";
    if (t.as == nullptr) return "?";
    auto it = t.as->handles.find(h);
    if (it == t.as->handles.end() || !it->second) return "?";
    const KObj& o = *it->second;
    switch (o.kind) {
        case KindTask:
            return "task " + static_cast<const Task&>(o).name;
        case KindIODevice:
            return "IODevice " + static_cast<const DeviceObj&>(o).name;
        case KindMemoryRegion: {
            const auto& r = static_cast<const RegionObj&>(o);
            // An unnamed region goes on to the lookup below and, without an entry there, is shown
            // by its kind.
            if (!r.name.empty()) return "region " + r.name;
            break;
        }
        default:
            break;
    }
    // names_ is keyed by the object's address, which a new object can get once the old one is
    // freed. The expired check keeps such an object from being shown under the old one's name.
    auto n = names_.find(&o);
    if (n != names_.end() && !n->second.obj.expired()) return n->second.name;
    return kindName(o.kind);
}

// Names new objects after their creator and a count kept per creator and kind. The handles passed
// together share one number, so the ends of the second connection made by app/main are numbered 2a
// and 2b, while its second semaphore is just 2. The count does not depend on addresses or handle
// values, which keeps the names equal between runs.
void EventTrace::name(const Task& creator, Kind kind, const std::vector<uint32_t>& handles) {
    if (creator.as == nullptr) return;
    const std::string who = label(creator);
    // A missing counter starts at 0 and is raised before use, so numbering begins at 1.
    const std::string number = std::to_string(++created_[who + "|" + kindName(kind)]);
    char end = handles.size() > 1 ? 'a' : 0;  // the two ends of a connection
    for (uint32_t h : handles) {
        auto it = creator.as->handles.find(h);
        if (it != creator.as->handles.end() && it->second) {
            // Assigning replaces an entry left by an earlier object at the same address.
            names_[it->second.get()] = Named{it->second, std::string(kindName(kind)) + " " + number +
                                                             (end ? std::string(1, end) : "") + " of " + who};
        }
        if (end) ++end;
    }
}

// Adds the event for a call that a task has made. The request is taken by value, so reading it
// here does not move the caller's own reader.
void EventTrace::taken(int64_t now, const Task& task, uint32_t op, Reader request) {
    std::lock_guard<std::mutex> g(mutex_);
    if (events_.size() >= limit_) {
        ++dropped_;
        // The task may still have an older call noted as open. Without this erase the answer to
        // the dropped call would be written into that older event.
        open_.erase(task.id);
        return;
    }
    TraceEvent e;
    e.atNs = now;
    e.task = label(task);
    e.taskId = task.id;
    e.call = callName(op);
    // Handles are described now and stored as text, so the event keeps the object's name even if
    // the handle is closed by the time of the answer.
    e.args = argumentsOf(op, request, [&](uint32_t h) { return objectOf(task, h); });
    // The size before push_back is the index the new event gets. An index stays valid when the
    // vector grows, where a pointer to the event would not.
    open_[task.id] = Open{events_.size(), op};
    events_.push_back(std::move(e));
}

// Completes the event that taken left open for this task. A task has at most one open call, so its
// id is enough to find it; an answer without an open entry, as after a dropped call or a clear, is
// ignored.
void EventTrace::answered(int64_t now, const Task& task, int32_t error, const std::vector<uint8_t>& reply) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = open_.find(task.id);
    if (it == open_.end()) return;
    // Copied first, because the erase destroys the entry.
    Open open = it->second;
    open_.erase(it);
    TraceEvent& e = events_[open.index];
    e.answered = true;
    e.result = error;
    e.answeredNs = now;
    // After an error the reply is not read, so no object is named and no number is used up.
    if (error != 0) return;
    // A new object is named by who made it and how many of its kind that
    // task made before; the activity a wait ends with by that name.
    Reader r(reply.data(), reply.size());
    switch (open.op) {
        case OpCreateSemaphore:
        case OpCreateActivity:
        case OpCreateMessageQueue:
        case OpCreateVirtualClock: {
            uint32_t h = r.u32();
            if (r.bad()) return;
            if (task.as == nullptr) return;
            auto it = task.as->handles.find(h);
            if (it == task.as->handles.end() || !it->second) return;
            // The kind comes from the object itself, since four calls share this case. Naming must
            // come before objectOf, which would otherwise find just the kind.
            name(task, it->second->kind, {h});
            e.reply = objectOf(task, h);
            return;
        }
        case OpCreateConnection: {
            // The first handle gets the letter a and the second b, in the order in which
            // ConnectionCalls::create writes them.
            uint32_t a = r.u32(), b = r.u32();
            if (r.bad()) return;
            name(task, KindConnection, {a, b});
            e.reply = objectOf(task, a) + ", " + objectOf(task, b);
            return;
        }
        case OpWaitActivity: {
            uint32_t act = r.u32();
            r.u64();  // the id given at its creation: an address
            int32_t status = r.i32();
            // One check after the three reads covers them all; a short reply leaves the event
            // answered but without reply text.
            if (r.bad()) return;
            e.reply = objectOf(task, act) + " status " + std::to_string(status);
            return;
        }
        default:
            return;
    }
}

// Returns a copy, so the caller can go through the events without the lock while tasks add more.
std::vector<TraceEvent> EventTrace::events() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
}

size_t EventTrace::size() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_.size();
}

size_t EventTrace::dropped() const {
    std::lock_guard<std::mutex> g(mutex_);
    return dropped_;
}

// The open calls must go with the events, because they hold indexes into them; a call in progress
// is then not recorded when it is answered. Names and creation counts stay, so objects made
// earlier are still recognised and numbering continues where it was.
void EventTrace::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    events_.clear();
    open_.clear();
    dropped_ = 0;
}

// A sleep of 500 ns taken at 1000 and answered at 1500 gives "1000 app/main Sleep 500 ns -> 0 at
// 1500". Reply text, when there is any, follows after a colon.
std::string EventTrace::format(const TraceEvent& e, bool withTask) {
    std::ostringstream os;
    os << e.atNs << ' ';
    if (withTask) os << e.task << ' ';
    os << e.call;
    if (!e.args.empty()) os << ' ' << e.args;
    if (e.answered)
        os << " -> " << e.result << " at " << e.answeredNs;
    else
        os << " -> (unanswered)";
    if (!e.reply.empty()) os << ": " << e.reply;
    return os.str();
}

std::string EventTrace::text() const {
    std::string out;
    // events() takes the lock just for its copy, so the formatting runs without holding up the
    // tasks being traced.
    for (const TraceEvent& e : events()) out += format(e) + "\n";
    return out;
}

}  // namespace sim

/*
 * Wraps kernel calls so that their results land in an object's error field. Guarded calls pass
 * through checkError, which does not return on failure, so the code after one can rely on its
 * success; block transfers and priority changes hand their error back instead. Static resource
 * calls have no object of their own and are guarded on a shared record. Tasks and wait activities
 * give the kernel their own address as an id, and entry and dispatchNext turn that id back into
 * the object to call.
 */
#include "usb_monitor/Ghs.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/kernel/Settings.h"

namespace {

std::atomic<uint32_t> g_serial{0};

std::string resourcePassword() {
    return settings::get("rm_password");
}

}  // namespace

// The atomic add returns the number before the increment, so tasks calling at once get different
// serials.
uint32_t ghsNextSerial() {
    return g_serial.fetch_add(1);
}

Time ghsTimeFromMilliseconds(uint32_t ms) {
    Time t{};
    t.Seconds = ms / 1000;
    // Working in 20 bits keeps the product within 32 bits: at most 999 x 1048576 = 1047527424. For
    // 1500 ms, Seconds is 1 and 500 gives 524288, which shifted by 12 is 2^31, half a second.
    t.Fraction = (((ms % 1000) * 0x100000u) / 1000) << 12;
    return t;
}

void ghsPrint(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

GhsError::GhsError(Error e) : error(e), serial(ghsNextSerial()) {}

// ---- GhsObject ------------------------------------------------------------------------

GhsObject::GhsObject() : serial_(ghsNextSerial()) {}

GhsObject& GhsObject::checkError(Error error, const char* call) {
    (void)call;
    error_ = error;
    if (error == Success) return *this;
    // The task's name is taken as on the target, for a debugger to see.
    char name[128] = {};
    if (GetTaskName(CurrentTask(), name, sizeof name - 1) != Success) name[0] = '\0';
    name[sizeof name - 1] = '\0';
    // Nothing of this task runs on: it stays halted (a target that no longer
    // serves it ends the task instead).
    while (HaltTask(CurrentTask()) == Success) {
    }
    Exit(1);
}

// Bypasses checkError, so a failed result is only recorded and the task runs on.
GhsObject& GhsObject::operator=(const GhsError& result) {
    error_ = result.error;
    serial_ = result.serial;
    return *this;
}

Object GhsObject::requestResource(const char* name) {
    Object object = NullObject;
    ghsResourceRecord().checkError(RequestResource(&object, name, resourcePassword().c_str()), "RequestResource");
    return object;
}

void GhsObject::registerResource(Object object, const char* name) {
    ghsResourceRecord().checkError(RegisterResource(object, name, resourcePassword().c_str()), "RegisterResource");
}

void GhsObject::asyncReceive(GhsActivity& activity) {
    checkError(AsynchronousReceive(activity.object(), object(), nullptr), "AsynchronousReceive");
}

GhsRecord& ghsResourceRecord() {
    static GhsRecord record;
    return record;
}

GhsRecord& ghsMemoryRecord() {
    static GhsRecord record;
    return record;
}

// ---- Tasks ------------------------------------------------------------------------------

GhsTask::GhsTask(const char* name, Value priority) {
    Task task = NullObject;
    checkError(CreateANSICTask(name, &GhsTask::entry, priority, StackBytes, &task), "CreateANSICTask");
    handle_ = task;
    // Must be set before start, because entry finds the object through it. The object has to
    // outlive its kernel task.
    checkError(SetTaskIdentification(task, reinterpret_cast<Address>(this)), "SetTaskIdentification");
}

void GhsTask::start() {
    checkError(RunTask(handle_), "RunTask");
}

void GhsTask::entry() {
    Address id = 0;
    GetTaskIdentification(CurrentTask(), &id);
    reinterpret_cast<GhsTask*>(id)->run();
}

Error GhsCurrentTask::setPriority(Task task, Value priority) {
    Value old = 0, weight = 0;
    Error e = GetPriorityAndWeight(task, &old, &weight);
    // The weight is read first because the set call writes both values; if the read fails, nothing
    // is changed.
    if (e != Success) return e;
    return SetPriorityAndWeight(task, priority, weight, false);
}

// ---- Activities ---------------------------------------------------------------------------

GhsActivity::~GhsActivity() {
    reset();
}

void GhsActivity::reset() {
    // A plain GhsActivity has no kernel activity until a derived class creates one, so a null
    // handle is skipped.
    if (handle_ != NullObject) ResetActivity(handle_);
}

GhsWaitActivity::GhsWaitActivity(GhsTask& task) : GhsActivity(task) {
    Activity activity = NullObject;
    // The object's address becomes the activity's id, so the object must stay in place while
    // completions can arrive.
    checkError(CreateActivity(task.object(), DefaultPriority, false, reinterpret_cast<Address>(this), &activity),
               "CreateActivity");
    handle_ = activity;
}

void GhsWaitActivity::setPriority(Value priority) {
    checkError(SetActivityPriority(handle_, priority), "SetActivityPriority");
}

void GhsWaitActivity::dispatchNext() {
    Activity activity = NullObject;
    Address id = 0;
    Error status = Success;
    // A failed wait or a zero id returns without dispatching. The activity's own status is not
    // tested here but passed on, so onComplete must handle failures.
    if (WaitForActivity(&activity, &id, &status) != Success || id == 0) return;
    reinterpret_cast<GhsWaitActivity*>(id)->onComplete(status);
}

// ---- Memory regions -------------------------------------------------------------------------

void GhsMemoryRegion::describe(MemoryRegion handle) {
    handle_ = handle;
    // The last address is inclusive: a region from 0x1000 to 0x1FFF has a length of 4096.
    checkError(GetMemoryRegionAddresses(handle, &first_, &last_), "GetMemoryRegionAddresses");
    checkError(GetMemoryRegionDescription(handle, &description_[0], &description_[1]), "GetMemoryRegionDescription");
}

void GhsMemoryRegion::copyIn(Address offset, const void* source, Value length) {
    checkError(CopyToMemoryRegion(handle_, offset, source, length), "CopyToMemoryRegion");
}

void GhsMemoryRegion::copyOut(Address offset, void* destination, Value length) {
    checkError(CopyFromMemoryRegion(handle_, offset, destination, length), "CopyFromMemoryRegion");
}

GhsPhysicalRegion::GhsPhysicalRegion(MemoryRegion handle) {
    if (handle == NullObject)
        ghsMemoryRecord().checkError(GetPageFromAddressSpaceFreeList(&handle), "GetPageFromAddressSpaceFreeList");
    describe(handle);
}

// The physical region is described before the body runs, since its length sizes the virtual range.
// The final describe replaces nothing in physical_; it gives this object the mapped addresses that
// data() uses.
GhsVirtualRegion::GhsVirtualRegion(const char* name) : physical_(requestResource(name)) {
    MemoryRegion virt = NullObject;
    ghsMemoryRecord().checkError(AllocateAlignedMemoryRegion(AddressSpacePool, physical_.length(), 4096, &virt),
                                 "AllocateAlignedMemoryRegion");
    handle_ = virt;
    checkError(MapMemoryRegion(virt, physical_.object()), "MapMemoryRegion");
    describe(virt);
}

GhsVirtualRegion::~GhsVirtualRegion() {
    if (handle_ == NullObject) return;
    // The mapping is removed before the address range goes back to the pool, where it may be
    // handed out again.
    UnmapMemoryRegion(handle_);
    DeallocateMemoryRegion(AddressSpacePool, handle_);
}

// ---- Clocks ------------------------------------------------------------------------------------

GhsClock::GhsClock(Clock base, Value flags) {
    Clock clock = NullObject;
    checkError(CreateVirtualClock(base, flags, &clock), "CreateVirtualClock");
    handle_ = clock;
}

void GhsAlarm::setMilliseconds(uint32_t ms) {
    const Time at = ghsTimeFromMilliseconds(ms);
    checkError(SetClockAlarm(handle_, false, &at, nullptr), "SetClockAlarm");
}

// ---- IODevices, connections, semaphores -----------------------------------------------------------

void GhsIODevice::readStatus(Value kind, void* buffer, Value length) {
    checkError(ReadIODeviceStatus(handle_, kind, buffer, length), "ReadIODeviceStatus");
}

Error GhsIODevice::readBlock(GhsVirtualRegion& region, Address offset, Value length) {
    // The offset is added to the mapped start: with first() at 0x10000, offset 512 transfers at
    // 0x10200. The caller must keep offset + length within the region.
    return ReadSubBlockFromIODevice(handle_, 0, region.object(), region.first() + offset, length);
}

Error GhsIODevice::writeBlock(GhsVirtualRegion& region, Address offset, Value length) {
    return WriteSubBlockToIODevice(handle_, 0, region.object(), region.first() + offset, length);
}

void GhsConnectionEnd::asyncSend(GhsActivity& activity, Buffer* buffers) {
    checkError(AsynchronousSend(activity.object(), handle_, buffers), "AsynchronousSend");
}

GhsConnectionPair::GhsConnectionPair() {
    Connection a = NullObject, b = NullObject;
    checkError(CreateConnection(&a, &b), "CreateConnection");
    // Both ends are stored only after the guarded call succeeds, so neither is ever set from a
    // failed creation.
    first.setObject(a);
    second.setObject(b);
}

void GhsSemaphore::release() {
    checkError(ReleaseSemaphore(handle_), "ReleaseSemaphore");
}

GhsCountingSemaphore::GhsCountingSemaphore(Value count) {
    Semaphore semaphore = NullObject;
    checkError(CreateSemaphore(count, &semaphore), "CreateSemaphore");
    handle_ = semaphore;
}

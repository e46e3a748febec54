// The USB monitor's thin classes over the kernel objects.
//
// Every wrapper is a GhsObject: the error of the last guarded call made
// through it, a serial number from one program-wide counter, and the kernel
// object it wraps. A guarded call is one whose result goes through
// checkError; the policy is to stop, not to recover: a guarded call that
// fails halts the calling task silently, so no code of that task runs on
// after it. Results that are
// recorded but not guarded are kept as a GhsError.
#pragma once

#include <cstdint>

#include "platform/kernel/Kernel.h"

// The next number of the program-wide serial counter (0, 1, 2, ...).
uint32_t ghsNextSerial();

// Kernel time from a count of milliseconds: whole seconds, and the rest as a
// fraction of a second in units of 2^-32 s, computed in 20 bits and shifted.
Time ghsTimeFromMilliseconds(uint32_t ms);

// The USB monitor's console (the program's standard output).
void ghsPrint(const char* text);

// A result that is recorded but not guarded.
struct GhsError {
    explicit GhsError(Error e = Success);
    Error error;
    uint32_t serial;
};

class GhsActivity;
class GhsTask;

class GhsObject {
public:
    GhsObject();
    virtual ~GhsObject() = default;
    GhsObject(const GhsObject&) = delete;
    GhsObject& operator=(const GhsObject&) = delete;

    virtual Object object() const = 0;
    virtual Object typedObject() const { return NullObject; }

    // Keeps the result of a guarded call. A failure halts the calling task
    // without a word; call names the guarded call at the call site.
    GhsObject& checkError(Error error, const char* call);
    // Overwrites the error and serial with an unguarded result.
    GhsObject& operator=(const GhsError& result);

    Error error() const { return error_; }
    uint32_t serial() const { return serial_; }

    // The named kernel object from the resource manager, with the resource
    // password; guarded through the program-wide resource record.
    static Object requestResource(const char* name);
    // Registers an object under a name with the resource password; guarded the same way.
    static void registerResource(Object object, const char* name);

    // AsynchronousReceive without buffers of this object on the activity; guarded on this object.
    void asyncReceive(GhsActivity& activity);

protected:
    Error error_ = Success;
    uint32_t serial_;
    Object handle_ = NullObject;
};

// A plain record of the object shape (the program-wide records, handles of
// other kinds).
class GhsRecord : public GhsObject {
public:
    Object object() const override { return handle_; }
    void setObject(Object object) { handle_ = object; }
};

// The records that resource-manager and memory-allocation calls are guarded on.
GhsRecord& ghsResourceRecord();
GhsRecord& ghsMemoryRecord();

// ---- Tasks ----------------------------------------------------------------------------

class GhsTask : public GhsObject {
public:
    static constexpr Value StackBytes = 4096;

    // Creates the kernel task halted, with this object as its identification.
    GhsTask(const char* name, Value priority);
    Object object() const override { return handle_; }

    void start();
    virtual void run() = 0;
    // The kernel task entry: runs the object named by the task's identification.
    static void entry();
};

class GhsCurrentTask {
public:
    // Keeps the task's weight; the kernel error is returned, not guarded.
    static Error setPriority(Task task, Value priority);
};

// ---- Activities -------------------------------------------------------------------------

class GhsActivity : public GhsObject {
public:
    explicit GhsActivity(GhsTask& task) : task_(task) {}
    ~GhsActivity() override;
    Object object() const override { return handle_; }
    GhsTask& task() const { return task_; }
    // Cancels what the activity is doing and forgets a completion not yet taken.
    void reset();

private:
    GhsTask& task_;
};

// An activity whose completions the task's loop hands to onComplete.
class GhsWaitActivity : public GhsActivity {
public:
    static constexpr Value DefaultPriority = 100;

    explicit GhsWaitActivity(GhsTask& task);
    virtual void onComplete(Error status) = 0;
    void setPriority(Value priority);

    // Waits for the next completed activity of the calling task and hands it
    // to the object whose address is the activity's id.
    static void dispatchNext();
};

// ---- Memory regions ---------------------------------------------------------------------

class GhsPhysicalRegion;

class GhsMemoryRegion : public GhsObject {
public:
    Object object() const override { return handle_; }
    virtual GhsPhysicalRegion& physical() = 0;

    Address first() const { return first_; }
    Address last() const { return last_; }
    Value length() const { return static_cast<Value>(last_ - first_ + 1); }

    // Copies between the region (offset from its first address) and memory of
    // this address space; guarded.
    void copyIn(Address offset, const void* source, Value length);
    void copyOut(Address offset, void* destination, Value length);

protected:
    GhsMemoryRegion() = default;
    // Takes the handle and reads its addresses and description.
    void describe(MemoryRegion handle);

    Address first_ = 0;
    Address last_ = 0;
    Value description_[2] = {};
};

class GhsPhysicalRegion : public GhsMemoryRegion {
public:
    // The region of this handle, or one page from the free-page pool when none is given.
    explicit GhsPhysicalRegion(MemoryRegion handle = NullObject);
    GhsPhysicalRegion& physical() override { return *this; }
};

// A named physical region mapped into this address space: first() is the
// mapped address the program reads and writes through data().
class GhsVirtualRegion : public GhsMemoryRegion {
public:
    explicit GhsVirtualRegion(const char* name);
    ~GhsVirtualRegion() override;
    GhsPhysicalRegion& physical() override { return physical_; }
    uint8_t* data() const { return reinterpret_cast<uint8_t*>(first_); }

private:
    GhsPhysicalRegion physical_;
};

// ---- Clocks -------------------------------------------------------------------------------

class GhsClock : public GhsObject {
public:
    GhsClock(Clock base, Value flags);
    Object object() const override { return handle_; }
    Object typedObject() const override { return handle_; }
};

// A virtual clock used as a one-shot alarm.
class GhsAlarm : public GhsClock {
public:
    explicit GhsAlarm(Clock base) : GhsClock(base, CLOCK_READTIME | CLOCK_ALARM) {}
    void setMilliseconds(uint32_t ms);
};

class GhsPrimaryAlarm : public GhsAlarm {
public:
    GhsPrimaryAlarm() : GhsAlarm(PrimaryClock) {}
};

// ---- IODevices, connections, semaphores ---------------------------------------------------

class GhsIODevice : public GhsObject {
public:
    GhsIODevice() = default;
    Object object() const override { return handle_; }
    Object typedObject() const override { return handle_; }
    void setObject(IODevice device) { handle_ = device; }

    void readStatus(Value kind, void* buffer, Value length);  // guarded
    // Transfers at device address 0 with `length` bytes at `offset` of the
    // mapped region; not guarded: the error is returned.
    Error readBlock(GhsVirtualRegion& region, Address offset, Value length);
    Error writeBlock(GhsVirtualRegion& region, Address offset, Value length);
};

class GhsConnectionEnd : public GhsObject {
public:
    GhsConnectionEnd() = default;
    Object object() const override { return handle_; }
    Object typedObject() const override { return handle_; }
    void setObject(Connection end) { handle_ = end; }
    // AsynchronousSend of the buffers on the activity; guarded on this end.
    void asyncSend(GhsActivity& activity, Buffer* buffers);
};

// Two ends of one connection: the owner uses the first, the second goes to
// another address space.
class GhsConnectionPair : public GhsObject {
public:
    GhsConnectionPair();
    Object object() const override { return first.object(); }
    GhsConnectionEnd first;
    GhsConnectionEnd second;
};

class GhsSemaphore : public GhsObject {
public:
    GhsSemaphore() = default;
    Object object() const override { return handle_; }
    Object typedObject() const override { return handle_; }
    virtual void setObject(Semaphore semaphore) { handle_ = semaphore; }
    void release();  // guarded
};

class GhsCountingSemaphore : public GhsSemaphore {
public:
    explicit GhsCountingSemaphore(Value count);
};

// Wrappers of the other kernel object kinds; this program makes none of them.
class GhsLink;
class GhsInterruptActivity;
class GhsPrimaryClock;
class GhsHighResAlarm;
class GhsTimer;
class GhsPrimaryTimer;
class GhsHighResTimer;
class GhsMutex;

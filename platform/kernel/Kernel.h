// The kernel calls the firmware makes. Every call is served by the simulated
// target (one request over this task's own socket); blocking calls block the
// calling task until the target answers, so the target can run time virtually.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KernelErrors.h"

typedef uint32_t Value;
typedef uintptr_t Address;
typedef int Boolean;

// Every kernel object is a small number, valid in the address space that holds it.
typedef uint32_t Object;
typedef Object Task;
typedef Object Semaphore;
typedef Object Connection;
typedef Object Activity;
typedef Object Clock;
typedef Object IODevice;
typedef Object MemoryRegion;
typedef Object MessageQueue;

constexpr Object NullObject = 0;

// Objects every address space has from the start.
constexpr Clock PrimaryClock = 1;                // system time, seconds since 1970 ("StandardTick")
constexpr Clock HighResClock = 2;                // file-system time ("HighResTimer")
constexpr Clock AddressSpaceClock = 3;           // monotonic, starts at 0 when the target boots
constexpr MemoryRegion AddressSpacePool = 4;     // the address space's virtual memory pool
constexpr MemoryRegion VideoVirtualRegion = 10;  // reserved for the frame buffer mapping

// Kernel time: whole seconds and a fraction in units of 2^-32 s.
struct Time {
    int64_t Seconds;
    uint32_t Fraction;
};

// Buffer descriptors for connections and IODevice buffer writes. A buffer without
// DataBuffer is immediate: its two words travel in TheAddress (word 0) and
// Length (word 1).
constexpr Value DataBuffer = 0x01;
constexpr Value RequestBuffer = 0x40;  // this buffer is a request; the next one takes the reply
constexpr Value LastBuffer = 0x80;
constexpr Value ImmediateBuffer = 0x00;

struct Buffer {
    Value BufferType;
    Address TheAddress;
    Value Length;
    Value Transferred;
};

// Virtual clock attributes.
constexpr Value CLOCK_READTIME = 0x1;
constexpr Value CLOCK_ALARM = 0x4;

// ---- Tasks -------------------------------------------------------------------
typedef void (*TaskEntry)();

// Both create the task halted; RunTask starts it.
Error CreateANSICTask(const char* name, TaskEntry entry, Value priority, Value stackSize, Task* task);
Error CreateProtectedTask(const char* name, TaskEntry entry, Value priority, Value stackSize, Task* task);
Error CloseProtectedTask(Task task);
Error CloseTask(Task task);
// Runs a halted task; a task that halted itself continues after its HaltTask call.
Error RunTask(Task task);
// Halting the calling task blocks it until another task runs it again. Halting
// another task stops it at its next kernel call.
Error HaltTask(Task task);
Task CurrentTask();
Error SetTaskIdentification(Task task, Address id);
Error GetTaskIdentification(Task task, Address* id);
Error GetPriorityAndWeight(Task task, Value* priority, Value* weight);
Error SetPriorityAndWeight(Task task, Value priority, Value weight, Boolean yield);
Error GetTaskName(Task task, char* name, Value size);
// Ends the calling task (the process's initial task ends the program).
[[noreturn]] void Exit(int status);

// Sleeps on the target's time base.
Error SleepSeconds(Value seconds);
Error SleepMilliseconds(Value ms);
Error SleepMicroseconds(Value us);
Error SleepFor(const Time* duration);

// ---- Semaphores --------------------------------------------------------------
Error CreateSemaphore(Value initial, Semaphore* sem);
Error CreateBinarySemaphore(Semaphore* sem);  // initially available
Error CloseSemaphore(Semaphore sem);
Error WaitForSemaphore(Semaphore sem);
Error TimedWaitForSemaphore(Semaphore sem, const Time* timeout);  // 209 on time-out
Error TryToObtainSemaphore(Semaphore sem);                        // 138 when not available
Error TryToClearSemaphore(Semaphore sem);                         // count to 0 without blocking
Error ReleaseSemaphore(Semaphore sem);
Error GetSemaphoreValue(Semaphore sem, Value* count);

// ---- Connections -------------------------------------------------------------
Error CreateConnection(Connection* end1, Connection* end2);
Error CloseConnection(Connection end);
// Blocks until the peer has received. A list with a RequestBuffer is an RPC:
// the call returns when the peer has replied into the buffer after the request.
Error SynchronousSend(Connection end, Buffer* buffers);
// Receives on a connection end (a message), an IODevice (a completion or an
// interrupt), a clock (an alarm) or a semaphore (takes it). Returns
// WaitingForAReply when the message received is an RPC request.
Error SynchronousReceive(Object obj, Buffer* buffers);
Error TimedSynchronousReceive(Object obj, Buffer* buffers, const Time* timeout);

// ---- Activities --------------------------------------------------------------
Error CreateActivity(Task task, Value priority, Boolean unused, Address id, Activity* activity);
Error CloseActivity(Activity activity);
// Cancels the activity's outstanding operation and forgets a completion not yet taken.
Error ResetActivity(Activity activity);
Error SetActivityPriority(Activity activity, Value priority);
Error AsynchronousReceive(Activity activity, Object obj, Buffer* buffers);
// An earlier send of the same activity that the peer has not taken is cancelled.
Error AsynchronousSend(Activity activity, Connection end, Buffer* buffers);
// Waits for the next completed activity of the calling task (highest priority first).
Error WaitForActivity(Activity* activity, Address* id, Error* status);
Error TimedWaitForActivity(Activity* activity, Address* id, Error* status, const Time* timeout);
// IdleActivity when nothing is outstanding or completed.
Error CheckActivity(Activity activity, Error* status);

// ---- Message queues (within one address space) --------------------------------
Error CreateMessageQueue(Value messages, Value messageSize, MessageQueue* queue);
Error CloseMessageQueue(MessageQueue queue);
Error AllocateMessageQueueBuffer(MessageQueue queue, Address* buffer);
Error SendOnMessageQueue(MessageQueue queue, Address buffer);  // gives the buffer back
Error AsynchronousReceiveMessageQueueNotification(MessageQueue queue, Activity activity);
Error NotifiedReceiveOnMessageQueue(MessageQueue queue, Address* buffer);  // 138 when empty
Error SynchronousReceiveOnMessageQueue(MessageQueue queue, Address* buffer);
Error ReleaseMessageQueueBuffer(MessageQueue queue, Address buffer);

// ---- Clocks and alarms --------------------------------------------------------
Error CreateVirtualClock(Clock base, Value attributes, Clock* clock);
Error CloseClock(Clock clock);
Error GetClockTime(Clock clock, Time* time);
Error SetClockTime(Clock clock, const Time* time);
Error AdjustClockTime(Clock clock, const Time* delta, Boolean forward);
// expiration null disables the alarm and clears its pending count. A periodic
// alarm fires first at expiration (clock time; now when already past), then
// every interval. Each expiry completes one receive on the clock.
Error SetClockAlarm(Clock clock, Boolean periodic, const Time* expiration, const Time* interval);
Error ClearClockAlarmOverruns(Clock clock, Value* overruns);

// ---- IODevices ----------------------------------------------------------------
Error ReadIODeviceRegister(IODevice dev, Value reg, Value* value);
Error WriteIODeviceRegister(IODevice dev, Value reg, Value value);
Error ReadIODeviceExtendedRegister(IODevice dev, Value reg, Value index, Value* value);
Error ReadIODeviceStatus(IODevice dev, Value kind, void* buffer, Value length);
Error WriteIODeviceStatus(IODevice dev, Value kind, const void* buffer, Value length);
// Starts a transfer between the device and the memory of a region (address is
// inside the region's range); the completion is received on the device.
Error ReadSubBlockFromIODevice(IODevice dev, Address deviceAddress, MemoryRegion region, Address address, Value length);
Error WriteSubBlockToIODevice(IODevice dev, Address deviceAddress, MemoryRegion region, Address address, Value length);
Error WriteBuffersToIODevice(IODevice dev, Buffer* buffers, Value count);
Error CloseIODevice(IODevice dev);

// ---- Memory regions -----------------------------------------------------------
Error GetMemoryRegionAddresses(MemoryRegion region, Address* first, Address* last);
Error GetMemoryRegionDescription(MemoryRegion region, Value* word0, Value* word1);
Error Log2PageSize(MemoryRegion region, Value* log2);
Error AllocateAlignedMemoryRegion(MemoryRegion pool, Value size, Value alignment, MemoryRegion* region);
Error DeallocateMemoryRegion(MemoryRegion pool, MemoryRegion region);
Error CopyAttributes(MemoryRegion from, MemoryRegion to);
Error MapMemoryRegion(MemoryRegion virtualRegion, MemoryRegion physical);
Error UnmapMemoryRegion(MemoryRegion virtualRegion);
Error CloseMemoryRegion(MemoryRegion region);
Error CopyToMemoryRegion(MemoryRegion region, Address offset, const void* source, Value length);
Error CopyFromMemoryRegion(MemoryRegion region, Address offset, void* destination, Value length);
// One page of shared memory from the address space's free-page pool.
Error GetPageFromAddressSpaceFreeList(MemoryRegion* page);
Error PutPageOnAddressSpaceFreeList(MemoryRegion page);
// Device windows (registers behind a chip select) are reached byte by byte.
Error WriteMappedByte(Address address, Value value);
Error ReadMappedByte(Address address, Value* value);

// ---- Resource manager ---------------------------------------------------------
// Connection ends are handed over: a request takes the registration away until
// the holder registers the end again (the registration stays its first owner's).
// An end still held when the holder's program ends goes back to its registration.
// Other objects stay registered.
Error RegisterResource(Object obj, const char* name, const char* password);
Error RequestResource(Object* obj, const char* name, const char* password);
Error UnregisterResource(const char* name, const char* password);

// ---- User-mode IODevices -------------------------------------------------------
// The serving program receives every request of the device's users as an RPC
// on `requests` (see IODeviceService.h) and answers with SynchronousSend.
Error CreateUserIODevice(const char* typeName, Connection* requests, IODevice* dev);

// ---- Console, watchdog --------------------------------------------------------
// The kernel's debug console: separate from standard output.
void DebugConsoleWrite(const char* text);
// Restarts the whole target (watchdog expiry).
Error ResetTarget(const char* reason);

// ---- Time helpers -------------------------------------------------------------
Time TimeFromMilliseconds(int64_t ms);
Time TimeFromMicroseconds(int64_t us);
int64_t TimeToNanoseconds(const Time& t);
Time TimeFromNanoseconds(int64_t ns);
// Moves a clock by whole seconds so that it reads `seconds` (its fraction kept).
Error StepClockTo(Clock clock, int64_t seconds);

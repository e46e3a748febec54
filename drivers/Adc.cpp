#include "drivers/Adc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/Board.h"
#include "drivers/DriverCommon.h"
#include "drivers/DriverLog.h"
#include "drivers/SpiAttributes.h"

struct AdcContext {
    char deviceName[64];
    char regionName[66];
    IODevice spi;
    DrvMappedRegion region;
    uint16_t* samples;
    uint32_t capacity;
    uint32_t pos, count;
    Semaphore done;
    Semaphore start;
    Task task;
    uint32_t rate;
    std::atomic<uint32_t> taken;
    uint32_t requested;
    std::atomic<int> result;
    // A run asked for and not yet ended, and its paced read handed to the
    // converter (which then counts the samples taken).
    std::atomic<bool> running;
    std::atomic<bool> reading;
    // The number of the run asked for last, and of the one that ended last:
    // an end that is not the current run's is no answer to its wait.
    std::atomic<uint32_t> runAsked;
    std::atomic<uint32_t> runEnded;
};

namespace {

constexpr int kBus = 1, kDevice = 2;
constexpr Value kAttributes[SPI_ATTRIBUTES] = {0, 0, 16, 1000000, 0, 0};
constexpr Value kSampleMask = 0x0FFF;
constexpr Value kTaskPriority = 254, kTaskStack = 4096;
constexpr int kSampleWaitMs = 1000;
// How far past its own length a run (the converter's paced read) may be
// before its wait gives it up: no wait on a reading is without a limit.
constexpr int64_t kRunMarginMs = 1000;
// The converter's paced runs: the samples taken so far, and the abandon.
constexpr Value kRegPacedTaken = 6, kRegPacedAbort = 7;

// Messages of the mapping steps, in DrvMapStep order.
constexpr const char* kMapMessages[DRV_MAP_STEPS] = {
    "RequestResource(%s) failed",
    "Failed to get boundaries of IODevice physical memory region",
    "Log2PageSize(physmr) failed",
    "Failed to allocate a virtual memory region",
    "Failed to copy attributes from physical memory region",
    "Failed to map physical memory region",
    "Failed to get virtual memory region boundaries",
};

AdcContext adc_context;
bool adc_library_initialised = false;
bool adc_first_sample_done = false;
Semaphore adc_local_mutex = 0;
bool adc_busy = false;

int adc_setreg(IODevice dev, Value reg, Value value) {
    Error e = WriteIODeviceRegister(dev, reg, value);
    if (e != Success) {
        DRV_ERROR("ADC", "WriteIODeviceRegister(%s, 0x%08lX) failed: %s\n", spi_attribute_name(reg),
                  static_cast<unsigned long>(value), ErrorString(e));
    }
    return e;
}

// The interval of a run's alarm at `rate`: exactly 1 s at 1 Hz, else
// (2^28 / rate) x 16 units of 2^-32 s.
Time runInterval(uint32_t rate) {
    Time interval{};
    if (rate <= 1)
        interval.Seconds = 1;
    else
        interval.Fraction = ((1u << 28) / rate) * 16;
    return interval;
}

// How long a run of `count` samples at `rate` may take, its margin included.
int64_t runLimitMs(uint32_t count, uint32_t rate) {
    return static_cast<int64_t>(count) * TimeToNanoseconds(runInterval(rate)) / 1000000 + count / 1000 + kRunMarginMs;
}

Time msTime(int64_t ms) {
    return drv_ms_time(static_cast<int>(std::min<int64_t>(ms, 0x7fffffff)));
}

// Gives back, in reverse order, what a (partial) open acquired.
void adc_release_all(AdcContext* a) {
    if (a->task != 0) CloseTask(a->task);
    a->task = 0;
    if (a->done != 0) CloseSemaphore(a->done);
    a->done = 0;
    if (a->start != 0) CloseSemaphore(a->start);
    a->start = 0;
    drv_unmap_region(&a->region);
    if (a->spi != 0) CloseIODevice(a->spi);
    a->spi = 0;
    a->samples = nullptr;
    a->capacity = 0;
}

void adc_set_busy(bool busy) {
    WaitForSemaphore(adc_local_mutex);
    adc_busy = busy;
    ReleaseSemaphore(adc_local_mutex);
}

// The entry of "AdcTask": one timed run per start. On the host the task runs
// beside its client instead of pre-empting it, so it waits on a semaphore
// between runs: a run asked for before it got back to a halt would be lost.
void adc_task_entry() {
    for (;;) {
        if (WaitForSemaphore(adc_context.start) != Success) return;
        adc_task_func();
    }
}

}  // namespace

int adc_init() {
    Error e = CreateBinarySemaphore(&adc_local_mutex);
    if (e != Success) {
        DRV_ERROR("ADC", "Failed to create local mutex: %s\n", ErrorString(e));
        return 1;
    }
    adc_busy = false;
    adc_library_initialised = true;
    return Success;
}

int ADC_Open(AdcContext** handle, uint16_t** buffer, uint32_t* bytes) {
    if (handle == nullptr || buffer == nullptr || bytes == nullptr) return NullArgument;
    if (!adc_library_initialised) {
        int rc = adc_init();
        if (rc != Success) return rc;
    }
    WaitForSemaphore(adc_local_mutex);
    bool wasBusy = adc_busy;
    adc_busy = true;
    ReleaseSemaphore(adc_local_mutex);
    if (wasBusy) {
        DRV_ERROR("ADC", "Failed to open ADC: it is busy\n");
        return ObjectIsInUse;
    }

    AdcContext* a = &adc_context;
    std::snprintf(a->deviceName, sizeof a->deviceName, "Spi%dDev%d", kBus, kDevice);
    std::snprintf(a->regionName, sizeof a->regionName,
                  "Mr"
                  "Spi%dDev%d",
                  kBus, kDevice);  // "Mr" + device name
    a->spi = a->task = a->done = a->start = 0;
    a->running = a->reading = false;
    a->runAsked = a->runEnded = 0;
    a->region = DrvMappedRegion{};
    Error e = RequestResource(&a->spi, a->deviceName, drv_password().c_str());
    if (e != Success) {
        a->spi = 0;
        DRV_ERROR("ADC", "RequestResource(%s) failed: %s\n", a->deviceName, ErrorString(e));
    }
    for (Value reg = 0; e == Success && reg < SPI_ATTRIBUTES; ++reg) {
        e = static_cast<Error>(adc_setreg(a->spi, reg, kAttributes[reg]));
    }
    if (e == Success) {
        DrvMapStep step = DRV_MAP_REQUEST;
        e = static_cast<Error>(drv_map_region(a->regionName, &a->region, &step));
        if (e != Success && step == DRV_MAP_REQUEST) {
            DRV_ERROR("ADC", "RequestResource(%s) failed: %s\n", a->regionName, ErrorString(e));
        } else if (e != Success) {
            drv_log(4, "EE [%s:%d] ADC: %s: %s\n", __func__, __LINE__, kMapMessages[step], ErrorString(e));
        }
    }
    if (e == Success) {
        e = CreateSemaphore(0, &a->done);
        if (e == Success) e = CreateSemaphore(0, &a->start);
        if (e != Success) {
            DRV_ERROR("ADC", "Failed to create the synchronisation semaphore: %s\n", ErrorString(e));
        }
    }
    if (e == Success) {
        a->samples = reinterpret_cast<uint16_t*>(a->region.virtFirst);
        a->capacity = a->region.size / 2;
        e = CreateANSICTask("AdcTask", adc_task_entry, kTaskPriority, kTaskStack, &a->task);
        if (e != Success) {
            a->task = 0;
            DRV_ERROR("ADC", "Failed to create ADC task: %s\n", ErrorString(e));
        }
    }
    if (e == Success) {
        e = RunTask(a->task);  // it waits for its first run
        if (e != Success) DRV_ERROR("ADC", "Failed to run ADC task: %s\n", ErrorString(e));
    }
    if (e == Success && !adc_first_sample_done) {
        e = static_cast<Error>(ADC_Sample(a, 1, kSampleWaitMs));
        if (e != Success)
            DRV_ERROR("ADC", "Failed to read the first ADC sample: %s\n", ErrorString(e));
        else
            adc_first_sample_done = true;
    }
    if (e != Success) {
        adc_release_all(a);
        adc_set_busy(false);
        return e;
    }
    *handle = a;
    *buffer = a->samples;
    *bytes = a->region.size;
    return Success;
}

void ADC_Close(AdcContext* a) {
    if (a == nullptr) return;
    if (a->task != 0) {
        Error e = CloseTask(a->task);
        if (e != Success) DRV_WARNING("ADC", "Failed to terminate timed sampling task: %s\n", ErrorString(e));
    }
    a->task = 0;
    Error e = Success;
    if (a->running) {
        // A run still going ends here: the converter abandons its paced read
        // and drops a completion nobody will take.
        e = WriteIODeviceRegister(a->spi, kRegPacedAbort, 1);
        if (e != Success) DRV_WARNING("ADC", "Failed to stop the timed run: %s\n", ErrorString(e));
        a->running = a->reading = false;
    }
    e = CloseSemaphore(a->done);
    if (e != Success) DRV_WARNING("ADC", "Failed to close synchronisation semaphore: %s\n", ErrorString(e));
    a->done = 0;
    CloseSemaphore(a->start);
    a->start = 0;
    e = UnmapMemoryRegion(a->region.virt);
    if (e != Success) DRV_WARNING("ADC", "Failed to unmap virtual memory region: %s\n", ErrorString(e));
    e = DeallocateMemoryRegion(AddressSpacePool, a->region.virt);
    if (e != Success) DRV_WARNING("ADC", "Failed to deallocate virtual memory region: %s\n", ErrorString(e));
    e = CloseMemoryRegion(a->region.phys);
    if (e != Success) DRV_WARNING("ADC", "Failed to close physical memory region: %s\n", ErrorString(e));
    a->region = DrvMappedRegion{};
    e = CloseIODevice(a->spi);
    if (e != Success) DRV_WARNING("ADC", "Failed to close SPI IODevice: %s\n", ErrorString(e));
    a->spi = 0;
    a->samples = nullptr;
    a->capacity = 0;
    adc_set_busy(false);
}

// A run that another program left on the converter when it ended (killed
// mid-reading) is abandoned before each of ours, with the completion nobody
// took: taken by us, it would end our run early and every one after it.
// Under the front end's lock, no live program's run is on it.
static void adc_abandon_leftovers(AdcContext* a) {
    WriteIODeviceRegister(a->spi, kRegPacedAbort, 1);
}

int adc_asyncsample(AdcContext* a, uint32_t pos, uint32_t count) {
    if (count == 0 || pos > a->capacity || count > a->capacity - pos) {
        DRV_ERROR("ADC", "Out of range samples pos=%lu, count=%lu (max: %lu)\n", static_cast<unsigned long>(pos),
                  static_cast<unsigned long>(count), static_cast<unsigned long>(a->capacity));
        return IllegalAddress;
    }
    a->pos = pos;
    a->count = count;
    Address address = a->region.physFirst + 2 * static_cast<Address>(pos);
    Value length = 2 * count;
    adc_abandon_leftovers(a);
    Error e = ReadSubBlockFromIODevice(a->spi, 0, a->region.phys, address, length);
    if (e != Success) {
        DRV_ERROR("ADC", "ReadSubBlockFromIODevice(address=0x%08lX, length=%lu) failed: %s\n",
                  static_cast<unsigned long>(address), static_cast<unsigned long>(length), ErrorString(e));
    }
    return e;
}

namespace {

// Waits for the started read. `polled`: the caller looks whether the read
// has ended and waits again on a time-out, so its time-out is no failure.
int waitForRead(AdcContext* a, int timeoutMs, bool polled) {
    Error e;
    if (timeoutMs > 0) {
        Time limit = drv_ms_time(timeoutMs);
        e = TimedSynchronousReceive(a->spi, nullptr, &limit);
    } else {
        e = SynchronousReceive(a->spi, nullptr);
    }
    if (e != Success) {
        // On battery the conversions paced by the mains stop: a bounded
        // wait's timeout then is the hold's doing, told by the caller.
        if (!(e == OperationTimedOut && (polled || Board_Held() != 0)))
            DRV_ERROR("ADC", "Failed to wait for IODevice reply: %s\n", ErrorString(e));
        return e;
    }
    for (uint32_t i = a->pos; i < a->pos + a->count; ++i) a->samples[i] &= kSampleMask;
    return Success;
}

}  // namespace

int adc_asyncsamplewait(AdcContext* a, int timeoutMs) {
    return waitForRead(a, timeoutMs, false);
}

int ADC_Sample(AdcContext* a, uint32_t count, int timeoutMs) {
    if (a == nullptr || timeoutMs == 0) return 1;
    int e = adc_asyncsample(a, 0, count);
    return e != Success ? e : adc_asyncsamplewait(a, timeoutMs);
}

int ADC_StartSample(AdcContext* a, uint32_t count) {
    if (a == nullptr) return 1;
    return adc_asyncsample(a, 0, count);
}

int ADC_WaitSample(AdcContext* a, int timeoutMs) {
    if (a == nullptr) return 1;
    return waitForRead(a, timeoutMs, true);
}

// A timed run of `count` samples at `rate` set up for AdcTask or the caller
// to make: Success, or why it cannot be.
static Error adc_begin_run(AdcContext* a, uint32_t count, uint32_t rate) {
    if (rate == 0) rate = 1;
    if (count == 0 || count > a->capacity) {
        DRV_ERROR("ADC", "Out of range sample count %lu (max: %lu)\n", static_cast<unsigned long>(count),
                  static_cast<unsigned long>(a->capacity));
        return IllegalLength;
    }
    // A run whose wait was given up is still the task's until it ends (its
    // own wait is bounded): a new one now would share the buffer with it.
    if (a->running) {
        DRV_ERROR("ADC", "Failed to start a timed run: the last one has not ended\n");
        return ObjectIsInUse;
    }
    a->runAsked = a->runAsked + 1;
    a->rate = rate;
    a->taken = 0;
    a->requested = count;
    a->result = Success;
    a->reading = false;
    a->running = true;
    return Success;
}

int ADC_TimedSample(AdcContext* a, uint32_t count, uint32_t rate) {
    if (a == nullptr) return 1;
    if (Error begun = adc_begin_run(a, count, rate); begun != Success) return begun;
    Error e = a->task != 0 ? ReleaseSemaphore(a->start) : IllegalObjectNumber;
    if (e != Success) {
        a->running = false;
        DRV_ERROR("ADC", "Failed to run ADC task: %s\n", ErrorString(e));
        if (a->task != 0) CloseTask(a->task);
        a->task = 0;
    }
    return e;
}

// One run: a paced read of the converter, which takes each sample one alarm
// period after the one before (the first one period after the start) and
// completes once with the samples taken and, when a sample could not be
// taken, the failure it met.
static void adc_run(AdcContext* a) {
    const uint32_t run = a->runAsked;
    auto pace = static_cast<Address>(TimeToNanoseconds(runInterval(a->rate)));
    Value length = 2 * a->requested;
    adc_abandon_leftovers(a);
    Error e = ReadSubBlockFromIODevice(a->spi, pace, a->region.phys, a->region.physFirst, length);
    Buffer reply{ImmediateBuffer | LastBuffer, 0, 0, 0};
    if (e != Success) {
        DRV_ERROR("ADC", "ReadSubBlockFromIODevice(address=0x%08lX, length=%lu) failed: %s\n",
                  static_cast<unsigned long>(a->region.physFirst), static_cast<unsigned long>(length), ErrorString(e));
        DRV_ERROR("ADC", "Failed to take sample number 0; exiting now error(%s)\n", ErrorString(e));
    } else {
        a->reading = true;
        // Bounded: a run that never reports (abandoned by a reading that
        // did not take the front end) ends here, said, instead of holding
        // its client and the front end for good.
        Time limit = msTime(runLimitMs(a->requested, a->rate));
        e = TimedSynchronousReceive(a->spi, &reply, &limit);
        if (e != Success) {
            // The converter cannot report: the run ends here.
            Value n = 0;
            ReadIODeviceRegister(a->spi, kRegPacedTaken, &n);
            WriteIODeviceRegister(a->spi, kRegPacedAbort, 1);
            a->taken = n;
            DRV_ERROR("ADC", "Error while waiting for sample %lu; exiting now error(%s)\n",
                      static_cast<unsigned long>(n), ErrorString(e));
        }
    }
    if (e == Success) {
        uint32_t n = std::min(static_cast<uint32_t>(reply.TheAddress), a->requested);
        e = static_cast<Error>(reply.Length);
        for (uint32_t i = 0; i < n; ++i) a->samples[i] &= kSampleMask;
        if (e != Success) {
            Address address = a->region.physFirst + 2 * static_cast<Address>(n);
            DRV_ERROR("ADC", "ReadSubBlockFromIODevice(address=0x%08lX, length=%lu) failed: %s\n",
                      static_cast<unsigned long>(address), 2ul, ErrorString(e));
            DRV_ERROR("ADC", "Failed to take sample number %lu; exiting now error(%s)\n", static_cast<unsigned long>(n),
                      ErrorString(e));
        }
        a->taken = n;
    }
    a->result = e;
    a->reading = false;
    a->runEnded = run;
    a->running = false;
}

void adc_task_func() {
    AdcContext* a = &adc_context;
    adc_run(a);
    Error e = ReleaseSemaphore(a->done);
    if (e != Success) DRV_WARNING("ADC", "Failed to release semaphore: %s\n", ErrorString(e));
}

int ADC_TimedRun(AdcContext* a, uint32_t count, uint32_t rate) {
    if (a == nullptr) return 1;
    if (Error begun = adc_begin_run(a, count, rate); begun != Success) return begun;
    adc_run(a);
    return a->result;
}

int ADC_TimedSampleWait(AdcContext* a, int timeoutMs, uint32_t* taken) {
    if (a == nullptr) return 1;
    Error e;
    // The end of a run whose wait was given up earlier is no answer to this one's.
    do {
        if (timeoutMs > 0) {
            Time limit = drv_ms_time(timeoutMs);
            e = TimedWaitForSemaphore(a->done, &limit);
        } else if (timeoutMs == 0) {
            e = TryToObtainSemaphore(a->done);
            if (e == ResourceNotAvailable) e = OperationTimedOut;
        } else {
            e = WaitForSemaphore(a->done);
        }
    } while (e == Success && a->runEnded != a->runAsked);
    if (taken != nullptr) {
        // A run going on: the converter counts its samples until the task
        // has stored the run's own count.
        Value n = 0;
        if (e == OperationTimedOut && a->reading && ReadIODeviceRegister(a->spi, kRegPacedTaken, &n) == Success &&
            a->reading)
            *taken = n;
        else
            *taken = a->taken;
    }
    if (e == Success) return a->result;
    if (e != OperationTimedOut) DRV_ERROR("ADC", "Failed to wait on semaphore: %s\n", ErrorString(e));
    return e;
}

int ADC_CheckClipping(const uint16_t* samples, uint32_t n, float limitPercent, float divisor, float fullScale) {
    if (samples == nullptr || n == 0) return 0;
    const float threshold = fullScale - fullScale / divisor;
    uint32_t clipped = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<float>(samples[i]) >= threshold) ++clipped;
    }
    auto percent = static_cast<float>(clipped * 100.0 / n);
    return percent >= limitPercent ? 1 : 0;
}

double ADC_Rms(const uint16_t* samples, uint32_t n) {
    if (samples == nullptr || n == 0) return 0.0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(samples[i]) * samples[i];
    return std::sqrt(static_cast<double>(sum) / n);
}

int ADC_RunLimitMs(uint32_t count, uint32_t rateHz) {
    // Past the task's own bound: the run has ended, one way or the other, by then.
    return static_cast<int>(std::min<int64_t>(runLimitMs(count, rateHz) + kRunMarginMs, 0x7fffffff));
}

int ADC_SampleLimitMs(uint32_t count) {
    // Plain conversions take microseconds each: a millisecond a sample is ample.
    return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(count) + kSampleWaitMs, 0x7fffffff));
}

void adc_forget_state() {
    AdcContext* a = &adc_context;
    a->spi = a->task = a->done = a->start = 0;
    a->running = a->reading = false;
    a->runAsked = a->runEnded = 0;
    a->region = DrvMappedRegion{};
    a->samples = nullptr;
    a->capacity = 0;
    adc_library_initialised = false;
    adc_first_sample_done = false;
    adc_local_mutex = 0;
    adc_busy = false;
}

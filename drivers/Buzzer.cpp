/*
 * Sounds a buzzer by flipping one output line each time a periodic clock alarm goes off. A
 * caller's start function records the tone under a lock, wakes the task and arms the alarm. The
 * task then flips the line until the tick count runs out or a stop ends a continuous tone, and
 * finally drives the line low and disarms the alarm. Initialisation must succeed before a tone is
 * accepted, and one tone sounds at a time. A tone started with Buzzer_Beep stays busy until
 * Buzzer_Wait or Buzzer_Stop collects it, while a no-wait tone is freed by the task.
 */
#include "drivers/Buzzer.h"

#include <atomic>
#include <cstdio>

#include "drivers/DriverCommon.h"

namespace {

constexpr Value kBuzzerLine = 1u << 20;
constexpr Value kPortOutputs = 3, kPortSet = 16, kPortClear = 17;
constexpr Value kTaskPriority = 254, kTaskStack = 4096;

// Shared by the callers' threads and the task. On the host the task runs
// beside its callers rather than pre-empting them, so it waits on `start`
// between tones (a run of a task that has not halted yet would be lost), and
// `lock` makes the end of one tone and the start of the next exclusive.
Semaphore buzzer_done = 0;
Semaphore buzzer_start = 0;
Semaphore buzzer_lock = 0;
std::atomic<unsigned> tone_number{0};
Clock buzzer_clock = 0;
Task buzzer_task = 0;
IODevice buzzer_port = 0;
std::atomic<int> ticks_remaining{0};
std::atomic<bool> continuous{false};
std::atomic<bool> busy{false};
std::atomic<bool> no_wait{false};
std::atomic<bool> stopping{false};
std::atomic<bool> initialised{false};
// Cleared when the task ended on a kernel error: nobody would end a tone then.
std::atomic<bool> task_alive{false};
// Not atomic because the running task alone counts it; only its lowest bit matters, choosing
// whether the line goes high or low.
unsigned toggles = 0;

void console(const char* format, Error e) {
    std::printf(format, ErrorString(e));
    std::fflush(stdout);
}

// The task gives up: a waiter must not wait for a tone that never ends.
void task_dies(const char* format, Error e) {
    task_alive = false;
    ReleaseSemaphore(buzzer_done);
    console(format, e);
}

}  // namespace

int Buzzer_Init() {
    if (initialised) return Success;
    Error e = CreateSemaphore(0, &buzzer_done);
    if (e != Success) {
        console("Error Buzzer: CreateSemaphore (%s)\n", e);
        return e;
    }
    if (e == Success) e = CreateSemaphore(0, &buzzer_start);
    if (e == Success) e = CreateBinarySemaphore(&buzzer_lock);
    if (e != Success) {
        console("Error Buzzer: CreateSemaphore (%s)\n", e);
        return e;
    }
    e = CreateVirtualClock(AddressSpaceClock, CLOCK_READTIME | CLOCK_ALARM, &buzzer_clock);
    if (e != Success) {
        console("Error Buzzer: CreateVirtualClock: %s", e);
        CloseSemaphore(buzzer_done);
        return e;
    }
    e = CreateANSICTask("BuzzerTask", buzzer_task_func, kTaskPriority, kTaskStack, &buzzer_task);
    if (e != Success) {
        console("Error Buzzer: CreateANSICTask: %s", e);
        CloseClock(buzzer_clock);
        CloseSemaphore(buzzer_done);
        return e;
    }
    // Set before the task runs: a task that fails at once clears the flag, and setting it
    // afterwards would hide that.
    task_alive = true;
    e = RunTask(buzzer_task);  // it waits for its first tone
    if (e != Success) {
        console("Error Buzzer: RunTask: %s", e);
        task_alive = false;
        return e;
    }
    initialised = true;
    return Success;
}

namespace {

// Returns 1 when the tone is refused, otherwise 0 or the kernel's error. Zero ticks means a
// continuous tone, which sounds until Buzzer_Stop.
int buzzer_start_tone(int frequency, int ticks, bool noWait) {
    if (!initialised || !task_alive || frequency < BUZZER_MIN_HZ || frequency > BUZZER_MAX_HZ || ticks < 0) return 1;
    WaitForSemaphore(buzzer_lock);
    if (busy) {
        ReleaseSemaphore(buzzer_lock);
        return 1;
    }
    busy = true;
    no_wait = noWait;
    ++tone_number;
    ticks_remaining = ticks;
    continuous = ticks == 0;
    // A no-wait tone leaves its end signal uncollected; left there, it would let the next
    // Buzzer_Wait return before its own tone had ended.
    Error e = TryToClearSemaphore(buzzer_done);
    if (e != Success) console("Error Buzzer: TryToClearSemaphore: %s", e);
    if (e == Success) {
        e = ReleaseSemaphore(buzzer_start);
        if (e != Success) console("Error Buzzer: RunTask: %s", e);
    }
    if (e == Success) {
        Time now{};
        // One alarm period as a fraction of a second in units of 1/2^32: a frequency of 1000 gives
        // 4294967, about 1 ms between flips.
        Time period{0, static_cast<uint32_t>(0xFFFFFFFFu / static_cast<uint32_t>(frequency))};
        e = GetClockTime(buzzer_clock, &now);
        Time first = TimeFromNanoseconds(TimeToNanoseconds(now) + TimeToNanoseconds(period));
        if (e == Success) e = SetClockAlarm(buzzer_clock, true, &first, &period);
        if (e != Success) console("Error Buzzer: SetClockAlarm: %s", e);
    }
    if (e != Success) {
        ticks_remaining = 0;
        continuous = false;
        busy = false;
        no_wait = false;
    }
    ReleaseSemaphore(buzzer_lock);
    return e;
}

}  // namespace

int Buzzer_Beep(int frequency, int ticks) {
    return buzzer_start_tone(frequency, ticks, false);
}

int Buzzer_BeepNoWait(int frequency, int ticks) {
    if (!initialised || no_wait) return 1;
    return buzzer_start_tone(frequency, ticks, true);
}

// Blocks until the task signals the end, so on a continuous tone it returns only after a stop.
// Returns 1 when nothing is busy.
int Buzzer_Wait() {
    if (!busy || ticks_remaining < 0) return 1;
    unsigned tone = tone_number;
    // A task that died has released the semaphore on its way out.
    Error e = WaitForSemaphore(buzzer_done);
    if (e != Success) console("Error Buzzer: WaitForSemaphore: %s", e);
    WaitForSemaphore(buzzer_lock);
    if (tone_number == tone) busy = false;  // not a tone started since by someone else
    ReleaseSemaphore(buzzer_lock);
    return e;
}

int Buzzer_Stop() {
    bool expected = false;
    // One stop at a time: the end of a tone is signalled once, so a second caller is turned away
    // rather than left waiting for it.
    if (!stopping.compare_exchange_strong(expected, true)) return 1;
    ticks_remaining = 0;
    continuous = false;
    int e = Buzzer_Wait();
    stopping = false;
    return e;
}

void buzzer_task_func() {
    Error e = RequestResource(&buzzer_port, "PortAIODevice", drv_password().c_str());
    if (e != Success) {
        task_dies("Buzzer Task Error: Could Not Open PortAIODevice: %s", e);
        return;
    }
    WriteIODeviceRegister(buzzer_port, kPortOutputs, kBuzzerLine);
    for (;;) {
        e = WaitForSemaphore(buzzer_start);
        if (e != Success) {
            task_alive = false;
            console("Buzzer Task Error: Halt Task: %s", e);
            return;
        }
        bool done = false;
        // The count is tested before the alarm is awaited, so the last pass still flips the line:
        // 2 ticks go 2, 1, 0 and make three flips.
        while (!done) {
            if (!continuous) {
                if (ticks_remaining == 0)
                    done = true;
                else
                    --ticks_remaining;
            }
            e = SynchronousReceive(buzzer_clock, nullptr);
            if (e != Success) {
                task_dies("Buzzer Task Error: Wait For Alarm: %s", e);
                return;
            }
            ++toggles;
            WriteIODeviceRegister(buzzer_port, (toggles & 1) != 0 ? kPortSet : kPortClear, kBuzzerLine);
        }
        WaitForSemaphore(buzzer_lock);
        // The tone may end on a high flip, as after three flips from a fresh start, so the line is
        // put low whatever the count.
        WriteIODeviceRegister(buzzer_port, kPortClear, kBuzzerLine);
        e = SetClockAlarm(buzzer_clock, false, nullptr, nullptr);
        if (e != Success) {
            ReleaseSemaphore(buzzer_lock);
            task_dies("Buzzer Task Error: Disable Alarm: %s", e);
            return;
        }
        ReleaseSemaphore(buzzer_done);
        // Nobody need collect a no-wait tone, so the task frees the buzzer itself, still under the
        // lock that a new start must take.
        if (no_wait) {
            busy = false;
            no_wait = false;
        }
        ReleaseSemaphore(buzzer_lock);
    }
}

// Handles are zeroed without being closed and no lock is taken, so no tone or caller may be
// active. Buzzer_Init then builds everything anew.
void buzzer_forget_state() {
    buzzer_done = buzzer_start = buzzer_lock = buzzer_clock = buzzer_task = buzzer_port = 0;
    tone_number = 0;
    ticks_remaining = 0;
    continuous = busy = no_wait = stopping = initialised = task_alive = false;
    toggles = 0;
}

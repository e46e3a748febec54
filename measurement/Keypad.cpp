/*
 * Turns a key matrix and a separate TEST key into key messages for the GUI kit, with two tasks
 * joined by a queue of 32-bit words. An interrupt or the scan alarm wakes the keypad task, which
 * masks the interrupt, reads the hardware, compares it with the state it kept and queues one word
 * per change. The injector task takes each word through the layout, modifiers, dead key and
 * auto-repeat and ends in KPD_PostKey. Set-up order matters: queue and repeat clock come before
 * the injector task, and the devices and scan clock before the keypad task, because each task uses
 * those handles as soon as it starts. The switches reach the running tasks through atomics, while
 * modifier and scan state stay plain variables, each used by one task.
 */
#include "measurement/Keypad.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/KeypadAccess.h"
#include "core/KeypadBackend.h"
#include "drivers/Buzzer.h"
#include "drivers/ChipSelect.h"
#include "platform/gui/PegKit.h"
#include "platform/kernel/Settings.h"

namespace {

// ---- layouts -----------------------------------------------------------------

constexpr uint16_t R = 0x0001;  // repeats while held
constexpr uint16_t C = 0x0002;  // Caps Lock swaps normal and shifted
constexpr uint16_t D = 0x8000;  // dead key
constexpr uint16_t RC = R | C;

// Code 0 means the layer has no key: handle_word then falls back to another layer, and KPD_PostKey
// drops a 0 that still gets through.
struct KeyLayer {
    uint16_t code;
    uint16_t flags;
};
struct KeyEntry {
    KeyLayer layer[3];  // normal, shifted, alternate
};
// One entry per matrix position, 8 sense lines by 8 drive lines, addressed through index().
typedef std::array<KeyEntry, 64> KeyLayout;

constexpr int kLayers = 3;
// Row-major by sense line: sense 5, drive 2 gives 5 * 8 + 2 = 42. Both arguments must be 0 to 7,
// as nothing is checked here.
constexpr int index(int s, int d) {
    return s * 8 + d;
}

// The macro turns each line of the .def file into an assignment to one position. Positions the
// file does not list keep the zeros of l{} and so produce no key.
constexpr KeyLayout makeQwerty() {
    KeyLayout l{};
#define KPD_KEY(s, d, n, nf, sh, sf, a, af) l[index(s, d)] = KeyEntry{{{n, nf}, {sh, sf}, {a, af}}};
#include "measurement/KeypadLayout.def"
#undef KPD_KEY
    return l;
}

// QWERTY with two positions exchanged, entries 25 and 42. Whole entries move, so all three layers
// and their flags travel with the key.
constexpr KeyLayout makeQwertz() {
    KeyLayout l = makeQwerty();
    KeyEntry y = l[index(3, 1)];
    l[index(3, 1)] = l[index(5, 2)];
    l[index(5, 2)] = y;
    return l;
}

// Starts from QWERTY and overwrites, so the AZERTY list needs just the positions that differ. An
// entry there replaces all three layers of its position, not single codes.
constexpr KeyLayout makeAzerty() {
    KeyLayout l = makeQwerty();
#define KPD_KEY(s, d, n, nf, sh, sf, a, af) l[index(s, d)] = KeyEntry{{{n, nf}, {sh, sf}, {a, af}}};
#include "measurement/KeypadAzerty.def"
#undef KPD_KEY
    return l;
}

// The order must follow the KPD_LAYOUT_ values, since KPD_Layout indexes this table with them and
// KPD_CurrentLayout returns the index.
constexpr KeyLayout kLayouts[3] = {makeQwertz(), makeQwerty(), makeAzerty()};

struct DeadKey {
    uint16_t accent, key, composed;
};
// Searched from the top by kpd_compose, so the first of two entries with the same accent and key
// wins.
constexpr DeadKey kDeadKeys[] = {
#define KPD_DEAD(accent, key, composed) {accent, key, composed},
#include "measurement/KeypadDeadKeys.def"
#undef KPD_DEAD
};

// ---- state -------------------------------------------------------------------

constexpr Value kTaskPriority = 201, kTaskStack = 4096, kActivityPriority = 127;
// A message is 4 bytes because send_word stores exactly one uint32_t in the buffer and the
// injector reads one back.
constexpr Value kQueueMessages = 16, kQueueMessageSize = 4;
// The register number carries the command; the value written is 0. Enable and disable are numbered
// the opposite way round on the two devices, so the constants must not be shared.
constexpr Value kKeypadEnable = 1, kKeypadDisable = 2;    // "KeyPadIODevice"
constexpr Value kTestKeyEnable = 2, kTestKeyDisable = 1;  // "TestKeyIODevice"
constexpr Value kTestKeyLevel = 3;
constexpr Address kSenseOffset = 1;
constexpr int kScanMs = 20, kRepeatFirstMs = 500, kRepeatMs = 150;
// The ids double as indices into the names, sources and activities arrays of keypad_task_func, so
// the order here and there must agree.
enum { ACT_KEYPAD = 0, ACT_TESTKEY = 1, ACT_TIMER = 2 };
enum { ACT_Q = 0, ACT_REPEAT = 1 };

MessageQueue kpd_queue = 0;
Clock repeat_clock = 0;
Clock scan_clock = 0;
Task injector_task = 0;
Task keypad_task = 0;
IODevice keypad_dev = 0;
IODevice testkey_dev = 0;
Address matrix_base = 0;
// Stays 0 until the injector task has armed its repeat receive; stop_repeat tests it before it
// resets the activity.
Activity repeat_activity = 0;
std::atomic<bool> initialised{false};
std::atomic<bool> keys_on{false};
// Swapped as a whole pointer into the constant kLayouts, so a layout change from another thread
// takes effect with the next word and never in the middle of one.
std::atomic<const KeyLayout*> layout{&kLayouts[KPD_LAYOUT_QWERTY]};
// The last state successfully written to the device, including the keypad task's own temporary
// masking; keypad_irq_wanted holds the request.
std::atomic<bool> keypad_irq_on{false};
std::atomic<bool> testkey_irq_on{false};
// What the callers of KPD_EnableInterrupt/KPD_EnableTestKey asked for. The
// keypad task masks both while it scans or reads the TEST key and afterwards
// unmasks only what is still wanted, so a switch-off from another task (the
// power key) is never undone by a scan that was under way.
std::atomic<bool> keypad_irq_wanted{false};
std::atomic<bool> testkey_irq_wanted{false};
int write_keypad_irq(bool on);
int write_testkey_irq(bool on);

// Unmask after the task's own masking: on only while wanted, and checked
// again after the write in case a switch-off came in between (the caller
// sets the flag before it writes, so one of the two writes wins the right way).
void unmask_keypad_irq() {
    if (!keypad_irq_wanted) return;
    write_keypad_irq(true);
    if (!keypad_irq_wanted) write_keypad_irq(false);
}
// Same check, write and second check as unmask_keypad_irq, for the TEST key.
void unmask_testkey_irq() {
    if (!testkey_irq_wanted) return;
    write_testkey_irq(true);
    if (!testkey_irq_wanted) write_testkey_irq(false);
}
// Injector only.
bool shift_held = false, alt_held = false;
// Atomic, unlike Shift and Alt. It flips on each press of the key and ignores the release.
std::atomic<bool> caps_lock{false};
// The accent waiting for the next key, 0 when none. Modifier keys leave it pending, so an accent
// followed by Shift and a letter still composes.
uint16_t dead_key = 0;
uint16_t repeat_code = 0;
bool repeating = false;
// Keypad task only.
uint8_t key_state[8][8] = {};
// Whether the last completed scan found a key down; it decides whether the 20 ms alarm should run.
bool key_down = false;
// Changes only after SetClockAlarm succeeded, so a failed start or stop is tried again at the end
// of the next scan.
bool scan_running = false;
// The TEST key level last seen, compared with each new reading to tell a change from a missed one.
bool test_level = false;

// Debug-console lines of the driver, at most 127 characters.
void kpd_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kpd_console(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DebugConsoleWrite(line);
}

// Set-up lines about resources and regions go to standard output.
void kpd_stdout(const char* format, Error e) {
    std::printf(format, static_cast<int>(e), ErrorString(e));
    std::fflush(stdout);
}

std::string kpd_password() {
    return settings::get("rm_password");
}

Time ms_time(int ms) {
    return TimeFromMilliseconds(ms);
}

void write_line(int d, bool drive) {
    WriteMappedByte(matrix_base + static_cast<Address>(8 * d), drive ? 1 : 0);
}

// Bit s of the result is sense line s for whichever drive lines are high at the moment.
uint8_t read_sense() {
    Value v = 0;
    ReadMappedByte(matrix_base + kSenseOffset, &v);
    return static_cast<uint8_t>(v);
}

// Never waits for room: if no buffer can be had or the send fails, the event is dropped with a
// console line naming its kind. After a successful send the buffer belongs to the receiver, which
// releases it once handle_word is done.
void send_word(uint32_t word, const char* lost) {
    Address buffer = 0;
    Error e = AllocateMessageQueueBuffer(kpd_queue, &buffer);
    if (e != Success) {
        kpd_console("AllocateMessageQueueBuffer() failed: %d [%s]; %s event lost...\n", static_cast<int>(e),
                    ErrorString(e), lost);
        return;
    }
    *reinterpret_cast<uint32_t*>(buffer) = word;
    e = SendOnMessageQueue(kpd_queue, buffer);
    if (e != Success) {
        kpd_console("SendOnMessageQueue() failed: %d [%s]; %s event lost...\n", static_cast<int>(e), ErrorString(e),
                    lost);
        // The send failed, so the buffer is still ours; without the release the queue would have
        // one buffer fewer for good.
        ReleaseMessageQueueBuffer(kpd_queue, buffer);
    }
}

// Masks the interrupt, reads the level, queues a word if it changed, and unmasks if the interrupt
// is still wanted.
void ProcessTestKey() {
    write_testkey_irq(false);
    Value level = 0;
    Error e = ReadIODeviceRegister(testkey_dev, kTestKeyLevel, &level);
    if (e != Success) {
        kpd_console("ReadIODeviceRegister(TESTKEY) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
    } else {
        bool pressed = level != 0;
        // An interrupt with an unchanged level means the key moved and moved back before the read.
        // Nothing is queued, so the injector does not see two presses or two releases in a row.
        if (pressed == test_level) {
            kpd_console("Warning in ProcessTestKey(): missed an event!\n");
        } else {
            test_level = pressed;
            send_word(KPD_WORD_TEST_KEY | (pressed ? KPD_WORD_PRESSED : 0u), "test key");
        }
    }
    unmask_testkey_irq();
}

// Runs for the matrix interrupt and for each scan alarm. It drives one line at a time to find
// which keys are down, queues the differences from key_state, then starts or stops the alarm. If
// the interrupt cannot be masked, the scan is skipped and the alarm decision rests on the previous
// key_down.
void scan_matrix() {
    if (write_keypad_irq(false) == Success) {
        for (int d = 0; d < 8; ++d) write_line(d, false);
        // With all drive lines low no sense line should be high; if one is, the fault is reported
        // and the scan goes on.
        if (read_sense() != 0) kpd_console("Keypad hardware error (electrical fault)! try to continue anyway...\n");
        uint8_t now[8][8] = {};
        bool down = false;
        for (int d = 0; d < 8; ++d) {
            write_line(d, true);
            // With only line d high, a set bit s means the key at (s, d) is down. For d = 2 and a
            // sense byte of 0x20, bit 5 is set and now[5][2] becomes 1.
            uint8_t sense = read_sense();
            for (int s = 0; s < 8; ++s) {
                now[s][d] = (sense >> s) & 1u;
                if (now[s][d] != 0) down = true;
            }
            write_line(d, false);
        }
        // The whole matrix is read before anything is queued, so the words come from one finished
        // snapshot.
        key_down = down;
        for (int d = 0; d < 8; ++d) {
            for (int s = 0; s < 8; ++s) {
                if (now[s][d] == key_state[s][d]) continue;
                key_state[s][d] = now[s][d];
                // A press at sense 5, drive 2 is queued as 0x80000502: drive in the low byte,
                // sense in the next, pressed in the top bit. The release is 0x00000502.
                send_word(kpd_position_word(s, d, now[s][d] != 0), "keypad");
            }
        }
        // The scan left all lines low; unmasking drives them high again, so that a key on any line
        // can raise the next interrupt.
        unmask_keypad_irq();
    }
    // While a key is down the alarm repeats the scan every 20 ms, which is how releases and
    // further presses are noticed. The first alarm time is absolute, hence the current clock time
    // plus one interval.
    if (key_down && !scan_running) {
        Time now{};
        Time interval = ms_time(kScanMs);
        Error e = GetClockTime(scan_clock, &now);
        Time first = TimeFromNanoseconds(TimeToNanoseconds(now) + TimeToNanoseconds(interval));
        if (e == Success) e = SetClockAlarm(scan_clock, true, &first, &interval);
        if (e != Success) {
            kpd_console("SetClockAlarm() failed: %d [%s], try to carry on anyway...\n", static_cast<int>(e),
                        ErrorString(e));
        } else {
            scan_running = true;
        }
    } else if (!key_down && scan_running) {
        Error e = SetClockAlarm(scan_clock, false, nullptr, nullptr);
        if (e != Success) {
            kpd_console("SetClockAlarm(0) failed: %d [%s], try to carry on anyway...\n", static_cast<int>(e),
                        ErrorString(e));
        } else {
            scan_running = false;
        }
    }
}

// A release ends auto-repeat, whichever key it is. An expiry already
// completed is forgotten too, so no repeat follows the release.
void stop_repeat() {
    repeating = false;
    Error e = SetClockAlarm(repeat_clock, false, nullptr, nullptr);
    if (e != Success)
        kpd_console("SetClockAlarm(RepeatClock, 0) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
    // Resetting also cancels the receive that was waiting on the clock, so it is armed again here;
    // otherwise later repeats would never reach the injector.
    if (repeat_activity != 0 && ResetActivity(repeat_activity) == Success) {
        e = AsynchronousReceive(repeat_activity, repeat_clock, nullptr);
        if (e != Success)
            kpd_console("AsynchronousReceive(REPEAT) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
    }
}

// Sets the alarm for a key the caller posts itself: a press at 0 ms is repeated at 500, 650, 800
// ms and so on. A second repeating key takes over the code and restarts the delay. repeating
// becomes true only once the alarm is set.
void start_repeat(uint16_t code) {
    repeat_code = code;
    Time now{};
    Error e = GetClockTime(repeat_clock, &now);
    if (e != Success) {
        kpd_console("GetClockTime(RepeatClock) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return;
    }
    Time first = TimeFromNanoseconds(TimeToNanoseconds(now) + TimeToNanoseconds(ms_time(kRepeatFirstMs)));
    Time interval = ms_time(kRepeatMs);
    e = SetClockAlarm(repeat_clock, true, &first, &interval);
    if (e != Success) {
        kpd_console("SetClockAlarm(RepeatClock) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return;
    }
    repeating = true;
}

// The injector's decoder, called for each queued word. It picks the layer, deals with dead keys
// and modifiers, applies Caps Lock, then composes or posts. The order matters: modifiers need both
// press and release, while everything after them acts on presses alone.
void handle_word(uint32_t word) {
    bool pressed = (word & KPD_WORD_PRESSED) != 0;
    if (!pressed) stop_repeat();
    if ((word & KPD_WORD_TEST_KEY) != 0) {
        KPD_PostKey(pressed ? KPD_KEY_TEST_PRESSED : KPD_KEY_TEST_RELEASED);
        return;
    }
    // For 0x80000502 this gives d = 2 and s = 5, entry 42. The range check keeps a bad word from
    // indexing outside the layout.
    int d = static_cast<int>(word & 0xFF), s = static_cast<int>((word >> 8) & 0xFF);
    if (s >= 8 || d >= 8) return;
    const KeyEntry& entry = (*layout.load())[index(s, d)];
    const KeyLayer* layer = &entry.layer[0];
    // Alt goes before Shift, and a layer without a code is passed over: Alt on a key with no
    // alternate code gives the shifted code if Shift is also held, else the normal one.
    if (alt_held && entry.layer[2].code != 0)
        layer = &entry.layer[2];
    else if (shift_held && entry.layer[1].code != 0)
        layer = &entry.layer[1];
    // A dead key posts nothing on its own. A second one replaces the accent still waiting.
    if ((layer->flags & D) != 0) {
        if (pressed) dead_key = layer->code;
        return;
    }
    switch (layer->code) {
        case KPD_KEY_ALT:
            alt_held = pressed;
            return;
        case KPD_KEY_SHIFT:
            shift_held = pressed;
            return;
        case KPD_KEY_CAPS_LOCK:
            if (pressed) caps_lock = !caps_lock;
            return;
        default:
            break;
    }
    if (!pressed) return;
    // Caps Lock picks the layer opposite to Shift, so Shift with Caps Lock gives the normal layer
    // again. It applies to layers flagged C and not while Alt is held.
    if (caps_lock && !alt_held && (layer->flags & C) != 0) layer = shift_held ? &entry.layer[0] : &entry.layer[1];
    uint16_t code = layer->code;
    // The accent is used up by this key whatever comes out: a space gives the accent itself, a
    // listed pair the composed character, anything else the plain key with the accent dropped.
    // Returning here also means that such a key does not auto-repeat.
    if (dead_key != 0) {
        uint16_t accent = dead_key;
        dead_key = 0;
        uint16_t composed = kpd_compose(accent, code);
        KPD_PostKey(code == ' ' ? accent : composed != 0 ? composed : code);
        return;
    }
    // The repeat is started before the first post, and the code is fixed now: pressing Shift later
    // does not change what is repeated.
    if ((layer->flags & R) != 0 && code != 0) start_repeat(code);
    KPD_PostKey(code);
}

}  // namespace

// Reads the tables directly, without Caps Lock or the fallback between layers that handle_word
// applies. Out of range it returns 0 and leaves *flags untouched; a position without a key also
// gives 0, but with its flags written.
uint16_t kpd_layout_code(int which, int sense, int drive, int layer, uint16_t* flags) {
    if (which < 0 || which > 2 || sense < 0 || sense > 7 || drive < 0 || drive > 7 || layer < 0 || layer >= kLayers)
        return 0;
    const KeyLayer& l = kLayouts[which][index(sense, drive)].layer[layer];
    if (flags != nullptr) *flags = l.flags;
    return l.code;
}

uint16_t kpd_compose(uint16_t accent, uint16_t key) {
    for (const auto& k : kDeadKeys)
        if (k.accent == accent && k.key == key) return k.composed;
    return 0;
}

// Builds in the order of use: the injector arms receives on the queue and the repeat clock as soon
// as it runs, and the hardware step ends by starting the task that fills the queue. initialised is
// set only when every step succeeded.
int KPD_Init() {
    if (initialised) return Success;
    Error e = CreateMessageQueue(kQueueMessages, kQueueMessageSize, &kpd_queue);
    if (e != Success) {
        kpd_console("CreateMessageQueue() failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return e;
    }
    // The repeat and scan clocks run on the monotonic clock: the calendar
    // clock is set at start-up and by the user, which must not move them.
    e = CreateVirtualClock(AddressSpaceClock, CLOCK_READTIME | CLOCK_ALARM, &repeat_clock);
    if (e != Success) {
        kpd_console("CreateVirtualClock(RepeatClock) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return e;
    }
    e = CreateANSICTask("KeyInjectorTask", key_injector_task_func, kTaskPriority, kTaskStack, &injector_task);
    if (e != Success) {
        kpd_console("Failed to create task \"%s\": %d [%s]\n", "KeyInjectorTask", static_cast<int>(e), ErrorString(e));
        return e;
    }
    e = RunTask(injector_task);
    if (e != Success) {
        kpd_console("Failed to run task \"%s\": %d [%s]\n", "KeyInjectorTask", static_cast<int>(e), ErrorString(e));
        return e;
    }
    e = static_cast<Error>(KPD_InitHardware(kpd_queue));
    if (e == Success) initialised = true;
    return e;
}

// Acquires the matrix device, scan clock, chip select, register mapping and TEST key, in that
// order, and stops at the first error with that error as result. Both interrupts are switched off
// as soon as their device is held; the keypad task turns them on when it is ready to receive.
int KPD_InitHardware(MessageQueue queue) {
    kpd_queue = queue;
    for (auto& row : key_state)
        for (auto& k : row) k = 0;
    key_down = false;
    std::string password = kpd_password();
    Error e = RequestResource(&keypad_dev, "KeyPadIODevice", password.c_str());
    if (e != Success) {
        std::printf("RequestResource(\"%s\") failed: %d [%s]\n", "KeyPadIODevice", static_cast<int>(e), ErrorString(e));
        std::fflush(stdout);
        keypad_dev = 0;
        return e;
    }
    // matrix_base may still be 0 here. That is harmless because switching off writes only the
    // device register, not the drive lines.
    KPD_EnableInterrupt(false);
    e = CreateVirtualClock(AddressSpaceClock, CLOCK_READTIME | CLOCK_ALARM, &scan_clock);
    if (e != Success) {
        kpd_console("CreateVirtualClock(PrimaryClock, CLOCK_ALARM) failed: %d [%s]\n", static_cast<int>(e),
                    ErrorString(e));
        return e;
    }
    e = static_cast<Error>(initMoxCs5());
    if (e != Success) {
        kpd_console("initMoxCs5() failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return e;
    }
    MemoryRegion phys = 0, virt = 0;
    Address first = 0, last = 0, vfirst = 0, vlast = 0;
    Value log2 = 0;
    e = RequestResource(&phys, "_ncs5_uncached_1", password.c_str());
    if (e != Success) {
        std::printf("RequestResource(\"%s\") failed: %d [%s]\n", "_ncs5_uncached_1", static_cast<int>(e),
                    ErrorString(e));
        std::fflush(stdout);
        return e;
    }
    if ((e = GetMemoryRegionAddresses(phys, &first, &last)) != Success) {
        kpd_stdout("GetMemoryRegionAddresses(\"_ncs5_uncached_1\") failed: %d [%s]\n", e);
        return e;
    }
    if ((e = Log2PageSize(phys, &log2)) != Success) {
        kpd_stdout("Log2PageSize(\"_ncs5_uncached_1\") failed: %d [%s]\n", e);
        return e;
    }
    // The virtual region must match the physical one in size and page alignment to be mapped onto
    // it. last is inclusive, hence the + 1; a log2 of 12 would ask for 4096-byte alignment.
    if ((e = AllocateAlignedMemoryRegion(AddressSpacePool, static_cast<Value>(last - first + 1), 1u << log2, &virt)) !=
        Success) {
        kpd_stdout("AllocateAlignedMemoryRegion() failed: %d [%s]\n", e);
        return e;
    }
    if ((e = CopyAttributes(phys, virt)) != Success) {
        kpd_stdout("CopyAttributes(\"_ncs5_uncached_1\", virtmr) failed: %d [%s]\n", e);
        return e;
    }
    if ((e = MapMemoryRegion(virt, phys)) != Success) {
        kpd_stdout("MapMemoryRegion(virtmr, \"_ncs5_uncached_1\") failed: %d [%s]\n", e);
        return e;
    }
    if ((e = GetMemoryRegionAddresses(virt, &vfirst, &vlast)) != Success) {
        kpd_stdout("GetMemoryRegionAddresses(virtmr) failed: %d [%s]\n", e);
        return e;
    }
    // From here on the drive and sense lines can be reached; write_keypad_irq(true) leaves the
    // lines alone while this is 0.
    matrix_base = vfirst;
    e = RequestResource(&testkey_dev, "TestKeyIODevice", password.c_str());
    if (e != Success) {
        std::printf("RequestResource(\"%s\") failed: %d [%s]\n", "TestKeyIODevice", static_cast<int>(e),
                    ErrorString(e));
        std::fflush(stdout);
        testkey_dev = 0;
        return e;
    }
    KPD_EnableTestKey(false);
    // Created last, because the task copies the device and clock handles when it starts.
    e = CreateANSICTask("KeypadTask", keypad_task_func, kTaskPriority, kTaskStack, &keypad_task);
    if (e != Success) {
        kpd_console("Failed to create task \"%s\": %d [%s]\n", "KeypadTask", static_cast<int>(e), ErrorString(e));
        return e;
    }
    e = RunTask(keypad_task);
    if (e != Success)
        kpd_console("Failed to run task \"%s\": %d [%s]\n", "KeypadTask", static_cast<int>(e), ErrorString(e));
    return e;
}

void KPD_Layout(int which) {
    if (which < 0 || which > 2) {
        kpd_console("ERROR in KPD_Layout(): invalid layout %d\n", which);
        return;
    }
    layout = &kLayouts[which];
}

// Gates posting only. Scanning goes on, so Shift, Alt and Caps Lock are still right when input is
// switched on again.
int KPD_Enable(bool on) {
    keys_on = on;
    return Success;
}

// The wish is stored before the register is written. If the keypad task has just seen true and
// this call then stores false and writes off, the task's late write of on is followed by its
// second check, which reads false and writes off again. The opposite order would let the late
// write stand.
int KPD_EnableInterrupt(bool on) {
    keypad_irq_wanted = on;
    return write_keypad_irq(on);
}

int KPD_EnableTestKey(bool on) {
    testkey_irq_wanted = on;
    return write_testkey_irq(on);
}

namespace {

// The masking primitive: it leaves the wanted flag alone, so the keypad task can mask for a scan
// without cancelling the caller's request. On failure keypad_irq_on keeps its old value.
int write_keypad_irq(bool on) {
    Error e;
    if (on) {
        // The lines go high before the interrupt is enabled; with them low a key press could not
        // raise a sense line.
        if (matrix_base != 0)
            for (int d = 0; d < 8; ++d) write_line(d, true);
        e = WriteIODeviceRegister(keypad_dev, kKeypadEnable, 0);
    } else {
        e = WriteIODeviceRegister(keypad_dev, kKeypadDisable, 0);
    }
    if (e != Success) {
        kpd_console("WriteIODeviceRegister(\"KeyPadIODevice\") failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return e;
    }
    keypad_irq_on = on;
    return Success;
}

// Also logs each change, so every TEST key event leaves a disabled line and, if still wanted, an
// enabled line on the console.
int write_testkey_irq(bool on) {
    Error e = WriteIODeviceRegister(testkey_dev, on ? kTestKeyEnable : kTestKeyDisable, 0);
    if (e != Success) {
        kpd_console("WriteIODeviceRegister(\"TestKeyIODevice\") failed: %d [%s]\n", static_cast<int>(e),
                    ErrorString(e));
        return e;
    }
    testkey_irq_on = on;
    kpd_console(on ? "Enabled TEST key interrupt\n" : "Disabled TEST key interrupt\n");
    return Success;
}

}  // namespace

bool KPD_IsEnabled() {
    return keys_on;
}
// The distance from the start of the table is the layout number: a pointer to the third entry
// gives 2, AZERTY.
int KPD_CurrentLayout() {
    return static_cast<int>(layout.load() - &kLayouts[0]);
}
// Can read false for a moment while a scan is under way, because the keypad task's own masking is
// recorded as well.
bool KPD_IsInterruptEnabled() {
    return keypad_irq_on;
}
bool KPD_IsTestKeyEnabled() {
    return testkey_irq_on;
}

// Layout numbers pass through DriverBackend as plain ints with no translation, so the build fails
// if the two enums drift apart.
static_assert(int{KPD_LAYOUT_QWERTZ} == int{KeypadBackend::Qwertz} &&
              int{KPD_LAYOUT_QWERTY} == int{KeypadBackend::Qwerty} &&
              int{KPD_LAYOUT_AZERTY} == int{KeypadBackend::Azerty});

namespace {
// Holds no state of its own: each call goes to the matching driver function, and all state stays
// in the variables above.
class DriverBackend final : public KeypadBackend {
public:
    int init() override { return KPD_Init(); }
    void setLayout(int which) override { KPD_Layout(which); }
    int enable(bool on) override { return KPD_Enable(on); }
    int enableInterrupt(bool on) override { return KPD_EnableInterrupt(on); }
    int enableTestKey(bool on) override { return KPD_EnableTestKey(on); }
    bool isEnabled() override { return KPD_IsEnabled(); }
    int currentLayout() override { return KPD_CurrentLayout(); }
    bool isInterruptEnabled() override { return KPD_IsInterruptEnabled(); }
    bool isTestKeyEnabled() override { return KPD_IsTestKeyEnabled(); }
};
}  // namespace

void KPD_InstallBackend() {
    // Static, so the pointer handed to KeypadAccess stays valid after this function returns, and
    // repeated calls install the same object.
    static DriverBackend backend;
    KeypadAccess::setBackend(&backend);
}

// The last gate for new presses, repeats and the TEST key. Codes 0 and 0xFFFF are dropped first;
// then, with input off, everything but Esc and the two TEST codes. The flags are those at the time
// of posting, and a dropped key makes no click.
void KPD_PostKey(uint16_t code) {
    if (code == 0 || code == 0xFFFF) return;
    bool test = code == KPD_KEY_TEST_PRESSED || code == KPD_KEY_TEST_RELEASED;
    if (!keys_on && code != KPD_KEY_ESC && !test) return;
    int32_t flags = (shift_held ? KF_SHIFT : 0) | (alt_held ? KF_ALT : 0) | (caps_lock ? KF_CAPS : 0);
    // Before the kit runs the message is dropped there.
    PegKit::Post(PegMessage::Key(code, flags));
#ifndef NDEBUG
    kpd_console("key %u flags %d\n", static_cast<unsigned>(code), static_cast<int>(flags));
#endif
    if (!test) Buzzer_BeepNoWait(KPD_CLICK_HZ, KPD_CLICK_TICKS);
}

// Creates one activity per source, arms all three, then enables the interrupts and loops. Matrix
// interrupt and scan alarm both lead to scan_matrix.
void keypad_task_func() {
    static const char* const names[3] = {"KEYPAD", "TESTKEY", "TIMER"};
    // The handles are copied once at the start, so they must be set before the task runs.
    const Object sources[3] = {keypad_dev, testkey_dev, scan_clock};
    Activity activities[3] = {};
    for (int i = 0; i < 3; ++i) {
        Error e = CreateActivity(CurrentTask(), kActivityPriority, false, static_cast<Address>(i), &activities[i]);
        if (e != Success) {
            kpd_console("CreateActivity(%s) failed: %d [%s]\n", names[i], static_cast<int>(e), ErrorString(e));
            return;
        }
    }
    for (int i = 0; i < 3; ++i) {
        Error e = AsynchronousReceive(activities[i], sources[i], nullptr);
        if (e != Success) {
            kpd_console("AsynchronousReceive(%s) failed: %d [%s]\n", names[i], static_cast<int>(e), ErrorString(e));
            return;
        }
    }
    // Enabled only after the receives are armed, so the first interrupt finds one waiting. These
    // calls also set the wanted flags that later unmasking depends on.
    if (KPD_EnableInterrupt(true) != Success || KPD_EnableTestKey(true) != Success) return;
    for (;;) {
        Activity act = 0;
        Address id = 0;
        Error status = Success;
        Error e = WaitForActivity(&act, &id, &status);
        if (e != Success) {
            // Nothing would ever complete again: end rather than spin.
            kpd_console("WaitForActivity() failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
            return;
        }
        // Guards the sources[id] lookup further down.
        if (id > ACT_TIMER) {
            kpd_console("Unknown activity id: %lu, try to carry on anyway...\n", static_cast<unsigned long>(id));
            continue;
        }
        if (status != Success) {
            kpd_console("Activity %08lx is in error: %d [%s], skipping...\n", static_cast<unsigned long>(act),
                        static_cast<int>(status), ErrorString(status));
            continue;
        }
        if (id == ACT_TESTKEY)
            ProcessTestKey();
        else
            scan_matrix();
        // A receive completes once, so it must be armed again after each event or that source
        // would stay silent.
        e = AsynchronousReceive(act, sources[id], nullptr);
        if (e != Success)
            kpd_console("AsynchronousReceive(%08lx, %08lx) failed: %d [%s], try to carry on anyway...\n",
                        static_cast<unsigned long>(act), static_cast<unsigned long>(sources[id]), static_cast<int>(e),
                        ErrorString(e));
    }
}

// Waits on two sources, the word queue and the repeat clock. Having one task handle both means
// that a repeat and a release are dealt with one after the other, so the modifier and repeat
// variables need no lock.
void key_injector_task_func() {
    Activity q = 0, repeat = 0;
    Error e = CreateActivity(CurrentTask(), kActivityPriority, false, ACT_Q, &q);
    if (e != Success) {
        kpd_console("CreateActivity(Q) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return;
    }
    e = CreateActivity(CurrentTask(), kActivityPriority, false, ACT_REPEAT, &repeat);
    if (e != Success) {
        kpd_console("CreateActivity(REPEAT) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return;
    }
    e = AsynchronousReceiveMessageQueueNotification(kpd_queue, q);
    if (e != Success) {
        kpd_console("AsynchronousReceiveMessageQueueNotification() failed: %d [%s]\n", static_cast<int>(e),
                    ErrorString(e));
        return;
    }
    e = AsynchronousReceive(repeat, repeat_clock, nullptr);
    if (e != Success) {
        kpd_console("AsynchronousReceive(REPEAT) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        return;
    }
    // Published only after the receive is armed, since stop_repeat resets this activity and arms
    // it afresh.
    repeat_activity = repeat;
    for (;;) {
        Activity act = 0;
        Address id = 0;
        Error status = Success;
        e = WaitForActivity(&act, &id, &status);
        if (e != Success) {
            kpd_console("WaitForActivity() failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
            return;
        }
        if (id == ACT_REPEAT) {
            if (status != Success) {
                kpd_console("Activity REPEAT is in error\n");
                return;
            }
            // An expiry that arrives after the repeat has ended posts nothing, but the receive is
            // armed again either way, ready for the next held key.
            if (repeating) KPD_PostKey(repeat_code);
            e = AsynchronousReceive(repeat, repeat_clock, nullptr);
            if (e != Success)
                kpd_console("AsynchronousReceive(REPEAT) failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
        } else if (id == ACT_Q) {
            if (status != Success) {
                kpd_console("Activity Q is in error\n");
                return;
            }
            Address buffer = 0;
            e = NotifiedReceiveOnMessageQueue(kpd_queue, &buffer);
            if (e != Success) {
                kpd_console("NotifiedReceiveOnMessageQueue() failed: %d [%s]\n", static_cast<int>(e), ErrorString(e));
                return;
            }
            handle_word(*reinterpret_cast<const uint32_t*>(buffer));
            // Released only after handle_word has read the word out of it. One notification stands
            // for one message, so the next is requested after this one is finished.
            ReleaseMessageQueueBuffer(kpd_queue, buffer);
            e = AsynchronousReceiveMessageQueueNotification(kpd_queue, q);
            if (e != Success) {
                kpd_console("AsynchronousReceiveMessageQueueNotification() failed: %d [%s]\n", static_cast<int>(e),
                            ErrorString(e));
                return;
            }
        } else {
            kpd_console("Unknown activity id %lu! try to carry on anyway...\n", static_cast<unsigned long>(id));
        }
    }
}

// Clears the variables but closes no handle and stops no task. With initialised false, the next
// KPD_Init builds everything again, and with matrix_base 0 the old mapping is not written to.
void kpd_forget_state() {
    kpd_queue = repeat_clock = scan_clock = injector_task = keypad_task = keypad_dev = testkey_dev = 0;
    matrix_base = 0;
    repeat_activity = 0;
    initialised = keys_on = keypad_irq_on = testkey_irq_on = keypad_irq_wanted = testkey_irq_wanted = false;
    layout = &kLayouts[KPD_LAYOUT_QWERTY];
    shift_held = alt_held = false;
    caps_lock = false;
    dead_key = repeat_code = 0;
    repeating = false;
    for (auto& row : key_state)
        for (auto& k : row) k = 0;
    key_down = scan_running = test_level = false;
}

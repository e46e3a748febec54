#include "drivers/Board.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "drivers/DriverCommon.h"
#include "drivers/Relay.h"
#include "platform/kernel/KernelClient.h"

namespace {

constexpr const char* kLockName = "RelayDriverMutex";
constexpr const char* kFrontEndName = "FrontEndMutex";
constexpr const char* kSwitchOffsName = "MoxBoardSwitchOffs";

using Record = MoxBoardRecord;

// The ports' status kind, its output and level words; port A's energising pins.
constexpr Value kPortStatus = 19;
constexpr int kStatusWords = 11, kOutputWord = 1, kLevelWord = 4;
constexpr uint32_t kPowerSwitchPin = 1u << 5;           // low switches the power on
constexpr uint32_t kHighPins = (1u << 4) | (1u << 14);  // extension-lead and circuit-load lines

// Handles of this program, set up once (Board_Init). The drivers' set-up runs
// before the program's other tasks use the board; a second task that races
// it only requests the same objects again.
std::atomic<bool> initialised{false};
std::atomic<MemoryRegion> record{0};
std::atomic<Semaphore> boardLock{0};
std::atomic<Semaphore> frontEndLock{0};
// Released by every counted switch-off: the owner's wait for one.
std::atomic<Semaphore> switchOffSignal{0};
std::atomic<IODevice> portA{0};
std::atomic<IODevice> portC{0};
std::atomic<int> program{BOARD_TESTS};
// The main application's open claims; written with the board's lock held.
std::atomic<int> claims{0};
// The board's count of switch-offs by others when this program's ownership began.
std::atomic<uint32_t> offsAtOwnership{0};
// Releases that could not have the board's lock in time, still to be made.
std::atomic<int> pendingReleases{0};
// This program's stop (0: running) and the owner tokens it has registered.
std::atomic<int> stopError{0};
std::atomic<bool> tokenRegistered[3] = {false, false, false};
std::atomic<bool> supplyTokenRegistered{false};

// Nothing is energised and the record says so.
bool allOff() {
    BoardOutputs o = Board_Outputs();
    return o.known && !o.any();
}

// The record mapped into this program: its words read and written in place,
// each as one access, instead of a kernel call for every field (most of a
// test's kernel calls were those). Null where it could not be mapped: the
// copies then go through the kernel, as they do before the set-up.
// The mapping holds only on the link to the target it was made on: a
// process that outlives its target (a test's next case) and keeps this
// program's state goes through the kernel with it, as before the mapping.
std::atomic<uint32_t*> recordWords{nullptr};
std::atomic<uint64_t> recordWordsLink{0};

static_assert(sizeof(Record) % sizeof(uint32_t) == 0, "the record is whole words");

uint32_t* mappedWords() {
    uint32_t* words = recordWords.load();
    return words != nullptr && recordWordsLink.load() == kernel_client::connection() ? words : nullptr;
}

bool readRecord(size_t offset, void* out, size_t n) {
    if (uint32_t* words = mappedWords()) {
        auto* to = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n / sizeof(uint32_t); ++i) {
            const uint32_t v = std::atomic_ref<uint32_t>(words[offset / sizeof(uint32_t) + i]).load();
            std::memcpy(to + i * sizeof v, &v, sizeof v);
        }
        return true;
    }
    return record != 0 && CopyFromMemoryRegion(record, offset, out, static_cast<Value>(n)) == Success;
}

bool writeRecord(size_t offset, const void* in, size_t n) {
    if (uint32_t* words = mappedWords()) {
        const auto* from = static_cast<const uint8_t*>(in);
        for (size_t i = 0; i < n / sizeof(uint32_t); ++i) {
            uint32_t v = 0;
            std::memcpy(&v, from + i * sizeof v, sizeof v);
            std::atomic_ref<uint32_t>(words[offset / sizeof(uint32_t) + i]).store(v);
        }
        return true;
    }
    return record != 0 && CopyToMemoryRegion(record, offset, in, static_cast<Value>(n)) == Success;
}

template <typename T>
bool readField(size_t offset, T* value) {
    static_assert(sizeof(T) % sizeof(uint32_t) == 0);
    return readRecord(offset, value, sizeof(T));
}

template <typename T>
bool writeField(size_t offset, const T& value) {
    static_assert(sizeof(T) % sizeof(uint32_t) == 0);
    return writeRecord(offset, &value, sizeof(T));
}

// Maps the record's page into this program; null when it cannot (the
// record is then copied through the kernel, as before the mapping).
uint32_t* mapRecord(MemoryRegion page) {
    MemoryRegion view = 0;
    Address first = 0, last = 0;
    Value log2 = 0;
    if (GetMemoryRegionAddresses(page, &first, &last) != Success || last - first + 1 < sizeof(Record) ||
        Log2PageSize(page, &log2) != Success || log2 >= 32)
        return nullptr;
    const Value size = static_cast<Value>(last - first + 1);
    if (AllocateAlignedMemoryRegion(AddressSpacePool, size, 1u << log2, &view) != Success) return nullptr;
    if (MapMemoryRegion(view, page) != Success || GetMemoryRegionAddresses(view, &first, &last) != Success ||
        first == 0 || first % alignof(uint32_t) != 0) {
        UnmapMemoryRegion(view);
        DeallocateMemoryRegion(AddressSpacePool, view);
        return nullptr;
    }
    return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(first));
}

// A named object of the board: requested, or made and registered by the
// first program up. When another program registered one meanwhile, ours is
// closed and theirs is requested.
template <typename Make, typename Close>
Error requestOrMake(Object* obj, const char* name, Make make, Close close) {
    std::string pw = drv_password();
    Error e = RequestResource(obj, name, pw.c_str());
    if (e != ResourceNotAvailable) return e;
    Object mine = 0;
    e = make(&mine);
    if (e != Success) return e;
    // Registered with the resource-manager password: only our own programs know it.
    if (RegisterResource(mine, name, pw.c_str()) != Success) close(mine);
    return RequestResource(obj, name, pw.c_str());
}

Error makeRecord(Object* page) {
    Error e = GetPageFromAddressSpaceFreeList(page);
    if (e != Success) return e;
    // Nothing held, nobody owning; every relay in doubt until one program has released them all.
    Record r{BOARD_RECORD_MAGIC, 0, BOARD_NOBODY, relay_fitted_mask(), {0, 0, 0, 0}, 0, 0, 0, 0, 0};
    e = CopyToMemoryRegion(*page, 0, &r, sizeof r);
    if (e != Success) PutPageOnAddressSpaceFreeList(*page);
    return e;
}

Error makeSemaphore(Object* sem) {
    return CreateBinarySemaphore(sem);
}

Error makeCountingSemaphore(Object* sem) {
    return CreateSemaphore(0, sem);
}

void closeSemaphore(Object sem) {
    CloseSemaphore(sem);
}

void closePage(Object page) {
    PutPageOnAddressSpaceFreeList(page);
}

// The token that tells the target this program owns the outputs: once per
// owner number and program. A name still registered (a peer of the same kind
// that is still up) is left to it.
void registerOwnerToken(int owner) {
    if (owner < BOARD_TESTS || owner > BOARD_SHELL || tokenRegistered[owner].load()) return;
    Semaphore token = 0;
    if (CreateBinarySemaphore(&token) != Success) return;
    const std::string name = std::string(BOARD_OWNER_TOKEN) + std::to_string(owner);
    if (RegisterResource(token, name.c_str(), drv_password().c_str()) == Success)
        tokenRegistered[owner] = true;
    else
        CloseSemaphore(token);
}

}  // namespace

int Board_Init() {
    if (initialised) return Success;
    Object lock = 0, frontEnd = 0, page = 0, switchOffs = 0;
    IODevice port = 0;
    Error e = requestOrMake(&lock, kLockName, makeSemaphore, closeSemaphore);
    if (e == Success) e = requestOrMake(&frontEnd, kFrontEndName, makeSemaphore, closeSemaphore);
    if (e == Success) e = requestOrMake(&switchOffs, kSwitchOffsName, makeCountingSemaphore, closeSemaphore);
    if (e == Success) e = requestOrMake(&page, BOARD_RECORD_NAME, makeRecord, closePage);
    if (e == Success) e = RequestResource(&port, "PortAIODevice", drv_password().c_str());
    IODevice mainsPort = 0;
    if (e == Success) e = RequestResource(&mainsPort, "PortCIODevice", drv_password().c_str());
    boardLock = lock;
    frontEndLock = frontEnd;
    switchOffSignal = switchOffs;
    record = page;
    portA = port;
    portC = mainsPort;
    uint32_t magic = 0;
    if (e == Success && (!readField(offsetof(Record, magic), &magic) || magic != BOARD_RECORD_MAGIC))
        e = IllegalObjectType;
    if (e != Success) {
        std::printf("EE [%s:%d] the board's shared objects are not available (%s)\n", __func__, __LINE__,
                    ErrorString(e));
        std::fflush(stdout);
        if (mainsPort != 0) CloseIODevice(mainsPort);
        if (port != 0) CloseIODevice(port);
        if (page != 0) CloseMemoryRegion(page);
        if (switchOffs != 0) CloseSemaphore(switchOffs);
        if (frontEnd != 0) CloseSemaphore(frontEnd);
        if (lock != 0) CloseSemaphore(lock);
        portA = 0;
        portC = 0;
        record = 0;
        switchOffSignal = 0;
        frontEndLock = 0;
        boardLock = 0;
        return e;
    }
    if (mappedWords() == nullptr) {
        recordWordsLink = kernel_client::connection();
        recordWords = mapRecord(page);
    }
    initialised = true;
    return Success;
}

void Board_SetProgram(int owner) {
    program = owner == BOARD_SHELL ? BOARD_SHELL : BOARD_TESTS;
}

int Board_Program() {
    return program.load();
}

int board_lock() {
    if (!initialised && Board_Init() != Success) return Failure;
    // Bounded: a peer that died holding the lock must not stop every write
    // of this program for good.
    Time limit = drv_ms_time(BOARD_LOCK_WAIT_MS);
    return TimedWaitForSemaphore(boardLock, &limit);
}

int board_unlock() {
    return ReleaseSemaphore(boardLock);
}

int Board_SetHold(uint32_t bits, int on) {
    if (!initialised && Board_Init() != Success) return Failure;
    // Written without the lock as well when the lock cannot be had: a hold
    // must stand even when a peer died holding it. A writer that holds the
    // lock reads the hold after it took the lock, so a write it makes
    // afterwards is refused.
    int locked = board_lock();
    uint32_t v = BOARD_HOLD_MAINS_LOSS | BOARD_HOLD_UNCONFIRMED | BOARD_HOLD_SUPPLY_FAULT;
    int e = Failure;
    if (readField(offsetof(Record, hold), &v)) {
        v = on != 0 ? v | bits : v & ~bits;
        if (writeField(offsetof(Record, hold), v)) e = Success;
    }
    if (locked == Success) board_unlock();
    return e;
}

int Board_Hold(int on) {
    return Board_SetHold(BOARD_HOLD_MAINS_LOSS, on);
}

int Board_HoldForSupplyFault(int error) {
    if (!initialised && Board_Init() != Success) return Failure;
    // The number first: whoever finds the hold finds why.
    if (!writeField(offsetof(Record, fault), static_cast<uint32_t>(error))) return Failure;
    return Board_SetHold(BOARD_HOLD_SUPPLY_FAULT, 1);
}

int Board_SupplyFault() {
    uint32_t v = 0;
    if (!initialised && Board_Init() != Success) return 0;
    if ((Board_Holds() & BOARD_HOLD_SUPPLY_FAULT) == 0 || !readField(offsetof(Record, fault), &v)) return 0;
    return static_cast<int>(v);
}

uint32_t Board_Holds() {
    uint32_t v = BOARD_HOLD_MAINS_LOSS | BOARD_HOLD_UNCONFIRMED | BOARD_HOLD_SUPPLY_FAULT;
    if (!initialised && Board_Init() != Success) return v;
    if (!readField(offsetof(Record, hold), &v))
        return BOARD_HOLD_MAINS_LOSS | BOARD_HOLD_UNCONFIRMED | BOARD_HOLD_SUPPLY_FAULT;
    return v;
}

int Board_MainsPresent() {
    if (!initialised && Board_Init() != Success) return 0;
    Value words[kStatusWords] = {};
    if (ReadIODeviceStatus(portC, kPortStatus, words, sizeof words) != Success) return 0;
    return (words[kLevelWord] & (1u << (BOARD_MAINS_PRESENT_PIN % 32))) != 0 ? 1 : 0;
}

namespace {

// Board_Held once the record's holds are read.
int heldBy(uint32_t holds) {
    // A faulty supply is final and says so; then the board's own supply:
    // whatever any program's holds say, on battery nothing is energised,
    // from power-up on. With the mains there, an unconfirmed safe state is
    // the reason a mains loss's hold still stands, and is said as such.
    if ((holds & BOARD_HOLD_SUPPLY_FAULT) != 0) return DRV_SUPPLY_FAULT;
    if (Board_MainsPresent() == 0) return DRV_HELD;
    if ((holds & BOARD_HOLD_UNCONFIRMED) != 0) return DRV_UNCONFIRMED;
    if ((holds & BOARD_HOLD_MAINS_LOSS) != 0) return DRV_HELD;
    if (Board_OutputsSwitchedOff()) return DRV_SWITCHED_OFF;
    return 0;
}

}  // namespace

int Board_Held() {
    if (stopError.load() != 0) return DRV_STOPPED;
    if (!initialised && Board_Init() != Success) return DRV_HELD;
    return heldBy(Board_Holds());
}

void Board_Stop(int error) {
    stopError = error > 0 ? error : 1;
}

int Board_StopError() {
    return stopError.load();
}

int Board_Owner() {
    uint32_t v = BOARD_NOBODY;
    if (!initialised && Board_Init() != Success) return BOARD_NOBODY;
    if (!readField(offsetof(Record, owner), &v)) return BOARD_NOBODY;
    return static_cast<int>(v);
}

int Board_MayEnergise() {
    if (stopError.load() != 0) return DRV_STOPPED;
    if (!initialised && Board_Init() != Success) return DRV_HELD;
    // The holds and the owner, side by side in the record, in one read:
    // as Board_Held, then Board_Owner.
    struct {
        uint32_t hold, owner;
    } r{};
    static_assert(offsetof(Record, owner) == offsetof(Record, hold) + sizeof(uint32_t));
    if (!readField(offsetof(Record, hold), &r)) {
        r.hold = BOARD_HOLD_MAINS_LOSS | BOARD_HOLD_UNCONFIRMED | BOARD_HOLD_SUPPLY_FAULT;
        r.owner = BOARD_NOBODY;
    }
    if (int held = heldBy(r.hold); held != 0) return held;
    return r.owner == BOARD_NOBODY || static_cast<int>(r.owner) == program.load() ? Success : DRV_BUSY;
}

int Board_Claim() {
    const int me = program.load();
    // The token before the claim: an owner that ends right after claiming is still seen.
    registerOwnerToken(me);
    Board_SettleReleases();
    int e = board_lock();
    if (e != Success) return e;
    uint32_t owner = BOARD_NOBODY;
    if (int held = Board_Held(); held != 0) {
        e = held;
    } else if (!readField(offsetof(Record, owner), &owner)) {
        e = Failure;
    } else if (owner != BOARD_NOBODY && static_cast<int>(owner) != me) {
        // The shell's ownership lasts only while something is energised.
        e = owner == BOARD_SHELL && allOff() ? Success : DRV_BUSY;
    }
    if (e == Success) {
        // What others switch off from now on is taken from this ownership.
        uint32_t offs = 0;
        if (me == BOARD_TESTS && claims.load() == 0 && readField(offsetof(Record, othersOffs), &offs))
            offsAtOwnership = offs;
        if (!writeField(offsetof(Record, owner), static_cast<uint32_t>(me)))
            e = Failure;
        else if (me == BOARD_TESTS)
            ++claims;
    }
    board_unlock();
    return e;
}

namespace {

// One release under the board's lock: 0 or the lock's error.
int releaseOnce() {
    int e = board_lock();
    if (e != Success) return e;
    const int me = program.load();
    uint32_t owner = BOARD_NOBODY;
    if (readField(offsetof(Record, owner), &owner) && static_cast<int>(owner) == me) {
        bool last = true;
        if (me == BOARD_TESTS) {
            if (claims > 0) --claims;
            last = claims == 0;
        } else {
            last = allOff();
        }
        if (last && !writeField(offsetof(Record, owner), static_cast<uint32_t>(BOARD_NOBODY))) e = Failure;
    }
    board_unlock();
    return e;
}

}  // namespace

int Board_SettleReleases() {
    for (;;) {
        // Each kept release taken by one settler only (the keeper and a
        // claim can settle at once): none is made twice.
        int n = pendingReleases.load();
        if (n <= 0) return Success;
        if (!pendingReleases.compare_exchange_weak(n, n - 1)) continue;
        int e = releaseOnce();
        if (e != Success) {
            ++pendingReleases;
            return e;
        }
    }
}

int Board_PendingReleases() {
    return pendingReleases.load();
}

int Board_Release() {
    // Earlier releases first: the claims are counted in order.
    int e = Board_SettleReleases();
    if (e == Success) e = releaseOnce();
    if (e != Success) {
        // Kept, not lost: an ownership that is never given back would refuse
        // every other program's use of the board until this one restarts.
        ++pendingReleases;
        std::printf("WW [%s:%d] the board's lock was not had in time; the release is kept to be made later (%s)\n",
                    __func__, __LINE__, ErrorString(static_cast<Error>(e)));
        std::fflush(stdout);
    }
    return e;
}

int Board_EnergisingWrites(IODevice device, const Value* regs, int count, Value value) {
    int e = board_lock();
    if (e != Success) return e;
    e = Board_MayEnergise();
    for (int i = 0; i < count && e == Success; ++i) e = WriteIODeviceRegister(device, regs[i], value);
    board_unlock();
    return e;
}

int Board_EnergisingWrite(IODevice device, Value reg, Value value) {
    return Board_EnergisingWrites(device, &reg, 1, value);
}

uint32_t board_relays() {
    uint32_t v = relay_fitted_mask();
    if (!readField(offsetof(Record, relays), &v)) return relay_fitted_mask();
    return v;
}

uint32_t Board_SwitchOffsByOthers() {
    uint32_t v = 0;
    if (!initialised && Board_Init() != Success) return 0;
    readField(offsetof(Record, othersOffs), &v);
    return v;
}

namespace {

// `n` outputs of the owner `owner` switched off by this program: counted and
// signalled when the owner is another program. Called with the board's lock
// held (or where it could not be had), in the same section as the write
// that switched them off and the read of the owner: a claim or an
// energising write of the owner comes wholly before (and is counted) or
// wholly after (and is refused, DRV_SWITCHED_OFF).
void countOthersOffs(uint32_t owner, uint32_t n) {
    if (n == 0 || owner == BOARD_NOBODY || static_cast<int>(owner) == program.load()) return;
    uint32_t offs = 0;
    readField(offsetof(Record, othersOffs), &offs);
    writeField(offsetof(Record, othersOffs), offs + n);
    // The owner is told at once: its run must not go on as if nothing happened.
    ReleaseSemaphore(switchOffSignal);
}

// The owner as the record has it (BOARD_NOBODY when it cannot be read).
uint32_t recordOwner() {
    uint32_t owner = BOARD_NOBODY;
    if (!readField(offsetof(Record, owner), &owner)) return BOARD_NOBODY;
    return owner;
}

}  // namespace

void Board_NoteSwitchOff() {
    if (!initialised && Board_Init() != Success) return;
    // Counted without the lock when it cannot be had: a switch-off is never lost.
    const int locked = board_lock();
    countOthersOffs(recordOwner(), 1);
    if (locked == Success) board_unlock();
}

int Board_SwitchOffWrites(IODevice device, const Value* regs, int count, Value value, uint32_t pins, int* failed) {
    if (failed != nullptr) *failed = -1;
    if (!initialised && Board_Init() != Success) return Failure;
    // Never refused: made without the lock when it cannot be had.
    const int locked = board_lock();
    const uint32_t owner = recordOwner();
    // Counted when a pin it releases was on, or that cannot be told.
    uint32_t on = 0;
    const bool releases = pins != 0 && (Board_EnergisedPins(&on) != Success || (on & pins) != 0);
    int e = Success;
    for (int i = 0; i < count && e == Success; ++i) {
        e = WriteIODeviceRegister(device, regs[i], value);
        if (e != Success && failed != nullptr) *failed = i;
    }
    // A write that failed may still have released some: counted as well.
    if (releases) countOthersOffs(owner, 1);
    if (locked == Success) board_unlock();
    return e;
}

void Board_NoteSupplyKept() {
    if (supplyTokenRegistered.load()) return;
    Semaphore token = 0;
    if (CreateBinarySemaphore(&token) != Success) return;
    if (RegisterResource(token, BOARD_SUPPLY_TOKEN, drv_password().c_str()) == Success)
        supplyTokenRegistered = true;
    else
        CloseSemaphore(token);
}

int Board_WaitSwitchOff() {
    if (!initialised && Board_Init() != Success) return Failure;
    return WaitForSemaphore(switchOffSignal);
}

bool Board_OutputsSwitchedOff() {
    if (!initialised && Board_Init() != Success) return false;
    // The main application's runs: the shell's ownership lapses by itself
    // once nothing is on.
    if (program.load() != BOARD_TESTS || claims.load() == 0) return false;
    Record r{};
    if (!readField(0, &r)) return false;
    return r.owner == BOARD_TESTS && r.othersOffs != offsAtOwnership.load();
}

void board_update_relays(uint32_t set, uint32_t clear) {
    // The owner and the relays, side by side in the record, in one read.
    struct {
        uint32_t owner, relays;
    } r{};
    static_assert(offsetof(Record, relays) == offsetof(Record, owner) + sizeof(uint32_t));
    const bool known = readField(offsetof(Record, owner), &r);
    const uint32_t mask = ((known ? r.relays : relay_fitted_mask()) | set) & ~clear;
    // Each relay this program released that another program owned counts
    // as one switch-off of theirs.
    if (known) countOthersOffs(r.owner, static_cast<uint32_t>(std::popcount(r.relays & ~mask)));
    writeField(offsetof(Record, relays), mask);
}

void board_set_dac_level(int channel, uint32_t level) {
    if (channel < 0 || channel > 3) return;
    if (!initialised && Board_Init() != Success) return;
    const size_t at = offsetof(Record, dac) + sizeof(uint32_t) * static_cast<size_t>(channel);
    uint32_t before = 0;
    if (channel != BOARD_BACKLIGHT_DAC && readField(at, &before) && level < before) countOthersOffs(recordOwner(), 1);
    writeField(at, level);
}

void board_clear_dac_levels() {
    if (!initialised && Board_Init() != Success) return;
    uint32_t before[4] = {0, 0, 0, 0};
    if (readField(offsetof(Record, dac), &before) && (before[0] | before[1] | before[3]) != 0)
        countOthersOffs(recordOwner(), 1);
    uint32_t zero[4] = {0, 0, 0, 0};
    writeField(offsetof(Record, dac), zero);
}

uint32_t board_dac_level(int channel) {
    uint32_t v = 0;
    if (channel < 0 || channel > 3) return 0;
    if (!initialised && Board_Init() != Success) return 0;
    readField(offsetof(Record, dac) + sizeof(uint32_t) * static_cast<size_t>(channel), &v);
    return v;
}

int Board_EnergisedPins(uint32_t* mask) {
    if (mask == nullptr) return NullArgument;
    if (!initialised && Board_Init() != Success) return Failure;
    Value words[kStatusWords] = {};
    Error e = ReadIODeviceStatus(portA, kPortStatus, words, sizeof words);
    if (e != Success) return e;
    const Value outputs = words[kOutputWord], levels = words[kLevelWord];
    uint32_t on = (outputs & kHighPins & levels) | (outputs & kPowerSwitchPin & ~levels);
    *mask = on;
    return Success;
}

BoardOutputs Board_Outputs() {
    BoardOutputs o;
    if (!initialised && Board_Init() != Success) return o;
    Record r{};
    if (!readField(0, &r)) return o;
    uint32_t pins = 0;
    if (Board_EnergisedPins(&pins) != Success) return o;
    o.known = true;
    o.relays = r.relays;
    for (int i = 0; i < 4; ++i) o.dac[i] = r.dac[i];
    o.pins = pins;
    return o;
}

int Board_LockFrontEnd(int waitMs) {
    if (!initialised && Board_Init() != Success) return Failure;
    Time limit = drv_ms_time(waitMs);
    int e = TimedWaitForSemaphore(frontEndLock, &limit);
    if (e == Success) {
        // Counted by the holder alone: the lock is ours.
        uint32_t takes = 0;
        if (readField(offsetof(Record, frontEndTakes), &takes)) writeField(offsetof(Record, frontEndTakes), takes + 1);
    }
    return e;
}

uint32_t Board_FrontEndTakes() {
    uint32_t v = 0;
    if (!initialised && Board_Init() != Success) return 0;
    readField(offsetof(Record, frontEndTakes), &v);
    return v;
}

int Board_Selection(int* channel, int* gain) {
    uint32_t c = 0, g = 0;
    if ((!initialised && Board_Init() != Success) || !readField(offsetof(Record, channel), &c) ||
        !readField(offsetof(Record, gain), &g))
        c = g = 0;
    if (channel != nullptr) *channel = static_cast<int>(c) - 1;
    if (gain != nullptr) *gain = static_cast<int>(g) - 1;
    return 0;
}

void board_note_selection(int channel, int gain) {
    // Only where the board's objects are set up already (the relays' driver
    // and the front end's lock set them up in every program that reads).
    if (!initialised) return;
    if (channel >= 0 && gain >= 0) {
        // Side by side in the record: one write.
        static_assert(offsetof(Record, gain) == offsetof(Record, channel) + sizeof(uint32_t));
        const uint32_t both[2] = {static_cast<uint32_t>(channel + 1), static_cast<uint32_t>(gain + 1)};
        writeField(offsetof(Record, channel), both);
        return;
    }
    if (channel >= 0) writeField(offsetof(Record, channel), static_cast<uint32_t>(channel + 1));
    if (gain >= 0) writeField(offsetof(Record, gain), static_cast<uint32_t>(gain + 1));
}

int Board_UnlockFrontEnd() {
    if (!initialised) return Failure;
    return ReleaseSemaphore(frontEndLock);
}

void board_forget_state() {
    initialised = false;
    recordWords = nullptr;
    record = 0;
    boardLock = 0;
    frontEndLock = 0;
    switchOffSignal = 0;
    portA = 0;
    portC = 0;
    program = BOARD_TESTS;
    claims = 0;
    offsAtOwnership = 0;
    pendingReleases = 0;
    stopError = 0;
    for (auto& t : tokenRegistered) t = false;
    supplyTokenRegistered = false;
}

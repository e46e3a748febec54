#include "drivers/Relay.h"

#include <atomic>

#include "drivers/ChipSelect.h"
#include "drivers/DriverCommon.h"

const char MOX_RELAY_NAMES[MOX_NUM_RELAYS][80] = {
#define MOX_RELAY(name, bits) #name,
#include "drivers/RelayTable.def"
#undef MOX_RELAY
};

namespace {

constexpr unsigned char kRelayTable[MOX_NUM_RELAYS] = {
#define MOX_RELAY(name, bits) bits,
#include "drivers/RelayTable.def"
#undef MOX_RELAY
};

// Port A lines of the latch address bits 0..2 and of the data line.
constexpr Value kAddressLines[3] = {1u << 3, 1u << 7, 1u << 8};
constexpr Value kDataLine = 1u << 11;
constexpr Value kRelayLines = 0x988;
constexpr Value kPortOutputs = 3, kPortSet = 16, kPortClear = 17;
constexpr const char* kMutexName = "RelayDriverMutex";

bool relay_initialised = false;
IODevice relay_port = 0;
Semaphore relay_mutex = 0;
DrvMappedRegion relay_window;
std::atomic<int> relay_inhibit{0};

bool fitted(int relay) {
    return relay >= 0 && relay < MOX_NUM_RELAYS && (kRelayTable[relay] & 1) != 0;
}

constexpr unsigned fittedMask() {
    unsigned m = 0;
    for (int r = 0; r < MOX_NUM_RELAYS; ++r) {
        if ((kRelayTable[r] & 1) != 0) m |= 1u << r;
    }
    return m;
}

// Relays energised or of unknown state; written with the semaphore held.
std::atomic<unsigned> relay_unsafe{fittedMask()};

void note(int relay, int on, int result) {
    unsigned bit = 1u << relay;
    if (result != Success || on != 0)
        relay_unsafe |= bit;
    else
        relay_unsafe &= ~bit;
}

Error take_mutex() {
    // Bounded: a peer that died holding the lock must not stop every relay
    // write of this program for good.
    Time limit = drv_ms_time(MOX_RELAY_MUTEX_WAIT_MS);
    return TimedWaitForSemaphore(relay_mutex, &limit);
}

// The three writes of one latch write: address and data lines set, the rest
// cleared, then the strobe of the relay's latch.
void latch_writes(int relay, int on, DrvPortWrite* w) {
    unsigned bits = kRelayTable[relay];
    Value set = 0, clear = 0;
    for (int i = 0; i < 3; ++i) ((bits >> (1 + i)) & 1 ? set : clear) |= kAddressLines[i];
    (on != 0 ? set : clear) |= kDataLine;
    w[0] = {DRV_PORT_A, kPortSet, set};
    w[1] = {DRV_PORT_A, kPortClear, clear};
    w[2] = {DRV_LATCH_STROBE, (bits >> 4) & 7, 0};
}

// One latch write, a kernel call per write; the shared semaphore is held by the caller.
int write_one_by_one(int relay, int on) {
    DrvPortWrite w[3];
    latch_writes(relay, on, w);
    Error e = WriteIODeviceRegister(relay_port, w[0].reg, w[0].value);
    if (e == Success) e = WriteIODeviceRegister(relay_port, w[1].reg, w[1].value);
    if (e == Success) e = WriteMappedByte(relay_window.virtFirst + w[2].reg, 0);  // the strobe
    note(relay, on, e);
    return e;
}

// One latch write; the shared semaphore is held by the caller.
int write_locked(int relay, int on) {
    if (on != 0 && relay_inhibit.load() != 0) return 1;
    DrvPortWrite w[3];
    latch_writes(relay, on, w);
    if (drv_port_sequence(relay_port, w, 3) != Success) return write_one_by_one(relay, on);
    note(relay, on, Success);
    return Success;
}

}  // namespace

int relay_create_mutex() {
    Error e = CreateBinarySemaphore(&relay_mutex);
    if (e != Success) {
        relay_mutex = 0;
        return e;
    }
    // Registered with the resource-manager password: only our own programs
    // (which know it) may take the latches' lock.
    if (RegisterResource(relay_mutex, kMutexName, drv_password().c_str()) != Success) {
        CloseSemaphore(relay_mutex);
        relay_mutex = 0;
    }
    return Success;
}

int relay_write(int relay, int on) {
    if (!relay_initialised || !fitted(relay)) return 1;
    if (take_mutex() != Success) {
        // Nothing written: a release that did not happen leaves the relay in doubt.
        if (on == 0) relay_unsafe |= 1u << relay;
        return 1;
    }
    int e = write_locked(relay, on);
    Error released = ReleaseSemaphore(relay_mutex);
    return e != Success ? e : released;
}

int Relay_Set(int relay) {
    return relay_write(relay, 1);
}

int Relay_Reset(int relay) {
    return relay_write(relay, 0);
}

int Relay_ResetAll() {
    if (!relay_initialised) return 1;
    if (take_mutex() != Success) {
        relay_unsafe |= fittedMask();
        return 1;
    }
    // Every release in one sequence; where the port refuses it, relay by relay.
    DrvPortWrite w[3 * MOX_NUM_RELAYS];
    int n = 0;
    for (int relay = 0; relay < MOX_NUM_RELAYS; ++relay) {
        if (!fitted(relay)) continue;
        latch_writes(relay, 0, w + n);
        n += 3;
    }
    int result = Success;
    if (drv_port_sequence(relay_port, w, n) == Success) {
        for (int relay = 0; relay < MOX_NUM_RELAYS; ++relay) {
            if (fitted(relay)) note(relay, 0, Success);
        }
    } else {
        for (int relay = 0; relay < MOX_NUM_RELAYS; ++relay) {
            if (!fitted(relay)) continue;
            int e = write_one_by_one(relay, 0);
            if (e != Success) result = e;
        }
    }
    Error released = ReleaseSemaphore(relay_mutex);
    return result != Success ? result : released;
}

void Relay_Inhibit(int on) {
    relay_inhibit = on != 0 ? 1 : 0;
}

int Relay_Inhibited() {
    return relay_inhibit.load();
}

unsigned Relay_Energised() {
    return relay_unsafe.load();
}

int Relay_Init() {
    if (relay_initialised) return Success;
    initMoxCs5();  // the latches answer with the default timing as well
    std::string pw = drv_password();
    Error e = static_cast<Error>(drv_map_region("_ncs5_uncached_0", &relay_window, nullptr));
    if (e == Success) {
        e = RequestResource(&relay_mutex, kMutexName, pw.c_str());
        if (e == ResourceNotAvailable) {
            // First program up: create it for both. When the other program
            // registered one in the meantime, ours was closed and theirs is found.
            e = static_cast<Error>(relay_create_mutex());
            if (e == Success) e = RequestResource(&relay_mutex, kMutexName, pw.c_str());
        }
        if (e != Success) relay_mutex = 0;
    }
    if (e == Success) {
        e = RequestResource(&relay_port, "PortAIODevice", pw.c_str());
        if (e != Success) relay_port = 0;
    }
    if (e == Success) e = WriteIODeviceRegister(relay_port, kPortOutputs, kRelayLines);
    if (e != Success) {
        if (relay_port != 0) CloseIODevice(relay_port);
        relay_port = 0;
        if (relay_mutex != 0) CloseSemaphore(relay_mutex);
        relay_mutex = 0;
        drv_unmap_region(&relay_window);
        return e;
    }
    relay_initialised = true;
    Relay_ResetAll();
    return Success;
}

void relay_forget_state() {
    relay_initialised = false;
    relay_inhibit = 0;
    relay_unsafe = fittedMask();
    relay_port = 0;
    relay_mutex = 0;
    relay_window = DrvMappedRegion{};
}

#include "drivers/Relay.h"

#include <atomic>

#include "drivers/Board.h"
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

bool relay_initialised = false;
IODevice relay_port = 0;
DrvMappedRegion relay_window;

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

// Relays whose release this program could not even try (the board's lock
// not to be had): in doubt here until this program releases them, whatever
// the board's record says.
std::atomic<unsigned> relay_doubt{0};

// The board's record of the relays energised or of unknown state, shared by
// every program; written with the board's lock held.
void note(int relay, int on, int result) {
    unsigned bit = 1u << relay;
    if (result != Success || on != 0)
        board_update_relays(bit, 0);
    else
        board_update_relays(0, bit);
    if (result == Success && on == 0) relay_doubt &= ~bit;
}

void note_doubt(unsigned bits) {
    relay_doubt |= bits;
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

// One latch write; the board's lock is held by the caller. An energising
// write is refused while the outputs are held off or another program owns
// them, whichever program makes it.
int write_locked(int relay, int on) {
    if (on != 0) {
        if (int refused = Board_MayEnergise(); refused != Success) return refused;
    }
    DrvPortWrite w[3];
    latch_writes(relay, on, w);
    if (drv_port_sequence(relay_port, w, 3) != Success) return write_one_by_one(relay, on);
    note(relay, on, Success);
    return Success;
}

}  // namespace

unsigned relay_fitted_mask() {
    return fittedMask();
}

int relay_write(int relay, int on) {
    if (!relay_initialised || !fitted(relay)) return 1;
    if (board_lock() != Success) {
        // Nothing written: a release that did not happen leaves the relay in doubt.
        if (on == 0) note_doubt(1u << relay);
        return 1;
    }
    int e = write_locked(relay, on);
    int released = board_unlock();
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
    if (board_lock() != Success) {
        note_doubt(fittedMask());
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
        // Every fitted relay released, noted at once.
        board_update_relays(0, fittedMask());
        relay_doubt &= ~fittedMask();
    } else {
        for (int relay = 0; relay < MOX_NUM_RELAYS; ++relay) {
            if (!fitted(relay)) continue;
            int e = write_one_by_one(relay, 0);
            if (e != Success) result = e;
        }
    }
    int released = board_unlock();
    return result != Success ? result : released;
}

unsigned Relay_Energised() {
    return board_relays() | relay_doubt.load();
}

int Relay_Init() {
    if (relay_initialised) return Success;
    initMoxCs5();  // the latches answer with the default timing as well
    std::string pw = drv_password();
    // The board's lock and record first: every write below holds the one and notes in the other.
    Error e = static_cast<Error>(Board_Init());
    if (e == Success) e = static_cast<Error>(drv_map_region("_ncs5_uncached_0", &relay_window, nullptr));
    if (e == Success) {
        e = RequestResource(&relay_port, "PortAIODevice", pw.c_str());
        if (e != Success) relay_port = 0;
    }
    if (e == Success) e = WriteIODeviceRegister(relay_port, kPortOutputs, kRelayLines);
    if (e != Success) {
        if (relay_port != 0) CloseIODevice(relay_port);
        relay_port = 0;
        drv_unmap_region(&relay_window);
        return e;
    }
    relay_initialised = true;
    Relay_ResetAll();
    return Success;
}

void relay_forget_state() {
    relay_initialised = false;
    relay_doubt = 0;
    relay_port = 0;
    relay_window = DrvMappedRegion{};
}

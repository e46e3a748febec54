/*
 * Selects a signal and a gain by building short lists of port A and port B writes. Each list
 * clears the old lines before it sets new ones and goes out as one sequence, or write by write
 * when the sequence is refused. Mux_Init has to succeed first, as it opens the two ports the
 * selections share. The Mux_ selection functions also note a success in the board's record; the
 * lower-level mux_ functions do not.
 */
#include "drivers/Mux.h"

#include "drivers/Board.h"
#include "drivers/DriverCommon.h"

const char* const MOX_MUX_SIGNAL_NAMES[MOX_NUM_MUX_CHANNELS] = {
#define MOX_MUX(name, text, bank, lines, first, second) text,
#include "drivers/MuxTable.def"
#undef MOX_MUX
};

namespace {

// One channel's wiring: the level of the bank line and the port A lines to set. For a pair, first
// and second are the channels routed in its place.
struct MuxEntry {
    bool bankHigh;
    Value lines;
    int first, second;
};

constexpr MuxEntry kChannels[MOX_NUM_MUX_CHANNELS] = {
#define MOX_MUX(name, text, bank, lines, first, second) {bank != 0, lines, first, second},
#include "drivers/MuxTable.def"
#undef MOX_MUX
};

// Indexed by gain code; code 0 sets no line. The other three, 0x200000, 0x40 and 0x2000, add up to
// kGainLines, so one clear removes whichever was set.
constexpr Value kGainLine[MOX_NUM_GAINS] = {0, 1u << 21, 1u << 6, 1u << 13};
constexpr Value kSelectLines = 0x38E00000;  // Port A 21-23, 27-29
constexpr Value kPortBLines = 0x202050;     // Port B bank 4, gains 6, 13, 21
constexpr Value kGainLines = 0x202040;
constexpr Value kBankLine = 0x10;
constexpr Value kPortOutputs = 3, kPortSet = 16, kPortClear = 17;
constexpr int kFirstPair = MOX_TEST_VOLTAGE;

bool mux_initialised = false;
IODevice mux_porta = 0;
IODevice mux_portb = 0;

// The port writes of a selection, appended to `w`.
void clear_writes(DrvPortWrite* w, int& n) {
    w[n++] = {DRV_PORT_B, kPortClear, kBankLine};
    w[n++] = {DRV_PORT_A, kPortClear, kSelectLines};
}

// Port A lines are only added here, so clear_writes must come first or the old route would stay
// mixed in. For a pair this runs twice: both channels' lines stay set, and the bank line ends at
// the level of the second. The channel is not checked.
void route_writes(int channel, DrvPortWrite* w, int& n) {
    const MuxEntry& c = kChannels[channel];
    w[n++] = {DRV_PORT_B, c.bankHigh ? kPortSet : kPortClear, kBankLine};
    w[n++] = {DRV_PORT_A, kPortSet, c.lines};
}

// Code 2 clears 0x202040, then sets 0x40; 0 and negative codes stop after the clear. The caller
// has checked the upper bound.
void gain_writes(int gain, DrvPortWrite* w, int& n) {
    w[n++] = {DRV_PORT_B, kPortClear, kGainLines};
    if (gain > 0) w[n++] = {DRV_PORT_B, kPortSet, kGainLine[gain]};
}

// The writes as one sequence; where the ports refuse it, one by one, up to
// the first failure.
Error mux_write(IODevice via, const DrvPortWrite* w, int n) {
    // One port's handle carries the whole list, even writes aimed at the other port; only the
    // fallback picks a handle per write.
    if (drv_port_sequence(via, w, n) == Success) return Success;
    for (int i = 0; i < n; ++i) {
        Error e = WriteIODeviceRegister(w[i].target == DRV_PORT_A ? mux_porta : mux_portb, w[i].reg, w[i].value);
        if (e != Success) return e;
    }
    return Success;
}

}  // namespace

int Mux_Init() {
    if (mux_initialised) return Success;
    std::string pw = drv_password();
    Error e = RequestResource(&mux_porta, "PortAIODevice", pw.c_str());
    if (e == Success) e = RequestResource(&mux_portb, "PortBIODevice", pw.c_str());
    if (e == Success) e = WriteIODeviceRegister(mux_portb, kPortOutputs, kPortBLines);
    if (e == Success) e = WriteIODeviceRegister(mux_porta, kPortOutputs, kSelectLines);
    if (e == Success) e = WriteIODeviceRegister(mux_portb, kPortClear, kPortBLines);
    if (e == Success) e = WriteIODeviceRegister(mux_porta, kPortClear, kSelectLines);
    // Set only when every step worked; until then the selections refuse with 1.
    if (e == Success) mux_initialised = true;
    return e;
}

int mux_clear() {
    if (!mux_initialised) return 1;
    DrvPortWrite w[2];
    int n = 0;
    clear_writes(w, n);
    return mux_write(mux_porta, w, n);
}

int mux_select_single(int channel) {
    // Pairs are refused here, because they need the routes of two channels.
    if (!mux_initialised || channel >= kFirstPair) return 1;
    if (channel <= 0) return mux_clear();
    DrvPortWrite w[4];
    int n = 0;
    clear_writes(w, n);
    route_writes(channel, w, n);
    return mux_write(mux_porta, w, n);
}

int mux_select_pair(int channel) {
    if (!mux_initialised || channel < kFirstPair || channel >= MOX_NUM_MUX_CHANNELS) return 1;
    DrvPortWrite w[6];
    int n = 0;
    clear_writes(w, n);
    route_writes(kChannels[channel].first, w, n);
    route_writes(kChannels[channel].second, w, n);
    return mux_write(mux_porta, w, n);
}

// What is selected goes in the board's record: a reading that gave the
// front end away between its parts selects it again.
int Mux_Select(int channel) {
    int e = channel < kFirstPair ? mux_select_single(channel) : mux_select_pair(channel);
    // The gain is passed as -1 because none was selected here. A negative channel is noted as 0,
    // since both leave the lines cleared.
    if (e == 0) board_note_selection(channel < 0 ? 0 : channel, -1);
    return e;
}

int Mux_SelectGain(int gain) {
    if (!mux_initialised || gain >= MOX_NUM_GAINS) return 1;
    DrvPortWrite w[2];
    int n = 0;
    gain_writes(gain, w, n);
    int e = mux_write(mux_portb, w, n);
    if (e == 0) board_note_selection(-1, gain < 0 ? 0 : gain);
    return e;
}

int Mux_SelectGainAndChannel(int gain, int channel, int* failed) {
    if (failed != nullptr) *failed = 0;
    if (mux_initialised && gain < MOX_NUM_GAINS && channel > 0 && channel < MOX_NUM_MUX_CHANNELS) {
        // A pair fills this exactly: two gain writes, two clears and two writes for each of its
        // channels.
        DrvPortWrite w[8];
        int n = 0;
        gain_writes(gain, w, n);
        clear_writes(w, n);
        if (channel < kFirstPair) {
            route_writes(channel, w, n);
        } else {
            route_writes(kChannels[channel].first, w, n);
            route_writes(kChannels[channel].second, w, n);
        }
        // Sent directly, not through mux_write, so that a refusal falls to the separate selections
        // below, which can tell which half failed.
        if (drv_port_sequence(mux_porta, w, n) == Success) {
            board_note_selection(channel, gain < 0 ? 0 : gain);
            return 0;
        }
    }
    // Refused whole (a fault armed on a port), or a selection out of the
    // common case: the two selections one after the other, each failing as it does.
    int e = Mux_SelectGain(gain);
    if (e != 0) {
        if (failed != nullptr) *failed = 1;
        return e;
    }
    // If this fails, the new gain is already set and noted.
    e = Mux_Select(channel);
    if (e != 0 && failed != nullptr) *failed = 2;
    return e;
}

void mux_forget_state() {
    mux_initialised = false;
    mux_porta = mux_portb = 0;
}

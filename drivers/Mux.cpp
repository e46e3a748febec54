#include "drivers/Mux.h"

#include "drivers/DriverCommon.h"

const char* const MOX_MUX_SIGNAL_NAMES[MOX_NUM_MUX_CHANNELS] = {
#define MOX_MUX(name, text, bank, lines, first, second) text,
#include "drivers/MuxTable.def"
#undef MOX_MUX
};

namespace {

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

Error mux_route(int channel) {
    const MuxEntry& c = kChannels[channel];
    Error e = WriteIODeviceRegister(mux_portb, c.bankHigh ? kPortSet : kPortClear, kBankLine);
    if (e == Success) e = WriteIODeviceRegister(mux_porta, kPortSet, c.lines);
    return e;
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
    if (e == Success) mux_initialised = true;
    return e;
}

int mux_clear() {
    if (!mux_initialised) return 1;
    Error e = WriteIODeviceRegister(mux_portb, kPortClear, kBankLine);
    if (e == Success) e = WriteIODeviceRegister(mux_porta, kPortClear, kSelectLines);
    return e;
}

int mux_select_single(int channel) {
    if (!mux_initialised || channel >= kFirstPair) return 1;
    int e = mux_clear();
    if (channel <= 0 || e != Success) return e;
    return mux_route(channel);
}

int mux_select_pair(int channel) {
    if (!mux_initialised || channel < kFirstPair || channel >= MOX_NUM_MUX_CHANNELS) return 1;
    int e = mux_clear();
    if (e == Success) e = mux_route(kChannels[channel].first);
    if (e == Success) e = mux_route(kChannels[channel].second);
    return e;
}

int Mux_Select(int channel) {
    return channel < kFirstPair ? mux_select_single(channel) : mux_select_pair(channel);
}

int Mux_SelectGain(int gain) {
    if (!mux_initialised || gain >= MOX_NUM_GAINS) return 1;
    Error e = WriteIODeviceRegister(mux_portb, kPortClear, kGainLines);
    if (e == Success && gain > 0) e = WriteIODeviceRegister(mux_portb, kPortSet, kGainLine[gain]);
    return e;
}

void mux_forget_state() {
    mux_initialised = false;
    mux_porta = mux_portb = 0;
}

// The analogue multiplexer and gain selector in front of the converter:
// 26 channels through two 8-way groups and a bank line, four gains. Calls
// return 0, 1 when refused, or the kernel's error. No lock: callers serialise.
#pragma once

enum MoxMuxChannel {
#define MOX_MUX(name, text, bank, lines, first, second) name,
#include "drivers/MuxTable.def"
#undef MOX_MUX
    MOX_NUM_MUX_CHANNELS
};

enum MoxGain { MOX_SELECT_GAIN_0, MOX_SELECT_GAIN_1, MOX_SELECT_GAIN_2, MOX_SELECT_GAIN_3, MOX_NUM_GAINS };

// The signal names in channel order ("GROUND" ... "CONTY_I").
extern const char* const MOX_MUX_SIGNAL_NAMES[MOX_NUM_MUX_CHANNELS];

int Mux_Init();
// Channel 0 or below: every select line low; 26 and above: refused.
int Mux_Select(int channel);
// Gain code 0..3 (x1, x2, x6, x22); a negative code leaves x1.
int Mux_SelectGain(int gain);
// Mux_SelectGain, then Mux_Select, as one port sequence with one note in the
// board's record: 0, or the first failure, with *failed (when given) set to
// 1 for the gain's, 2 for the channel's.
int Mux_SelectGainAndChannel(int gain, int channel, int* failed);

int mux_clear();
int mux_select_single(int channel);
int mux_select_pair(int channel);

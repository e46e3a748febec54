/*
 * Decodes the port lines into a multiplexer channel and a gain step. Both decoders read levels(),
 * so a line set as input counts with the level the board puts on it.
 */
#include "sim/board/BoardState.h"

namespace sim {

namespace {

constexpr uint32_t bit(int n) {
    return 1u << n;
}

// Select lines of each channel: the bank line (Port B line 4) and the Port A
// lines 21-23 and 27-29; pair channels drive the lines of both members.
struct MuxEntry {
    bool bankHigh;
    uint32_t lines;
};

constexpr uint32_t kSelectMask = 0x38E00000;
constexpr MuxEntry kMux[26] = {
    {false, 0},
    {false, bit(21)},
    {false, bit(22)},
    {false, bit(23)},
    {false, bit(21) | bit(22)},
    {false, bit(21) | bit(23)},
    {false, bit(22) | bit(23)},
    {false, bit(21) | bit(22) | bit(23)},
    {false, bit(27)},
    {false, bit(28)},
    {false, bit(29)},
    {false, bit(27) | bit(28)},
    {false, bit(27) | bit(29)},
    {false, bit(28) | bit(29)},
    {false, bit(27) | bit(28) | bit(29)},
    {true, 0},
    {true, bit(27)},
    {true, bit(27) | bit(28)},
    {true, bit(27) | bit(29)},
    {true, bit(28) | bit(29)},
    {true, bit(29)},
    {true, bit(27) | bit(28) | bit(29)},
    {false, bit(21) | bit(27)},
    {false, bit(22) | bit(28)},
    {true, bit(21) | bit(22) | bit(23) | bit(27) | bit(28) | bit(29)},
    {true, bit(22) | bit(23) | bit(28) | bit(29)},
};

}  // namespace

int BoardState::muxChannel() const {
    uint32_t lines = levels(0) & kSelectMask;
    bool bank = (levels(1) & bit(4)) != 0;
    for (int ch = 0; ch < 26; ++ch) {
        if (kMux[ch].bankHigh == bank && kMux[ch].lines == lines) return ch;
    }
    return -1;
}

int BoardState::gainCode() const {
    uint32_t b = levels(1);
    // The first high line in the order 13, 6, 21 wins, so 13 and 21 together give 3. The code
    // indexes kGain, where 3 is x22.
    if ((b & bit(13)) != 0) return 3;
    if ((b & bit(6)) != 0) return 2;
    if ((b & bit(21)) != 0) return 1;
    return 0;
}

}  // namespace sim

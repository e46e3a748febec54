/*
 * Turns a byte write at offsets 5 to 7 into a strobe of that latch on the board, and looks up
 * which relay a latch output drives.
 */
#include "sim/board/RelayLatchWindow.h"

#include "sim/board/Board.h"

namespace sim {

namespace {
// Relay number of each latch output (latches 5, 6, 7; outputs 0..7).
constexpr int kRelayOf[3][8] = {
    {1, 2, 3, 5, 6, 7, 8, 9},
    {10, 11, 12, 13, 14, 15, 16, 17},
    {18, 19, 20, 21, 22, 23, 24, 25},
};
}  // namespace

int RelayLatchWindow::relayAt(int latch, int address) {
    if (latch < 5 || latch > 7 || address < 0 || address > 7) return -1;
    // Latch 6 with address 2 reads row 1, entry 2, which is relay 12.
    return kRelayOf[latch - 5][address];
}

void RelayLatchWindow::write8(uint64_t offset, uint8_t) {
    if (offset < 5 || offset > 7) return;
    board_.strobeLatch(static_cast<int>(offset));
}

uint8_t RelayLatchWindow::read8(uint64_t) {
    return 0xFF;
}

}  // namespace sim

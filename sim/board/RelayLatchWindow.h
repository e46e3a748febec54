// The relay latches on chip select 5: a byte write at offset 5, 6 or 7
// strobes that latch; the relay address and level come from Port A lines
// 3, 7, 8 (address bits 0-2) and 11 (1 = energise).
#pragma once

#include "sim/target/Device.h"

namespace sim {

class Board;

class RelayLatchWindow : public MemoryWindow {
public:
    explicit RelayLatchWindow(Board& board) : board_(board) {}
    void write8(uint64_t offset, uint8_t value) override;
    uint8_t read8(uint64_t offset) override;
    // The relay behind a latch output, or -1.
    static int relayAt(int latch, int address);

private:
    Board& board_;
};

}  // namespace sim

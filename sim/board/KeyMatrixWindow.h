// The 8 x 8 key matrix on chip select 5: a byte written at offset 8 x d
// drives (1) or releases (0) drive line d; the byte read at offset 1 has bit
// s set when a key between a driven line and sense line s is closed.
#pragma once

#include <array>
#include <cstdint>

#include "sim/target/Device.h"

namespace sim {

class KeyMatrixWindow : public MemoryWindow {
public:
    void write8(uint64_t offset, uint8_t value) override;
    uint8_t read8(uint64_t offset) override;
    void setKey(int sense, int drive, bool down);
    bool key(int sense, int drive) const { return (keys_[sense] >> drive) & 1u; }
    uint8_t drivenLines() const { return driven_; }
    int scans() const { return scans_; }

private:
    std::array<uint8_t, 8> keys_{};  // keys_[s] bit d: key (s, d) closed
    uint8_t driven_ = 0;
    int scans_ = 0;
};

}  // namespace sim

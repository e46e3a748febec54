/*
 * Remembers which drive lines are on and which keys are closed, and works out the sense byte at
 * each read.
 */
#include "sim/board/KeyMatrixWindow.h"

namespace sim {

void KeyMatrixWindow::write8(uint64_t offset, uint8_t value) {
    if (offset % 8 != 0 || offset / 8 > 7) return;
    auto d = static_cast<int>(offset / 8);
    if (value != 0)
        driven_ |= static_cast<uint8_t>(1u << d);
    else
        driven_ &= static_cast<uint8_t>(~(1u << d));
}

uint8_t KeyMatrixWindow::read8(uint64_t offset) {
    if (offset != 1) return 0;
    ++scans_;
    uint8_t sense = 0;
    for (int s = 0; s < 8; ++s) {
        if ((keys_[s] & driven_) != 0) sense |= static_cast<uint8_t>(1u << s);
    }
    return sense;
}

void KeyMatrixWindow::setKey(int sense, int drive, bool down) {
    if (sense < 0 || sense > 7 || drive < 0 || drive > 7) return;
    if (down)
        keys_[sense] |= static_cast<uint8_t>(1u << drive);
    else
        keys_[sense] &= static_cast<uint8_t>(~(1u << drive));
}

}  // namespace sim

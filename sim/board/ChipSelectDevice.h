// The static-memory controller's chip-select timing registers: stored and
// read back (the simulated bus needs no timing).
#pragma once

#include <array>

#include "sim/board/BoardDevice.h"

namespace sim {

class ChipSelectDevice : public BoardDevice {
public:
    using BoardDevice::BoardDevice;
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    Value value(Value reg) const { return reg < regs_.size() ? regs_[reg] : 0; }

private:
    std::array<Value, 16> regs_{};
};

}  // namespace sim

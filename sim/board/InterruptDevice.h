// A device whose only traffic is an interrupt: one register enables it, one
// disables it, and optionally one reads a level. An interrupt raised while
// disabled is remembered and delivered when it is enabled again, as an edge
// latch would.
#pragma once

#include <functional>

#include "sim/board/BoardDevice.h"

namespace sim {

class InterruptDevice : public BoardDevice {
public:
    InterruptDevice(Board& board, Value enableReg, Value disableReg, Value levelReg = 0,
                    std::function<Value()> level = nullptr)
        : BoardDevice(board),
          enableReg_(enableReg),
          disableReg_(disableReg),
          levelReg_(levelReg),
          level_(std::move(level)) {}
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    void raise();
    bool enabled() const { return enabled_; }
    int raised() const { return raised_; }
    void onEnable(std::function<void()> fn) { onEnable_ = std::move(fn); }

private:
    Value enableReg_, disableReg_, levelReg_;
    std::function<Value()> level_;
    std::function<void()> onEnable_;
    bool enabled_ = false;
    bool pending_ = false;
    int raised_ = 0;
};

}  // namespace sim

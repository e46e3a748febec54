// A parallel IO port: claim/release, direction, set/clear by mask and the
// 11-word status block whose word 4 holds the line levels.
#pragma once

#include "sim/board/BoardDevice.h"

namespace sim {

class PortDevice : public BoardDevice {
public:
    PortDevice(Board& board, int port) : BoardDevice(board), port_(port) {}
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    Error readStatus(Value kind, std::vector<uint8_t>& out, Value length) override;

    static constexpr Value kRelease = 1, kClaim = 2, kOutput = 3, kInput = 4, kPeripheral = 5, kSet = 16, kClear = 17,
                           kStatus = 19;
    static constexpr int kStatusWords = 11;

private:
    int port_;
};

}  // namespace sim

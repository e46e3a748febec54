// The hardware configuration record: seven identity texts (status blocks
// 1..7), small registers (2 configured, 8 family code, 42 extension base)
// and the LCD palette, written as 15-bit colours at extension base + index.
#pragma once

#include <array>
#include <string>

#include "sim/board/BoardDevice.h"

namespace sim {

class ConfigRecordDevice : public BoardDevice {
public:
    ConfigRecordDevice(Board& board, int family) : BoardDevice(board), family_(family) {}
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    Error readExtendedRegister(Value reg, Value index, Value& out) override;
    Error readStatus(Value kind, std::vector<uint8_t>& out, Value length) override;

    static constexpr Value kExtensionBase = 0x100;
    static constexpr int kPaletteEntries = 256;

private:
    int family_;
};

}  // namespace sim

// The 12-bit converter on SPI bus 1, device 2. A block read of its receive
// region converts one sample per 16-bit word at the plain conversion rate
// (BoardScales.h); each sample is what the circuit model shows at its instant.
#pragma once

#include <array>
#include <memory>
#include <random>

#include "sim/board/BoardDevice.h"

namespace sim {

class AdcDevice : public BoardDevice {
public:
    explicit AdcDevice(Board& board) : BoardDevice(board), rng_(12345) {}
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    int conversions() const { return conversions_; }

protected:
    void submitHere(DeviceRequest request, DeviceDone done) override;

private:
    struct Transfer {
        MemorySpan memory;
        std::shared_ptr<void> keepAlive;
        size_t count = 0;
        size_t filled = 0;
        int64_t startNs = 0;
    };
    void fill(int64_t upTo);
    void step();

    std::array<Value, 6> attrs_{};
    std::unique_ptr<Transfer> transfer_;
    std::mt19937 rng_;
    int conversions_ = 0;
};

}  // namespace sim

// A simulated target in virtual time with the board installed, the drivers
// set up afresh for it, and the helpers the driver tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drivers/DriverState.h"
#include "platform/kernel/Kernel.h"
#include "sim/board/Board.h"
#include "tests/support/SimTarget.h"

namespace drivertest {

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();
        board = sim::Board::install(target->server(), boardOptions());
        drv_forget_state();
    }
    void TearDown() override {
        board.reset();
        target.reset();
    }
    virtual sim::BoardOptions boardOptions() { return {}; }

    // Target time of the address space's clock, in ns.
    static int64_t nowNs() {
        Time t{};
        GetClockTime(AddressSpaceClock, &t);
        return TimeToNanoseconds(t);
    }
    // A handle of one of the board's devices, for reading back what a driver wrote.
    IODevice device(const std::string& name) {
        IODevice d = 0;
        EXPECT_EQ(RequestResource(&d, name.c_str(), target->password().c_str()), Success) << name;
        return d;
    }
    Value reg(const std::string& name, Value r) {
        Value v = 0;
        EXPECT_EQ(ReadIODeviceRegister(device(name), r, &v), Success);
        return v;
    }
    uint32_t portLevels(int port) { return board->state().levels(port); }

    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::Board> board;
};

}  // namespace drivertest

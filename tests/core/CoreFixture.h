// A simulated target in virtual time with the measurement board installed,
// the program's hooks and the framework initialised: what the controllers of
// the main application run on.
//
// The controllers are singletons with threads on the target they were first
// built on: each case forgets them at its end (meastest::forgetObjects).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/MoxHooks.h"
#include "drivers/DriverState.h"
#include "platform/oxf/OXF.h"
#include "sim/board/Board.h"
#include "tests/measurement/MeasurementFixture.h"
#include "tests/support/SimTarget.h"

namespace coretest {

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();
        board = sim::Board::install(target->server());
        // The drivers' handles belong to the case before's target.
        drv_forget_state();
        MoxHooks::install();
    }
    void TearDown() override {
        OXF::end();
        meastest::forgetObjects();
        board.reset();
        target.reset();
    }
    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::Board> board;
};

}  // namespace coretest

// A simulated target in virtual time with the board installed and a driver
// of its registers.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/board/Board.h"
#include "tests/board/BoardDriver.h"
#include "tests/support/SimTarget.h"

namespace boardtest {

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();
        board = sim::Board::install(target->server());
        drv = std::make_unique<BoardDriver>(target->password());
    }
    void TearDown() override {
        drv.reset();
        board.reset();
        target.reset();
    }
    void relays(std::initializer_list<int> on) {
        for (int r : on) ASSERT_EQ(drv->relay(r, true), Success);
    }
    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::Board> board;
    std::unique_ptr<BoardDriver> drv;
};

}  // namespace boardtest

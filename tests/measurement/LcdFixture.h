// The LCD tests' fixture: a simulated target with the board installed, the
// kit started on a screen of the case's choice, and the board's displayed
// frame compared with the indices and palette the kit drew.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measurement/ATM8Screen.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegRect.h"
#include "sim/board/Board.h"
#include "tests/support/SimTarget.h"

namespace lcdtest {

using Frame = std::vector<uint8_t>;
constexpr int kW = ATM8Screen::kWidth;
constexpr int kH = ATM8Screen::kHeight;
inline const PegRect kScreen(0, 0, kW - 1, kH - 1);

// A colour component as the LCD shows it: 5 bits, expanded as the board does.
inline uint8_t onLcd(uint8_t v) {
    uint8_t five = v >> 3;
    return static_cast<uint8_t>(five << 3 | five >> 2);
}

inline Frame copyFrame(const uint8_t* p) {
    return Frame(p, p + kW * kH);
}

// Where two frames differ, as a message.
inline std::string firstDifference(const Frame& a, const Frame& b) {
    int count = 0, first = -1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i] && count++ == 0) first = static_cast<int>(i);
    if (count == 0) return std::string();
    return std::to_string(count) + " pixels differ, first at (" + std::to_string(first % kW) + ", " +
           std::to_string(first / kW) + "): " + std::to_string(a[first]) + " vs " + std::to_string(b[first]);
}

class LcdTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();
        board = sim::Board::install(target->server());
    }
    void TearDown() override {
        PegKit::RunDown();
        PegKit::SetScreenFactory(nullptr);
        board.reset();
        target.reset();
    }
    PegPresentationManager* startKit(PegKit::ScreenFactory factory) {
        PegKit::SetScreenFactory(factory);
        EXPECT_EQ(PegKit::Start(), 0);
        PegPresentationManager* pm = PegKit::Presentation();
        if (pm != nullptr) pm->DispatchPending();
        return pm;
    }
    void stopKit() {
        PegKit::RunDown();
        PegKit::SetScreenFactory(nullptr);
    }
    // The board's displayed frame and every pixel of it through the LCD's palette.
    void expectBoardShows(const Frame& indices, const uint8_t* palette) {
        Frame shown = board->displayedFrame();
        EXPECT_EQ(firstDifference(shown, indices), "");
        auto lcd = board->palette();
        int wrong = 0;
        for (int i = 0; i < kW * kH; ++i)
            for (int c = 0; c < 3; ++c) wrong += lcd[shown[i] * 3 + c] != onLcd(palette[indices[i] * 3 + c]);
        EXPECT_EQ(wrong, 0);
    }

    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::Board> board;
};

}  // namespace lcdtest

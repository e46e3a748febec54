// The service shell's hardware commands run from a test: a simulated target
// with the board, the drivers and the commands' own state fresh for it, and
// a command line run by its name in the command table.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/DriverState.h"
#include "shell/commands/HardwareCommands.h"
#include "sim/board/Board.h"
#include "tests/shell/ShellLine.h"
#include "tests/support/SimTarget.h"

namespace shelltest {

class CommandBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();
        board = sim::Board::install(target->server(), {});
        drv_forget_state();
        shellcmd::forgetHardwareCommandState();
    }
    void TearDown() override {
        board.reset();
        target.reset();
    }
    // Runs one command line (words split on spaces; "''" is an empty word).
    Ran run(const std::string& line) {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string w; in >> w;) words.push_back(w == "''" ? "" : w);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const std::string name = words.empty() ? "" : words[0];
        shellcmd::CommandHandler handler = nullptr;
        for (int i = 0; i < shellcmd::kHardwareCommandCount; ++i) {
            if (name == shellcmd::kHardwareCommands[i].name) handler = shellcmd::kHardwareCommands[i].handler;
        }
        EXPECT_NE(handler, nullptr) << name;
        if (handler == nullptr) return {-1, ""};
        testing::internal::CaptureStdout();
        int result = handler(static_cast<int>(words.size()), argv.data());
        std::fflush(stdout);
        return {result, testing::internal::GetCapturedStdout()};
    }

    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::Board> board;
};

}  // namespace shelltest

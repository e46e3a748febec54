// The board's own mains-present input (port C, line 7) is what holds every
// output off on battery. A port command that turns that line into an output
// driven high makes the board read "mains present" for good: on battery the
// hold is gone and the shell energises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/Board.h"
#include "sim/board/Board.h"
#include "sim/board/SafetyObserver.h"
#include "tests/shell/commands/CommandBoardFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace mainsinputtest {
namespace {

bool sawOn(const std::vector<sim::EnergisedInterval>& intervals, const std::string& what) {
    for (const auto& i : intervals) {
        if (i.what == what) return true;
    }
    return false;
}

class MainsInputTest : public shelltest::CommandBoardTest {
protected:
    void SetUp() override {
        CommandBoardTest::SetUp();
        ASSERT_EQ(run("relay -reset all").result, 0);
    }
};

TEST_F(MainsInputTest, APortWriteCannotMakeTheBoardReadMainsOnBattery) {
    // On the mains, idle: the line is made an output and driven high.
    run("ioport -port c -pins 7 -func o -data 1");
    ASSERT_EQ(board->setMains(false), 0);
    EXPECT_EQ(Board_MainsPresent(), 0) << "the board reads the mains present on battery";
    EXPECT_NE(Board_Held(), 0);
    const shelltest::Ran r = run("relay -set 9");
    EXPECT_NE(r.result, 0) << r.out;
    EXPECT_NE(r.out.find("refused: the instrument is on battery"), std::string::npos) << r.out;
    EXPECT_FALSE(sawOn(board->energised(), "relay 9")) << board->describe();
}

}  // namespace
}  // namespace mainsinputtest

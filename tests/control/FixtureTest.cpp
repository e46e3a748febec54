// The single-test fixture itself: a key tapped on the board reaches the
// receiver of the global keys through the keypad driver, and log rows and
// counters written through the event log are read back.
#include "core/MoxEvents.h"
#include "storage/MoxEventLog.h"
#include "tests/control/SingleTestFixture.h"

namespace controltest {

TEST_F(SingleTestTest, AKeyOnTheBoardReachesTheMainMenuAndLogRowsAreReadBack) {
    tap("esc");
    EXPECT_EQ(tesskaMainMenu->take(), std::vector<int>{EvMoxUiBack::Id});

    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Test Started - X"),
                                     MoxString("a <--> b"));
    MoxEventLog::getInstance().incrementCounter(MoxString("VelmorQT or TESSKA - Tests"), false);
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - X|a <--> b"});
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
    EXPECT_TRUE(energisedNow().empty());
}

}  // namespace controltest

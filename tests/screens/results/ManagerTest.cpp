#include <gtest/gtest.h>

#include "tests/screens/results/ResultsFixture.h"

namespace resultstest {
namespace {

TEST_F(ResultsTest, Explore) {
    addGroup("PAT-A", grouptest::fourTests());
    addGroup("IEC", {grouptest::storedTest(StoredIecPolarity, 0, 0.0, 0)});
    startMenu();
    VelmorUiTestGroupManager* m = openManager(1);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->hasTable());
    tap("down");
    tap("down");
    tap("enter");
    tap("down");
    runFor(100);
    snapshot("/tmp/i26tg-manager.png");
    tap("enter");
    runFor(100);
    std::printf("%s\n", positions().c_str());
    snapshot("/tmp/i26tg-manager2.png");
    tap("3");
    runFor(100);
    snapshot("/tmp/i26tg-manager3.png");
    tap("3");
    ASSERT_TRUE(runUntil([&] { return tgc()->getRunState() != TGC::Idle; }, 3000));
    runFor(500);
    snapshot("/tmp/i26tg-manager4.png");
}

}  // namespace
}  // namespace resultstest

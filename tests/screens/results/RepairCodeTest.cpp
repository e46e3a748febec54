#include <gtest/gtest.h>

#include "tests/screens/results/ResultsFixture.h"

namespace resultstest {
namespace {

TEST_F(ResultsTest, ExploreDialog) {
    useAppliance("kettle");
    const int group = addGroup("LOOK", {grouptest::storedTest(StoredIecPolarity, 0, 0.0, 0), grouptest::storedTest(StoredVisual, 0, 0.0, 0)});
    const int asset = addAsset("A-9", group);
    startMenu();
    startByAsset(asset);
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitVisualAnswer; }, 5000));
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return repairDialog() != nullptr; }, 5000));
    runFor(100);
    snapshot("/tmp/i26tg-dialog1.png");
    tap("enter");
    tap("down");
    tap("down");
    tap("down");
    tap("enter");
    tap("right");
    tap("enter");
    tap("down");
    typeKeys("Say \"5%\" \xC3\xBC\xC3\xA7");
    tap("enter");
    tap("down");
    typeKeys("65536");
    runFor(100);
    snapshot("/tmp/i26tg-dialog2.png");
    std::printf("mask %d\n", repairDialog()->getFailureMask());
    tap("test");
    ASSERT_TRUE(waitEnded(10000));
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return tgc()->isResultsHandled(); }, 5000));
    std::printf("%s", db("SELECT OverallResult, RepairCode, UserNotes FROM TestResult;").c_str());
    std::printf("%s", db("SELECT IndividualTestIndex, Result, VisualFailureCode FROM IndividualTestResult;").c_str());
}

}  // namespace
}  // namespace resultstest

// The RCD entry of a test group when the relay port refuses writes from the
// entry of a state in which an RCD step leaves its outputs: the run hears 43
// at that step, not the step's status; it sends no further step, shows and
// logs the error and fails the row.
#include <algorithm>
#include <atomic>

#include "measurement/CleanUp.h"
#include "measurement/RCDTest.h"
#include "platform/kernel/KernelErrors.h"
#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
namespace {

constexpr int kUnconfirmed = 43;
const std::string kReset = "Please reset the RCD.";
const std::string kButton = "Press the TEST BUTTON on the RCD.";

// The state of the RCD test whose n-th entry starts the refusals, and the
// step it runs then.
std::atomic<int> refuseState{0};
std::atomic<int> entriesLeft{0};
std::atomic<int> refusedAtStep{-1};
// Steps set up once the refusals started: the run went on to another step.
std::atomic<int> laterSetups{0};
sim::Board* refusingBoard = nullptr;

void refuseAtNthEntry(MoxTestBase* test, int state) {
    auto* rcd = dynamic_cast<RCDTest*>(test);
    if (rcd == nullptr) return;
    if (state == RCDTest::Setup && refusedAtStep.load() >= 0) ++laterSetups;
    if (state != refuseState.load() || entriesLeft.load() <= 0) return;
    if (--entriesLeft > 0) return;
    refusedAtStep = rcd->getStepIndex();
    refusingBoard->failDevice("PortAIODevice", 1000000, WriteFailed);
}

struct GroupRefusal {
    const char* name;
    int mode;   // 1: the 30 mA set, 2: the full set
    int state;  // of the RCD test
    int entry;  // the refusals start at this entry of it
    int step;   // which is in this step of the RCD test
};

class GroupRcdRefusedWrite : public GroupTest, public ::testing::WithParamInterface<GroupRefusal> {
protected:
    void SetUp() override {
        GroupTest::SetUp();
        refusingBoard = board.get();
        refusedAtStep = -1;
        laterSetups = 0;
    }
    void TearDown() override {
        MoxTestBase::setStateObserver(nullptr);
        board->failDevice("PortAIODevice", 0, WriteFailed);
        refusingBoard = nullptr;
        GroupTest::TearDown();
    }
    bool rcdOn() { return board->scenario().rcdOn; }
    // Plays the user (resets the RCD, presses its button when asked) until the run ends.
    void playSteps(int ms = 120000) {
        std::string answer;
        for (int waited = 0; waited < ms && !ended(); waited += 20) {
            const std::string p = popUp();
            if (p.rfind(kReset, 0) == 0 && !rcdOn()) board->fault({"rcd", "reset"}, &answer);
            if (p.rfind(kButton, 0) == 0 && rcdOn()) board->fault({"rcd", "trip"}, &answer);
            runFor(20);
        }
    }
};

TEST_P(GroupRcdRefusedWrite, EndsTheRunWith43AtThatStep) {
    const GroupRefusal& c = GetParam();
    useAppliance("rcd-30ma");
    refuseState = c.state;
    entriesLeft = c.entry;
    MoxTestBase::setStateObserver(refuseAtNthEntry);
    startByIndex(addGroup("RCD", {storedTest(StoredRcd, c.mode, 0.0, 0)}));
    playSteps();
    ASSERT_TRUE(ended());
    EXPECT_EQ(refusedAtStep.load(), c.step) << "the refusals started elsewhere";
    EXPECT_EQ(laterSetups.load(), 0) << "the run heard the step's status and sent the next step";
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_EQ(tgc()->getErrorNumber(), kUnconfirmed);
    EXPECT_EQ(line(2), errorText(kUnconfirmed));
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowFailed);
    EXPECT_TRUE(tgc()->isResultsLocked());
    flushLog();
    const std::vector<std::string> rows = systemLog();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
        return r.find("43") != std::string::npos;
    })) << "no row for the unconfirmed outputs";
    runFor(500);
    EXPECT_TRUE(RCDTest::getInstance()->isIdle());
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    // Once the port answers, the instrument is made safe.
    ASSERT_EQ(board->failDevice("PortAIODevice", 0, WriteFailed), 0);
    EXPECT_EQ(CleanUp::getInstance()->makeSafe(), 0);
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(Steps, GroupRcdRefusedWrite,
                         ::testing::Values(
                             // The reset found: the first step of the run.
                             GroupRefusal{"ResetFoundStepDone", 1, RCDTest::StepDone, 1, 0},
                             GroupRefusal{"ResetFoundWaitNextStep", 1, RCDTest::WaitNextStep, 1, 0},
                             // The test button's step: the device found off.
                             GroupRefusal{"TestButtonWaitNextStep", 1, RCDTest::WaitNextStep, 2, 1},
                             // Half the rated current, which the full set goes on from without a reset.
                             GroupRefusal{"HalfCurrentSequenceEnd", 2, RCDTest::SequenceEnd, 1, 2},
                             GroupRefusal{"HalfCurrentWaitNextStep", 2, RCDTest::WaitNextStep, 4, 2}),
                         testsupport::CaseName());

}  // namespace
}  // namespace grouptest

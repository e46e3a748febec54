// A mains loss at moments spread over the first seconds of every kind of
// run: the run ends with one EvTestAborted(36), the console and both event
// logs blame no hardware for what the hold switched off, nothing is left
// retrying, and once the mains is back the same test runs to its result.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "core/MoxEvents.h"
#include "measurement/BondTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "measurement/RCDTest.h"
#include "measurement/TestHardware.h"
#include "tests/measurement/MainsLossPlan.h"
#include "tests/measurement/SafeStateFixture.h"

namespace {

using meastest::EventRecorder;
using PD = MoxPowerDownController;

// One sort of run in the sweep. The table of these is built at program start, so `object` and
// `start` are functions: the test object is looked up, and a new start event made, while the case
// runs. `start` is called twice per case, for the run that is cut and for the run after it.
struct Kind {
    const char* name;
    const char* preset;
    std::function<MoxTestBase*()> object;
    std::function<OMEvent*(OMReactive* client)> start;
    // Id of the event that shows a good run has reached its result: EvTestRCDStatus for the Rcd
    // row, EvTestFinished for the others.
    short normalEnd;
};

// Load, Leakage and Touch share the OperationTest object and are told apart by the first number of
// the start event: 1, 2 and 3. The names become part of the generated test names, so they must be
// unique and made of letters and digits.
const Kind kKinds[] = {
    {"Insulation", "kettle", [] { return static_cast<MoxTestBase*>(InsulationTest::getInstance()); },
     [](OMReactive* c) { return new EvTestInsulationStart(c, 1, 2, 1, 5, false); }, EvTestFinished::Id},
    {"Flash", "kettle", [] { return static_cast<MoxTestBase*>(MoxFlashTest::getInstance()); },
     [](OMReactive* c) { return new EvTestFlashStart(c, 1, 1, 5, false); }, EvTestFinished::Id},
    {"Bond", "kettle", [] { return static_cast<MoxTestBase*>(BondTest::getInstance()); },
     [](OMReactive* c) { return new EvTestBondStart(c, 5, 2, false); }, EvTestFinished::Id},
    {"Load", "kettle", [] { return static_cast<MoxTestBase*>(OperationTest::getInstance()); },
     [](OMReactive* c) { return new EvTestOperationStart(c, 1, 1, 1, 5, false); }, EvTestFinished::Id},
    {"Leakage", "kettle", [] { return static_cast<MoxTestBase*>(OperationTest::getInstance()); },
     [](OMReactive* c) { return new EvTestOperationStart(c, 2, 1, 1, 5, false); }, EvTestFinished::Id},
    {"Touch", "drill", [] { return static_cast<MoxTestBase*>(OperationTest::getInstance()); },
     [](OMReactive* c) { return new EvTestOperationStart(c, 3, 1, 2, 5, false); }, EvTestFinished::Id},
    {"Substitute", "kettle", [] { return static_cast<MoxTestBase*>(MoxSubstituteTest::getInstance()); },
     [](OMReactive* c) { return new EvTestSubstituteStart(c, 1, 1, 5, false); }, EvTestFinished::Id},
    {"Rcd", "rcd-30ma", [] { return static_cast<MoxTestBase*>(RCDTest::getInstance()); },
     [](OMReactive* c) { return new EvTestRCDStart(c, 4); }, EvTestRCDStatus::Id},
};

// From the start's first checks to the measuring itself.
const int kCutsMs[] = {0, 120, 350, 700, 1200, 2000, 3000};

struct SweepCase {
    const Kind* kind;
    int cutMs;  // target time from the start to the loss
};

// Pairs 8 kinds with 7 cuts, 56 cases in all; a new row in kKinds adds seven more.
std::vector<SweepCase> everyCut() {
    std::vector<SweepCase> cases;
    // By reference, because the case keeps &k: the address has to be that of the table's row,
    // which outlives this loop, and not that of a copy.
    for (const Kind& k : kKinds) {
        for (int ms : kCutsMs) cases.push_back({&k, ms});
    }
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SweepCase.
void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.kind->name << " " << c.cutMs << " ms";
}

class MainsLossSweep : public safetytest::WatchedMainsTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    // Gives one entry per non-empty line of the query's output, so an empty vector means that
    // neither log holds an error. NULL, '' and '0' in ErrorID count as no error.
    std::vector<std::string> rowsWithAnError() {
        std::istringstream in(eventLog(
            "SELECT 'General', ErrorID, Message FROM GeneralLog WHERE IFNULL(ErrorID, '') NOT IN ('', '0') UNION ALL "
            "SELECT 'System', ErrorID, Message FROM SystemLog WHERE IFNULL(ErrorID, '') NOT IN ('', '0');"));
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) rows.push_back(line);
        }
        return rows;
    }
};

TEST_P(MainsLossSweep, EndsWith36AloneAndTheNextRunEndsWell) {
    const SweepCase& cut = GetParam();
    const Kind& c = *cut.kind;
    appliance(c.preset);
    MoxTestBase* t = c.object();
    client->test = t;
    std::string shown;
    {
        mainsloss::Console console;
        t->send(c.start(client.get()));
        SleepMilliseconds(static_cast<Value>(cut.cutMs));
        ASSERT_EQ(board->setMains(false), 0);
        // Every run ends within its bound: nothing left retrying on battery.
        ASSERT_TRUE(client->waitForFinal(10000)) << "the run did not end on battery";
        // The final event may reach the client before the object is idle again, so this polls for
        // up to 5000 steps of 1 ms.
        for (int i = 0; i < 5000 && (MoxTestBase::running() != nullptr || !t->isIdle()); ++i) SleepMilliseconds(1);
        EXPECT_EQ(MoxTestBase::running(), nullptr) << "the run is still going on battery";
        // Half a second more on battery gives a leftover retry time to print or log something
        // before the mains returns.
        SleepMilliseconds(500);
        ASSERT_EQ(board->setMains(true), 0);
        for (int i = 0; i < 10000 && (CleanUp::outputsHeld() || !pd()->isWatchingMains()); ++i) SleepMilliseconds(1);
        // Taken before the next run starts, so that what the next run prints is not judged here.
        shown = console.take();
    }
    EXPECT_FALSE(CleanUp::outputsHeld()) << "with the mains back";
    EXPECT_TRUE(pd()->isWatchingMains()) << pd()->getActiveState();
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, TestHardware::kHeld);
    EXPECT_EQ(client->count(EvTestPause::Id), 0) << "a pause the hold made up";
    EXPECT_EQ(mainsloss::errorLines(shown), std::vector<std::string>{}) << "on the console";
    EXPECT_EQ(rowsWithAnError(), std::vector<std::string>{}) << "in the event logs";

    // The next run after the return starts and ends with its result.
    auto next = std::make_unique<EventRecorder>();
    // A fresh recorder starts without events, so the abort of the first run cannot be counted
    // against this one.
    next->test = t;
    t->send(c.start(next.get()));
    ASSERT_TRUE(next->waitFor(c.normalEnd, 60000)) << "the run after the return did not end well";
    EXPECT_EQ(next->count(EvTestAborted::Id), 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, MainsLossSweep, ::testing::ValuesIn(everyCut()),
                         [](const ::testing::TestParamInfo<SweepCase>& i) {
                             // Gives names such as InsulationAt120ms.
                             return std::string(i.param.kind->name) + "At" + std::to_string(i.param.cutMs) + "ms";
                         });

}  // namespace

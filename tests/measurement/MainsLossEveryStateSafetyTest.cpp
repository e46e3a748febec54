// A mains loss in every state a continuity, bond or insulation run passes
// through, each run started as its controller starts it and the power-down
// controller watching the mains: at the state's entry (everything the state
// does then meets the hold) and, in the states that switch one thing after
// another, part-way into their work (the hold comes between a write that
// went through and the reading that needed it). Whatever the hold refused
// and whatever the readings of a board switched off showed, the run ends
// with one EvTestAborted(36) and nothing else: no pause or warning made up of
// it, no error on the console, no row with an error in the event logs, the
// board safe; and once the mains is back the hold lifts. Each loss comes a
// second time as the hold alone, the power-down controller's first step: the
// run meets the refusals before the controller's abort has reached it, and
// ends with 36 all the same.
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxPowerDownController.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/TestHardware.h"
#include "tests/measurement/SafeStateFixture.h"

namespace {

using meastest::EventRecorder;
using meastest::Received;
using PD = MoxPowerDownController;

// The test a run is, started as its controller starts it (the bond and
// continuity controller and the insulation controller: relay check on, 2 s).
enum class Kind { Continuity, Bond, Insulation };
// The object a state belongs to: the bond run passes through the continuity
// test's states for its null check.
enum class Object { Continuity, Bond, Insulation };

constexpr int kDuration = 2;

MoxTestBase* objectOf(Kind kind) {
    switch (kind) {
        case Kind::Continuity:
            return ContinuityTest::getInstance();
        case Kind::Bond:
            return BondTest::getInstance();
        case Kind::Insulation:
            return InsulationTest::getInstance();
    }
    return nullptr;
}

void startAsItsControllerDoes(Kind kind, OMReactive* client) {
    switch (kind) {
        case Kind::Continuity: {
            ContinuityTest* t = ContinuityTest::getInstance();
            t->setForwardOnly(false);
            t->setRelayCheck(true);
            t->send(new EvTestContinuityStart(client, kDuration, false), client);
            break;
        }
        case Kind::Bond: {
            BondTest* t = BondTest::getInstance();
            t->setRelayCheck(true);
            t->send(new EvTestBondStart(client, kDuration, 1, false), client);
            break;
        }
        case Kind::Insulation:
            // 230 V socket, 500 V, class I.
            InsulationTest::getInstance()->send(new EvTestInsulationStart(client, 1, 2, 1, kDuration, false), client);
            break;
    }
}

// (Told from the constructors on: no getInstance in here.)
bool isObject(MoxTestBase* test, Object object) {
    switch (object) {
        case Object::Continuity:
            return dynamic_cast<ContinuityTest*>(test) != nullptr;
        case Object::Bond:
            return dynamic_cast<BondTest*>(test) != nullptr;
        case Object::Insulation:
            return dynamic_cast<InsulationTest*>(test) != nullptr;
    }
    return false;
}

int idleOf(Object object) {
    return object == Object::Continuity ? ContinuityTest::idle : 1;
}

// ---- the table -------------------------------------------------------------

struct StateAt {
    Object object;
    int state;
    const char* name;
    // Further losses this long into the state's work, besides the one at its entry.
    std::vector<int> intoMs = {};
};

// Every state a run of the kind passes through, in the order of their first entry.
std::vector<StateAt> statesOf(Kind kind) {
    using C = ContinuityTest;
    using B = BondTest;
    using I = InsulationTest;
    const Object c = Object::Continuity;
    // The relay 5 and 21 check: the check point, the loop open, relay 5, relay 21 closed and open again.
    const std::vector<int> relayCheck = {100, 250, 550, 750};
    switch (kind) {
        case Kind::Continuity:
            return {{c, C::safetyCheckDecision, "safetyCheckDecision"},
                    {c, C::measureStart, "measureStart"},
                    {c, C::forwardSelected, "forwardSelected"},
                    {c, C::sampleCurrent, "sampleCurrent", {50}},
                    {c, C::waitVoltage, "waitVoltage", {60}},
                    {c, C::sampleVoltage, "sampleVoltage"},
                    {c, C::calculate, "calculate"},
                    {c, C::directionDone, "directionDone"},
                    {c, C::combine, "combine"},
                    {c, C::passDone, "passDone"},
                    {c, C::relaySafetyCheck, "relaySafetyCheck", relayCheck},
                    {c, C::reverseSelected, "reverseSelected"},
                    {c, C::interim, "interim"},
                    {c, C::nextBoth, "nextBoth"},
                    {c, C::finished, "finished"},
                    {c, C::cleaning, "cleaning"}};
        case Kind::Bond: {
            const Object b = Object::Bond;
            return {{b, B::SelectCheck, "SelectCheck"},
                    {b, B::NullCheck, "NullCheck"},
                    {c, C::safetyCheckDecision, "NullCheck_safetyCheckDecision"},
                    {c, C::measureStart, "NullCheck_measureStart"},
                    {c, C::forwardSelected, "NullCheck_forwardSelected"},
                    {c, C::sampleCurrent, "NullCheck_sampleCurrent"},
                    {c, C::waitVoltage, "NullCheck_waitVoltage", {60}},
                    {c, C::sampleVoltage, "NullCheck_sampleVoltage"},
                    {c, C::calculate, "NullCheck_calculate"},
                    {c, C::directionDone, "NullCheck_directionDone"},
                    {c, C::combine, "NullCheck_combine"},
                    {c, C::passDone, "NullCheck_passDone"},
                    {c, C::cleaning, "NullCheck_cleaning"},
                    {b, B::NullResult, "NullResult"},
                    {b, B::RelayCheck, "RelayCheck", relayCheck},
                    {b, B::Bond1, "Bond1"},
                    {b, B::BondController, "BondController"},
                    // The power switch on, the transformer's secondaries read, the power switch off.
                    {b, B::Bond1a, "Bond1a", {50, 130, 300}},
                    {b, B::Bond2, "Bond2", {50}},
                    {b, B::Bond3, "Bond3", {40}},
                    {b, B::Cleaning, "Cleaning"}};
        }
        case Kind::Insulation: {
            const Object i = Object::Insulation;
            return {{i, I::Init, "Init"},
                    {i, I::RelayCheck, "RelayCheck", relayCheck},
                    // The square wave starting, running, and its current read.
                    {i, I::CircuitCheck, "CircuitCheck", {50, 300, 560}},
                    // Up the ramp.
                    {i, I::Setup, "Setup", {60, 120}},
                    {i, I::Stabilise, "Stabilise", {100}},
                    {i, I::MeasureInsI, "MeasureInsI"},
                    {i, I::MeasureInsV, "MeasureInsV"},
                    {i, I::CalcStore, "CalcStore"},
                    // Down the ramp.
                    {i, I::Cleaning, "Cleaning", {60}}};
        }
    }
    return {};
}

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::Continuity:
            return "Continuity";
        case Kind::Bond:
            return "Bond10A";
        case Kind::Insulation:
            return "Insulation";
    }
    return "";
}

struct LossCase {
    std::string name;
    Kind kind;
    Object object;
    int state;
    int intoMs;  // 0: at the entry, before the state's work
    // Only the hold, as the power-down controller takes it first: its abort
    // of the run has not come yet (and the mains stays).
    bool holdAlone;
};

std::vector<LossCase> everyLoss(bool holdAlone) {
    std::vector<LossCase> cases;
    for (Kind k : {Kind::Continuity, Kind::Bond, Kind::Insulation}) {
        for (const StateAt& s : statesOf(k)) {
            const std::string base = std::string(nameOf(k)) + "_" + s.name;
            cases.push_back({base + "_AtEntry", k, s.object, s.state, 0, holdAlone});
            for (int ms : s.intoMs)
                cases.push_back({base + "_" + std::to_string(ms) + "msIn", k, s.object, s.state, ms, holdAlone});
        }
    }
    return cases;
}

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

// ---- the loss --------------------------------------------------------------

// Where the mains goes: at the first entry of `state` of `object`, `intoMs` later.
struct LossPlan {
    LossPlan(const LossCase& c, sim::Board* b)
        : object(c.object), state(c.state), intoMs(c.intoMs), holdAlone(c.holdAlone), board(b) {}
    Object object;
    int state;
    int intoMs;
    bool holdAlone;
    sim::Board* board;
    std::atomic<bool> armed{true};
    std::atomic<int64_t> lostAtNs{-1};
    std::unique_ptr<meastest::Helper> cutter;  // the loss part-way into a state
};
std::atomic<LossPlan*> plan{nullptr};
// Every state entered, in order (the coverage run).
std::mutex enteredLock;  // the list only
std::vector<std::pair<Object, int>> entered;

int64_t targetNowNs() {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t);
}

void cutTheMains(LossPlan* p) {
    p->lostAtNs = targetNowNs();
    if (!p->holdAlone) {
        p->board->setMains(false);
        return;
    }
    // What the power-down controller does at the loss, but for its abort.
    CleanUp::holdOutputsOff(true);
    CleanUp::getInstance()->makeSafe();
}

void atState(MoxTestBase* test, int state) {
    for (Object o : {Object::Continuity, Object::Bond, Object::Insulation}) {
        if (!isObject(test, o)) continue;
        std::lock_guard<std::mutex> g(enteredLock);
        entered.emplace_back(o, state);
    }
    LossPlan* p = plan.load();
    if (p == nullptr || state != p->state || !isObject(test, p->object) || !p->armed.exchange(false)) return;
    if (p->intoMs > 0) {
        p->cutter = std::make_unique<meastest::Helper>([p] {
            SleepMilliseconds(static_cast<Value>(p->intoMs));
            cutTheMains(p);
        });
        return;
    }
    // The power-down controller's work done before this state's: the
    // outputs held off, the run told to abort, the board made safe.
    cutTheMains(p);
    if (p->holdAlone) return;
    PD* pd = PD::getInstance();
    for (int i = 0; i < 5000 && pd->getActiveState() != PD::OnBattery; ++i) SleepMilliseconds(1);
}

// What the console shows while a case runs (the case runs in a process of its own).
class Console {
public:
    Console() { ::testing::internal::CaptureStdout(); }
    ~Console() { take(); }
    std::string take() {
        if (!taken_) {
            std::fflush(stdout);
            text_ = ::testing::internal::GetCapturedStdout();
            taken_ = true;
        }
        return text_;
    }

private:
    bool taken_ = false;
    std::string text_;
};

// The lines that report a fault: an error, a failure, a refusal, a faulty or
// clipped reading. A test start refused on battery says 36, the run's own end.
std::vector<std::string> errorLines(const std::string& text) {
    static const char* const kMarks[] = {"error", "fail", "fault", "refused", "could not", "unable", "clipped"};
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "Test start refused: 36") continue;
        std::string lower;
        for (char ch : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const char* m : kMarks) {
            if (lower.find(m) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

class MainsLossEveryState : public safetytest::SafeStateTest {
protected:
    void SetUp() override {
        SafeStateTest::SetUp();
        menu = std::make_unique<EventRecorder>();
        pd()->setReceivers(menu.get(), menu.get());
        KeypadAccess::enableKeys(true);
        ASSERT_TRUE(pd()->gen(new EvMoxPowerDownStart()));
        for (int i = 0; i < 1000 && !pd()->isWatchingMains(); ++i) SleepMilliseconds(1);
        ASSERT_TRUE(pd()->isWatchingMains());
        {
            std::lock_guard<std::mutex> g(enteredLock);
            entered.clear();
        }
        MoxTestBase::setStateObserver(&atState);
        appliance("kettle");
    }
    void TearDown() override {
        MoxTestBase::setStateObserver(nullptr);
        plan = nullptr;
        pd()->setReceivers(nullptr, nullptr);
        SafeStateTest::TearDown();
        menu.reset();
    }
    static PD* pd() { return PD::getInstance(); }

    // Runs `kind` to its final event and back to idle.
    void runToTheEnd(Kind kind) {
        MoxTestBase* t = objectOf(kind);
        client->test = t;
        startAsItsControllerDoes(kind, client.get());
        ASSERT_TRUE(client->waitForFinal(120000)) << "no final event";
        for (int i = 0; i < 30000 && (MoxTestBase::running() != nullptr || !t->isIdle()); ++i) SleepMilliseconds(1);
        ASSERT_EQ(MoxTestBase::running(), nullptr) << "the run did not end";
        ASSERT_TRUE(t->isIdle());
        SleepMilliseconds(1000);  // anything sent late arrives meanwhile
    }

    // Rows of both event logs with an error number, as "log|error|message".
    std::vector<std::string> rowsWithAnError() {
        std::istringstream in(eventLog(
            "SELECT 'General', ErrorID, Message FROM GeneralLog WHERE IFNULL(ErrorID, '') NOT IN ('', '0') UNION ALL "
            "SELECT 'System', ErrorID, Message FROM SystemLog WHERE IFNULL(ErrorID, '') NOT IN ('', '0');"));
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) rows.push_back(line);
        return rows;
    }

    std::unique_ptr<EventRecorder> menu;
};

// ---- the cases -------------------------------------------------------------

class MainsLossInEveryState : public MainsLossEveryState, public ::testing::WithParamInterface<LossCase> {};

TEST_P(MainsLossInEveryState, EndsWithOne36AndNothingElse) {
    const LossCase& c = GetParam();
    Console console;
    LossPlan p(c, board.get());
    plan = &p;
    runToTheEnd(c.kind);
    if (p.cutter) p.cutter->join();
    plan = nullptr;
    const bool onBattery = pd()->getActiveState() == PD::OnBattery;
    const bool held = CleanUp::outputsHeld();
    if (c.holdAlone) {
        CleanUp::holdOutputsOff(false);
    } else {
        // The mains back: the hold lifts.
        EXPECT_EQ(board->setMains(true), 0);
        for (int i = 0; i < 5000 && (CleanUp::outputsHeld() || !pd()->isWatchingMains()); ++i) SleepMilliseconds(1);
    }
    const std::string shown = console.take();
    if (HasFatalFailure()) return;
    ASSERT_GE(p.lostAtNs.load(), 0) << "the run never entered the state";
    EXPECT_EQ(onBattery, !c.holdAlone);
    EXPECT_TRUE(held);
    EXPECT_FALSE(CleanUp::outputsHeld()) << "with the mains back";

    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, TestHardware::kHeld);
    EXPECT_EQ(client->count(EvTestPause::Id), 0) << "a pause the hold made up";
    EXPECT_EQ(client->count(EvTestWarning::Id), 0);
    expectBoardSafe();
    EXPECT_EQ(errorLines(shown), std::vector<std::string>{}) << "on the console";
    EXPECT_EQ(rowsWithAnError(), std::vector<std::string>{}) << "in the event logs";
}

INSTANTIATE_TEST_SUITE_P(MainsLost, MainsLossInEveryState, ::testing::ValuesIn(everyLoss(false)),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return i.param.name; });
// The window between the hold and the abort: the run meets the hold first.
INSTANTIATE_TEST_SUITE_P(HoldAheadOfItsAbort, MainsLossInEveryState, ::testing::ValuesIn(everyLoss(true)),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return i.param.name; });

// The table lists every state a run passes through, and none it does not:
// a run without a loss enters exactly those (and its idle states), prints no
// error and ends with its result.
class EveryStateListed : public MainsLossEveryState, public ::testing::WithParamInterface<Kind> {};

TEST_P(EveryStateListed, ARunWithoutALossEntersJustTheStatesOfTheTable) {
    const Kind kind = GetParam();
    Console console;
    runToTheEnd(kind);
    if (HasFatalFailure()) return;
    expectOneFinal(EvTestFinished::Id);

    std::set<std::pair<Object, int>> seen;
    {
        std::lock_guard<std::mutex> g(enteredLock);
        for (const auto& e : entered)
            if (e.second != idleOf(e.first)) seen.insert(e);
    }
    std::set<std::pair<Object, int>> listed;
    for (const StateAt& s : statesOf(kind)) listed.insert({s.object, s.state});
    for (const auto& s : seen)
        EXPECT_TRUE(listed.count(s)) << "state " << s.second << " of object " << static_cast<int>(s.first)
                                     << " is not in the table";
    for (const StateAt& s : statesOf(kind)) EXPECT_TRUE(seen.count({s.object, s.state})) << s.name << " never entered";
    EXPECT_EQ(errorLines(console.take()), std::vector<std::string>{});
    EXPECT_EQ(rowsWithAnError(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, EveryStateListed, ::testing::Values(Kind::Continuity, Kind::Bond, Kind::Insulation),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(nameOf(i.param)); });

}  // namespace

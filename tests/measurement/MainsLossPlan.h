// A mains loss at a given state of a continuity, bond or insulation run:
// the states each run passes through, in a table; a loss planned at the entry
// of one (the power-down controller's work done before the state's own) or
// part-way into it (the hold comes between a write that went through and the
// reading that needed it), made through the test objects' state observer;
// the console captured and read for lines that report a fault.
//
//   mainsloss::LossPlan p(Machine::Continuity, ContinuityTest::relaySafetyCheck, 550, false, board.get());
//   mainsloss::arm(&p);
//   ...start the run, wait for its end, join p.cutter...
//   mainsloss::disarm();
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "measurement/BondTest.h"
#include "measurement/CleanUp.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/MoxTestBase.h"
#include "sim/board/Board.h"
#include "tests/measurement/MeasurementFixture.h"

namespace mainsloss {

// The test a run is, as its controller starts it.
enum class Kind { Continuity, Bond, Insulation };
// The test object a state is of: the bond run passes through the continuity
// test's states for its null check.
enum class Machine { Continuity, Bond, Insulation };

// (Told from the constructors on: no getInstance in here.)
inline bool isObject(MoxTestBase* test, Machine object) {
    switch (object) {
        case Machine::Continuity:
            return dynamic_cast<ContinuityTest*>(test) != nullptr;
        case Machine::Bond:
            return dynamic_cast<BondTest*>(test) != nullptr;
        case Machine::Insulation:
            return dynamic_cast<InsulationTest*>(test) != nullptr;
    }
    return false;
}

inline int idleOf(Machine object) {
    return object == Machine::Continuity ? ContinuityTest::idle : 1;
}

struct StateAt {
    Machine object;
    int state;
    const char* name;
    // Further losses this long into the state's work, besides the one at its entry.
    std::vector<int> intoMs = {};
};

// Every state a run of the kind passes through, in the order of their first entry.
inline std::vector<StateAt> statesOf(Kind kind) {
    using C = ContinuityTest;
    using B = BondTest;
    using I = InsulationTest;
    const Machine c = Machine::Continuity;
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
            const Machine b = Machine::Bond;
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
            const Machine i = Machine::Insulation;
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

inline const char* nameOf(Kind kind) {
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

// Where the mains goes: at the first entry of `state` of `object`, `intoMs`
// later. Installed with arm() as the test objects' state observer.
struct LossPlan {
    LossPlan(Machine o, int s, int ms, bool hold, sim::Board* b)
        : object(o), state(s), intoMs(ms), holdAlone(hold), board(b) {}
    Machine object;
    int state;
    int intoMs;
    // Only the hold, as the power-down controller takes it first: its abort
    // of the run has not come yet (and the mains stays).
    bool holdAlone;
    sim::Board* board;
    std::atomic<bool> armed{true};
    std::atomic<int64_t> lostAtNs{-1};
    std::unique_ptr<meastest::Helper> cutter;  // the loss part-way into a state
};
inline std::atomic<LossPlan*> plan{nullptr};
// Every state entered, in order (the coverage run).
inline std::mutex enteredLock;  // the list only
inline std::vector<std::pair<Machine, int>> entered;

inline int64_t targetNowNs() {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t);
}

inline void cutTheMains(LossPlan* p) {
    p->lostAtNs = targetNowNs();
    if (!p->holdAlone) {
        p->board->setMains(false);
        return;
    }
    // What the power-down controller does at the loss, but for its abort.
    CleanUp::holdOutputsOff(true);
    CleanUp::getInstance()->makeSafe();
}

inline void atState(MoxTestBase* test, int state) {
    for (Machine o : {Machine::Continuity, Machine::Bond, Machine::Insulation}) {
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
    MoxPowerDownController* pd = MoxPowerDownController::getInstance();
    for (int i = 0; i < 5000 && pd->getActiveState() != MoxPowerDownController::OnBattery; ++i) SleepMilliseconds(1);
}

// The loss `p` (null: none) from now on, and every state entered recorded afresh.
inline void arm(LossPlan* p) {
    {
        std::lock_guard<std::mutex> g(enteredLock);
        entered.clear();
    }
    plan = p;
    MoxTestBase::setStateObserver(&atState);
}
inline void disarm() {
    MoxTestBase::setStateObserver(nullptr);
    plan = nullptr;
}
inline std::vector<std::pair<Machine, int>> enteredStates() {
    std::lock_guard<std::mutex> g(enteredLock);
    return entered;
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
inline std::vector<std::string> errorLines(const std::string& text) {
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

}  // namespace mainsloss

// A hand-written statechart in the shape the application uses: numbered
// states, one handler per state, composites with exit actions, deep history.
#include <gtest/gtest.h>

#include "tests/oxf/OxfFixture.h"

namespace {

using namespace oxftest;

// Idle
// Active (composite, deep history)
//   Run (composite)
//     Measure (composite): M1, M2
//     Show
// Paused
class Recorder : public OMReactive {
public:
    // The numbers start at 1 because 0 is what the state words hold before the behaviour starts.
    enum State { Idle = 1, Active = 2, Run = 3, Measure = 4, M1 = 5, M2 = 6, Show = 7, Paused = 8 };
    enum : short { EvStart = 1, EvNext = 2, EvPause = 3, EvResume = 4, EvDone = 5 };

    Log log;
    Signal done;
    // Each composite has a word for its current child. The root's own words hold the outermost
    // state and the active leaf.
    OMStateWord Active_subState{0};
    OMStateWord Run_subState{0};
    OMStateWord Measure_subState{0};

    void rootState_entDef() override { enterIdle(); }

    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        // Taken before the state is looked at, so it works in any state and changes none. The run
        // helper uses it to learn that the events before it are done.
        if (e->isTypeOf(EvDone)) {
            done.post();
            return eventConsumed;
        }
        switch (getCurrentState()) {
            case Idle:
                return idleHandler(e);
            case Active:
                return activeHandler(e);
            case Paused:
                return pausedHandler(e);
        }
        return eventNotConsumed;
    }

private:
    void enterIdle() {
        rootState_subState = Idle;
        rootState_active = Idle;
        log.add("enter Idle");
    }
    // Sets its own level only. The active leaf keeps its old number until enterLeaf, so the
    // entries have to go from the outside in and end with a leaf.
    void enterActive() {
        rootState_subState = Active;
        log.add("enter Active");
    }
    void enterRun() {
        Active_subState = Run;
        log.add("enter Run");
    }
    void enterMeasure() {
        Run_subState = Measure;
        log.add("enter Measure");
    }
    void enterLeaf(int leaf) {
        rootState_active = leaf;
        // Show is a direct child of Run and replaces Measure there. M1 and M2 need enterMeasure
        // first, except when moving between the two, where Run already holds Measure.
        if (leaf == Show) {
            Run_subState = Show;
            log.add("enter Show");
        } else {
            Measure_subState = leaf;
            log.add(leaf == M1 ? "enter M1" : "enter M2");
        }
    }
    // Leaves Active from whichever leaf is active, keeping each level's history.
    void exitActive() {
        // Goes from the leaf outwards. Paused in M2, the histories hold M2, Measure and Run.
        // Paused in Show, the history of Measure keeps an older value, which does no harm because
        // it is read only when Run's history says Measure.
        if (Run_subState == Measure) {
            log.add(Measure_subState == M1 ? "exit M1" : "exit M2");
            measureHistory_.setLastState(Measure_subState);
            log.add("exit Measure");
        } else {
            log.add("exit Show");
        }
        runHistory_.setLastState(Run_subState);
        log.add("exit Run");
        activeHistory_.setLastState(Active_subState);
        log.add("exit Active");
    }
    // Enters Active by its deep history; false (nothing entered) when there is none.
    bool enterActiveByHistory() {
        // Asked before anything is entered, so that an empty history leaves the state words and
        // the log as they were.
        if (activeHistory_.resume() == 0) return false;
        enterActive();
        enterRun();
        if (runHistory_.resume() == Measure) {
            enterMeasure();
            enterLeaf(measureHistory_.resume());
        } else {
            enterLeaf(Show);
        }
        return true;
    }

    int idleHandler(OMEvent* e) {
        if (e->isTypeOf(EvStart)) {
            log.add("exit Idle");
            enterActive();
            enterRun();
            enterMeasure();
            enterLeaf(M1);
            return eventConsumed;
        }
        if (e->isTypeOf(EvResume)) {
            // The result is not needed: Idle is not entered again after it is left, so there is no
            // history here. The object stays in Idle and the event still counts as consumed.
            enterActiveByHistory();
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    int activeHandler(OMEvent* e) {
        if (e->isTypeOf(EvNext)) {
            if (rootState_active == M1) {
                log.add("exit M1");
                enterLeaf(M2);
                return eventConsumed;
            }
            if (rootState_active == M2) {
                log.add("exit M2");
                // Show lies outside Measure, so the composite is left as well. No history is
                // written, because only leaving Active does that.
                log.add("exit Measure");
                enterLeaf(Show);
                return eventConsumed;
            }
            // Show has no next state.
            return eventNotConsumed;
        }
        if (e->isTypeOf(EvPause)) {
            exitActive();
            rootState_subState = Paused;
            rootState_active = Paused;
            log.add("enter Paused");
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    int pausedHandler(OMEvent* e) {
        if (!e->isTypeOf(EvResume)) return eventNotConsumed;
        log.add("exit Paused");
        enterActiveByHistory();
        return eventConsumed;
    }

    OMHistory activeHistory_, runHistory_, measureHistory_;
};

class OxfStatechart : public OxfTest {
protected:
    // Sends the events and returns what the statechart logged meanwhile.
    std::vector<std::string> run(Recorder& r, std::initializer_list<short> events) {
        // Remembers the length of the log, so that only lines from this call are returned and the
        // calls in a test do not see each other's.
        size_t from = r.log.size();
        for (short id : events) r.send(new OMEvent(id));
        // Queued behind the events, so once done arrives their handlers have run and the log is
        // complete. This needs the main thread to be running.
        r.send(new OMEvent(Recorder::EvDone));
        EXPECT_TRUE(r.done.wait());
        auto all = r.log.lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    }
};

TEST_F(OxfStatechart, DeepHistoryReturnsToTheLastLeafAndRunsTheEntryActionsAgain) {
    OXF::start(true);
    Recorder r;
    r.startBehavior();
    // Goes from Idle to M1 and on to M2; the returned lines are not needed.
    run(r, {Recorder::EvStart, Recorder::EvNext});
    EXPECT_EQ(r.getActiveState(), Recorder::M2);
    EXPECT_EQ(run(r, {Recorder::EvPause}),
              (std::vector<std::string>{"exit M2", "exit Measure", "exit Run", "exit Active", "enter Paused"}));
    EXPECT_EQ(r.getCurrentState(), Recorder::Paused);
    EXPECT_EQ(run(r, {Recorder::EvResume}),
              (std::vector<std::string>{"exit Paused", "enter Active", "enter Run", "enter Measure", "enter M2"}));
    EXPECT_EQ(r.getCurrentState(), Recorder::Active);
    EXPECT_EQ(r.getActiveState(), Recorder::M2);

    // One level up this time: the history holds Show, not Measure.
    run(r, {Recorder::EvNext, Recorder::EvPause});
    EXPECT_EQ(run(r, {Recorder::EvResume}),
              (std::vector<std::string>{"exit Paused", "enter Active", "enter Run", "enter Show"}));
    EXPECT_EQ(r.getActiveState(), Recorder::Show);
    // The empty history reports an error, so no text means that both resumes found their states.
    EXPECT_EQ(errorText(), "");
}

TEST_F(OxfStatechart, HistoryWithNoLastStateReportsTheInternalErrorAndEntersNothing) {
    OXF::start(true);
    Recorder r;
    r.startBehavior();
    // Resuming from Idle, before Active was ever left, finds an empty history. No line is logged,
    // not even an exit from Idle.
    EXPECT_EQ(run(r, {Recorder::EvResume}), std::vector<std::string>{});
    EXPECT_EQ(errorText(), "\nInternal Error - No last state in history\n\n");
    EXPECT_EQ(r.getCurrentState(), Recorder::Idle);
}

TEST_F(OxfStatechart, StateNumbersAreZeroUntilTheBehaviourStarts) {
    Recorder r;
    EXPECT_EQ(r.getCurrentState(), 0);
    EXPECT_EQ(r.getActiveState(), 0);
    // The main thread is not started here, so the initial state has to be entered within this
    // call.
    r.startBehavior();
    EXPECT_EQ(r.getCurrentState(), Recorder::Idle);
    EXPECT_EQ(r.getActiveState(), Recorder::Idle);
}

}  // namespace

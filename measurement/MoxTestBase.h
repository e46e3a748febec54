// The base of every measurement test object: a reactive object with an empty
// statechart of its own, the client that started the test and receives its
// results, the calibration-loaded and enable flags, and a 4-reading filter.
//
// Towards its client a test sends, for one run started by setClient:
// interim results and pauses while it measures, then exactly one finished
// or aborted event. Nothing is sent without a client.
//
// Every run ends in the instrument's safe state (CleanUp::makeSafe), taken
// before the final event: a safe state that cannot be confirmed ends the run
// with EvTestAborted(43) whatever the test found, and every later start is
// refused with 43 until a new attempt, made at that start, confirms it. A
// run aborted from outside (mains loss) ends with the error it was given, and
// one that ends while the outputs are held off (on battery) with 36: its
// refused writes and its readings of a board switched off are the hold's
// doing, not the hardware's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "measurement/MovingAverage.h"
#include "platform/oxf/OMReactive.h"

class OMThread;

class MoxTestBase : public OMReactive {
public:
    // Tests pass the framework's main thread (null means the same).
    explicit MoxTestBase(OMThread* thread = nullptr);
    ~MoxTestBase() override;

    // Loaded: the test has read its constants and none has changed since
    // (a manual calibration changes them while the program runs).
    bool getCalibrationLoaded() const;
    void setCalibrationLoaded(bool v);
    bool getClassIEnabled() const { return classIEnabled; }
    void setClassIEnabled(bool v) { classIEnabled = v; }
    bool getClassIIEnabled() const { return classIIEnabled; }
    void setClassIIEnabled(bool v) { classIIEnabled = v; }
    bool getExtensionLeadEnabled() const { return extensionLeadEnabled; }
    void setExtensionLeadEnabled(bool v) { extensionLeadEnabled = v; }

    // True in the idle state, which a test re-enters after every run: what
    // a controller polls for after it aborted a test.
    bool isIdle() const { return getActiveState() == idleState; }

    // The start handlers pass the first parameter of their start event; a new run begins.
    void setClient(OMReactive* c);
    OMReactive* getClient() const { return client; }
    void resetAverage() { filter.reset(); }

    bool startBehavior() override;
    void rootState_entDef() override;
    int rootState_processEvent() override;

    // Told of every state a test object enters, before the state's work
    // runs: an event the observer sends is queued ahead of what the state
    // sends itself. For tests; null: none. Process-wide.
    using StateObserver = void (*)(MoxTestBase* test, int state);
    static void setStateObserver(StateObserver observer);

    // The test object whose run is active (from its start to its return to
    // idle), or null. With a run nested in another (a null check asked for by
    // the bond test) the outer one. Any thread may ask.
    static MoxTestBase* running();
    // Aborts every active run, from any thread: each ends with one
    // EvTestAborted(error) (43 if its safe state cannot be confirmed). How
    // many runs had no abort from outside yet (and take `error` as theirs).
    static int abortRunning(int error);

protected:
    // Each test object calls it at every state entry, before the state's work.
    void noteState(int state);
    // The state a run ends in; 1 unless the object says otherwise.
    void setIdleState(int state) { idleState = state; }

    MovingAverage& average() { return filter; }

    // One calibration constant a test reads into one of its members.
    struct CalibrationSlot {
        int id;
        double* into;
        const char* name;
    };
    // Reads the test's constants, again only after one has changed. A missing one prints
    // `failureText` and its name, turns every mode off when `disableModes`
    // is set, and gives 23.
    int loadCalibration(const CalibrationSlot* slots, size_t count, const char* failureText, bool disableModes);

    // The protocol towards the client. Each returns true when the event was
    // sent; the run's second final event, and anything after it, is not.
    bool sendInterimResult(double value, double secondValue, int elapsed);
    bool sendPause(int error);
    bool sendFinished(double result);
    bool sendAborted(int error);
    bool isRunEnded() const { return runEnded; }

    // The end of a run: takeSafeState first, then one of the end calls with
    // what it said. An unconfirmed safe state (43), an abort from outside or
    // the hold (36) replaces the final event the test would send.
    int takeSafeState();
    bool endFinished(int safe, double result);
    bool endAborted(int safe, int error);
    // A final event of the test's own kind (polarity, visual result).
    bool endWith(int safe, OMEvent* finalEvent);
    // A run that ends without a result of its own (a clean-up its client
    // asked for, the end of an RCD sequence): EvTestAborted only when the
    // safe state is unconfirmed, an abort came from outside or the outputs
    // are held off. True when sent.
    bool endWithoutResult(int safe);
    // Called by a start handler after setClient: true when the start is
    // refused, EvTestAborted sent and no run begun. Refused with 43 while an
    // earlier safe state is unconfirmed and a new attempt does not confirm
    // it, with 36 while the outputs are held off (on battery), and with 43
    // while another program (the service shell) holds an output on. A start
    // that goes ahead owns the board's outputs until the run's end.
    bool refuseStart();
    // The current event is an abort this object sent itself (a failed step,
    // or an abort from outside); in idle such an abort is stale.
    bool isOwnAbort();
    // The error of an abort from outside in this run, 0 when none.
    int outsideAbortError() const { return outsideAbort.load(); }

private:
    bool sendToClient(OMEvent* event, bool final);
    // The error that ends the run whatever it found: the outside abort's, or
    // 36 while the outputs are held off; 0 when neither.
    int endError() const;
    // The run is over: off the active list, the board's outputs given back.
    void endRun();

    bool calibrationLoaded = false;
    unsigned calibrationChanges = 0;  // Calibration::changes() when they were read
    bool classIEnabled = true;
    bool classIIEnabled = true;
    bool extensionLeadEnabled = true;
    OMReactive* client = nullptr;
    MovingAverage filter;
    bool runEnded = false;
    int idleState = 1;
    mutable std::atomic<int> outsideAbort{0};  // also set by endError when another program switched ours off
    std::atomic<bool> ownsOutputs{false};
    // The board's count of switch-offs by other programs when this run claimed the outputs.
    std::atomic<uint32_t> othersOffsAtClaim{0};
};

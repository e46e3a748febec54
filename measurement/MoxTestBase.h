// The base of every measurement test object: a reactive object with an empty
// statechart of its own, the client that started the test and receives its
// results, the calibration-loaded and enable flags, and a 4-reading filter.
//
// Towards its client a test sends, for one run started by setClient:
// interim results and pauses while it measures, then exactly one finished
// or aborted event. Nothing is sent without a client.
#pragma once

#include <cstddef>

#include "measurement/MovingAverage.h"
#include "platform/oxf/OMReactive.h"

class OMThread;

class MoxTestBase : public OMReactive {
public:
    // Tests pass the framework's main thread (null means the same).
    explicit MoxTestBase(OMThread* thread = nullptr);
    ~MoxTestBase() override;

    bool getCalibrationLoaded() const { return calibrationLoaded; }
    void setCalibrationLoaded(bool v) { calibrationLoaded = v; }
    bool getClassIEnabled() const { return classIEnabled; }
    void setClassIEnabled(bool v) { classIEnabled = v; }
    bool getClassIIEnabled() const { return classIIEnabled; }
    void setClassIIEnabled(bool v) { classIIEnabled = v; }
    bool getExtensionLeadEnabled() const { return extensionLeadEnabled; }
    void setExtensionLeadEnabled(bool v) { extensionLeadEnabled = v; }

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
    // Reads the test's constants once per program run. A missing one prints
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

private:
    bool sendToClient(OMEvent* event, bool final);

    bool calibrationLoaded = false;
    bool classIEnabled = true;
    bool classIIEnabled = true;
    bool extensionLeadEnabled = true;
    OMReactive* client = nullptr;
    MovingAverage filter;
    bool runEnded = false;
    int idleState = 1;
};

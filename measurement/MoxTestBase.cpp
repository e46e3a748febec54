#include "measurement/MoxTestBase.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "drivers/Board.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/TestHardware.h"

namespace {

std::atomic<MoxTestBase::StateObserver> stateObserver{nullptr};

// The objects with an active run, oldest first. Short sections only, no
// kernel call under the lock: the power-down thread reads it too.
std::mutex runsLock;
std::vector<MoxTestBase*> activeRuns;

void runStarts(MoxTestBase* test) {
    std::lock_guard<std::mutex> g(runsLock);
    if (std::find(activeRuns.begin(), activeRuns.end(), test) == activeRuns.end()) activeRuns.push_back(test);
}

void runEnds(MoxTestBase* test) {
    std::lock_guard<std::mutex> g(runsLock);
    activeRuns.erase(std::remove(activeRuns.begin(), activeRuns.end(), test), activeRuns.end());
}

}  // namespace

MoxTestBase::MoxTestBase(OMThread* thread) : OMReactive(thread) {}

MoxTestBase::~MoxTestBase() {
    endRun();
    client = nullptr;
}

void MoxTestBase::endRun() {
    runEnds(this);
    if (ownsOutputs.exchange(false)) CleanUp::releaseOutputs();
}

void MoxTestBase::setStateObserver(StateObserver observer) {
    stateObserver = observer;
}

MoxTestBase* MoxTestBase::running() {
    std::lock_guard<std::mutex> g(runsLock);
    return activeRuns.empty() ? nullptr : activeRuns.front();
}

void MoxTestBase::noteState(int state) {
    if (state == idleState) endRun();
    if (StateObserver observer = stateObserver.load()) observer(this, state);
}

void MoxTestBase::setClient(OMReactive* c) {
    client = c;
    runEnded = false;
    outsideAbort = 0;
    runStarts(this);
}

int MoxTestBase::abortRunning(int error) {
    std::vector<MoxTestBase*> runs;
    {
        std::lock_guard<std::mutex> g(runsLock);
        runs = activeRuns;
    }
    int first = 0;
    for (MoxTestBase* t : runs) {
        int none = 0;
        if (t->outsideAbort.compare_exchange_strong(none, error)) ++first;
        // Sent as its own: a run that ended meanwhile takes it for stale.
        t->gen(new EvTestAbort(), t);
    }
    return first;
}

int MoxTestBase::takeSafeState() {
    return TestHardware::makeSafe();
}

int MoxTestBase::endError() const {
    int outside = outsideAbort.load();
    // On battery the power-down controller's abort is on its way if it is not
    // here yet: what the run found since the hold came on, it found on a
    // board switched off under it.
    if (outside == 0) outside = CleanUp::holdError();
    // Outputs of this run switched off by another program (the service
    // shell's relay or DAC reset) leave nothing it measured since to trust:
    // the run ends as aborted, never with a pass.
    if (outside == 0 && ownsOutputs.load() && Board_SwitchOffsByOthers() != othersOffsAtClaim.load()) {
        outside = err::UserAborted;
        int none = 0;
        if (outsideAbort.compare_exchange_strong(none, outside)) {
            std::printf("Test aborted: its outputs were switched off by another program\n");
            std::fflush(stdout);
        }
    }
    return outside;
}

bool MoxTestBase::endWith(int safe, OMEvent* finalEvent) {
    const int outside = endError();
    if (safe != 0 || outside != 0) {
        delete finalEvent;
        return sendToClient(new EvTestAborted(safe != 0 ? safe : outside), true);
    }
    return sendToClient(finalEvent, true);
}

bool MoxTestBase::endWithoutResult(int safe) {
    int error = safe != 0 ? safe : endError();
    return error != 0 && sendToClient(new EvTestAborted(error), true);
}

bool MoxTestBase::endFinished(int safe, double result) {
    return endWith(safe, new EvTestFinished(result));
}

bool MoxTestBase::endAborted(int safe, int error) {
    return endWith(safe, new EvTestAborted(error));
}

bool MoxTestBase::refuseStart() {
    int error = 0;
    // An unconfirmed safe state first: it says what is wrong even on battery.
    if (!TestHardware::safeStateConfirmed() && TestHardware::makeSafe() != 0)
        error = err::HazardousRelay;
    else if (int held = CleanUp::holdError(); held != 0)
        error = held;
    else if (!ownsOutputs.load()) {
        othersOffsAtClaim = Board_SwitchOffsByOthers();
        error = CleanUp::claimOutputs("Test start refused");
        if (error == 0) ownsOutputs = true;
    }
    if (error == 0) return false;
    std::printf("Test start refused: %d\n", error);
    sendAborted(error);
    endRun();
    return true;
}

bool MoxTestBase::isOwnAbort() {
    OMEvent* e = getCurrentEvent();
    return e != nullptr && e->isTypeOf(EvTestAbort::Id) && e->getSender() == this;
}

bool MoxTestBase::startBehavior() {
    return OMReactive::startBehavior();
}

void MoxTestBase::rootState_entDef() {
    rootState_subState = 1;
    rootState_active = 1;
}

int MoxTestBase::rootState_processEvent() {
    return eventNotConsumed;
}

bool MoxTestBase::sendToClient(OMEvent* event, bool final) {
    if (client == nullptr || runEnded) {
        delete event;
        return false;
    }
    if (final) runEnded = true;
    return client->send(event, this);
}

bool MoxTestBase::sendInterimResult(double value, double secondValue, int elapsed) {
    return sendToClient(new EvTestInterimResult(value, secondValue, elapsed), false);
}

bool MoxTestBase::sendPause(int error) {
    return sendToClient(new EvTestPause(error), false);
}

bool MoxTestBase::sendFinished(double result) {
    return sendToClient(new EvTestFinished(result), true);
}

bool MoxTestBase::sendAborted(int error) {
    return sendToClient(new EvTestAborted(error), true);
}

bool MoxTestBase::getCalibrationLoaded() const {
    return calibrationLoaded && calibrationChanges == Calibration::changes();
}

void MoxTestBase::setCalibrationLoaded(bool v) {
    calibrationLoaded = v;
    calibrationChanges = Calibration::changes();
}

int MoxTestBase::loadCalibration(const CalibrationSlot* slots, size_t count, const char* failureText,
                                 bool disableModes) {
    if (getCalibrationLoaded()) return 0;
    // Counted before the reads: a change while they run is read next time.
    const unsigned changes = Calibration::changes();
    for (size_t i = 0; i < count; ++i) {
        if (TestHardware::calibration(slots[i].id, slots[i].into) != 0) {
            std::printf("%s%s\n", failureText, slots[i].name);
            if (disableModes) {
                setClassIEnabled(false);
                setClassIIEnabled(false);
                setExtensionLeadEnabled(false);
            }
            return err::CalGet;
        }
    }
    calibrationLoaded = true;
    calibrationChanges = changes;
    return 0;
}

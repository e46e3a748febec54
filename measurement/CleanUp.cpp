#include "measurement/CleanUp.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/ErrorNumbers.h"
#include "core/MoxLogSink.h"
#include "drivers/Board.h"
#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/CircuitTest.h"
#include "measurement/IOD.h"
#include "measurement/MoxTestBase.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMProtected.h"

namespace {

std::atomic<bool> confirmed{true};
// Failed safe states so far: a confirmation lifts the hold only when none
// failed since it began (two threads may take the safe state at once).
std::atomic<unsigned> failures{0};
// The mains-loss hold waits for the board at rest.
std::atomic<bool> liftPending{false};
// "SafeStateTask" is up (or being started).
std::atomic<bool> keeperUp{false};
// The start-up's checks want the outputs or have them (claimOutputsWaiting
// until releaseOutputsWaiting): no run of this program claims them meanwhile.
std::atomic<bool> checksFirst{false};
// The start-up has kept the outputs for its checks, before they begin
// (reserveOutputsForChecks until releaseOutputsWaiting): no run claims them.
std::atomic<bool> checksReserved{false};
// Claims refused because another program held the outputs on.
std::atomic<unsigned> othersRefusals{0};
std::mutex findingLock;  // the text below only; no kernel call under it
std::string finding;

// The program's locks of the safe state, one set for each target (tests); an
// old set is left to a task of the old target that may still hold one.
struct Locks {
    // Between this program's claims of the outputs and the safe states that
    // "SafeStateTask" takes on its own: a retry never switches off under a
    // run that has just claimed them.
    OMProtected claims;
    // A mains loss's hold and the lift of the one before it: a lift that has
    // found its hold still wanted lifts it before a new loss sets it again,
    // never after. Held only for the record's write, so a loss's hold is
    // never kept waiting for a safe state.
    OMProtected hold;
    // A safe state's confirmation and another's failure: once a failure has
    // been counted, no confirmation that began before it marks the state
    // confirmed or lifts its hold.
    OMProtected confirm;
};
std::atomic<Locks*> locks{new Locks};
// The old ones, kept (and reachable) for the tasks that may still hold them.
std::vector<Locks*>* retiredLocks = new std::vector<Locks*>;

OMProtected& claimLock() {
    return locks.load()->claims;
}

std::atomic<CleanUp::RaceProbe> raceProbe{nullptr};

void probe(CleanUp::RacePoint point) {
    if (CleanUp::RaceProbe p = raceProbe.load()) p(point);
}

// Releases of the outputs that could not be made at once (the board's lock
// not had in time): "SafeStateTask" makes them.
bool releasesPending() {
    return Board_PendingReleases() > 0;
}

// Whether a run of this program owns the outputs: the retries leave them to it.
bool aRunOwnsTheOutputs() {
    return Board_Owner() == BOARD_TESTS && Board_Program() == BOARD_TESTS;
}

bool keeperHasWork() {
    return !confirmed.load() || liftPending.load() || releasesPending();
}

void line(const char* text) {
    std::printf("CleanUp: %s\n", text);
    std::fflush(stdout);
}

// The mains-loss hold goes: nothing aborted at the loss is left running, the
// mains is there and the board is confirmed at rest. True when it went.
bool liftIfAtRest(bool report) {
    OMProtected::Guard g(claimLock());
    if (!liftPending.load() || MoxTestBase::running() != nullptr || Board_MainsPresent() == 0) return false;
    if (CleanUp::getInstance()->makeSafe(report) != 0) return false;
    // A new loss meanwhile took the lift back; one that comes now waits for
    // the lift and sets its hold after it.
    OMProtected::Guard h(locks.load()->hold);
    if (!liftPending.exchange(false)) return false;
    probe(CleanUp::RacePoint::LiftDecided);
    if (Board_Hold(0) == 0) return true;
    std::printf("CleanUp::holdOutputsOff: Error - the board's hold could not be lifted\n");
    std::fflush(stdout);
    // Taken up again at the next turn.
    liftPending = true;
    return false;
}

// Takes an unconfirmed safe state again until it is confirmed, and lifts a
// waiting mains-loss hold once the board is at rest; ends when neither is left.
void keeperEntry() {
    for (;;) {
        while (keeperHasWork()) {
            SleepMilliseconds(CleanUp::kKeeperRetryMs);
            if (releasesPending() && Board_SettleReleases() == 0)
                line("the outputs' ownership, kept while the board's lock was busy, is given back");
            if (liftPending.load()) {
                if (liftIfAtRest(false)) line("the board is at rest; the outputs are no longer held off");
                continue;
            }
            OMProtected::Guard g(claimLock());
            if (!confirmed.load() && !aRunOwnsTheOutputs() && CleanUp::getInstance()->makeSafe(false) == 0)
                line("the safe state is confirmed; the outputs are no longer held off");
        }
        keeperUp = false;
        // Work that came while it was ending is not left behind.
        bool expected = false;
        if (!keeperHasWork() || !keeperUp.compare_exchange_strong(expected, true)) return;
    }
}

// "SwitchOffWatch" is up (or being started).
std::atomic<bool> switchOffWatchUp{false};

// Waits for another program's switch-off of outputs: one of this program's
// (a run of a test) ends at once, as at a mains loss, with 36. Its writes are
// refused by the board from the switch-off on (DRV_SWITCHED_OFF), so nothing
// is energised again whatever step it is in.
void switchOffWatchEntry() {
    uint32_t said = Board_SwitchOffsByOthers();
    while (Board_WaitSwitchOff() == Success) {
        if (!Board_OutputsSwitchedOff()) continue;
        const uint32_t offs = Board_SwitchOffsByOthers();
        if (offs != said) {
            said = offs;
            line(
                "the outputs were switched off by another program; nothing is energised again until they are "
                "given back");
        }
        if (MoxTestBase::abortRunning(err::UserAborted) > 0) {
            std::printf("Test aborted: its outputs were switched off by another program\n");
            std::fflush(stdout);
        }
    }
    // The target has gone: the next one starts its own watch.
}

void watchSwitchOffs() {
    bool expected = false;
    if (!switchOffWatchUp.compare_exchange_strong(expected, true)) return;
    Task task = 0;
    Error e = CreateANSICTask("SwitchOffWatch", switchOffWatchEntry, 128, 8192, &task);
    if (e == Success) e = RunTask(task);
    if (e != Success) {
        switchOffWatchUp = false;
        std::printf("CleanUp: Error - switch-offs by other programs are not watched: no task (%d)\n",
                    static_cast<int>(e));
        std::fflush(stdout);
    }
}

// Port A lines of the multiplexer's select groups; Port B's bank and gain lines.
constexpr Value kSelectLines = 0x38E00000;
constexpr Value kBankAndGainLines = 0x202050;

void add(std::string* to, const std::string& what) {
    if (!to->empty()) *to += ", ";
    *to += what;
}

// Takes the front end's lock, waiting at most `ms` for a reading in
// progress; queued, so readings taken back to back cannot keep it away.
bool takeFrontEnd(int ms) {
    return ADC::frontEnd().tryLockFor(ms);
}

}  // namespace

CleanUp* CleanUp::getInstance() {
    static CleanUp cleanUp;
    return &cleanUp;
}

void CleanUp::resetState() {
    retiredLocks->push_back(locks.exchange(new Locks));
    switchOffWatchUp = false;
    confirmed = true;
    failures = 0;
    liftPending = false;
    keeperUp = false;
    checksFirst = false;
    checksReserved = false;
    othersRefusals = 0;
    std::lock_guard<std::mutex> g(findingLock);
    finding.clear();
}

void CleanUp::keepTrying() {
    bool expected = false;
    if (!keeperUp.compare_exchange_strong(expected, true)) return;
    Task task = 0;
    Error e = CreateANSICTask("SafeStateTask", keeperEntry, 129, 8192, &task);
    if (e == Success) e = RunTask(task);
    if (e != Success) {
        keeperUp = false;
        std::printf("CleanUp: Error - the safe state cannot be taken again: no task (%d)\n", static_cast<int>(e));
        std::fflush(stdout);
    }
}

int CleanUp::cleanAll() {
    int r = Relay_ResetAll();
    if (r == 0) {
        // Not under another program's reading: one that kept the front end
        // past the lock's wait leaves it where it is, and the rest failed.
        FrontEndLock::Guard frontEnd(ADC::frontEnd());
        r = frontEnd.held() ? Mux_SelectGain(MOX_SELECT_GAIN_0) : err::TestFailed;
        if (r == 0) r = Mux_Select(MOX_GROUND);
    }
    // A ramp or burst left running would keep a source driven after the test.
    int stopped = dac_emergency_stop();
    return r != 0 || stopped != 0 ? err::TestFailed : 0;
}

int CleanUp::holdOutputsOff(bool on) {
    OMProtected::Guard h(locks.load()->hold);
    // A new loss: whatever waited to lift the last one's hold waits no more.
    if (on) liftPending = false;
    // On the board, not in this program: the service shell and every other
    // program's energising writes are refused while it stands.
    int e = Board_Hold(on ? 1 : 0);
    if (e != 0) {
        std::printf("CleanUp::holdOutputsOff: Error - the board's hold could not be %s (%d)\n", on ? "set" : "lifted",
                    e);
        std::fflush(stdout);
    }
    return e;
}

bool CleanUp::liftHoldWhenAtRest() {
    liftPending = true;
    if (liftIfAtRest(true)) return true;
    if (MoxTestBase::running() != nullptr)
        line("a run aborted at the mains loss has not ended; the outputs stay held off until it has");
    keepTrying();
    return false;
}

bool CleanUp::outputsHeld() {
    return Board_Held() != 0;
}

namespace {

// The error number of a refusal of the board's.
int refusalError(int refusal) {
    switch (refusal) {
        case 0:
            return 0;
        case DRV_STOPPED:
            return Board_StopError() > 0 ? Board_StopError() : err::TestFailed;
        case DRV_SUPPLY_FAULT:
            return Board_SupplyFault() > 0 ? Board_SupplyFault() : err::EarthFault;
        case DRV_UNCONFIRMED:
            return CleanUp::kUnconfirmed;
        case DRV_HELD:
        case DRV_SWITCHED_OFF:
            return CleanUp::kHeldOff;
        default:
            return CleanUp::kUnconfirmed;
    }
}

}  // namespace

int CleanUp::holdError() {
    return refusalError(Board_Held());
}

int CleanUp::stopTests(int error, bool report) {
    Board_Stop(error > 0 ? error : err::TestFailed);
    // The start-up's checks are over: a claim is refused for the stop now.
    checksFirst = false;
    checksReserved = false;
    MoxTestBase::abortRunning(Board_StopError());
    return getInstance()->makeSafe(report);
}

int CleanUp::claimOutputs(const char* who) {
    int e = 0;
    bool checks = false;
    {
        OMProtected::Guard g(claimLock());
        // Same program, same owner on the board: only this flag keeps a run
        // from switching relays under the start-up's checks.
        checks = checksFirst.load() || checksReserved.load();
        if (!checks) e = Board_Claim();
    }
    if (checks) {
        // Not a fault: the instrument is starting.
        std::printf("%s: Error - the outputs are the start-up's relay checks'\n", who);
        std::fflush(stdout);
        return kNotReady;
    }
    if (e == 0) {
        watchSwitchOffs();
        return 0;
    }
    if (Board_IsHoldRefusal(e)) return refusalError(e);
    if (e == DRV_BUSY) ++othersRefusals;
    std::printf("%s: Error - the outputs are %s\n", who,
                e == DRV_BUSY ? "held on by another program (the service shell)" : "not available");
    std::fflush(stdout);
    return kUnconfirmed;
}

unsigned CleanUp::refusalsForOthers() {
    return othersRefusals.load();
}

void CleanUp::reserveOutputsForChecks() {
    OMProtected::Guard g(claimLock());
    checksReserved = true;
}

int CleanUp::claimOutputsWaiting(const char* who) {
    bool waitedForShell = false, waitedForRun = false;
    int runWaitedMs = 0;
    for (;;) {
        int e = 0;
        bool aRun = false;
        {
            OMProtected::Guard g(claimLock());
            // From the first look on, no new run of this program takes the
            // outputs: one that has them is waited for, and none starts after it.
            checksFirst = true;
            aRun = aRunOwnsTheOutputs();
            e = aRun ? Board_Held() : Board_Claim();
        }
        if (e == 0 && !aRun) {
            if (waitedForShell || waitedForRun) {
                std::printf(
                    "%s: %s; going on\n", who,
                    waitedForShell ? "the service shell has given the outputs back" : "the running test has ended");
                std::fflush(stdout);
            }
            return 0;
        }
        if (Board_IsHoldRefusal(e) || (e != 0 && e != DRV_BUSY)) {
            checksFirst = false;
            checksReserved = false;
            if (Board_IsHoldRefusal(e)) return refusalError(e);
            std::printf("%s: Error - the outputs are not available\n", who);
            std::fflush(stdout);
            return kUnconfirmed;
        }
        if (aRun && runWaitedMs >= kChecksRunWaitMs) {
            // Never for good: the run may wait for the very thread the checks
            // run on. The checks cannot be made; the caller stops.
            std::printf("%s: Error - the running test has not ended in %d ms; the checks cannot be made\n", who,
                        kChecksRunWaitMs);
            std::fflush(stdout);
            checksFirst = false;
            checksReserved = false;
            return err::RelayCheckUnavailable;
        }
        if (aRun) runWaitedMs += kClaimPollMs;
        if (aRun && !waitedForRun) {
            std::printf("%s: waiting for the running test to end\n", who);
            std::fflush(stdout);
            waitedForRun = true;
        } else if (!aRun && !waitedForShell) {
            std::printf("%s: waiting for the service shell to switch off what it holds on (%s)\n", who,
                        energisedOutputs().c_str());
            std::fflush(stdout);
            waitedForShell = true;
        }
        SleepMilliseconds(kClaimPollMs);
    }
}

void CleanUp::releaseOutputsWaiting() {
    OMProtected::Guard g(claimLock());
    // As a run's: one the board's lock refused is made by "SafeStateTask",
    // not left until this program's next claim.
    if (Board_Release() != 0) keepTrying();
    checksFirst = false;
    checksReserved = false;
}

bool CleanUp::checksWantOutputs() {
    return checksFirst.load();
}

bool CleanUp::outputsKeptForChecks() {
    return checksFirst.load() || checksReserved.load();
}

void CleanUp::releaseOutputs() {
    // One the board's lock refused is kept by the board and made by "SafeStateTask".
    if (Board_Release() != 0) keepTrying();
}

void CleanUp::setRaceProbe(RaceProbe p) {
    raceProbe = p;
}

bool CleanUp::outputsInUseElsewhere() {
    const int owner = Board_Owner();
    return owner != BOARD_NOBODY && owner != Board_Program();
}

std::string CleanUp::energisedOutputs() {
    BoardOutputs o = Board_Outputs();
    if (!o.known) return "the board's record not readable";
    std::string what;
    char text[64];
    if (o.relays != 0) {
        std::snprintf(text, sizeof text, "relays 0x%07x", o.relays);
        add(&what, text);
    }
    for (int c = 0; c < 4; ++c) {
        if (o.dac[c] == 0) continue;
        std::snprintf(text, sizeof text, "DAC channel %d at %u", c, o.dac[c]);
        add(&what, text);
    }
    if ((o.pins & (1u << IOD::OPTO_SWITCH)) != 0) add(&what, "power switch on");
    if ((o.pins & (1u << IOD::CIRCUIT_LOAD_TEST)) != 0) add(&what, "circuit load line high");
    if ((o.pins & (1u << IOD::EXTENSION_LEAD_TEST)) != 0) add(&what, "extension lead line high");
    return what;
}

bool CleanUp::safeStateConfirmed() {
    return confirmed.load();
}

bool CleanUp::atRest() {
    if (!confirmed.load()) return false;
    const BoardOutputs o = Board_Outputs();
    return o.known && !o.any();
}

std::string CleanUp::lastFinding() {
    std::lock_guard<std::mutex> g(findingLock);
    return finding;
}

namespace {

// A switch-off write the hardware refused is made again at once, up to
// kSwitchOffTries times, before the attempt counts it as refused: a source
// left on waits for no retry gap. (Not the relays: their write waits for the
// board's lock, and a lock held elsewhere is waited out by the next attempt.)
template <typename Write>
bool switchedOff(Write write) {
    if (write() == 0) return true;
    // The driver has said the first refusal; the tries after it say nothing.
    dac_quiet_failures(true);
    bool off = false;
    for (int i = 1; i < CleanUp::kSwitchOffTries && !off; ++i) off = write() == 0;
    dac_quiet_failures(false);
    return off;
}

}  // namespace

void CleanUp::switchOff(std::string* findings) {
    IOD* iod = IOD::getInstance();
    // The power switch first and without its settling wait: it puts the mains on the socket.
    if (!switchedOff([iod] { return iod->writePin(IOD::OPTO_SWITCH, true); }))
        add(findings, "power switch line refused");
    if (!switchedOff([] { return dac_emergency_stop(); })) add(findings, "DAC stop refused");
    if (!switchedOff([] { return set_zc_sync(0); })) add(findings, "zero-cross sync refused");
    // Drivers not set up yet (a stop early in start-up) are set up to be released.
    if (Relay_Init() != 0)
        add(findings, "relay driver not available");
    else if (Relay_ResetAll() != 0)
        add(findings, "relay release refused");
    if (CircuitTest::haltSquareWave() != 0) add(findings, "square wave did not stop");
    for (int pin : {IOD::CIRCUIT_LOAD_TEST, IOD::EXTENSION_LEAD_TEST}) {
        if (!switchedOff([iod, pin] { return iod->writePin(pin, false); }))
            add(findings, "pin " + std::to_string(pin) + " refused");
    }
}

void CleanUp::readBack(std::string* findings) {
    unsigned relays = Relay_Energised();
    if (relays != 0) {
        char text[48];
        std::snprintf(text, sizeof text, "relays 0x%07x not confirmed released", relays);
        add(findings, text);
    }
    IOD* iod = IOD::getInstance();
    Value levels = 0, outputs = 0;
    if (iod->readPort(0, &levels, &outputs) != 0) {
        add(findings, "IO port A not readable");
    } else {
        auto driven = [&](int pin, bool high) {
            Value m = 1u << pin;
            return (outputs & m) != 0 && ((levels & m) != 0) == high;
        };
        if (driven(IOD::OPTO_SWITCH, false)) add(findings, "power switch on");
        if (driven(IOD::CIRCUIT_LOAD_TEST, true)) add(findings, "circuit load line high");
        if (driven(IOD::EXTENSION_LEAD_TEST, true)) add(findings, "extension lead line high");
    }
    uint32_t sync = 0;
    if (get_zc_sync(&sync) != 0)
        add(findings, "DAC not readable");
    else if (sync != 0)
        add(findings, "zero-cross sync on");
    if (CircuitTest::squareWaveRunning()) add(findings, "square wave running");
}

int CleanUp::makeSafe(bool report) {
    const unsigned failedBefore = failures.load();
    std::string findings;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) SleepMilliseconds(kRetryGapMs);
        findings.clear();
        switchOff(&findings);
        // The rest of the front end and its read-back under its lock: a
        // reading of another thread must neither be spoiled nor spoil ours.
        if (!takeFrontEnd(kFrontEndWaitMs)) {
            add(&findings, "front end busy");
        } else {
            if (Mux_Init() != 0 || Mux_SelectGain(MOX_SELECT_GAIN_0) != 0 || Mux_Select(MOX_GROUND) != 0)
                add(&findings, "gain or multiplexer refused");
            Value a = 0, b = 0;
            IOD* iod = IOD::getInstance();
            if (iod->readPort(0, &a, nullptr) != 0 || iod->readPort(1, &b, nullptr) != 0)
                add(&findings, "multiplexer lines not readable");
            else if ((a & kSelectLines) != 0 || (b & kBankAndGainLines) != 0)
                add(&findings, "gain or multiplexer not at rest");
            ADC::frontEnd().unlock();
        }
        readBack(&findings);
        if (findings.empty()) break;
    }
    {
        std::lock_guard<std::mutex> g(findingLock);
        finding = findings;
    }
    if (findings.empty()) {
        // Confirmed, unless another safe state failed while this one ran.
        OMProtected::Guard c(locks.load()->confirm);
        bool held = false;
        if (failures.load() == failedBefore) {
            probe(RacePoint::ConfirmDecided);
            // Confirmed once every program's hold is lifted too: one the
            // record refused stays, and the safe state is taken again.
            held = (Board_Holds() & BOARD_HOLD_UNCONFIRMED) != 0 && Board_SetHold(BOARD_HOLD_UNCONFIRMED, 0) != 0;
            confirmed = !held;
        }
        if (!held) return 0;
        std::printf("CleanUp: Error - the board's unconfirmed hold could not be lifted; taken again\n");
        std::fflush(stdout);
        keepTrying();
        return kUnconfirmed;
    }
    {
        OMProtected::Guard c(locks.load()->confirm);
        ++failures;
        confirmed = false;
        // Held off for every program until a safe state is confirmed, and taken
        // again until it is.
        if (Board_SetHold(BOARD_HOLD_UNCONFIRMED, 1) != 0) {
            // Every later attempt sets it again.
            std::printf("CleanUp: Error - the board's unconfirmed hold could not be set\n");
            std::fflush(stdout);
        }
    }
    if (report) MoxLogSink::report(kUnconfirmed, "Safe state not confirmed", findings.c_str());
    keepTrying();
    return kUnconfirmed;
}

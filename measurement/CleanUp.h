// The instrument's rest and its one safe state.
//
// cleanAll is the analogue front end's rest between the steps of a run:
// every relay released, gain x1, multiplexer channel 0 and the DAC stopped.
// The IO pins are left as they are.
//
// makeSafe is the one safe state of the whole instrument, taken wherever a
// test ends (finished, aborted, failed), on mains loss and at the system
// stop: it switches off everything that can put energy on the test sockets
// (the power switch at once, the DAC outputs and any waveform or burst with
// its zero-cross synchronisation, every relay, the circuit check's square
// wave and its load line, the extension-lead line), puts gain and
// multiplexer to rest, then reads back what the hardware lets it read. It
// answers 0 only when everything read back safe; otherwise it tries again
// and in the end gives 43 ("Hazardous relay Failure"), after reporting it to
// the console and the event logs. A safe state that could not be confirmed
// is not left at that: the board holds every output off (for every program)
// and the task "SafeStateTask" takes it again, every kKeeperRetryMs, until it
// is confirmed; then the hold goes. Until then safeStateConfirmed() is false
// and every start is refused with 43.
//
// Outputs this program claimed (claimOutputs) that another program switches
// off (the service shell's relay reset, DAC stop or power switch under a
// running test) end the run at once: the board refuses every later
// energising write and claim of this program until its claim is given back
// (DRV_SWITCHED_OFF, 36), and the task "SwitchOffWatch", told by the board,
// aborts the active runs with 36 and says so on the console.
#pragma once

#include <string>

#include "core/ErrorNumbers.h"

class CleanUp {
public:
    // The error of a safe state that could not be confirmed.
    static constexpr int kUnconfirmed = err::HazardousRelay;
    static constexpr int kAttempts = 3;
    static constexpr int kRetryGapMs = 50;
    // How often a refused switch-off write of a source (the power switch, the
    // DAC, its zero-cross sync, the test lines) is made again at once.
    static constexpr int kSwitchOffTries = 100;
    // How long makeSafe waits for a reading in progress to give the front end back.
    static constexpr int kFrontEndWaitMs = 5000;
    // How often an unconfirmed safe state is taken again.
    static constexpr int kKeeperRetryMs = 250;

    static CleanUp* getInstance();
    // As at program start: confirmed, nothing found, outputs not held (tests,
    // for a new target).
    static void resetState();

    // 0, or 22 when a step failed. The relays, gain and channel go in that
    // order and stop at the first failure; the DAC is stopped in any case.
    int cleanAll();

    // 0 when the instrument is confirmed safe, else 43. The failure goes to
    // the console and the logs unless `report` is false (a retry of a failure
    // that has already been reported).
    int makeSafe(bool report = true);
    // What the last makeSafe found; true until the first one fails.
    static bool safeStateConfirmed();
    // Nothing is energised on the board, whichever program switched it
    // (the record readable, every relay released, the power switch off, the
    // test lines low, no DAC channel that feeds the sockets driven), and the
    // safe state is confirmed: only then may a screen say that it is safe to
    // remove power.
    static bool atRest();
    // What did not read back safe in the last makeSafe (empty when all did).
    static std::string lastFinding();

    // The refusal of a write or a start while the outputs are held off on battery.
    static constexpr int kHeldOff = err::UserAborted;

    // While held, nothing may be energised by any program on the board:
    // relay energising writes, the power switch's switch-on, non-zero DAC
    // transfers and the square wave are refused at the drivers and the
    // hardware façade. The board holds them off by itself on battery; the
    // power-down controller holds them off from a mains loss until the board
    // is back at rest. 0, or the error with which the board's record could
    // not be written (the hold then stands: a record that cannot be read
    // counts as held).
    static int holdOutputsOff(bool on);
    // The mains-loss hold goes once no run aborted at the loss is left and
    // the safe state is confirmed: at once when that holds now (true), else
    // as soon as it does, taken by "SafeStateTask" (false).
    static bool liftHoldWhenAtRest();
    static bool outputsHeld();
    // The error of a start or write refused by the hold standing now: 36 on
    // battery, 43 for an unconfirmed safe state, the supply fault's own error
    // (73, 82) after a faulty supply returned, the stop's error after this
    // program's system stop; 0 when nothing is held.
    static int holdError();

    // This program's system stop: every run is aborted, the safe state taken
    // and from now on every claim and energising write of this program is
    // refused with `error` (22 when none is given), until the program starts
    // anew. Other programs keep the board's ordinary rules. What makeSafe
    // gives (reported as `report` says).
    static int stopTests(int error, bool report = true);

    // One owner of the outputs on the whole board: this program claims them
    // for a run (a test, a calibration option, a production check) and gives
    // them back at its end. 0; holdError() while they are held off;
    // kNotReady while the start-up's checks want them; 43 while another
    // program (the service shell) holds something on (counted in
    // refusalsForOthers), said on the console with `who`.
    static int claimOutputs(const char* who);
    // The refusal of a claim while the start-up's checks want the outputs:
    // no fault and no row of the error table, but the kernel's "resource not
    // available" (138).
    static constexpr int kNotReady = 138;
    // Claims refused so far because another program held the outputs on: a
    // caller that got 43 tells that refusal from an unconfirmed safe state.
    static unsigned refusalsForOthers();
    // A release the board's lock refused is kept by the board and made by
    // "SafeStateTask" once the lock is had.
    // The same, but while the service shell holds something on it waits for
    // it to switch that off (said once on the console with `who`), as the
    // start-up's checks do: they cannot be left undone. They have the
    // outputs to themselves: a run of this program that has them is waited
    // for too, at most kChecksRunWaitMs (the run may need the very thread
    // the checks run on: 40 then, the check cannot be made), and from the
    // first look until releaseOutputsWaiting every other claim of this
    // program is refused (kNotReady, said with its `who`). 0, 40, or
    // holdError()'s refusal.
    static int claimOutputsWaiting(const char* who);
    static constexpr int kChecksRunWaitMs = 20000;
    // The start-up's checks want the outputs from now on (before the remote
    // test server starts): no run of this program takes them until
    // releaseOutputsWaiting, or this program's stop.
    static void reserveOutputsForChecks();
    static void releaseOutputsWaiting();
    // Between claimOutputsWaiting and releaseOutputsWaiting: no run may start.
    static bool checksWantOutputs();
    // That, or kept for them since reserveOutputsForChecks: no run may take the outputs.
    static bool outputsKeptForChecks();
    static constexpr int kClaimPollMs = 100;
    static void releaseOutputs();
    // Another program (the service shell) holds the outputs now: a start
    // refused for that is no fault of this instrument's.
    static bool outputsInUseElsewhere();
    // What is energised on the board, by any program, as a text (empty when nothing).
    static std::string energisedOutputs();

    // For tests: told at the points where a decision and the write that acts
    // on it must not be split by another thread (null: nobody).
    enum class RacePoint {
        LiftDecided,     // the keeper found the mains-loss hold still to be lifted, before it lifts it
        ConfirmDecided,  // a safe state found no failure since it began, before it marks itself confirmed
    };
    using RaceProbe = void (*)(RacePoint point);
    static void setRaceProbe(RaceProbe probe);

private:
    CleanUp() = default;
    // After a failed makeSafe: the board held and "SafeStateTask" taking it again.
    static void keepTrying();
    // One pass of switching off; the findings of what was refused.
    void switchOff(std::string* findings);
    // What reads back unsafe, appended to `findings`.
    void readBack(std::string* findings);
};

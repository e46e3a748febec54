// The board is one for every program on the target. What the main
// application, the service shell and their peers must agree on about its
// outputs lives in one record that all of them share: the memory page
// "MoxBoardState", made by the first program up and requested by the others,
// written only under the board's lock, the semaphore "RelayDriverMutex" that
// every relay write of every program holds already.
//
// - The hold. Nothing may be energised by any program while the outputs are
//   held off: relay energising writes, non-zero DAC transfers, the power
//   switch and the test lines are refused. The board holds them off by
//   itself whenever its mains-present input (pin 71) is low, from power-up
//   on, whoever runs; the main application adds a hold of its own for what
//   only it can judge: a mains loss not yet recovered from (until every run
//   aborted at the loss has ended and the board is confirmed at rest), a safe
//   state that could not be confirmed (until one is), and a fault of the
//   returning supply (until the instrument is powered up anew).
// - The owner of the outputs: one program at a time. The main application
//   claims them for each run of a test, a calibration or a production check;
//   the service shell for as long as something it switched on stays on. An
//   energising write of a program while another owns the outputs is refused
//   with DRV_BUSY. A program that has claimed the outputs registers a token
//   of its own ("MoxBoardOwner" and its owner number): when the program ends,
//   whatever the cause, the target sees the token go with it and switches off
//   what it owned. Outputs of the main application that another program
//   switches off (the service shell under a running test) are gone for its
//   runs: from then until its ownership ends its energising writes and claims
//   are refused (DRV_SWITCHED_OFF), and the switch-off is signalled on the
//   semaphore "MoxBoardSwitchOffs", on which the main application waits to
//   end the run at once.
// - What is energised, board-wide: the relays last energised or whose last
//   write failed (the latches cannot be read back), and each DAC channel's
//   level (a channel that a waveform or burst feeds at the highest level it
//   plays, until the DAC is stopped or the channel set to a level again).
//
// Switching off is never refused, in any state: only energising is
// interlocked.
//
// The analogue front end (multiplexer, gain, converter) has a board-wide lock
// of its own, the semaphore "FrontEndMutex": whoever selects a channel or a
// gain and reads holds it from the select to the last sample, so that no
// other program moves the front end under a reading.
#pragma once

#include <cstdint>

#include "platform/kernel/Kernel.h"

// Refusals of the board, apart from the kernel's errors.
constexpr int DRV_HELD = 250;          // the outputs are held off: the instrument is on battery
constexpr int DRV_BUSY = 251;          // another program owns the outputs
constexpr int DRV_UNCONFIRMED = 252;   // the outputs are held off: the safe state is not confirmed
constexpr int DRV_SUPPLY_FAULT = 253;  // the outputs are held off: the supply has a fault
constexpr int DRV_STOPPED = 254;       // this program has stopped (its system stop)
// Another program switched off outputs this program owns: nothing more is
// energised by this program until its ownership has ended.
constexpr int DRV_SWITCHED_OFF = 255;

// A refusal because the outputs are held off (not because another program owns them).
inline bool Board_IsHoldRefusal(int e) {
    return e == DRV_HELD || e == DRV_UNCONFIRMED || e == DRV_SUPPLY_FAULT || e == DRV_STOPPED || e == DRV_SWITCHED_OFF;
}

// The holds of the record, one bit each.
constexpr uint32_t BOARD_HOLD_MAINS_LOSS = 1u << 0;    // a mains loss not yet recovered from
constexpr uint32_t BOARD_HOLD_UNCONFIRMED = 1u << 1;   // a safe state that could not be confirmed
constexpr uint32_t BOARD_HOLD_SUPPLY_FAULT = 1u << 2;  // the returning supply is faulty: until power-up

// The shared record as it lies in its page. The target's supervisor reads it
// too, when a program ends.
struct MoxBoardRecord {
    uint32_t magic;
    uint32_t hold;    // BOARD_HOLD_* bits
    uint32_t owner;   // BoardOwner
    uint32_t relays;  // bit n: relay n energised or in doubt
    uint32_t dac[4];  // level of each DAC channel
    uint32_t fault;   // the supply fault's error number while BOARD_HOLD_SUPPLY_FAULT stands
    // The front end: how often its lock was taken, and the multiplexer
    // channel and gain code last selected by any program (each + 1; 0: none yet).
    uint32_t frontEndTakes;
    uint32_t channel;
    uint32_t gain;
    // How often a program switched off outputs that another program owned
    // (the service shell under a running test): the owner's run cannot vouch
    // for what it measured after that.
    uint32_t othersOffs;
};
constexpr uint32_t BOARD_RECORD_MAGIC = 0x4D4F5842;  // "MOXB"
constexpr const char* BOARD_RECORD_NAME = "MoxBoardState";
// The owner's token is registered as this name followed by its owner number.
constexpr const char* BOARD_OWNER_TOKEN = "MoxBoardOwner";
// Registered by the program that switches the battery supply on (the main
// application): when it ends, whatever the cause, the target lets the battery
// switch go, so that an instrument whose main program has gone still goes off
// once it is unplugged (at once when it runs on battery).
constexpr const char* BOARD_SUPPLY_TOKEN = "MoxSupplyKeeper";
// The mains-present input: port C, line 7 (pin 71), high while the mains is there.
constexpr int BOARD_MAINS_PRESENT_PIN = 71;

// Who owns the outputs.
enum BoardOwner { BOARD_NOBODY = 0, BOARD_TESTS = 1, BOARD_SHELL = 2 };

// The DAC channel that lights the display rather than feeding the sockets.
constexpr int BOARD_BACKLIGHT_DAC = 2;

// What is switched on, as the board record and the port show it. `known` is
// false when the record could not be read.
struct BoardOutputs {
    bool known = false;
    uint32_t relays = 0;   // bit n: relay n energised or in doubt
    uint32_t dac[4] = {};  // level of each DAC channel (0: off)
    uint32_t pins = 0;     // bit n: pin n of port A driven to its energising level
    // Anything that can put energy on the test sockets (the backlight cannot).
    bool any() const {
        for (int c = 0; c < 4; ++c) {
            if (c != BOARD_BACKLIGHT_DAC && dac[c] != 0) return true;
        }
        return relays != 0 || pins != 0;
    }
};

// How long a program waits for the board's lock before it gives up.
constexpr int BOARD_LOCK_WAIT_MS = 1000;

// Sets up this program's handles on the shared record, the board's lock, the
// front end's lock and port A: 0 or the kernel's error. At once when done.
int Board_Init();
// Which owner this program's claims and writes are: BOARD_TESTS (the
// default) or BOARD_SHELL.
void Board_SetProgram(int owner);
int Board_Program();

// The main application's holds (BOARD_HOLD_* bits) set or lifted: 0 or an
// error. The mains-loss hold is Board_Hold.
int Board_SetHold(uint32_t bits, int on);
int Board_Hold(int on);
// The returning supply is faulty: held off for every program, with the
// fault's error number, until the instrument is powered up anew.
int Board_HoldForSupplyFault(int error);
// The error number of that fault (0 when none).
int Board_SupplyFault();
// The main application's holds as they stand (all bits when the record
// cannot be read).
uint32_t Board_Holds();
// Why the outputs are held off now, for this program: 0 when they are not;
// else, the first that stands of DRV_STOPPED (this program's own stop),
// DRV_SUPPLY_FAULT, DRV_HELD on battery (the mains-present input low or not
// readable), DRV_UNCONFIRMED, DRV_HELD for a mains loss not yet recovered
// from (the mains is back) and DRV_SWITCHED_OFF (outputs this program owns
// were switched off by another program). DRV_HELD also when the record
// cannot be read (nothing is energised on a guess).
int Board_Held();
// 1 while the board's mains-present input reads high, 0 when it reads low or
// cannot be read.
int Board_MainsPresent();
// This program has stopped (its system stop): from now on its claims and
// energising writes are refused with DRV_STOPPED; `error` says why (kept for
// Board_StopError). Other programs are not bound by it.
void Board_Stop(int error);
int Board_StopError();

// This program takes the outputs: 0, the hold's refusal (Board_Held) while
// the outputs are held off, DRV_BUSY while another program owns them (the
// shell's ownership lapses once nothing is energised), or an error. The main
// application's claims are counted: its ownership ends with its last release.
int Board_Claim();
// Gives back a claim of this program. The shell's ownership ends only when
// nothing is energised on the board any more. A release that cannot have the
// board's lock in time is not lost: it is kept as pending (its error is
// returned) and made by Board_SettleReleases, which every later claim and
// release of this program calls first.
int Board_Release();
// Makes the releases kept as pending: 0 when none is left, else the error of
// the lock that still cannot be had.
int Board_SettleReleases();
// Releases of this program kept as pending.
int Board_PendingReleases();
// The current owner (BOARD_NOBODY when the record cannot be read).
int Board_Owner();
// Whether an energising write of this program may go ahead now: 0, the
// hold's refusal or DRV_BUSY. Callers that write hold the board's lock (relay writes) or
// look again once the write is made (DAC transfers, pins).
int Board_MayEnergise();

// One energising register write (a port line driven to its energising
// level), made only when this program may energise now: the check and the
// write are one step under the board's lock, so no hold comes in between.
// 0, the refusal, or the kernel's error.
int Board_EnergisingWrite(IODevice device, Value reg, Value value);
// The same for `count` registers written with one value in turn, all under
// one hold of the lock: the first failure stops them.
int Board_EnergisingWrites(IODevice device, const Value* regs, int count, Value value);

// What is energised board-wide.
BoardOutputs Board_Outputs();
// Port A's pins driven to an energising level (the power switch on, the
// circuit-load and extension-lead lines high) into `mask`: 0 or an error.
int Board_EnergisedPins(uint32_t* mask);

// The front end's lock. Not recursive: the measurement layer keeps its own
// count per task above it. 0, OperationTimedOut, or an error.
int Board_LockFrontEnd(int waitMs);
int Board_UnlockFrontEnd();
// How often the front end's lock has been taken, by any program: a reading
// that gives the lock back between its parts sees from it whether another
// program had the front end meanwhile.
uint32_t Board_FrontEndTakes();

// This program switches the battery supply on: its token (BOARD_SUPPLY_TOKEN)
// is registered, once.
void Board_NoteSupplyKept();

// Switch-offs made by a program other than the outputs' owner while it owned them.
uint32_t Board_SwitchOffsByOthers();
// Called by a switch-off that does not go through the relay or DAC record
// (a port line released); counted when another program owns the outputs,
// and signalled to the owner (Board_WaitSwitchOff). Takes the board's lock:
// not for a caller that holds it. A switch-off made by this program is
// better made through Board_SwitchOffWrites, which counts it in the same
// locked section as its write.
void Board_NoteSwitchOff();
// One switch-off through port registers: `count` registers written with one
// value in turn (the first failure stops them; its index into `failed` when
// given, else -1), under the board's lock, with the owner read and, when one
// of `pins` (port A's energising pins, as Board_EnergisedPins gives them)
// was on or that cannot be told, the switch-off of another program's
// outputs counted and signalled, all in one locked section: an owner's
// claim or energising write comes wholly before it (and is counted) or
// wholly after (and is refused). Never refused: made without the lock when
// the lock cannot be had. 0 or the kernel's error.
int Board_SwitchOffWrites(IODevice device, const Value* regs, int count, Value value, uint32_t pins,
                          int* failed = nullptr);
// Waits until another program switches off outputs that some program owned
// (or a wake-up given before): 0, or the kernel's error (the target gone).
int Board_WaitSwitchOff();
// True while this program owns the outputs and another program has switched
// some of them off since it took them (Board_Held gives DRV_SWITCHED_OFF).
bool Board_OutputsSwitchedOff();
// The multiplexer channel and gain code last selected on the board, by any
// program: 0, or -1 when none has been (or the record cannot be read).
int Board_Selection(int* channel, int* gain);

// ---- inside the driver library ----
// The board's lock (the relay latches' semaphore), waited for at most
// BOARD_LOCK_WAIT_MS.
int board_lock();
int board_unlock();
// Read and written with the board's lock held.
uint32_t board_relays();  // the fitted relays when the record cannot be read
// The relays in `set` energised or in doubt and those in `clear` released,
// the rest as the record has them (the fitted relays when it cannot be
// read): one read and one write of the record. Relays of another program
// released are counted as its switch-offs.
void board_update_relays(uint32_t set, uint32_t clear);
// A channel's level, or every channel's cleared, with the board's lock held
// (or where it could not be had) from before the DAC write it notes: a
// level lowered or cleared under another program's ownership counts as its
// switch-off.
void board_set_dac_level(int channel, uint32_t level);
void board_clear_dac_levels();
uint32_t board_dac_level(int channel);
// A channel or gain just selected (-1: that one unchanged).
void board_note_selection(int channel, int gain);

// The hardware commands and the board they share with the main application:
// on battery (or while the board is held off for an unconfirmed safe state or
// a faulty supply) nothing may be switched on, and while one of the main
// application's tests runs the shell neither switches anything on nor moves
// the front end (drivers/Board.h). Switching off always goes through. A
// command takes the board for what it does, or prints one line saying why it
// is refused and fails.
#pragma once

#include <cstdint>

namespace shellcmd {

enum class BoardUse {
    Energise,  // may switch an output on: a relay set, a DAC level or waveform, a port write
    Release,   // switches outputs off only: a relay reset, the DAC stopped or at zero
    Select,    // moves the front end: multiplexer, gain
    Read,      // reads the converter
};

// How long a command waits for another program's reading to give the front end back.
constexpr int kFrontEndWaitMs = 2000;

// True when the command may go ahead. Energise makes the outputs the
// shell's; it and Select are refused while the outputs are held off or a
// test runs, Read while a test runs or on battery; Release is never
// refused. Select and Read take no claim and hold the front end's lock until
// giveBoardBack.
bool takeBoard(const char* name, BoardUse use);
// Prints the line of a board refusal (DRV_HELD, DRV_BUSY, ...) for `name`;
// false, as a refused command ends.
bool sayRefused(const char* name, int refusal);
// After a command that took the board: the front end's lock given back, and
// the outputs once nothing the shell switched on stays on.
void giveBoardBack(BoardUse use);

// A long reading holds the front end for a part of this length at most,
// then gives it back and takes it again (BoardTaken::turn), so that the main
// application's safe state and supply checks get it within a bound. At any
// rate: a reading whose samples are further apart than a part gives the
// front end back between them (BoardTaken::letGo, takeAgain).
constexpr int kReadingPartMs = 100;
// How long a channel selected again after another program's reading is let
// settle, with the front end held, before the reading goes on: a part's
// samples take at most kReadingPartMs less this.
constexpr int kSettleMs = 30;

// The board taken for a command's scope; when `needed` is false, nothing is taken and ok() is true.
class BoardTaken {
public:
    BoardTaken(const char* name, BoardUse use, bool needed = true);
    ~BoardTaken() {
        if (taken_ && !let_) giveBoardBack(use_);
    }
    BoardTaken(const BoardTaken&) = delete;
    BoardTaken& operator=(const BoardTaken&) = delete;
    bool ok() const { return ok_; }
    // Between two parts of a Read: the front end given back and taken again.
    // When another program had it meanwhile, the channel and gain this
    // reading began with are selected again and let settle. False, after
    // one line saying why, when the reading must stop: a test started
    // meanwhile, the instrument went on battery, or the front end did not
    // come back in time.
    bool turn();
    // The same in two steps, for a reading that waits between its parts:
    // the front end given back, and taken again (as turn says).
    void letGo();
    bool takeAgain();

private:
    const char* name_;
    BoardUse use_;
    bool taken_;
    bool ok_;
    bool let_ = false;
    int channel_ = -1, gain_ = -1;
    uint32_t takes_ = 0;
};

}  // namespace shellcmd

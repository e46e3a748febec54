// The hardware commands and the board they share with the main application:
// on battery (or while the board is held off for an unconfirmed safe state or
// a faulty supply) nothing may be switched on, and while one of the main
// application's tests runs the shell neither switches anything on nor moves
// the front end (drivers/Board.h). Switching off always goes through. A
// command takes the board for what it does, or prints one line saying why it
// is refused and fails.
#pragma once

namespace shellcmd {

enum class BoardUse {
    Energise,  // may switch an output on: a relay set, a DAC level or waveform, a port write
    Release,   // switches outputs off only: a relay reset, the DAC stopped or at zero
    Select,    // moves the front end: multiplexer, gain
    Read,      // reads the converter
};

// How long a command waits for another program's reading to give the front end back.
constexpr int kFrontEndWaitMs = 2000;

// True when the command may go ahead. Energise and Select make the outputs
// the shell's (refused while the outputs are held off or a test runs);
// Release is never refused; Select and Read hold the front end's lock until
// giveBoardBack.
bool takeBoard(const char* name, BoardUse use);
// After an energising write that the board's lock does not cover (a port
// write): true when it may stand; else the refusal line is printed and the
// caller switches off what it wrote (the hold or a test's claim came in
// after takeBoard).
bool mayStillEnergise(const char* name);
// After a command that took the board: the front end's lock given back, and
// the outputs once nothing the shell switched on stays on.
void giveBoardBack(BoardUse use);

// The board taken for a command's scope; when `needed` is false, nothing is taken and ok() is true.
class BoardTaken {
public:
    BoardTaken(const char* name, BoardUse use, bool needed = true)
        : use_(use), taken_(needed && takeBoard(name, use)), ok_(!needed || taken_) {}
    ~BoardTaken() {
        if (taken_) giveBoardBack(use_);
    }
    BoardTaken(const BoardTaken&) = delete;
    BoardTaken& operator=(const BoardTaken&) = delete;
    bool ok() const { return ok_; }

private:
    BoardUse use_;
    bool taken_;
    bool ok_;
};

}  // namespace shellcmd

#include "shell/commands/BoardInterlock.h"

#include <cstdio>

#include "drivers/Board.h"
#include "drivers/Mux.h"
#include "platform/kernel/KernelErrors.h"

namespace shellcmd {

namespace {

bool refuse(const char* name, const char* why) {
    std::printf("%s: refused: %s\n", name, why);
    std::fflush(stdout);
    return false;
}

bool refuseFor(const char* name, int error) {
    if (error == DRV_HELD) return refuse(name, "the instrument is on battery");
    if (error == DRV_BUSY) return refuse(name, "a test is running");
    if (error == DRV_UNCONFIRMED) return refuse(name, "the safe state is not confirmed");
    if (error == DRV_SUPPLY_FAULT) {
        std::printf("%s: refused: the supply is faulty (error %d); unplug the instrument\n", name, Board_SupplyFault());
        std::fflush(stdout);
        return false;
    }
    std::printf("%s: refused: the board is not available (%s)\n", name, ErrorString(error));
    std::fflush(stdout);
    return false;
}

// The front end's lock not had in time: a test of the main application
// that began meanwhile holds it as long as its run needs it, and says so.
bool refuseFrontEnd(const char* name, int error) {
    if (error != OperationTimedOut) return refuseFor(name, error);
    if (Board_Owner() == BOARD_TESTS) return refuse(name, "a test is running");
    return refuse(name, "the front end is busy");
}

}  // namespace

// A reading is refused while a test of the main application runs and on battery.
bool mayRead(const char* name) {
    if (Board_Owner() == BOARD_TESTS) return refuse(name, "a test is running");
    if (Board_Held() == DRV_HELD) return refuse(name, "the instrument is on battery");
    return true;
}

bool takeBoard(const char* name, BoardUse use) {
    // Whatever this program switches on is the shell's.
    Board_SetProgram(BOARD_SHELL);
    // Switching off is never refused, whoever owns the outputs and whatever
    // holds them. A select energises nothing: it takes no claim (one would
    // stay the shell's while the record has relays in doubt), but is refused
    // where an energising command would be.
    if (use == BoardUse::Energise) {
        if (int e = Board_Claim(); e != 0) return refuseFor(name, e);
    }
    if (use == BoardUse::Select) {
        if (int e = Board_MayEnergise(); e != 0) return refuseFor(name, e);
    }
    if (use == BoardUse::Read && !mayRead(name)) return false;
    if (use == BoardUse::Select || use == BoardUse::Read) {
        int e = Board_LockFrontEnd(kFrontEndWaitMs);
        if (e != Success) return refuseFrontEnd(name, e);
    }
    return true;
}

bool sayRefused(const char* name, int refusal) {
    return refuseFor(name, refusal);
}

BoardTaken::BoardTaken(const char* name, BoardUse use, bool needed)
    : name_(name), use_(use), taken_(needed && takeBoard(name, use)), ok_(!needed || taken_) {
    if (taken_ && use == BoardUse::Read) {
        Board_Selection(&channel_, &gain_);
        // Nothing selected since power-up: the lines are as the board came
        // up, all low (channel 0 at gain x1), and that is what is read.
        if (channel_ < 0) channel_ = 0;
        if (gain_ < 0) gain_ = 0;
        takes_ = Board_FrontEndTakes();
    }
}

bool BoardTaken::turn() {
    letGo();
    return takeAgain();
}

void BoardTaken::letGo() {
    if (!taken_ || use_ != BoardUse::Read || let_) return;
    Board_UnlockFrontEnd();
    let_ = true;
}

bool BoardTaken::takeAgain() {
    if (!taken_ || use_ != BoardUse::Read) return taken_;
    if (!let_) return true;
    int e = Board_LockFrontEnd(kFrontEndWaitMs);
    if (e != Success) {
        taken_ = false;
        return refuseFrontEnd(name_, e);
    }
    let_ = false;
    if (!mayRead(name_)) return false;
    // Another program's reading came in between: ours goes on as it began.
    if (Board_FrontEndTakes() != takes_ + 1) {
        if (Mux_Init() != 0 || (gain_ >= 0 && Mux_SelectGain(gain_) != 0) ||
            (channel_ >= 0 && Mux_Select(channel_) != 0))
            return refuse(name_, "the front end could not be selected again");
        SleepMilliseconds(kSettleMs);
    }
    takes_ = Board_FrontEndTakes();
    return true;
}

void giveBoardBack(BoardUse use) {
    if (use == BoardUse::Select || use == BoardUse::Read) Board_UnlockFrontEnd();
    if (use == BoardUse::Energise || use == BoardUse::Release) Board_Release();
}

}  // namespace shellcmd
